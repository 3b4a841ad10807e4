# Run by cpack on the staged files before it builds each package: the Debian
# package holds the manual pages gzip-compressed, as Debian keeps them, and
# its licence in the copyright file alone.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
set(staged "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
foreach(page "${staged}/share/man/man1/rand_val.1" "${staged}/share/man/ja/man1/rand_val.1")
  if(NOT EXISTS "${page}")
    message(FATAL_ERROR "No manual page staged at ${page}")
  endif()
  # -n: no name or time stamp in the header, so equal pages give equal packages.
  execute_process(COMMAND gzip -9nf "${page}" RESULT_VARIABLE gzip_result)
  if(NOT gzip_result EQUAL 0)
    message(FATAL_ERROR "gzip of ${page} failed: ${gzip_result}")
  endif()
endforeach()
file(REMOVE "${staged}/share/doc/rand-val/LICENSE")
