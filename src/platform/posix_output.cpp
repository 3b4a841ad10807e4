// Text output on POSIX terminals: the locale's character set, iconv's
// conversions of the Shift_JIS texts, and whole writes to standard output or
// standard error.
#include "platform/console.h"
#include "platform/posix_ready.h"
#include "platform/posix_retry.h"

#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <poll.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstring>

static const char texts_encoding[] = "CP932";

static text_form console_form = text_form_utf8;
// iconv_open's failure value, (iconv_t)-1 as iconv defines it.
// NOLINTNEXTLINE(performance-no-int-to-ptr)
static const iconv_t no_converter = reinterpret_cast<iconv_t>(-1);
static iconv_t to_locale = no_converter;
static iconv_t to_utf8 = no_converter;

static bool names_shift_jis(const char *codeset)
{
    static const char *const names[] = {"SHIFT_JIS", "SHIFT-JIS",  "SJIS",         "CP932", "WINDOWS-31J",
                                        "MS_KANJI",  "CSSHIFTJIS", "CSWINDOWS31J", "PCK"};
    for (const char *name : names) {
        if (strcasecmp(codeset, name) == 0) {
            return true;
        }
    }
    return false;
}

static bool names_utf8(const char *codeset)
{
    return strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0;
}

// The plain C/POSIX locale names ASCII, which has no Japanese at all.
static bool names_ascii(const char *codeset)
{
    return strcasecmp(codeset, "ANSI_X3.4-1968") == 0 || strcasecmp(codeset, "ASCII") == 0 ||
           strcasecmp(codeset, "US-ASCII") == 0 || codeset[0] == '\0';
}

// A standard descriptor that the parent left closed would be the number of
// the next file opened (a locale file, the history file), and what is meant
// for it would land in that file. Standard input and standard error get the
// null device; standard output gets it open for reading only, so that its
// writes still fail as they would on the closed descriptor.
static void take_closed_standard_descriptors()
{
    static const struct {
        int fd;
        int flags;
    } standard[] = {{STDIN_FILENO, O_RDONLY}, {STDOUT_FILENO, O_RDONLY}, {STDERR_FILENO, O_WRONLY}};
    for (const auto &descriptor : standard) {
        if (fcntl(descriptor.fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // The lowest free number: this one, as those below it are taken.
        const int opened = open("/dev/null", descriptor.flags);
        if (opened >= 0 && opened != descriptor.fd) {
            dup2(opened, descriptor.fd);
            close(opened);
        }
    }
}

void console_prepare()
{
    static bool prepared = false;
    if (prepared) {
        return;
    }
    prepared = true;
    take_closed_standard_descriptors();
    std::setlocale(LC_CTYPE, "");
    std::setlocale(LC_MESSAGES, "");
    const char *codeset = nl_langinfo(CODESET);
    if (codeset != nullptr && names_shift_jis(codeset)) {
        console_form = text_form_shift_jis;
        return;
    }
    to_utf8 = iconv_open("UTF-8", texts_encoding);
    // The plain C locale has no Japanese, and takes UTF-8 as a UTF-8 locale
    // does; only another set needs a converter of its own.
    console_form = codeset == nullptr || names_ascii(codeset) || names_utf8(codeset) ? text_form_utf8 : text_form_other;
    if (console_form == text_form_other) {
        to_locale = iconv_open(codeset, texts_encoding);
    }
}

text_form console_text_form()
{
    return console_form;
}

// Converts the whole text or nothing; returns the converted length, or -1.
static long convert_text(iconv_t converter, const char *text, char *output, size_t output_size)
{
    if (converter == no_converter) {
        return -1;
    }
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    char *input = const_cast<char *>(text);
    size_t input_left = std::strlen(text);
    char *out = output;
    size_t out_left = output_size;
    if (iconv(converter, &input, &input_left, &out, &out_left) == static_cast<size_t>(-1) ||
        iconv(converter, nullptr, nullptr, &out, &out_left) == static_cast<size_t>(-1)) {
        return -1;
    }
    return static_cast<long>(output_size - out_left);
}

// Writes all the bytes to the descriptor. A descriptor left non-blocking
// waits while the terminal takes no more (Ctrl+S, a slow reader).
static int write_all(int fd, const char *bytes, size_t length)
{
    while (length > 0) {
        const ssize_t written = retry_interrupted([&] { return write(fd, bytes, length); });
        if (written > 0) {
            bytes += written;
            length -= static_cast<size_t>(written);
        } else if (written == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || wait_until_ready(fd, POLLOUT) != 1) {
            return -1;
        }
    }
    return 1;
}

long console_convert_text(const char *sjis_text, bool to_utf8_wanted, char *output, size_t size)
{
    return convert_text(to_utf8_wanted ? to_utf8 : to_locale, sjis_text, output, size);
}

static int descriptor_of(console_stream stream)
{
    return stream == console_output ? STDOUT_FILENO : STDERR_FILENO;
}

int console_write_text(console_stream stream, const char *text)
{
    return write_all(descriptor_of(stream), text, std::strlen(text));
}

int console_write_message(console_stream stream, const char *text)
{
    // In the locale's encoding already, as the arguments and the catalog's
    // messages come.
    return write_all(descriptor_of(stream), text, std::strlen(text));
}

// A POSIX program's help is one of its options, "--help".
const char console_help_switch[] = "";
