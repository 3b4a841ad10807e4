// A system call that a signal interrupted before it did anything is made
// again: the one place that knows it.
#pragma once

#include <cerrno>

template <typename Call>
static inline auto retry_interrupted(Call call) -> decltype(call())
{
    decltype(call()) result;
    do {
        result = call();
    } while (result == -1 && errno == EINTR);
    return result;
}
