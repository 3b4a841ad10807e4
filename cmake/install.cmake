# What `cmake --install` and the packages put where. The Linux tree follows
# the GNU layout; the Windows tree is one flat folder that a user unpacks and
# starts the program in, next to its history file.
include(GNUInstallDirs)

if(WIN32)
  configure_file(packaging/README.txt.in README.txt @ONLY NEWLINE_STYLE CRLF)
  install(TARGETS rand_val RUNTIME DESTINATION .)
  install(FILES packaging/rand_val_info.txt ${PROJECT_BINARY_DIR}/README.txt DESTINATION .)
else()
  configure_file(packaging/rand_val.1.in rand_val.1 @ONLY)
  install(TARGETS rand_val RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_BINARY_DIR}/rand_val.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
