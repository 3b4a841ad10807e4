# The documents a user reads, made when the project is built from the one
# source in docs/user (docs/user/make_documents.py says what each is): the
# manual pages in English and Japanese, the installed read-me in both, the
# .zip's read-me, the installed copy of the measured figures. They need
# pandoc, po4a and Python 3; the program alone (the program preset) leaves
# them out with RAND_VAL_DOCUMENTS=OFF and needs none of them.
option(RAND_VAL_DOCUMENTS "Make the manual pages and read-mes from docs/user (needs pandoc, po4a and Python 3)" ON)
if(NOT RAND_VAL_DOCUMENTS)
  return()
endif()

find_package(Python3 COMPONENTS Interpreter)
find_program(PANDOC_PROGRAM pandoc)
find_program(PO4A_TRANSLATE_PROGRAM po4a-translate)
set(missing_packages "")
if(NOT Python3_Interpreter_FOUND)
  list(APPEND missing_packages python3)
endif()
# A path given on the command line is not searched: it must exist too.
if(NOT EXISTS "${PANDOC_PROGRAM}")
  list(APPEND missing_packages pandoc)
endif()
if(NOT EXISTS "${PO4A_TRANSLATE_PROGRAM}")
  list(APPEND missing_packages po4a)
endif()
if(missing_packages)
  list(JOIN missing_packages " " missing_packages)
  message(FATAL_ERROR "Missing for the documents: install Debian's ${missing_packages} "
                      "(as root: apt-get install ${missing_packages}), "
                      "or configure with -DRAND_VAL_DOCUMENTS=OFF to build the program without them")
endif()

set(RAND_VAL_DOCUMENTS_DIR ${PROJECT_BINARY_DIR}/documents)
set(rand_val_documents README.part.md rand_val.1 ja/rand_val.1 README.md README.ja.md README.txt measurements.md
    examples.json)
list(TRANSFORM rand_val_documents PREPEND ${RAND_VAL_DOCUMENTS_DIR}/)
add_custom_command(OUTPUT ${rand_val_documents}
  COMMAND Python3::Interpreter docs/user/make_documents.py build ${PROJECT_SOURCE_DIR} ${RAND_VAL_DOCUMENTS_DIR}
          ${PROJECT_VERSION}
  DEPENDS docs/user/make_documents.py docs/user/rand_val.md docs/user/po/ja.po docs/user/metadata.yaml
          docs/user/documents.lua docs/measurements.md
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
  COMMENT "Making the documents from docs/user"
  VERBATIM)
add_custom_target(rand_val_documents ALL DEPENDS ${rand_val_documents})
