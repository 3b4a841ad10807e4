// The cutting of console output into pieces that code page 932 converts one
// by one.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "console/texts.h"
#include "platform/windows_console.h"

// The text with each line feed after a carriage return, as the console shows it.
static std::string with_crlf(const std::string &text)
{
    std::string result;
    for (const char ch : text) {
        if (ch == '\n') {
            result += '\r';
        }
        result += ch;
    }
    return result;
}

// The pieces of a text, in order.
static std::vector<std::string> pieces_of(const std::string &text, size_t size)
{
    std::vector<std::string> pieces;
    std::vector<char> piece(size);
    const char *rest = text.c_str();
    while (*rest != '\0') {
        const size_t length = take_console_piece(&rest, piece.data(), size);
        if (length == 0) {
            ADD_FAILURE() << "no progress at byte " << rest - text.c_str();
            break;
        }
        pieces.emplace_back(piece.data(), length);
    }
    return pieces;
}

static std::wstring from_code_page_932(const std::string &bytes)
{
    wchar_t wide[4096];
    const int count =
        MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), wide, 4096);
    return count > 0 ? std::wstring(wide, static_cast<size_t>(count)) : std::wstring(L"(not Shift_JIS)");
}

TEST(ConsolePiece, CutsOnlyBetweenCharactersAndFillsEachPiece)
{
    // Longer than a piece of the program's own size, with a double-byte
    // character across the end of the first one.
    std::string long_text(console_piece_size - 1, 'a');
    while (long_text.size() < 3 * console_piece_size) {
        long_text += std::string(repeat_question_text) + "\n";
    }
    const std::string texts[] = {
        std::string(range_question_text) + "\n\n-2147483648\n\n" + repeat_question_text + failure_text + continue_text,
        long_text,
    };
    const size_t sizes[] = {2, 3, 4, 5, 7, 16, console_piece_size};
    for (const std::string &text : texts) {
        for (const size_t size : sizes) {
            SCOPED_TRACE("piece size " + std::to_string(size));
            const std::vector<std::string> pieces = pieces_of(text, size);
            std::string joined;
            std::wstring shown;
            for (size_t i = 0; i < pieces.size(); ++i) {
                EXPECT_LE(pieces[i].size(), size);
                // Every character takes at most two bytes.
                if (i + 1 < pieces.size()) {
                    EXPECT_GE(pieces[i].size() + 1, size);
                }
                joined += pieces[i];
                shown += from_code_page_932(pieces[i]);
            }
            EXPECT_EQ(joined, with_crlf(text));
            EXPECT_EQ(shown, from_code_page_932(with_crlf(text)));
        }
    }
}

TEST(ConsolePiece, ALeadByteWithoutItsTrailByteIsACharacterOfItsOwn)
{
    // A lead byte before a line feed, and one at the end.
    const std::string text = "a\x82\n\x82";
    for (const size_t size : {2, 3, 512}) {
        SCOPED_TRACE("piece size " + std::to_string(size));
        std::string joined;
        for (const std::string &piece : pieces_of(text, size)) {
            joined += piece;
        }
        EXPECT_EQ(joined, "a\x82\r\n\x82");
    }
}
