#!/bin/sh
# Builds the tool and starts it in work/, the folder that holds its history
# file. A history file is created there only when none exists.
set -e
cd "$(dirname "$0")"
# cmake, a C++ compiler and make or ninja: installed where they are missing
# and this is Debian as root, otherwise named.
sh setup/install_packages.sh start.sh start
# The presets name no generator, and CMake's own is make's.
if [ -z "${CMAKE_GENERATOR-}" ] && ! command -v make >/dev/null 2>&1 && command -v ninja >/dev/null 2>&1; then
    export CMAKE_GENERATOR=Ninja
fi
# Configured once: a later build re-runs CMake by itself when a CMakeLists
# changes. The output is kept quiet and shown only when a step fails.
if [ ! -f build/program/CMakeCache.txt ]; then
    if ! output=$(cmake --preset program 2>&1); then
        printf '%s\n' "$output" >&2
        echo "start.sh: configuring failed" >&2
        exit 1
    fi
fi
if ! output=$(cmake --build --preset program 2>&1); then
    printf '%s\n' "$output" >&2
    echo "start.sh: the build failed" >&2
    exit 1
fi
mkdir -p work
# noclobber: never overwrite a history file, not even one made a moment ago.
(set -C; printf '%s' '-2147483648 -2147483648 -2147483648 2' > work/rand_val_info.txt) 2>/dev/null || true
cd work
exec ../build/program/bin/rand_val
