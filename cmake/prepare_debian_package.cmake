# The Debian package's touch-ups of the installed tree, the same for both
# ways of making the package: the manual pages gzip-compressed, as Debian
# keeps them, and the licence in the copyright file alone. Run by cpack on
# the staged files before it builds each package (it acts for the DEB
# generator alone), and by debian/rules after dh_auto_install as
#   cmake -DRAND_VAL_STAGED=debian/rand-val/usr -P cmake/prepare_debian_package.cmake
if(DEFINED RAND_VAL_STAGED)
  set(staged "${RAND_VAL_STAGED}")
elseif(CPACK_GENERATOR STREQUAL "DEB")
  set(staged "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
else()
  return()
endif()
if(NOT EXISTS "${staged}/share/man/man1/rand_val.1")
  message(FATAL_ERROR "No manual page staged at ${staged}/share/man/man1/rand_val.1")
endif()
# Every page, in every language's folder.
file(GLOB_RECURSE pages LIST_DIRECTORIES false "${staged}/share/man/*")
list(FILTER pages EXCLUDE REGEX "\\.gz$")
foreach(page IN LISTS pages)
  # -n: no name or time stamp in the header, so equal pages give equal packages.
  execute_process(COMMAND gzip -9nf "${page}" RESULT_VARIABLE gzip_result)
  if(NOT gzip_result EQUAL 0)
    message(FATAL_ERROR "gzip of ${page} failed: ${gzip_result}")
  endif()
endforeach()
file(REMOVE "${staged}/share/doc/rand-val/LICENSE")
