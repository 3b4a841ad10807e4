// Fuzzes the bound reader over a whole input: every call ends in one of its
// three results and makes progress, and a number that sscanf's "%d" reads
// (where it is defined) is read the same, with one more character consumed.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "console/dialogue.h"
#include "sscanf_reference.h"

static const uint8_t *input;
static size_t input_size;
static size_t input_position;

static int read_input_char()
{
    return input_position < input_size ? input[input_position++] : -1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    input = data;
    input_size = size;
    input_position = 0;

    int32_t bound = 0;
    const int first = read_bound(read_input_char, &bound);
    const size_t first_consumed = input_position;
    // sscanf overflows on numbers of ten digits and more, and a NUL ends its string.
    if (!has_long_digit_run(data, size) && std::memchr(data, 0, size) == nullptr) {
        const std::string text(reinterpret_cast<const char *>(data), size);
        int expected = 0;
        int digits_end = 0;
        if (std::sscanf(text.c_str(), "%d%n", &expected, &digits_end) == 1) {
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
        const size_t before = input_position;
        result = read_bound(read_input_char, &bound);
        if ((result != bound_read_ok && result != bound_not_a_number && result != bound_end_of_input) ||
            (result != bound_end_of_input && input_position == before)) {
            __builtin_trap();
        }
    }
    if (input_position != size) {
        __builtin_trap();
    }
    return 0;
}
