// What the dialogue's Shift_JIS texts become on their way to the console,
// over the fake console: the form the console takes, the system's
// converters and the texts' own table, in that order.
#include <gtest/gtest.h>

#include <string>

#include "console/text_output.h"
#include "console/texts.h"
#include "fake_console.h"

TEST(TextOutput, EachFormAndEachConverterThatIsMissing)
{
    // The question in UTF-8, as the texts' own table gives it.
    const std::string question_utf8 = "どこから( 0 以上)どこまでの範囲で乱数を生成しますか？\n";
    const std::string question = range_question_text;
    const struct {
        const char *name;
        int form;
        bool to_locale;
        bool to_utf8;
        const char *text;
        std::string written;
    } cases[] = {
        {"a Shift_JIS console: as it is", text_form_shift_jis, true, true, range_question_text, question},
        {"another set", text_form_other, true, true, range_question_text, "<locale>" + question},
        {"a character the set lacks: UTF-8", text_form_other, false, true, range_question_text, "<utf-8>" + question},
        {"UTF-8", text_form_utf8, true, true, range_question_text, "<utf-8>" + question},
        {"no converter from Shift_JIS: the table", text_form_utf8, false, false, range_question_text, question_utf8},
        {"nor into the set", text_form_other, false, false, range_question_text, question_utf8},
        {"nothing knows the character: as it is", text_form_utf8, false, false, "\x88\x9f", "\x88\x9f"},
    };
    for (const auto &c : cases) {
        fake_console_reset(false);
        fake_console.text_form = c.form;
        fake_console.converts_to_locale = c.to_locale;
        fake_console.converts_to_utf8 = c.to_utf8;
        EXPECT_EQ(write_output_text(c.text), 1) << c.name;
        EXPECT_EQ(fake_console.output, c.written) << c.name;
        EXPECT_EQ(write_error_text(c.text), 1) << c.name;
        EXPECT_EQ(fake_console.errors, c.written) << c.name;
    }
    fake_console_reset(false);
    fake_console.writes_before_failure = 0;
    EXPECT_EQ(write_output_text(range_question_text), -1);
}
