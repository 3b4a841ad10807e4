# Read by cpack before each generator: the .zip is made from the Windows
# tree that the Linux build cross-built, the other packages from the Linux tree.
if(CPACK_GENERATOR STREQUAL "ZIP")
  set(CPACK_INSTALL_CMAKE_PROJECTS "${CPACK_RAND_VAL_WINDOWS_BINARY_DIR};rand_val;ALL;/")
  set(CPACK_PACKAGE_FILE_NAME "${CPACK_RAND_VAL_WINDOWS_FILE_NAME}")
endif()
