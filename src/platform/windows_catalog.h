// The Japanese catalog of the command line's messages, as msgfmt compiles
// po/ja.po, built into the Windows program by the build.
#pragma once

#include <cstddef>

extern const unsigned char japanese_catalog[];
extern const size_t japanese_catalog_size;
