// The command line's side on POSIX systems: the arguments as given, in the
// locale's encoding, and the messages from gettext's catalog beside the
// program.
#include "platform/console.h"

#include <libintl.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#ifndef RAND_VAL_LOCALE_DIR
#define RAND_VAL_LOCALE_DIR "/usr/local/share/locale"
#endif

static const char text_domain[] = "rand_val";

int console_arguments(int argc, char **argv, const char *const **arguments)
{
    *arguments = argv;
    return argc;
}

// The catalogs lie in share/locale beside the program's folder, where the
// install puts them (/usr/bin/rand_val, /usr/share/locale) and where the
// build tree and an unpacked archive have them, wherever those are. Where
// the system does not tell the program's own path, the folder it was
// configured to be installed to.
static void bind_catalogs()
{
    char program[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
    char *last_slash = nullptr;
    if (length > 0) {
        program[length] = '\0';
        last_slash = std::strrchr(program, '/');
    }
    char folder[PATH_MAX + 32];
    if (last_slash != nullptr) {
        *last_slash = '\0';
        std::snprintf(folder, sizeof folder, "%s/../share/locale", program);
    } else {
        std::snprintf(folder, sizeof folder, "%s", RAND_VAL_LOCALE_DIR);
    }
    bindtextdomain(text_domain, folder);
}

const char *console_translate(const char *message)
{
    static bool bound = false;
    if (!bound) {
        bound = true;
        bind_catalogs();
    }
    return dgettext(text_domain, message);
}
