// Samples the strings of a file that hold bytes of 0x80 or above (raw or
// as \X\ escapes), for the caller that chooses the file's code page.

#include "StepFileImpl.h"

#include "StepText.h"

#include <algorithm>
#include <cstring>

StepEncodingSample StepFile::Impl::sampleHighBytes() const
{
    constexpr std::size_t kSampleBytes = 256 * 1024;
    constexpr std::size_t kLiteralReach = 4096;
    constexpr std::uint64_t kBackslashes = 0x5C5C5C5C5C5C5C5Cull;
    constexpr std::uint64_t kLowBits = 0x0101010101010101ull;
    constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
    StepEncodingSample sample;
    const auto* data = reinterpret_cast<const unsigned char*>(m_bytes.data());
    const std::size_t n = m_bytes.size();
    std::size_t released = 0;
    std::size_t i = 0;
    // The start of a \X\hh escape of a byte of 0x80 or above.
    auto hex = [](unsigned char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
    };
    auto escapedHigh = [&](std::size_t k) {
        return k + 4 < n && data[k + 1] == 'X' && data[k + 2] == '\\' && hex(data[k + 3]) && data[k + 3] >= '8' &&
               hex(data[k + 4]);
    };
    while (i < n) {
        // Eight bytes at a time: almost every file is plain ASCII, and
        // backslashes are rare outside escapes.
        while (i + 8 <= n) {
            std::uint64_t word = 0;
            std::memcpy(&word, data + i, 8);
            const std::uint64_t backslash = word ^ kBackslashes;
            if (((word | ((backslash - kLowBits) & ~backslash)) & kHighBits) != 0)
                break;
            i += 8;
            // Not at multiples of 16 MB: after a byte of 0x80 or above, i
            // steps past them.
            if (i >= released + (std::size_t{16} << 20))
                m_bytes.releaseBefore(m_bytes.data() + i, released, std::size_t{16} << 20);
        }
        while (i < n && data[i] < 0x80 && !(data[i] == '\\' && escapedHigh(i)))
            ++i;
        if (i >= n)
            break;
        const bool escaped = data[i] < 0x80;
        // The literal around the byte: from the quote before it to the one
        // after it, within reach.
        std::size_t from = i;
        const std::size_t fromLimit = i > kLiteralReach ? i - kLiteralReach : 0;
        while (from > fromLimit && data[from - 1] != '\'')
            --from;
        std::size_t to = i;
        const std::size_t toLimit = std::min(n, i + kLiteralReach);
        while (to < toLimit && data[to] != '\'')
            ++to;
        const std::string_view literal(m_bytes.data() + from, to - from);
        std::string& strings = escaped ? sample.m_escapedStrings : sample.m_strings;
        if (escaped) {
            sample.m_escapedHighBytes = true;
        } else {
            sample.m_highBytes = true;
            if (sample.m_utf8 && !stepBytesAreUtf8(literal))
                sample.m_utf8 = false;
        }
        if (strings.size() < kSampleBytes) {
            strings.append(literal);
            strings.push_back('\n');
        } else if (sample.m_strings.size() >= kSampleBytes && !sample.m_utf8 &&
                   (!sample.m_escapedHighBytes || sample.m_escapedStrings.size() >= kSampleBytes)) {
            // Enough to choose from, and not UTF-8 whatever follows. Escapes
            // first met past here go unseen: they only ever draw a warning.
            break;
        }
        i = to + 1;
    }
    m_bytes.releaseBefore(m_bytes.data() + std::min(i, n), released, 0);
    return sample;
}
