# Run by cpack after each package is made: see package.cmake.
if(NOT EXISTS "${CPACK_RAND_VAL_PYTHON}")
  message(FATAL_ERROR "cpack makes reproducible packages with Python 3: install Debian's python3, "
                      "then configure again")
endif()
execute_process(COMMAND "${CPACK_RAND_VAL_PYTHON}" "${CPACK_RAND_VAL_NORMALIZER}" "$ENV{SOURCE_DATE_EPOCH}"
                        ${CPACK_PACKAGE_FILES}
                RESULT_VARIABLE normalize_result)
if(NOT normalize_result EQUAL 0)
  message(FATAL_ERROR "normalize_packages.py failed on ${CPACK_PACKAGE_FILES}: ${normalize_result}")
endif()
