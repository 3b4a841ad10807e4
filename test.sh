#!/bin/sh
# Runs every test of the Linux build: the default workflow, which configures,
# builds and tests build/default. What it needs (setup/packages.txt) is
# installed where it is missing and this is Debian as root, otherwise named.
set -e
cd "$(dirname "$0")"
sh setup/install_packages.sh test.sh start test
# The presets name no generator, and CMake's own is make's.
if [ -z "${CMAKE_GENERATOR-}" ] && ! command -v make >/dev/null 2>&1 && command -v ninja >/dev/null 2>&1; then
    export CMAKE_GENERATOR=Ninja
fi
# As many build and test jobs as the machine has processors, unless set.
CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}
export CMAKE_BUILD_PARALLEL_LEVEL CTEST_PARALLEL_LEVEL
exec cmake --workflow --preset default
