/*
 * Parses one signed decimal integer as a state machine whose whole progress sits in the caller's
 * decimal_field, so decimal_field_begin must come before the first decimal_field_feed and again
 * before another number. Digits gather as a positive magnitude, and the sign is applied only when
 * a character that is not a digit, or -1 for the end, closes the number. The result therefore
 * comes one character late, and that character stays with the caller.
 */
#include "shared/decimal_field.h"

enum field_state { field_before_number, field_after_sign, field_in_digits };

// The white space that the scanf family skips, in the C locale.
static bool is_scan_space(int ch)
{
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\v' || ch == '\f' || ch == '\r';
}

void decimal_field_begin(decimal_field *field)
{
    field->state = field_before_number;
    field->negative = false;
    field->magnitude = 0;
}

decimal_step decimal_field_feed(decimal_field *field, int ch, int32_t *value)
{
    const bool digit = ch >= '0' && ch <= '9';
    switch (field->state) {
    case field_before_number:
        if (is_scan_space(ch)) {
            return decimal_more;
        }
        if (ch == '-' || ch == '+') {
            field->negative = ch == '-';
            field->state = field_after_sign;
            return decimal_more;
        }
        break;
    case field_after_sign:
        break;
    default:
        if (!digit) {
            const int64_t number = field->negative ? -field->magnitude : field->magnitude;
            // The digit step lets 2147483648 through because -2147483648 is valid; without a minus
            // sign it is refused here, and nothing below INT32_MIN can arrive.
            if (number > INT32_MAX) {
                return decimal_failed;
            }
            *value = static_cast<int32_t>(number);
            return decimal_done;
        }
        break;
    }
    if (!digit) {
        return decimal_failed;
    }
    field->magnitude = field->magnitude * 10 + (ch - '0');
    field->state = field_in_digits;
    // Past 2^31 no sign can bring it back into range.
    return field->magnitude > 2147483648LL ? decimal_failed : decimal_more;
}
