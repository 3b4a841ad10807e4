# Read by cpack before each generator.

# Every member's time: SOURCE_DATE_EPOCH where the environment gives it, else
# the last commit's time, else, in a tree without its history (a source
# package), the date of debian/changelog's latest entry, as dpkg-buildpackage
# takes it.
if(NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
  set(epoch "")
  # The commit of this tree, not of a repository that holds it in a folder;
  # also where another user owns the tree (cpack run with sudo), whose code
  # the build runs anyway.
  set(git git -c "safe.directory=${CPACK_RAND_VAL_SOURCE_DIR}" -C "${CPACK_RAND_VAL_SOURCE_DIR}")
  execute_process(COMMAND ${git} rev-parse --show-prefix
                  OUTPUT_VARIABLE prefix RESULT_VARIABLE git_result ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(git_result EQUAL 0 AND prefix STREQUAL "")
    execute_process(COMMAND ${git} log -1 --format=%ct
                    OUTPUT_VARIABLE epoch ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  if(NOT epoch MATCHES "^[0-9]+$")
    file(STRINGS "${CPACK_RAND_VAL_SOURCE_DIR}/debian/changelog" trailer REGEX "^ -- .*>  " LIMIT_COUNT 1)
    string(REGEX REPLACE "^ -- .*>  " "" changelog_date "${trailer}")
    execute_process(COMMAND date -u -d "${changelog_date}" +%s
                    OUTPUT_VARIABLE epoch ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  if(NOT epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "No time for the packages' members: neither git nor debian/changelog gave one")
  endif()
  set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
endif()

# The .zip is made from the Windows tree that the Linux build cross-built,
# the other packages from the Linux tree.
if(CPACK_GENERATOR STREQUAL "ZIP" AND CPACK_RAND_VAL_WINDOWS_BINARY_DIR)
  set(CPACK_INSTALL_CMAKE_PROJECTS "${CPACK_RAND_VAL_WINDOWS_BINARY_DIR};rand_val;ALL;/")
  set(CPACK_PACKAGE_FILE_NAME "${CPACK_RAND_VAL_WINDOWS_FILE_NAME}")
endif()
