// Shared by the fuzz targets: a line reader that turns the fuzzer's bytes
// into UTF-16 texts, and the check that stops the run when an invariant
// fails, so that libFuzzer records the input as a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ZEMBString.h"

// Prints what was broken and aborts; libFuzzer saves the input.
[[noreturn]] inline void FuzzFail(const char* what, const std::string& detail)
{
    std::fprintf(stderr, "invariant broken: %s: %s\n", what, detail.c_str());
    std::fflush(stderr);
    std::abort();
}

#define FUZZ_CHECK(condition, detail)                                                                                  \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            FuzzFail(#condition, (detail));                                                                            \
        }                                                                                                              \
    } while (false)

// The input as lines separated by "\n". Inside a line the byte 0x01 followed
// by two bytes stands for the unit they spell (high byte first), so any unit
// can occur, the line separator and lone surrogates included; every other
// byte is the unit of the same value, which keeps the seeds readable.
class FuzzLines
{
public:
    FuzzLines(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size), m_at(0) {}

    bool AtEnd() const { return m_at >= m_size; }

    // False, with `line` empty, when nothing is left.
    bool Next(std::u16string& line)
    {
        line.clear();
        if (AtEnd()) {
            return false;
        }
        while (m_at < m_size) {
            std::uint8_t byte = m_data[m_at++];
            if (byte == '\n') {
                break;
            }
            if (byte == 0x01 && m_at + 2 <= m_size) {
                line.push_back(static_cast<char16_t>((m_data[m_at] << 8) | m_data[m_at + 1]));
                m_at += 2;
                continue;
            }
            line.push_back(static_cast<char16_t>(byte));
        }
        return true;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at;
};

// Printable form of a text for a failure message: ASCII as it stands, any
// other unit as \uXXXX.
inline std::string FuzzShow(const std::u16string& text)
{
    std::string shown;
    for (char16_t unit : text) {
        if (unit >= 0x20 && unit < 0x7F) {
            shown.push_back(static_cast<char>(unit));
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof(escaped), "\\u%04X", static_cast<unsigned>(unit));
            shown += escaped;
        }
    }
    return shown;
}

inline std::string FuzzShow(const ZEMBString& text)
{
    return FuzzShow(text.toUtf16());
}
