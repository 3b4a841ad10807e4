# GoogleTest is built from its source, the same way for every target, and
# before the sanitizer options go in: only the project's own code carries
# them. A tree asked to test must be able to: no test is left out quietly.
set(GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest source tree")
if(NOT EXISTS ${GTEST_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest source at ${GTEST_SOURCE_DIR}: install Debian's googletest package "
                      "(or set GTEST_SOURCE_DIR), or configure with -DRAND_VAL_TESTS=OFF to build without tests")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(${GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
