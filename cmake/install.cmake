# What `cmake --install` and the packages put where. The Linux tree follows
# the GNU layout, its documents under the Debian package's name; the Windows
# tree is one flat folder that a user unpacks and starts the program in, next
# to its history file. GNUInstallDirs is included by the top CMakeLists.txt.
# The Debian package's name, which allows no underscore.
set(rand_val_docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/rand-val)

# Named in the packages, as debian/control and debian/changelog name it: the
# project, not a person.
set(RAND_VAL_MAINTAINER "The rand_val project <rand-val@users.noreply.invalid>")

# The documents (cmake/documents.cmake), where they are made.
include(cmake/documents.cmake)

if(WIN32)
  configure_file(LICENSE LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
  install(TARGETS rand_val RUNTIME DESTINATION .)
  install(FILES packaging/rand_val_info.txt ${PROJECT_BINARY_DIR}/LICENSE.txt DESTINATION .)
  if(RAND_VAL_DOCUMENTS)
    install(FILES ${RAND_VAL_DOCUMENTS_DIR}/README.txt DESTINATION .)
  endif()
else()
  # debian/changelog and debian/copyright are the ones that dpkg-buildpackage
  # installs too.
  configure_file(debian/changelog changelog COPYONLY)
  # -n: no name or time stamp in the header, so equal files give equal packages.
  execute_process(COMMAND gzip -9n -c ${PROJECT_BINARY_DIR}/changelog
                  OUTPUT_FILE ${PROJECT_BINARY_DIR}/changelog.gz RESULT_VARIABLE gzip_result)
  if(NOT gzip_result EQUAL 0)
    message(FATAL_ERROR "gzip of the changelog failed: ${gzip_result}")
  endif()
  install(TARGETS rand_val RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES LICENSE debian/copyright ${PROJECT_BINARY_DIR}/changelog.gz DESTINATION ${rand_val_docdir})
  if(RAND_VAL_DOCUMENTS)
    # The manual pages, the read-me for a user of the installed tool in
    # both languages, and the measured figures it links to, with their
    # pictures where the figures' links expect them.
    install(FILES ${RAND_VAL_DOCUMENTS_DIR}/rand_val.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES ${RAND_VAL_DOCUMENTS_DIR}/ja/rand_val.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/ja/man1)
    install(FILES ${RAND_VAL_DOCUMENTS_DIR}/README.md ${RAND_VAL_DOCUMENTS_DIR}/README.ja.md
                  ${RAND_VAL_DOCUMENTS_DIR}/measurements.md
            DESTINATION ${rand_val_docdir})
    install(DIRECTORY docs/measurements/ DESTINATION ${rand_val_docdir}/measurements
            FILES_MATCHING PATTERN "*.svg")
  endif()
  # Loaded by bash-completion when a user completes the command's words.
  install(FILES packaging/rand_val.bash-completion
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions RENAME rand_val)
  # The starter history file, for `cp` into the folder the tool is used in.
  install(FILES packaging/rand_val_info.txt DESTINATION ${rand_val_docdir}/examples)
endif()
