#include "platform/platform.h"

#include <cstdio>

int read_key_from_stream()
{
    const int ch = std::getchar();
    if (ch == '\n' || ch == '\r') {
        return key_enter;
    }
    return ch == EOF ? -1 : ch;
}
