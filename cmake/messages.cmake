# The command line's messages in Japanese: po/ja.po, checked against the
# messages the sources mark, compiled by msgfmt. The Linux program reads the
# catalog through gettext from share/locale beside its folder (bin/), in the
# build tree as where it is installed; the Windows program has it built in.
set(rand_val_message_sources ${PROJECT_SOURCE_DIR}/src/console/command_line.cpp)
set(rand_val_catalog ${PROJECT_SOURCE_DIR}/po/ja.po)

set(gettext_tools MSGFMT_PROGRAM msgfmt XGETTEXT_PROGRAM xgettext MSGCMP_PROGRAM msgcmp)
while(gettext_tools)
  list(POP_FRONT gettext_tools variable program)
  find_program(${variable} ${program})
  if(NOT ${variable})
    message(FATAL_ERROR "No ${program} for the Japanese messages: install Debian's gettext "
                        "(as root: apt-get install gettext)")
  endif()
endwhile()

# The messages the sources mark, and the check that the catalog translates
# each one as it stands now: a message changed in the code and not in the
# catalog fails the build, which names it.
set(rand_val_template ${PROJECT_BINARY_DIR}/po/rand_val.pot)
add_custom_command(OUTPUT ${rand_val_template}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/po
  COMMAND ${XGETTEXT_PROGRAM} --keyword=N_ --keyword=console_translate --add-comments=TRANSLATORS --from-code=UTF-8
          --language=C++ --add-location=file -o ${rand_val_template} ${rand_val_message_sources}
  DEPENDS ${rand_val_message_sources}
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
  COMMENT "Listing the messages to translate")
set(rand_val_catalog_checked ${PROJECT_BINARY_DIR}/po/ja.checked)
add_custom_command(OUTPUT ${rand_val_catalog_checked}
  COMMAND ${MSGCMP_PROGRAM} ${rand_val_catalog} ${rand_val_template}
  COMMAND ${CMAKE_COMMAND} -E touch ${rand_val_catalog_checked}
  DEPENDS ${rand_val_catalog} ${rand_val_template}
  COMMENT "Checking that po/ja.po translates every message as it stands")

if(WIN32)
  set(rand_val_compiled_catalog ${PROJECT_BINARY_DIR}/po/ja.mo)
else()
  set(rand_val_compiled_catalog ${PROJECT_BINARY_DIR}/share/locale/ja/LC_MESSAGES/rand_val.mo)
endif()
get_filename_component(rand_val_catalog_folder ${rand_val_compiled_catalog} DIRECTORY)
add_custom_command(OUTPUT ${rand_val_compiled_catalog}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${rand_val_catalog_folder}
  COMMAND ${MSGFMT_PROGRAM} --check -o ${rand_val_compiled_catalog} ${rand_val_catalog}
  DEPENDS ${rand_val_catalog} ${rand_val_catalog_checked}
  COMMENT "Compiling the Japanese messages")

if(WIN32)
  set(rand_val_embedded_catalog ${PROJECT_BINARY_DIR}/windows_catalog.cpp)
  add_custom_command(OUTPUT ${rand_val_embedded_catalog}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${rand_val_compiled_catalog} -DOUTPUT=${rand_val_embedded_catalog}
            -P ${PROJECT_SOURCE_DIR}/cmake/embed_catalog.cmake
    DEPENDS ${rand_val_compiled_catalog} ${PROJECT_SOURCE_DIR}/cmake/embed_catalog.cmake
    COMMENT "Building the Japanese messages into the program")
  target_sources(rand_val_platform_console PRIVATE src/platform/windows_messages.cpp ${rand_val_embedded_catalog})
else()
  add_custom_target(rand_val_catalog ALL DEPENDS ${rand_val_compiled_catalog})
  target_sources(rand_val_platform_console PRIVATE src/platform/posix_characters.cpp src/platform/posix_messages.cpp)
  target_compile_definitions(rand_val_platform_console PRIVATE RAND_VAL_LOCALE_DIR="${CMAKE_INSTALL_FULL_LOCALEDIR}")
  find_package(Intl REQUIRED)
  target_link_libraries(rand_val_platform_console PUBLIC Intl::Intl)
  install(FILES ${rand_val_compiled_catalog} DESTINATION ${CMAKE_INSTALL_LOCALEDIR}/ja/LC_MESSAGES)
endif()
