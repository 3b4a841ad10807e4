# Writes OUTPUT, a C++ source that holds the bytes of INPUT, the compiled
# Japanese catalog, for the Windows program.
file(READ ${INPUT} bytes HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${bytes}")
string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")
file(WRITE ${OUTPUT} "// Made by the build from po/ja.po (cmake/embed_catalog.cmake): do not edit.
#include \"platform/windows_catalog.h\"

extern const unsigned char japanese_catalog[] = {
    ${bytes}
};
extern const size_t japanese_catalog_size = sizeof japanese_catalog;
")
