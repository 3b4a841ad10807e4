# CPack: a Debian package and a .tar.gz of the Linux tree, a .zip of the
# Windows tree. With RAND_VAL_WINDOWS_PACKAGE a Linux build also cross-builds
# the Windows program in a tree of its own (windows/ under this one), and one
# cpack run makes all three; the .zip then takes its files from that tree.
set(CPACK_PACKAGE_NAME rand_val)
set(CPACK_PACKAGE_VENDOR "The rand_val project")
set(CPACK_PACKAGE_CONTACT "${RAND_VAL_MAINTAINER}")
# The description is debian/control's, which dpkg-buildpackage's .deb gets:
# its first line the summary, then paragraphs of lines of at most 80
# characters, each line indented by a space and " ." between paragraphs.
file(READ debian/control debian_control)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS debian/control)
if(NOT debian_control MATCHES "\nDescription: ([^\n]+)\n(( [^\n]*\n)+)")
  message(FATAL_ERROR "No Description in debian/control")
endif()
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${CMAKE_MATCH_1}")
string(REGEX REPLACE "(^|\n) \\.(\n|$)" "\\1\\2" CPACK_PACKAGE_DESCRIPTION "${CMAKE_MATCH_2}")
string(REGEX REPLACE "(^|\n) " "\\1" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
string(STRIP "${CPACK_PACKAGE_DESCRIPTION}" CPACK_PACKAGE_DESCRIPTION)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_VERBATIM_VARIABLES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-win64)
else()
  set(CPACK_GENERATOR DEB TGZ)
  string(TOLOWER ${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR} system_tag)
  set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${system_tag})
  # Kept apart: include(CPack) leaves the source package's name in the other.
  set(rand_val_archive_name ${CPACK_PACKAGE_FILE_NAME})
endif()

# Debian package names allow no underscore; the command keeps its name.
set(CPACK_DEBIAN_PACKAGE_NAME rand-val)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The staged files' modes as the packages hold them; Debian keeps manual pages
# gzip-compressed and the licence in the copyright file.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/fix_staged_modes.cmake
                            ${CMAKE_CURRENT_LIST_DIR}/prepare_debian_package.cmake)

if(RAND_VAL_WINDOWS_PACKAGE)
  if(WIN32)
    message(FATAL_ERROR "RAND_VAL_WINDOWS_PACKAGE is for a Linux build; a Windows build packages itself")
  endif()
  include(ExternalProject)
  set(windows_binary_dir ${PROJECT_BINARY_DIR}/windows)
  ExternalProject_Add(rand_val_windows
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${windows_binary_dir}
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake
      -DCMAKE_BUILD_TYPE=Release
      -DRAND_VAL_TESTS=OFF
      -DRAND_VAL_BENCH=OFF
    INSTALL_COMMAND ""
    # The sources are this project's own: look at them on every build.
    BUILD_ALWAYS ON)
  list(APPEND CPACK_GENERATOR ZIP)
  set(CPACK_RAND_VAL_WINDOWS_BINARY_DIR ${windows_binary_dir})
  set(CPACK_RAND_VAL_WINDOWS_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-win64)
endif()

# Two builds of one commit give the same bytes. cpack takes every member's
# time from SOURCE_DATE_EPOCH, which package_per_generator.cmake sets before
# each generator, and writes root as every owner; fix_staged_modes.cmake
# sets the modes that the umask changed. What cpack leaves to the machine,
# the order of the .tar.gz's and the .zip's members as the file system lists
# them, the .zip's times in the local time zone and the .deb's outer
# members' modes from the umask, normalize_packages.py makes the same after
# each package is made.
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/package_per_generator.cmake)
set(CPACK_RAND_VAL_SOURCE_DIR ${PROJECT_SOURCE_DIR})
find_package(Python3 COMPONENTS Interpreter QUIET)
set(CPACK_RAND_VAL_PYTHON "${Python3_EXECUTABLE}")
set(CPACK_RAND_VAL_NORMALIZER ${CMAKE_CURRENT_LIST_DIR}/normalize_packages.py)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/normalize_packages.cmake)

include(CPack)
