// The table of the texts' own Shift_JIS characters gives what iconv gives.
#include <gtest/gtest.h>

#include <iconv.h>

#include <cstring>
#include <string>

#include "console/texts.h"
#include "shared/sjis_table.h"

static std::string by_iconv(const char *text)
{
    iconv_t converter = iconv_open("UTF-8", "CP932");
    EXPECT_NE(converter, reinterpret_cast<iconv_t>(-1));  // NOLINT(performance-no-int-to-ptr)
    char output[1024];
    char *input = const_cast<char *>(text);
    size_t input_left = std::strlen(text);
    char *out = output;
    size_t out_left = sizeof output;
    EXPECT_NE(iconv(converter, &input, &input_left, &out, &out_left), static_cast<size_t>(-1));
    iconv_close(converter);
    return std::string(output, sizeof output - out_left);
}

TEST(SjisTable, EveryTextConvertsAsIconvConvertsIt)
{
    for (const char *text : {range_question_text, start_prompt_text, end_prompt_text, number_format,
                             repeat_question_text, failure_text, continue_text}) {
        char output[1024];
        const long length = sjis_text_to_utf8(text, output, sizeof output);
        ASSERT_GE(length, 0) << text;
        EXPECT_EQ(std::string(output, static_cast<size_t>(length)), by_iconv(text));
    }
    // A character of none of the texts, a lead byte at the end, too little room.
    char output[8];
    EXPECT_EQ(sjis_text_to_utf8("\x88\x9f", output, sizeof output), -1);
    EXPECT_EQ(sjis_text_to_utf8("a\x82", output, sizeof output), -1);
    EXPECT_EQ(sjis_text_to_utf8("\x82\xa2\x82\xa2\x82\xa2", output, sizeof output), -1);
}
