// The characters of the arguments and messages on POSIX systems: those of
// the locale's encoding.
#include "platform/console.h"

#include <cwchar>
#include <cwctype>

size_t console_decode_character(const char *text, size_t length, uint32_t *code)
{
    std::mbstate_t state = {};
    wchar_t wide = 0;
    const size_t used = std::mbrtowc(&wide, text, length, &state);
    if (used == 0 || used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2)) {
        return 0;
    }
    *code = static_cast<uint32_t>(static_cast<wint_t>(wide));
    return used;
}

bool console_can_show(console_stream, uint32_t code)
{
    // Standard output and standard error take the locale's encoding alike.
    return std::iswprint(static_cast<wint_t>(code)) != 0;
}
