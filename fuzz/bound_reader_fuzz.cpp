// Fuzzes the bound reader over a whole input, read through the program's own
// stream reader: every call ends in one of its three results and makes
// progress, and a number that sscanf's "%d" reads (where it is defined) is
// read the same, with one more character consumed; the input ends at its
// first Ctrl+Z, which is read and nothing after it.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "console/keyboard.h"
#include "memory_console.h"
#include "sscanf_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    give_memory_input(data, size);
    input_begin();

    int32_t bound = 0;
    const int first = read_bound(&bound);
    const size_t first_consumed = memory_input_position;
    // Ctrl+Z ends the input: what comes after it is never read.
    const void *ctrl_z = std::memchr(data, 0x1a, size);
    const size_t input_end =
        ctrl_z != nullptr ? static_cast<size_t>(static_cast<const uint8_t *>(ctrl_z) - data) : size;
    // sscanf overflows on numbers of ten digits and more, and a NUL ends its string.
    if (!has_long_digit_run(data, input_end) && std::memchr(data, 0, input_end) == nullptr) {
        const std::string text(reinterpret_cast<const char *>(data), input_end);
        int expected = 0;
        int digits_end = 0;
        if (std::sscanf(text.c_str(), "%d%n", &expected, &digits_end) == 1) {
            // The character after the digits is consumed, Ctrl+Z too.
            const size_t consumed = static_cast<size_t>(digits_end) < size ? digits_end + 1 : size;
            if (first != bound_read_ok || bound != expected || first_consumed != consumed) {
                __builtin_trap();
            }
        } else if (first == bound_read_ok) {
            __builtin_trap();
        }
    }

    // The rest of the input, bound by bound, until its end.
    int result = first;
    while (result != bound_end_of_input) {
        const size_t before = memory_input_position;
        result = read_bound(&bound);
        if ((result != bound_read_ok && result != bound_not_a_number && result != bound_end_of_input) ||
            (result != bound_end_of_input && memory_input_position == before)) {
            __builtin_trap();
        }
    }
    if (memory_input_position != (ctrl_z != nullptr ? input_end + 1 : size)) {
        __builtin_trap();
    }
    return 0;
}
