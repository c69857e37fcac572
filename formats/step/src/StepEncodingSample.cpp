// Samples the strings of a file that hold bytes of 0x80 or above (raw or
// as \X\hh escapes), for the caller that chooses the file's code page.
// A large file is searched in slices on several threads; what they find is
// then taken in file order by the same steps a single pass takes, so the
// sample is the same however many threads searched.

#include "StepEncodingSample.h"

#include "StepFileImpl.h"
#include "StepText.h"
#include "StepThreads.h"

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using Find = StepHighByteFind;
using Slice = StepHighByteSlice;

namespace
{

constexpr std::size_t kSampleBytes = 256 * 1024;
constexpr std::size_t kLiteralReach = 4096;
// Pages behind a search are dropped this often.
constexpr std::size_t kReleaseStep = std::size_t{16} << 20;
// Slices are at least this large; smaller files are searched in one pass.
constexpr std::size_t kMinSlice = std::size_t{8} << 20;
// A slice keeps at most this many finds; past them the pass in file order
// searches the rest of the slice itself.
constexpr std::size_t kMaxFinds = std::size_t{1} << 16;

bool IsHex(unsigned char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

class HighByteSearch
{
public:
    HighByteSearch(const StepByteSource& bytes, bool release)
        : m_bytes(bytes), m_data(reinterpret_cast<const unsigned char*>(bytes.data())), m_size(bytes.size()),
          m_release(release)
    {
    }

    std::size_t size() const { return m_size; }

    // The first find at or after i and before limit, or limit. Pages
    // passed are dropped in steps of kReleaseStep against `released`.
    std::size_t next(std::size_t i, std::size_t limit, std::size_t& released) const
    {
        constexpr std::uint64_t kBackslashes = 0x5C5C5C5C5C5C5C5Cull;
        constexpr std::uint64_t kLowBits = 0x0101010101010101ull;
        constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
        while (i < limit) {
#if defined(__SSE2__)
            // Thirty-two bytes at a time up to the first byte of 0x80 or
            // above or backslash; the words below look at it closer.
            const __m128i backslashes = _mm_set1_epi8('\\');
            while (i + 32 <= limit) {
                const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m_data + i));
                const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m_data + i + 16));
                const unsigned mask =
                    static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(a, _mm_cmpeq_epi8(a, backslashes)))) |
                    static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(b, _mm_cmpeq_epi8(b, backslashes)))) << 16;
                if (mask != 0) {
                    i += static_cast<std::size_t>(__builtin_ctz(mask));
                    break;
                }
                i += 32;
                if (m_release && i >= released + kReleaseStep)
                    m_bytes.releaseBefore(m_bytes.data() + i, released, kReleaseStep);
            }
#endif
            // Eight bytes at a time: almost every file is plain ASCII, and
            // backslashes are rare outside escapes.
            while (i + 8 <= limit) {
                std::uint64_t word = 0;
                std::memcpy(&word, m_data + i, 8);
                const std::uint64_t backslash = word ^ kBackslashes;
                if (((word | ((backslash - kLowBits) & ~backslash)) & kHighBits) != 0)
                    break;
                i += 8;
                if (m_release && i >= released + kReleaseStep)
                    m_bytes.releaseBefore(m_bytes.data() + i, released, kReleaseStep);
            }
            // The word that stopped the loop, byte by byte, then words again.
            const std::size_t wordEnd = std::min(limit, i + 8);
            for (; i < wordEnd; ++i) {
                if (isFind(i))
                    return i;
            }
        }
        return limit;
    }

    bool isFind(std::size_t k) const
    {
        const unsigned char c = m_data[k];
        if (c >= 0x80)
            return true;
        return c == '\\' && k + 4 < m_size && m_data[k + 1] == 'X' && m_data[k + 2] == '\\' && IsHex(m_data[k + 3]) &&
               m_data[k + 3] >= '8' && IsHex(m_data[k + 4]);
    }

    Find around(std::size_t i) const
    {
        Find f;
        f.m_at = i;
        f.m_escaped = m_data[i] < 0x80;
        std::size_t from = i;
        const std::size_t fromLimit = i > kLiteralReach ? i - kLiteralReach : 0;
        while (from > fromLimit && m_data[from - 1] != '\'')
            --from;
        std::size_t to = i;
        const std::size_t toLimit = std::min(m_size, i + kLiteralReach);
        while (to < toLimit && m_data[to] != '\'')
            ++to;
        f.m_from = from;
        f.m_to = to;
        return f;
    }

    std::string_view literal(const Find& f) const
    {
        return std::string_view(m_bytes.data() + f.m_from, f.m_to - f.m_from);
    }

private:
    const StepByteSource& m_bytes;
    const unsigned char* m_data;
    std::size_t m_size;
    bool m_release;
};

// The finds in file order, as one pass from the start would meet them:
// each is the first at or after the end of the literal before it. Slices
// answer where their chains agree with the pass; where the pass stands
// inside a literal a chain went past, or beyond where a chain stopped, it
// searches itself.
class FindsInOrder
{
public:
    FindsInOrder(const HighByteSearch& search, const std::vector<Slice>& slices) : m_search(search), m_slices(slices) {}

