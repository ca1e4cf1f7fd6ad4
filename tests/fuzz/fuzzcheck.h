#pragma once

#include <QByteArray>

#include <cstdio>
#include <cstdlib>

/*
 * What a fuzz target demands of its input's outcome. Unlike assert() it holds in every build
 * type: a broken promise prints where and aborts, which libFuzzer reports as a crash and keeps
 * the input that caused it.
 */
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);    \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

namespace tarvex::fuzz {

inline QByteArray bytesOf(const unsigned char *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

} // namespace tarvex::fuzz
