// sscanf's "%d" is the reference for the readers, where its behaviour is
// defined: a number of ten digits or more may overflow it.
#pragma once

#include <cstddef>
#include <cstdint>

inline bool has_long_digit_run(const uint8_t *data, size_t size)
{
    size_t run = 0;
    for (size_t i = 0; i < size; ++i) {
        run = data[i] >= '0' && data[i] <= '9' ? run + 1 : 0;
        if (run >= 10) {
            return true;
        }
    }
    return false;
}