    // The first find at or after i, false when there is none.
    bool next(std::size_t i, Find& out)
    {
        while (m_slice < m_slices.size()) {
            const Slice& s = m_slices[m_slice];
            if (i >= s.m_end) {
                ++m_slice;
                m_at = 0;
                continue;
            }
            i = std::max(i, s.m_begin);
            const auto& finds = s.m_finds;
            while (m_at < finds.size() && finds[m_at].m_at < i)
                ++m_at;
            const bool chainEnded = m_at == finds.size();
            const std::size_t limit = chainEnded ? s.m_stoppedAt : finds[m_at].m_at;
            const std::size_t clearFrom = m_at == 0 ? s.m_begin : finds[m_at - 1].m_to + 1;
            if (i < clearFrom || (chainEnded && i >= s.m_stoppedAt)) {
                // Inside a literal the chain passed, or past its end.
                const std::size_t searchTo = chainEnded ? s.m_end : limit;
                const std::size_t at = m_search.next(i, searchTo, m_released);
                if (at < searchTo) {
                    out = m_search.around(at);
                    out.m_utf8 = out.m_escaped || stepBytesAreUtf8(m_search.literal(out));
                    return true;
                }
                i = searchTo;
                continue;
            }
            if (!chainEnded) {
                out = finds[m_at];
                return true;
            }
            // Nothing from i to where the chain ended: the slice's end, or
            // where it stopped, which the branch above searches on from.
            i = s.m_stoppedAt;
        }
        return false;
    }

    std::size_t released() const { return m_released; }

private:
    const HighByteSearch& m_search;
    const std::vector<Slice>& m_slices;
    std::size_t m_slice = 0;
    std::size_t m_at = 0;
    std::size_t m_released = 0;
};

} // namespace

void stepSearchSlice(const StepByteSource& bytes, StepHighByteSlice& slice, std::size_t upTo)
{
    const HighByteSearch search(bytes, false);
    upTo = std::min(upTo, slice.m_end);
    if (!slice.m_started) {
        slice.m_started = true;
        slice.m_next = slice.m_begin;
        slice.m_stoppedAt = slice.m_end;
    }
    std::size_t released = slice.m_begin;
    std::size_t& i = slice.m_next;
    while (i < upTo && slice.m_stoppedAt == slice.m_end) {
        if (slice.m_finds.size() == kMaxFinds) {
            slice.m_stoppedAt = i;
            break;
        }
        const std::size_t at = search.next(i, upTo, released);
        if (at == upTo) {
            i = upTo;
            break;
        }
        Find f = search.around(at);
        if (!f.m_escaped)
            f.m_utf8 = stepBytesAreUtf8(search.literal(f));
        slice.m_finds.push_back(f);
        i = f.m_to + 1;
    }
}

StepEncodingSample stepSampleOfSlices(const StepByteSource& bytes, const std::vector<StepHighByteSlice>& slices,
                                      bool release)
{
    StepEncodingSample sample;
    const HighByteSearch search(bytes, release);
    const std::size_t n = search.size();
    FindsInOrder finds(search, slices);
    std::size_t i = 0;
    Find f;
    while (i < n && finds.next(i, f)) {
        const std::string_view literal = search.literal(f);
        std::string& strings = f.m_escaped ? sample.m_escapedStrings : sample.m_strings;
        if (f.m_escaped) {
            sample.m_escapedHighBytes = true;
        } else {
            sample.m_highBytes = true;
            if (sample.m_utf8 && !f.m_utf8)
                sample.m_utf8 = false;
        }
        if (strings.size() < kSampleBytes) {
            strings.append(literal);
            strings.push_back('\n');
        } else if (sample.m_strings.size() >= kSampleBytes && !sample.m_utf8 &&
                   (!sample.m_escapedHighBytes || sample.m_escapedStrings.size() >= kSampleBytes)) {
            // Enough to choose from, and not UTF-8 whatever follows. Escapes
            // first met past here go unseen: they only ever draw a warning.
            i = f.m_at;
            break;
        }
        i = f.m_to + 1;
    }
    if (release) {
        std::size_t released = finds.released();
        bytes.releaseBefore(bytes.data() + std::min(i, n), released, 0);
    }
    return sample;
}

StepEncodingSample StepFile::Impl::sampleHighBytes() const
{
    const std::size_t n = m_bytes.size();
    // As the index: one pass, the threads the caller asked for whatever the
    // size, or as many as help.
    const int asked = m_options.m_indexThreads;
    const std::size_t threads =
        asked == 1  ? 1
        : asked > 1 ? std::min<std::size_t>({static_cast<std::size_t>(asked), 64, std::max<std::size_t>(n, 1)})
                    : std::min<std::size_t>({stepProcessors(), kMaxIndexThreads, n / kMinSlice});
    std::vector<Slice> slices(std::max<std::size_t>(threads, 1));
    for (std::size_t k = 0; k < slices.size(); ++k) {
        slices[k].m_begin = n / slices.size() * k;
        slices[k].m_end = k + 1 == slices.size() ? n : n / slices.size() * (k + 1);
    }
    if (slices.size() == 1) {
        // Never searched: the pass in order searches it all itself and
        // drops the pages behind it.
        return stepSampleOfSlices(m_bytes, slices, true);
    }
    // The pages stay for the index, which reads them next and drops them
    // behind it: dropped here, they would be faulted in again.
    stepRunJobs(slices.size(), [&](std::size_t k) { stepSearchSlice(m_bytes, slices[k], slices[k].m_end); });
    return stepSampleOfSlices(m_bytes, slices, false);
}
