#include "StepFile.h"

#include "StepEntityIndex.h"
#include "StepLexer.h"
#include "StepMappingGuard.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>

#if defined(__unix__) || defined(__APPLE__)
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#define STEP_HAVE_MMAP 1
#endif

using namespace steplex;

namespace
{

constexpr std::uint32_t kMaxTypes = 0xFFFFFFu;
#if defined(STEP_HAVE_MMAP)
// Files from this size on are mapped rather than read.
constexpr std::size_t kMapFrom = std::size_t{1} << 20;

// How long a FIFO that no process has opened for writing yet is waited for.
constexpr int kPipeWriterWaitMs = 10000;

// Reads a pipe or FIFO opened without blocking to its end. A FIFO that has
// no writer is given a while to get one; one that never does is an error,
// not a wait for ever.
std::optional<std::string> ReadPipe(int fd, std::string& bytes)
{
    char block[65536];
    bool writerSeen = false;
    int waitedMs = 0;
    for (;;) {
        const ssize_t got = ::read(fd, block, sizeof block);
        if (got > 0) {
            bytes.append(block, static_cast<std::size_t>(got));
            writerSeen = true;
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return std::string("cannot read: ") + std::strerror(errno);
        if (got == 0 && writerSeen)
            return std::nullopt; // the writers are done
        // No data yet: wait for it while a writer is there (EAGAIN), or a
        // bounded time for a first writer (0 before anything was read).
        const bool waitingForWriter = got == 0;
        if (got < 0)
            writerSeen = true;
        if (waitingForWriter && waitedMs >= kPipeWriterWaitMs)
            return std::string("no process writes to this FIFO (waited ") + std::to_string(kPipeWriterWaitMs / 1000) +
                   " s)";
        pollfd wait{fd, POLLIN, 0};
        const int slice = waitingForWriter ? 100 : -1;
        const int ready = ::poll(&wait, 1, slice);
        if (ready < 0 && errno != EINTR)
            return std::string("cannot read: ") + std::strerror(errno);
        if (ready == 0)
            waitedMs += slice;
        else if (ready > 0 && (wait.revents & POLLIN) == 0 && (wait.revents & POLLHUP) != 0)
            writerSeen = true; // a writer came and went: the next read gives the end
    }
}

long StepModifiedNanoseconds(const struct stat& st)
{
#if defined(__APPLE__)
    return st.st_mtimespec.tv_nsec;
#else
    return st.st_mtim.tv_nsec;
#endif
}

StepFileIdentity IdentityOf(const struct stat& st)
{
    StepFileIdentity identity;
    identity.m_known = true;
    identity.m_device = static_cast<std::uint64_t>(st.st_dev);
    identity.m_inode = static_cast<std::uint64_t>(st.st_ino);
    identity.m_size = static_cast<std::uint64_t>(st.st_size);
    identity.m_modified = static_cast<std::int64_t>(st.st_mtime) * 1000000000 + StepModifiedNanoseconds(st);
    return identity;
}
constexpr std::size_t kReleaseStep = std::size_t{32} << 20;
// Every decode faults in a few pages (and the kernel maps neighbours with
// them); dropping them now and then keeps scattered decoding of a large
// file from making the whole file resident.
constexpr std::uint32_t kDecodesPerRelease = 512;
#endif

struct Failure {
    const char* m_at;
    std::string m_reason;
};

// Recursive-descent reader of parameter lists; depth is bounded so deep
// nesting in a hostile file ends in an error, not a stack overflow.
class ParameterParser
{
public:
    ParameterParser(const char* p, const char* end, int maxDepth) : m_p(p), m_end(end), m_maxDepth(maxDepth) {}

    const char* position() const { return m_p; }
    const std::optional<Failure>& failure() const { return m_failure; }

    bool skipSpace()
    {
        while (m_p < m_end) {
            if (isSpace(*m_p)) {
                ++m_p;
            } else if (*m_p == '/' && m_p + 1 < m_end && m_p[1] == '*') {
                const char* close = findCommentEnd(m_p, m_end);
                if (close == nullptr)
                    return fail(m_p, "unterminated comment");
                m_p = close + 2;
            } else {
                break;
            }
        }
        return true;
    }

    bool atEnd() { return skipSpace() && m_p == m_end; }

    bool keyword(std::string& out)
    {
        if (!skipSpace())
            return false;
        if (m_p == m_end || !isKeywordStart(*m_p))
            return fail(m_p, "expected an entity type name");
        const char* start = m_p;
        while (m_p < m_end && isKeywordChar(*m_p))
            ++m_p;
        out.assign(start, m_p);
        return true;
    }

    bool expect(char c, const char* reason)
    {
        if (!skipSpace())
            return false;
        if (m_p == m_end || *m_p != c)
            return fail(m_p, reason);
        ++m_p;
        return true;
    }

    bool peek(char c) { return skipSpace() && m_p < m_end && *m_p == c; }

    // At '(': reads the list up to its ')'.
    bool list(std::vector<StepValue>& out, int depth)
    {
        if (depth > m_maxDepth)
            return fail(m_p, "lists nested too deeply");
        if (!expect('(', "expected '('"))
            return false;
        if (!skipSpace())
            return false;
        if (m_p < m_end && *m_p == ')') {
            ++m_p;
            return true;
        }
        for (;;) {
            StepValue v;
            if (!value(v, depth))
                return false;
            out.push_back(std::move(v));
            if (!skipSpace())
                return false;
            if (m_p == m_end)
                return fail(m_p, "unexpected end of entity, ')' missing");
            if (*m_p == ',') {
                ++m_p;
                continue;
            }
            if (*m_p == ')') {
                ++m_p;
                return true;
            }
            return fail(m_p, "expected ',' or ')' in parameter list");
        }
    }

    bool value(StepValue& out, int depth)
    {
        if (!skipSpace())
            return false;
        if (m_p == m_end)
            return fail(m_p, "unexpected end of entity, parameter missing");
        const char c = *m_p;
        if (c == '$') {
            ++m_p;
            out = StepValue::makeSimple(StepValueKind::Unset);
            return true;
        }
        if (c == '*') {
            ++m_p;
            out = StepValue::makeSimple(StepValueKind::Derived);
            return true;
        }
        if (c == '#') {
            const char* start = m_p++;
            std::uint64_t id = 0;
            auto [next, ec] = std::from_chars(m_p, m_end, id);
            // Entity ids are 32-bit: no instance can have a larger one.
            if (ec == std::errc::result_out_of_range || (ec == std::errc() && id > 0xFFFFFFFFu))
                return fail(start, "entity id too large");
            if (ec != std::errc() || next == m_p)
                return fail(start, "expected an entity id after '#'");
            m_p = next;
            out = StepValue::makeReference(id);
            return true;
        }
        if (c == '\'') {
            const char* close = findStringEnd(m_p, m_end);
            if (close == nullptr)
                return fail(m_p, "unterminated string");
            out = StepValue::makeText(StepValueKind::String, std::string(m_p + 1, close));
            m_p = close + 1;
            return true;
        }
        if (c == '"') {
            const void* close = std::memchr(m_p + 1, '"', static_cast<std::size_t>(m_end - m_p - 1));
            if (close == nullptr)
                return fail(m_p, "unterminated binary");
            const char* q = static_cast<const char*>(close);
            out = StepValue::makeText(StepValueKind::Binary, std::string(m_p + 1, q));
            m_p = q + 1;
            return true;
        }
        if (c == '.' && m_p + 1 < m_end && isKeywordStart(m_p[1])) {
            const char* start = m_p + 1;
            const char* q = start;
            while (q < m_end && isKeywordChar(*q))
                ++q;
            if (q == m_end || *q != '.')
                return fail(m_p, "unterminated enumeration");
            out = StepValue::makeText(StepValueKind::Enumeration, std::string(start, q));
            m_p = q + 1;
            return true;
        }
        if (isDigit(c) || c == '-' || c == '+' || c == '.')
            return number(out);
        if (c == '(') {
            std::vector<StepValue> items;
            if (!list(items, depth + 1))
                return false;
            out = StepValue::makeList(std::move(items));
            return true;
        }
        if (isKeywordStart(c)) {
            std::string name;
            if (!keyword(name))
                return false;
            std::vector<StepValue> items;
            if (!list(items, depth + 1))
                return false;
            out = StepValue::makeTyped(std::move(name), std::move(items));
            return true;
        }
        return fail(m_p, unexpected(c));
    }

    bool fail(const char* at, std::string reason)
    {
        if (!m_failure)
            m_failure = Failure{at, std::move(reason)};
        return false;
    }

    static std::string unexpected(char c)
    {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x21 && b < 0x7F)
            return std::string("unexpected character '") + c + "'";
        static const char* hex = "0123456789abcdef";
        return std::string("unexpected byte 0x") + hex[b >> 4] + hex[b & 15];
    }

private:
    bool number(StepValue& out)
    {
        const char* next = nullptr;
        bool isInteger = false;
        std::int64_t integer = 0;
        double real = 0.0;
        if (!lexNumber(m_p, m_end, next, isInteger, integer, real))
            return fail(m_p, "malformed number");
        out = isInteger ? StepValue::makeInteger(integer) : StepValue::makeReal(real);
        m_p = next;
        return true;
    }

    const char* m_p;
    const char* m_end;
    int m_maxDepth;
    std::optional<Failure> m_failure;
};

std::vector<std::u16string> stringList(const StepValue& v, const StepLegacyEncoding& enc)
{
    std::vector<std::u16string> out;
    for (const auto& item : v.items())
        out.push_back(item.decodedString(enc));
    return out;
}

} // namespace

// Entity types by name, with the caches that keep lookups out of the
// indexing profile. Parallel indexing gives each chunk a table of its own
// and merges them in file order.
struct TypeTable {
    std::deque<StepEntityType> m_types;
    std::unordered_map<std::string_view, std::uint32_t> m_typeLookup;
    // Most files use a few dozen types; a direct-mapped cache in front of
    // the hash map keeps type lookup out of the indexing profile.
    struct CachedType {
        const char* m_name = nullptr;
        std::uint32_t m_length = 0;
        std::uint32_t m_index = 0;
    };
    CachedType m_typeCache[512];
    // Keyed by the first eight bytes of a name of eight or more characters,
    // so a hit needs no scan of the name at all.
    struct PrefixedType {
        std::uint64_t m_prefix = 0;
        const char* m_name = nullptr;
        std::uint32_t m_length = 0;
        std::uint32_t m_index = 0;
    };
    PrefixedType m_prefixCache[1024];

    static std::size_t prefixSlot(std::uint64_t prefix)
    {
        return static_cast<std::size_t>((prefix * 0x9E3779B97F4A7C15ULL) >> 54);
    }

    // Type of the name starting at p when it is in the prefix cache; advances p.
    std::optional<std::uint32_t> cachedType(const char*& p, const char* end) const
    {
        if (end - p < 24)
            return std::nullopt;
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        const PrefixedType& slot = m_prefixCache[prefixSlot(w)];
        if (slot.m_prefix != w || slot.m_length == 0)
            return std::nullopt;
        const std::size_t n = slot.m_length;
        if (end - p <= static_cast<std::ptrdiff_t>(n))
            return std::nullopt;
        for (std::size_t k = 8; k < n; k += 8) {
            const std::size_t at = k + 8 <= n ? k : n - 8;
            std::uint64_t a, b;
            std::memcpy(&a, p + at, 8);
            std::memcpy(&b, slot.m_name + at, 8);
            if (a != b)
                return std::nullopt;
        }
        if (isKeywordChar(p[n]))
            return std::nullopt;
        p += n;
        return slot.m_index;
    }

    void rememberPrefix(std::string_view name, std::uint32_t index)
    {
        if (name.size() < 8)
            return;
        std::uint64_t w;
        std::memcpy(&w, name.data(), 8);
        PrefixedType& slot = m_prefixCache[prefixSlot(w)];
        slot.m_prefix = w;
        slot.m_name = m_types[index].m_name.data();
        slot.m_length = static_cast<std::uint32_t>(name.size());
        slot.m_index = index;
    }

    std::optional<std::uint32_t> simpleType(std::string_view name)
    {
        const std::size_t n = name.size();
        const auto h = (n * 31 + static_cast<unsigned char>(name[0]) * 7 +
                        static_cast<unsigned char>(name[n - 1]) * 131 + static_cast<unsigned char>(name[n / 2]) * 17) &
                       511;
        CachedType& slot = m_typeCache[h];
        if (slot.m_length == n && std::memcmp(slot.m_name, name.data(), n) == 0)
            return slot.m_index;
        auto it = m_typeLookup.find(name);
        std::optional<std::uint32_t> index = it != m_typeLookup.end() ? std::optional<std::uint32_t>(it->second)
                                                                      : internType(name, {std::string(name)}, false);
        if (index && !m_types[*index].m_complex) {
            rememberPrefix(name, *index);
            slot.m_name = m_types[*index].m_name.data();
            slot.m_length = static_cast<std::uint32_t>(n);
            slot.m_index = *index;
        }
        return index;
    }

    std::optional<std::uint32_t> internType(std::string_view key, std::vector<std::string> parts, bool complex)
    {
        auto it = m_typeLookup.find(key);
        if (it != m_typeLookup.end())
            return it->second;
        if (m_types.size() >= kMaxTypes)
            return std::nullopt;
        StepEntityType t;
        t.m_name = std::string(key);
        t.m_parts = std::move(parts);
        t.m_complex = complex;
        m_types.push_back(std::move(t));
        const auto index = static_cast<std::uint32_t>(m_types.size() - 1);
        m_typeLookup.emplace(std::string_view(m_types.back().m_name), index);
        return index;
    }
};

namespace
{
class Cursor;
}

struct StepFile::Impl {
    std::string m_fileName;
    StepReadOptions m_options;
    std::string m_owned;
    const char* m_data = nullptr;
    std::size_t m_size = 0;
    void* m_map = nullptr;
    std::size_t m_mapSize = 0;
    int m_guard = -1; // see StepMappingGuard.h
    StepFileIdentity m_identity;
    std::size_t m_releasedUpTo = 0;
    mutable std::atomic<std::uint32_t> m_decodes{0};
    StepHeader m_header;
    std::uint64_t m_headerEnd = 0;
    StepEntityIndex m_index{0}; // sized for the file in index()
    TypeTable m_typeTable;

    Impl() = default;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    ~Impl()
    {
#if defined(STEP_HAVE_MMAP)
        StepUnguardMapping(m_guard);
        if (m_map != nullptr)
            munmap(m_map, m_mapSize);
#endif
    }

    // Body of the entity, or null.
    const char* body(std::uint64_t id, std::size_t& length) const
    {
        const std::size_t at = m_index.find(id);
        if (at == StepEntityIndex::npos)
            return nullptr;
        length = static_cast<std::size_t>(m_index.length(at));
        return m_data + m_index.offset(at);
    }

    StepError errorAt(std::uint64_t offset, std::string reason) const
    {
        StepError e = locate(offset, std::move(reason));
        nameSuspect(e);
        return e;
    }

    // An error after a string that holds the start of an entity names that
    // string: it is where a closing quote would be missing.
    void nameSuspect(StepError& e) const
    {
        if (m_suspectString == nullptr || e.m_line == 0)
            return;
        const StepError string = locate(static_cast<std::uint64_t>(m_suspectString - m_data), std::string());
        if (e.m_line < string.m_line || (e.m_line == string.m_line && e.m_column <= string.m_column))
            return;
        const StepError entity = locate(static_cast<std::uint64_t>(m_suspectEntity - m_data), std::string());
        const char* id = m_suspectEntity + 1;
        while (id < m_data + m_size && isDigit(*id))
            ++id;
        e.m_reason += " (after the string at " + std::to_string(string.m_line) + ":" + std::to_string(string.m_column) +
                      ", which runs on into " +
                      std::string(m_suspectEntity, static_cast<std::size_t>(id - m_suspectEntity)) + " at " +
                      std::to_string(entity.m_line) + ":" + std::to_string(entity.m_column) +
                      ": is its closing quote missing?)";
    }

    StepError locate(std::uint64_t offset, std::string reason) const
    {
        StepError e;
        e.m_file = m_fileName;
        e.m_reason = std::move(reason);
        if (offset > m_size)
            offset = m_size;
        std::uint64_t line = 1;
        std::uint64_t lineStart = 0;
        const char* p = m_data;
        const char* end = m_data + offset;
        while (p < end) {
            const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
            if (nl == nullptr)
                break;
            p = static_cast<const char*>(nl) + 1;
            ++line;
            lineStart = static_cast<std::uint64_t>(p - m_data);
        }
        e.m_line = line;
        e.m_column = offset - lineStart + 1;
        return e;
    }

    StepError errorAt(const char* at, std::string reason) const
    {
        return errorAt(static_cast<std::uint64_t>(at - m_data), std::move(reason));
    }

    // The start of an entity instance ("; #48 =") inside the string from
    // `open` to `close`, or null. Such strings are valid, but one is also
    // what a lost closing quote makes: the reading goes on with everything
    // shifted and fails far from the quote, or not at all.
    static const char* entityStartInside(const char* open, const char* close)
    {
        const char* p = open + 1;
        while (p < close) {
            const void* semi = std::memchr(p, ';', static_cast<std::size_t>(close - p));
            if (semi == nullptr)
                return nullptr;
            const char* q = static_cast<const char*>(semi) + 1;
            while (q < close && isSpace(*q))
                ++q;
            const char* hash = q;
            if (q < close && *q == '#') {
                ++q;
                const char* digits = q;
                while (q < close && isDigit(*q))
                    ++q;
                const bool numbered = q > digits;
                while (q < close && isSpace(*q))
                    ++q;
                if (numbered && q < close && *q == '=')
                    return hash;
            }
            p = hash;
        }
        return nullptr;
    }

    // Pages already scanned are dropped from the mapping so that the
    // resident size stays bounded; they come back from the page cache when
    // an entity is decoded later. Each indexing thread keeps its own mark.
    void releaseBefore(const char* p, std::size_t& releasedUpTo, std::size_t step) const
    {
#if defined(STEP_HAVE_MMAP)
        if (m_map == nullptr)
            return;
        const auto pos = static_cast<std::size_t>(p - m_data);
        if (pos < releasedUpTo + step)
            return;
        const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        const std::size_t from = releasedUpTo / page * page;
        const std::size_t upTo = pos / page * page;
        if (upTo > from)
            madvise(static_cast<char*>(m_map) + from, upTo - from, MADV_DONTNEED);
        releasedUpTo = upTo;
#else
        (void)p;
        (void)releasedUpTo;
        (void)step;
#endif
    }

    void releaseAfterDecode() const
    {
#if defined(STEP_HAVE_MMAP)
        if (m_map != nullptr && m_mapSize > (std::size_t{64} << 20) && ++m_decodes % kDecodesPerRelease == 0) {
            // Decoded values own their text, and views into the file stay
            // valid: dropped pages are read back from the page cache.
            madvise(m_map, m_mapSize, MADV_DONTNEED);
        }
#endif
    }

    std::optional<StepError> index();
    StepEncodingSample sampleHighBytes() const;
    std::optional<StepError> readHeader(const char*& p);
    std::optional<StepError> readData(const char*& p);
    struct Chunk;
    static void noteSwallowing(Chunk& chunk, const char* open, const char* close);
    std::optional<StepError> scanEntities(Cursor& cur, const char* stopAt, Chunk& chunk) const;
    const char* m_suspectString = nullptr;
    const char* m_suspectEntity = nullptr;
    bool scanInParallel(Cursor& cur, bool& sorted, std::uint32_t& lastId);
};

namespace
{

class Cursor
{
public:
    Cursor(const char* p, const char* end) : m_p(p), m_end(end) {}
    const char*& p() { return m_p; }
    const char* end() const { return m_end; }

    // Returns the start of an unterminated comment, or nullptr when fine.
    const char* skipSpace()
    {
        while (m_p < m_end) {
            if (isSpace(*m_p)) {
                ++m_p;
            } else if (*m_p == '/' && m_p + 1 < m_end && m_p[1] == '*') {
                const char* close = findCommentEnd(m_p, m_end);
                if (close == nullptr)
                    return m_p;
                m_p = close + 2;
            } else {
                break;
            }
        }
        return nullptr;
    }

    // Section keywords contain '-' (END-ISO-10303-21); entity names do not.
    std::string_view keyword(bool allowDash)
    {
        const char* start = m_p;
        const char* q = m_p;
        if (q < m_end && isKeywordStart(*q)) {
            while (q < m_end && (isKeywordChar(*q) || (allowDash && *q == '-')))
                ++q;
        }
        m_p = q;
        return std::string_view(start, static_cast<std::size_t>(q - start));
    }

private:
    const char* m_p;
    const char* m_end;
};

std::string describeByte(const char* p, const char* end)
{
    if (p >= end)
        return "unexpected end of file";
    return ParameterParser::unexpected(*p);
}

} // namespace

StepEncodingSample StepFile::Impl::sampleHighBytes() const
{
    constexpr std::size_t kSampleBytes = 256 * 1024;
    constexpr std::size_t kLiteralReach = 4096;
    constexpr std::uint64_t kBackslashes = 0x5C5C5C5C5C5C5C5Cull;
    constexpr std::uint64_t kLowBits = 0x0101010101010101ull;
    constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
    StepEncodingSample sample;
    const auto* data = reinterpret_cast<const unsigned char*>(m_data);
    const std::size_t n = m_size;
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
                releaseBefore(m_data + i, released, std::size_t{16} << 20);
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
        const std::string_view literal(m_data + from, to - from);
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
    releaseBefore(m_data + std::min(i, n), released, 0);
    return sample;
}

std::optional<StepError> StepFile::Impl::index()
{
    if (m_options.m_chooseEncoding)
        m_options.m_legacyEncoding = m_options.m_chooseEncoding(sampleHighBytes());
    const char* p = m_data;
    const char* end = m_data + m_size;
    Cursor cur(p, end);
    m_index = StepEntityIndex(m_size);
    if (m_size >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0)
        cur.p() += 3;
    if (const char* bad = cur.skipSpace())
        return errorAt(bad, "unterminated comment");
    const char* magic = cur.p();
    std::string_view kw = cur.keyword(true);
    if (kw != "ISO-10303-21")
        return errorAt(magic, "not a STEP file: 'ISO-10303-21;' expected");
    if (const char* bad = cur.skipSpace())
        return errorAt(bad, "unterminated comment");
    if (cur.p() == end || *cur.p() != ';')
        return errorAt(cur.p(), "';' expected after ISO-10303-21");
    ++cur.p();
    p = cur.p();
    if (auto e = readHeader(p))
        return e;
    if (auto e = readData(p))
        return e;
    return std::nullopt;
}

std::optional<StepError> StepFile::Impl::readHeader(const char*& p)
{
    const char* end = m_data + m_size;
    Cursor cur(p, end);
    if (const char* bad = cur.skipSpace())
        return errorAt(bad, "unterminated comment");
    const char* headerStart = cur.p();
    if (cur.keyword(true) != "HEADER")
        return errorAt(headerStart, "missing HEADER section");
    if (const char* bad = cur.skipSpace())
        return errorAt(bad, "unterminated comment");
    if (cur.p() == end || *cur.p() != ';')
        return errorAt(cur.p(), "';' expected after HEADER");
    ++cur.p();
    const auto& enc = m_options.m_legacyEncoding;
    for (;;) {
        if (const char* bad = cur.skipSpace())
            return errorAt(bad, "unterminated comment");
        const char* start = cur.p();
        if (start == end)
            return errorAt(start, "missing ENDSEC at the end of the HEADER section");
        std::string_view name = cur.keyword(true);
        if (name.empty())
            return errorAt(start, describeByte(start, end) + " in the HEADER section");
        if (name == "ENDSEC") {
            if (const char* bad = cur.skipSpace())
                return errorAt(bad, "unterminated comment");
            if (cur.p() == end || *cur.p() != ';')
                return errorAt(cur.p(), "';' expected after ENDSEC");
            ++cur.p();
            break;
        }
        if (name == "DATA")
            return errorAt(start, "missing ENDSEC at the end of the HEADER section");
        ParameterParser parser(cur.p(), end, m_options.m_maxNesting);
        std::vector<StepValue> params;
        if (!parser.list(params, 1) || !parser.expect(';', "';' expected after header entity")) {
            const auto& f = *parser.failure();
            return errorAt(f.m_at, f.m_reason);
        }
        cur.p() = parser.position();
        auto str = [&](std::size_t i) { return i < params.size() ? params[i].decodedString(enc) : std::u16string(); };
        if (name == "FILE_DESCRIPTION") {
            if (!params.empty())
                m_header.m_descriptions = stringList(params[0], enc);
            m_header.m_implementationLevel = str(1);
        } else if (name == "FILE_NAME") {
            m_header.m_name = str(0);
            m_header.m_timeStamp = str(1);
            if (params.size() > 2)
                m_header.m_authors = stringList(params[2], enc);
            if (params.size() > 3)
                m_header.m_organizations = stringList(params[3], enc);
            m_header.m_preprocessorVersion = str(4);
            m_header.m_originatingSystem = str(5);
            m_header.m_authorization = str(6);
        } else if (name == "FILE_SCHEMA") {
            if (!params.empty()) {
                for (const auto& s : stringList(params[0], enc))
                    m_header.m_schemas.push_back(utf16ToUtf8(s));
            }
        }
    }
    m_header.m_rawText.assign(headerStart, cur.p());
    m_headerEnd = static_cast<std::uint64_t>(cur.p() - m_data);
    p = cur.p();
    return std::nullopt;
}

struct StepFile::Impl::Chunk {
    TypeTable* m_types = nullptr;
    StepEntityIndex* m_index = nullptr;
    std::uint32_t m_lastId = 0;
    bool m_sorted = true;
    bool m_sawEndsec = false;
    std::size_t m_releasedUpTo = 0;
    std::size_t m_releaseStep = 0;
    // The first string that holds the start of an entity, and that start.
    const char* m_suspectString = nullptr;
    const char* m_suspectEntity = nullptr;
};

void StepFile::Impl::noteSwallowing(Chunk& chunk, const char* open, const char* close)
{
    if (chunk.m_suspectString == nullptr) {
        if (const char* entity = entityStartInside(open, close)) {
            chunk.m_suspectString = open;
            chunk.m_suspectEntity = entity;
        }
    }
}

std::optional<StepError> StepFile::Impl::scanEntities(Cursor& cur, const char* stopAt, Chunk& chunk) const
{
    const char* end = m_data + m_size;
    std::vector<std::string> parts;
    std::string complexKey;
    for (;;) {
        if (const char* bad = cur.skipSpace())
            return errorAt(bad, "unterminated comment");
        const char* q = cur.p();
        if (q == end)
            return errorAt(q, "missing ENDSEC at the end of the DATA section (file truncated?)");
        if (*q == '#' && stopAt != nullptr && q >= stopAt)
            return std::nullopt;
        if (*q != '#') {
            std::string_view word = cur.keyword(true);
            if (word == "ENDSEC") {
                if (const char* bad = cur.skipSpace())
                    return errorAt(bad, "unterminated comment");
                if (cur.p() == end || *cur.p() != ';')
                    return errorAt(cur.p(), "';' expected after ENDSEC");
                ++cur.p();
                chunk.m_sawEndsec = true;
                return std::nullopt;
            }
            if (word == "END-ISO-10303-21")
                return errorAt(q, "missing ENDSEC at the end of the DATA section");
            return errorAt(q, describeByte(q, end) + " where an entity instance '#id=' was expected");
        }
        const char* entityStart = q;
        ++q;
        const char* digits = q;
        std::uint64_t id = 0;
        while (q < end && isDigit(*q)) {
            id = id * 10 + static_cast<std::uint64_t>(*q - '0');
            if (id > 0xFFFFFFFFu)
                return errorAt(entityStart, "entity id too large");
            ++q;
        }
        if (q == digits)
            return errorAt(entityStart, "expected an entity id after '#'");
        cur.p() = q;
        if (const char* bad = cur.skipSpace())
            return errorAt(bad, "unterminated comment");
        if (cur.p() == end || *cur.p() != '=') {
            return errorAt(cur.p(), "'=' expected after #" + std::to_string(id));
        }
        ++cur.p();
        if (const char* bad = cur.skipSpace())
            return errorAt(bad, "unterminated comment");
        const char* body = cur.p();
        std::optional<std::uint32_t> typeIndex;
        if (body < end && *body == '(') {
            // Complex instance: walk the partial entities to learn their names.
            ++cur.p();
            parts.clear();
            complexKey.clear();
            for (;;) {
                if (const char* bad = cur.skipSpace())
                    return errorAt(bad, "unterminated comment");
                if (cur.p() == end)
                    return errorAt(entityStart, "unterminated entity instance #" + std::to_string(id));
                if (*cur.p() == ')') {
                    ++cur.p();
                    break;
                }
                const char* nameAt = cur.p();
                std::string_view part = cur.keyword(false);
                if (part.empty())
                    return errorAt(nameAt, describeByte(nameAt, end) + " in complex entity instance");
                if (const char* bad = cur.skipSpace())
                    return errorAt(bad, "unterminated comment");
                if (cur.p() == end || *cur.p() != '(')
                    return errorAt(cur.p(), "'(' expected after " + std::string(part));
                long depth = 0;
                const char* r = cur.p();
                while ((r = findFirstOf<'(', ')', '\'', '/', ';'>(r, end)) < end) {
                    const char c = *r;
                    if (c == '(') {
                        ++depth;
                    } else if (c == ')') {
                        if (--depth == 0)
                            break;
                    } else if (c == '\'') {
                        const char* close = findStringEnd(r, end);
                        if (close == nullptr)
                            return errorAt(r, "unterminated string");
                        noteSwallowing(chunk, r, close);
                        r = close;
                    } else if (c == '/') {
                        if (r + 1 < end && r[1] == '*') {
                            const char* close = findCommentEnd(r, end);
                            if (close == nullptr)
                                return errorAt(r, "unterminated comment");
                            r = close + 1;
                        }
                    } else {
                        return errorAt(r, "unbalanced parentheses in entity instance #" + std::to_string(id));
                    }
                    ++r;
                }
                if (r == end)
                    return errorAt(entityStart, "unterminated entity instance #" + std::to_string(id));
                cur.p() = r + 1;
                if (!complexKey.empty())
                    complexKey.push_back(' ');
                complexKey.append(part);
                parts.emplace_back(part);
            }
            if (parts.empty())
                return errorAt(body, "empty complex entity instance");
            typeIndex = chunk.m_types->internType(complexKey, parts, true);
        } else if (auto cached = chunk.m_types->cachedType(cur.p(), end)) {
            typeIndex = cached;
        } else {
            std::string_view name = cur.keyword(false);
            if (name.empty())
                return errorAt(body, describeByte(body, end) + " where an entity type name was expected");
            typeIndex = chunk.m_types->simpleType(name);
        }
        if (!typeIndex)
            return errorAt(body, "too many distinct entity types");

        const char* r = cur.p();
        for (;;) {
            r = findSpecial(r, end);
            if (r == end)
                return errorAt(entityStart, "unterminated entity instance #" + std::to_string(id) + " (';' missing)");
            if (*r == ';')
                break;
            if (*r == '\'') {
                const char* close = findStringEnd(r, end);
                if (close == nullptr)
                    return errorAt(r, "unterminated string");
                noteSwallowing(chunk, r, close);
                r = close + 1;
            } else if (r + 1 < end && r[1] == '*') {
                const char* close = findCommentEnd(r, end);
                if (close == nullptr)
                    return errorAt(r, "unterminated comment");
                r = close + 2;
            } else {
                ++r;
            }
        }
        const char* bodyEnd = r;
        while (bodyEnd > body && isSpace(bodyEnd[-1]))
            --bodyEnd;
        const auto offset = static_cast<std::uint64_t>(body - m_data);
        const auto length = static_cast<std::uint64_t>(bodyEnd - body);
        const auto id32 = static_cast<std::uint32_t>(id);
        if (!chunk.m_index->empty()) {
            if (id32 == chunk.m_lastId)
                return errorAt(entityStart, "duplicate entity id #" + std::to_string(id));
            if (id32 < chunk.m_lastId)
                chunk.m_sorted = false;
        }
        chunk.m_lastId = id32;
        chunk.m_index->add(id32, offset, length, *typeIndex);
        cur.p() = r + 1;
        releaseBefore(entityStart, chunk.m_releasedUpTo, chunk.m_releaseStep);
    }
}

// Indexes the entities of a large DATA section in chunks on several
// threads. A chunk starts at what looks like an entity start ("; #123");
// it is only trusted when the chunk before it, scanned from a known start,
// ends exactly there, so the index is the one a single pass gives. Any
// doubt (a chunk start inside a string, an error, a duplicate id at a
// chunk edge) returns false with nothing changed, and the caller scans
// the section in one pass, which also words the errors.
bool StepFile::Impl::scanInParallel(Cursor& cur, bool& sorted, std::uint32_t& lastId)
{
    constexpr std::size_t kMinChunk = std::size_t{8} << 20;
    constexpr std::size_t kMaxThreads = 8;
    if (!m_index.empty() || m_options.m_indexThreads == 1)
        return false;
    const char* begin = cur.p();
    const char* end = m_data + m_size;
    const auto length = static_cast<std::size_t>(end - begin);
    const std::size_t threads = m_options.m_indexThreads > 1
                                    ? std::min<std::size_t>(static_cast<std::size_t>(m_options.m_indexThreads), 64)
                                    : std::min<std::size_t>({std::max(1u, std::thread::hardware_concurrency()),
                                                             kMaxThreads, length / kMinChunk});
    if (threads < 2 || length < threads)
        return false;
    std::vector<const char*> starts{begin};
    for (std::size_t k = 1; k < threads; ++k) {
        const char* p = std::max(begin + length / threads * k, starts.back() + 1);
        const char* found = nullptr;
        while (p < end && found == nullptr) {
            const void* semi = std::memchr(p, ';', static_cast<std::size_t>(end - p));
            if (semi == nullptr)
                break;
            const char* q = static_cast<const char*>(semi) + 1;
            while (q < end && isSpace(*q))
                ++q;
            if (end - q > 1 && *q == '#' && isDigit(q[1]))
                found = q;
            p = q;
        }
        if (found == nullptr)
            break;
        starts.push_back(found);
    }
    const std::size_t n = starts.size();
    if (n < 2)
        return false;

    struct Work {
        explicit Work(std::uint64_t largestOffset) : m_index(largestOffset) {}
        std::unique_ptr<TypeTable> m_types = std::make_unique<TypeTable>();
        StepEntityIndex m_index;
        Chunk m_chunk;
        const char* m_stopped = nullptr;
        bool m_failed = false;
    };
    std::vector<Work> work;
    work.reserve(n);
    for (std::size_t k = 0; k < n; ++k)
        work.emplace_back(m_size);
    auto run = [&](std::size_t k) {
        Work& w = work[k];
        const char* stopAt = k + 1 < n ? starts[k + 1] : nullptr;
        w.m_index.reserve(static_cast<std::size_t>((stopAt ? stopAt : end) - starts[k]) / 64 + 16);
        w.m_chunk.m_types = w.m_types.get();
        w.m_chunk.m_index = &w.m_index;
        w.m_chunk.m_releasedUpTo = static_cast<std::size_t>(starts[k] - m_data);
        w.m_chunk.m_releaseStep = std::size_t{4} << 20;
        Cursor c(starts[k], end);
        w.m_failed = scanEntities(c, stopAt, w.m_chunk).has_value();
        w.m_stopped = c.p();
    };
    std::vector<std::thread> pool;
    try {
        for (std::size_t k = 1; k < n; ++k)
            pool.emplace_back(run, k);
    } catch (...) {
        for (auto& t : pool)
            t.join();
        return false;
    }
    run(0);
    for (auto& t : pool)
        t.join();

    for (std::size_t k = 0; k < n; ++k) {
        const Work& w = work[k];
        if (w.m_failed)
            return false;
        if (k + 1 < n && (w.m_chunk.m_sawEndsec || w.m_stopped != starts[k + 1]))
            return false;
        if (k + 1 == n && !w.m_chunk.m_sawEndsec)
            return false;
    }
    // Type indices are renumbered in chunk order, which is the order a
    // single pass would have met the types in.
    std::vector<std::vector<std::uint32_t>> typeMap(n);
    TypeTable merged;
    for (std::size_t k = 0; k < n; ++k) {
        for (const auto& t : work[k].m_types->m_types) {
            const auto index = merged.internType(t.m_name, t.m_parts, t.m_complex);
            if (!index)
                return false;
            typeMap[k].push_back(*index);
        }
    }
    bool allSorted = true;
    std::size_t total = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const auto& index = work[k].m_index;
        total += index.size();
        allSorted = allSorted && work[k].m_chunk.m_sorted;
        if (k > 0 && !index.empty() && !work[k - 1].m_index.empty()) {
            const std::uint32_t before = work[k - 1].m_index.lastId();
            // A single pass reports this duplicate where it meets it.
            if (index.firstId() == before)
                return false;
            if (index.firstId() < before)
                allSorted = false;
        }
    }
    m_typeTable = std::move(merged);
    for (std::size_t k = 0; k < n && m_suspectString == nullptr; ++k) {
        m_suspectString = work[k].m_chunk.m_suspectString;
        m_suspectEntity = work[k].m_chunk.m_suspectEntity;
    }
    // The chunks are copied into place one after the other, each freed as
    // soon as it is copied: the index's pages are touched only as it fills,
    // so the memory held at once is the index and one chunk, not twice the
    // index. The type indices change on the way.
    m_index.reserve(total);
    for (std::size_t k = 0; k < n; ++k)
        m_index.append(work[k].m_index, typeMap[k]);
    sorted = allSorted;
    if (!m_index.empty())
        lastId = m_index.lastId();
    m_releasedUpTo = static_cast<std::size_t>(work[n - 1].m_stopped - m_data);
    cur.p() = work[n - 1].m_stopped;
    return true;
}

std::optional<StepError> StepFile::Impl::readData(const char*& p)
{
    const char* end = m_data + m_size;
    Cursor cur(p, end);
    bool sorted = true;
    std::uint32_t lastId = 0;
    bool sawData = false;
    for (;;) {
        if (const char* bad = cur.skipSpace())
            return errorAt(bad, "unterminated comment");
        const char* start = cur.p();
        if (start == end) {
            return errorAt(start, sawData ? "missing END-ISO-10303-21 (file truncated?)" : "missing DATA section");
        }
        std::string_view kw = cur.keyword(true);
        if (kw == "END-ISO-10303-21") {
            if (!sawData)
                return errorAt(start, "missing DATA section");
            break;
        }
        if (kw != "DATA") {
            return errorAt(start, sawData ? describeByte(start, end) + " after ENDSEC" : "missing DATA section");
        }
        sawData = true;
        if (const char* bad = cur.skipSpace())
            return errorAt(bad, "unterminated comment");
        if (cur.p() < end && *cur.p() == '(') {
            ParameterParser parser(cur.p(), end, m_options.m_maxNesting);
            std::vector<StepValue> ignored;
            if (!parser.list(ignored, 1))
                return errorAt(parser.failure()->m_at, parser.failure()->m_reason);
            cur.p() = parser.position();
            if (const char* bad = cur.skipSpace())
                return errorAt(bad, "unterminated comment");
        }
        if (cur.p() == end || *cur.p() != ';')
            return errorAt(cur.p(), "';' expected after DATA");
        ++cur.p();

        if (scanInParallel(cur, sorted, lastId))
            continue;
        m_index.reserve(m_index.size() + static_cast<std::size_t>(end - cur.p()) / 64 + 16);
        Chunk chunk;
        chunk.m_types = &m_typeTable;
        chunk.m_index = &m_index;
        chunk.m_lastId = lastId;
        chunk.m_releasedUpTo = m_releasedUpTo;
        chunk.m_releaseStep = kReleaseStep;
        auto failed = scanEntities(cur, nullptr, chunk);
        if (m_suspectString == nullptr && chunk.m_suspectString != nullptr) {
            m_suspectString = chunk.m_suspectString;
            m_suspectEntity = chunk.m_suspectEntity;
            if (failed)
                nameSuspect(*failed);
        }
        if (failed)
            return failed;
        sorted = sorted && chunk.m_sorted;
        lastId = chunk.m_lastId;
        m_releasedUpTo = chunk.m_releasedUpTo;
        if (!chunk.m_sawEndsec)
            return errorAt(cur.p(), "missing ENDSEC at the end of the DATA section (file truncated?)");
    }
    if (!sorted) {
        StepEntityIndex::Duplicate duplicate;
        if (!m_index.sortById(duplicate)) {
            const char* at = m_data + duplicate.m_laterOffset;
            // Point at the '#' of the duplicate rather than at its body.
            while (at > m_data && *at != '#')
                --at;
            return errorAt(at, "duplicate entity id #" + std::to_string(duplicate.m_id));
        }
    }
    m_index.compactIds();
    p = cur.p();
    return std::nullopt;
}

StepFile::StepFile(std::unique_ptr<Impl> impl) : m_impl(std::move(impl))
{
}
StepFile::StepFile(StepFile&&) noexcept = default;
StepFile& StepFile::operator=(StepFile&&) noexcept = default;
StepFile::~StepFile() = default;

StepResult<StepFile> StepFile::fromMemory(std::string name, std::string bytes, const StepReadOptions& options)
{
    auto impl = std::make_unique<Impl>();
    impl->m_fileName = std::move(name);
    impl->m_options = options;
    impl->m_owned = std::move(bytes);
    impl->m_data = impl->m_owned.data();
    impl->m_size = impl->m_owned.size();
    if (auto e = impl->index())
        return *e;
    return StepFile(std::move(impl));
}

StepResult<StepFile> StepFile::fromUnownedMemory(std::string name, std::string_view bytes,
                                                 const StepReadOptions& options)
{
    auto impl = std::make_unique<Impl>();
    impl->m_fileName = std::move(name);
    impl->m_options = options;
    impl->m_data = bytes.data();
    impl->m_size = bytes.size();
    if (impl->m_data == nullptr)
        impl->m_data = impl->m_owned.data();
    if (auto e = impl->index())
        return *e;
    return StepFile(std::move(impl));
}

StepResult<StepFile> StepFile::open(const std::string& path, const StepReadOptions& options)
{
    auto impl = std::make_unique<Impl>();
    impl->m_fileName = path;
    impl->m_options = options;
    auto openError = [&](const std::string& why) {
        StepError e;
        e.m_file = path;
        e.m_reason = why;
        return e;
    };
#if defined(STEP_HAVE_MMAP)
    // Without O_NONBLOCK opening a FIFO waits for a writer, for ever if
    // there is none; the flag is cleared again for the reads.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return openError(std::string("cannot open: ") + std::strerror(errno));
    struct Closer {
        int m_fd;
        ~Closer() { ::close(m_fd); }
    } closer{fd};
    struct stat st {
    };
    if (fstat(fd, &st) != 0)
        return openError(std::string("cannot stat: ") + std::strerror(errno));
    if (S_ISDIR(st.st_mode))
        return openError("is a directory, not a STEP file");
    if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode))
        return openError("not a regular file or a pipe");
    if (S_ISFIFO(st.st_mode)) {
        if (auto e = ReadPipe(fd, impl->m_owned))
            return openError(*e);
        impl->m_data = impl->m_owned.data();
        impl->m_size = impl->m_owned.size();
        if (auto e = impl->index())
            return *e;
        return StepFile(std::move(impl));
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return openError(std::string("cannot read: ") + std::strerror(errno));
    const auto size = static_cast<std::size_t>(st.st_size);
    // Small files are read: as fast, and nothing is left mapped.
    if (size >= kMapFrom) {
        void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (map != MAP_FAILED) {
            const int guard = StepGuardMapping(map, size);
            if (guard >= 0) {
                madvise(map, size, MADV_SEQUENTIAL);
                impl->m_map = map;
                impl->m_mapSize = size;
                impl->m_guard = guard;
                impl->m_data = static_cast<const char*>(map);
                impl->m_size = size;
            } else {
                munmap(map, size);
            }
        }
    }
    if (impl->m_map == nullptr) {
        impl->m_owned.resize(size);
        std::size_t done = 0;
        while (done < size) {
            const ssize_t got = ::read(fd, impl->m_owned.data() + done, size - done);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return openError(std::string("cannot read: ") + std::strerror(errno));
            if (got == 0)
                break;
            done += static_cast<std::size_t>(got);
        }
        if (done < size)
            return openError("changed while being read");
        impl->m_data = impl->m_owned.data();
        impl->m_size = size;
    }
    auto indexed = impl->index();
    // A file cut short, grown or rewritten while it was indexed: what was
    // read is not the file, whatever the index made of it.
    struct stat after {
    };
    if (StepMappingLost(impl->m_guard) || fstat(fd, &after) != 0 || after.st_size != st.st_size ||
        after.st_mtime != st.st_mtime || StepModifiedNanoseconds(after) != StepModifiedNanoseconds(st))
        return openError("changed while being read");
    if (indexed)
        return *indexed;
    if (impl->m_map != nullptr)
        madvise(impl->m_map, impl->m_mapSize, MADV_RANDOM);
    impl->m_identity = IdentityOf(st);
    return StepFile(std::move(impl));
#else
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return openError("cannot open");
    in.seekg(0, std::ios::end);
    const auto len = static_cast<std::size_t>(in.tellg());
    in.seekg(0);
    impl->m_owned.resize(len);
    if (len > 0 && !in.read(impl->m_owned.data(), static_cast<std::streamsize>(len)))
        return openError("cannot read");
    impl->m_data = impl->m_owned.data();
    impl->m_size = len;
    if (auto e = impl->index())
        return *e;
    return StepFile(std::move(impl));
#endif
}

#if defined(STEP_HAVE_MMAP)
StepFileIdentity StepIdentityOfPath(const std::string& path)
{
    struct stat st {
    };
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return StepFileIdentity();
    return IdentityOf(st);
}
#else
StepFileIdentity StepIdentityOfPath(const std::string&)
{
    return StepFileIdentity();
}
#endif

const StepFileIdentity& StepFile::identity() const
{
    return m_impl->m_identity;
}

bool StepFile::changedWhileRead() const
{
    return StepMappingLost(m_impl->m_guard);
}

const std::string& StepFile::fileName() const
{
    return m_impl->m_fileName;
}
const StepHeader& StepFile::header() const
{
    return m_impl->m_header;
}
const StepReadOptions& StepFile::options() const
{
    return m_impl->m_options;
}
std::size_t StepFile::entityCount() const
{
    return m_impl->m_index.size();
}
bool StepFile::contains(std::uint64_t id) const
{
    return m_impl->m_index.find(id) != StepEntityIndex::npos;
}

void StepFile::forEachEntity(const std::function<bool(std::uint64_t, std::uint32_t)>& f) const
{
    const StepEntityIndex& index = m_impl->m_index;
    index.forEach(0, index.size(), [&](std::size_t at, std::uint32_t id) { return f(id, index.type(at)); });
}

std::vector<std::uint64_t> StepFile::entitiesOfTypes(const std::vector<std::uint8_t>& wanted) const
{
    const auto& index = m_impl->m_index;
    const auto collect = [&](std::size_t begin, std::size_t end, std::vector<std::uint64_t>& out) {
        index.forEach(begin, end, [&](std::size_t at, std::uint32_t id) {
            const std::uint32_t t = index.type(at);
            if (t < wanted.size() && wanted[t] != 0)
                out.push_back(id);
            return true;
        });
    };
    constexpr std::size_t kPerThread = std::size_t{1} << 18;
    const std::size_t threads =
        m_impl->m_options.m_indexThreads == 1
            ? 1
            : std::min<std::size_t>({8, std::max(1u, std::thread::hardware_concurrency()), index.size() / kPerThread});
    std::vector<std::uint64_t> out;
    if (threads < 2) {
        collect(0, index.size(), out);
        return out;
    }
    // Slices in order, each on a thread of its own; what gets no thread is
    // collected here.
    std::vector<std::vector<std::uint64_t>> parts(threads);
    std::vector<std::thread> pool;
    const auto bound = [&](std::size_t k) { return index.size() / threads * k; };
    std::size_t started = 1;
    try {
        for (; started < threads; ++started) {
            pool.emplace_back([&, started] {
                collect(bound(started), started + 1 == threads ? index.size() : bound(started + 1), parts[started]);
            });
        }
    } catch (...) {
    }
    collect(0, started == threads ? bound(1) : index.size(), parts[0]);
    for (auto& t : pool)
        t.join();
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::uint32_t StepFile::typeIndexOf(std::uint64_t id) const
{
    const std::size_t at = m_impl->m_index.find(id);
    return at != StepEntityIndex::npos ? m_impl->m_index.type(at) : kNoType;
}

const StepEntityType& StepFile::type(std::uint32_t typeIndex) const
{
    return m_impl->m_typeTable.m_types.at(typeIndex);
}
std::size_t StepFile::typeCount() const
{
    return m_impl->m_typeTable.m_types.size();
}

std::string_view StepFile::entityBody(std::uint64_t id) const
{
    std::size_t length = 0;
    const char* body = m_impl->body(id, length);
    return body != nullptr ? std::string_view(body, length) : std::string_view();
}

std::string_view StepFile::scanBody(std::uint64_t id) const
{
    std::size_t length = 0;
    const char* body = m_impl->body(id, length);
    if (body == nullptr)
        return {};
    m_impl->releaseAfterDecode();
    return std::string_view(body, length);
}

void StepFile::preparePages(std::uint64_t from, std::uint64_t to) const
{
#if defined(STEP_HAVE_MMAP)
    if (m_impl->m_map == nullptr)
        return;
    const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    const std::uint64_t begin = from / page * page;
    const std::uint64_t end = std::min<std::uint64_t>(to, m_impl->m_mapSize);
    if (end <= begin)
        return;
#if defined(MADV_POPULATE_READ)
    if (madvise(static_cast<char*>(m_impl->m_map) + begin, end - begin, MADV_POPULATE_READ) == 0)
        return;
#endif
    madvise(static_cast<char*>(m_impl->m_map) + begin, end - begin, MADV_WILLNEED);
#else
    (void)from;
    (void)to;
#endif
}

void StepFile::entityIdsAndTypes(std::vector<std::uint32_t>& ids, std::vector<std::uint32_t>& types) const
{
    const auto& index = m_impl->m_index;
    ids.resize(index.size());
    types.resize(index.size());
    index.forEach(0, index.size(), [&](std::size_t at, std::uint32_t id) {
        ids[at] = id;
        types[at] = index.type(at);
        return true;
    });
}

void StepFile::releasePages(std::uint64_t from, std::uint64_t to) const
{
#if defined(STEP_HAVE_MMAP)
    if (m_impl->m_map == nullptr)
        return;
    const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    const std::uint64_t begin = (from + page - 1) / page * page;
    const std::uint64_t end = std::min<std::uint64_t>(to, m_impl->m_mapSize) / page * page;
    if (end > begin)
        madvise(static_cast<char*>(m_impl->m_map) + begin, end - begin, MADV_DONTNEED);
#else
    (void)from;
    (void)to;
#endif
}

std::string StepFile::entityText(std::uint64_t id) const
{
    const std::string_view body = entityBody(id);
    if (body.empty())
        return {};
    std::string out = "#" + std::to_string(id) + "=";
    out.append(body);
    out.push_back(';');
    return out;
}

std::uint64_t StepFile::entityOffset(std::uint64_t id) const
{
    const std::size_t at = m_impl->m_index.find(id);
    return at != StepEntityIndex::npos ? m_impl->m_index.offset(at) : 0;
}

bool StepFile::entityExtent(std::uint64_t id, std::uint64_t& begin, std::uint64_t& end) const
{
    const StepEntityIndex& index = m_impl->m_index;
    const std::size_t position = index.find(id);
    if (position == StepEntityIndex::npos)
        return false;
    const char* data = m_impl->m_data;
    std::uint64_t at = index.offset(position);
    while (at > 0 && isSpace(data[at - 1]))
        --at;
    if (at == 0 || data[at - 1] != '=')
        return false;
    --at;
    while (at > 0 && isSpace(data[at - 1]))
        --at;
    const std::uint64_t digitsEnd = at;
    while (at > 0 && isDigit(data[at - 1]))
        --at;
    if (at == digitsEnd || at == 0 || data[at - 1] != '#')
        return false;
    begin = at - 1;
    std::uint64_t after = index.offset(position) + index.length(position);
    while (after < m_impl->m_size && isSpace(data[after]))
        ++after;
    if (after >= m_impl->m_size || data[after] != ';')
        return false;
    end = after + 1;
    return true;
}

std::uint64_t StepFile::headerEnd() const
{
    return m_impl->m_headerEnd;
}

std::vector<std::uint64_t> StepFile::references(std::uint64_t id) const
{
    std::vector<std::uint64_t> out;
    forEachReference(entityBody(id), [&](std::size_t, std::uint64_t ref) {
        out.push_back(ref);
        return false;
    });
    return out;
}

std::uint64_t StepFile::referenceOffset(std::uint64_t id, std::uint64_t ref) const
{
    const std::uint64_t base = entityOffset(id);
    std::uint64_t found = base;
    forEachReference(entityBody(id), [&](std::size_t at, std::uint64_t r) {
        if (r != ref)
            return false;
        found = base + at;
        return true;
    });
    return found;
}

StepResult<StepEntityInstance> StepFile::decode(std::uint64_t id) const
{
    std::size_t length = 0;
    const char* body = m_impl->body(id, length);
    if (body == nullptr) {
        StepError err;
        err.m_file = m_impl->m_fileName;
        err.m_reason = "unknown entity #" + std::to_string(id);
        return err;
    }
    m_impl->releaseAfterDecode();
    const char* end = body + length;
    ParameterParser parser(body, end, m_impl->m_options.m_maxNesting);
    StepEntityInstance inst;
    inst.m_id = id;
    bool ok = true;
    if (parser.peek('(')) {
        inst.m_complex = true;
        ok = parser.expect('(', "expected '('");
        while (ok && !parser.peek(')')) {
            StepPartialEntity part;
            ok = parser.keyword(part.m_typeName) && parser.list(part.m_parameters, 1);
            if (ok)
                inst.m_parts.push_back(std::move(part));
            if (ok && parser.atEnd())
                ok = parser.fail(parser.position(), "')' missing at the end of complex entity instance");
        }
        if (ok)
            ok = parser.expect(')', "expected ')'");
    } else {
        StepPartialEntity part;
        ok = parser.keyword(part.m_typeName) && parser.list(part.m_parameters, 1);
        if (ok)
            inst.m_parts.push_back(std::move(part));
    }
    if (ok && !parser.atEnd()) {
        ok = parser.fail(parser.position(), parser.failure()
                                                ? parser.failure()->m_reason
                                                : describeByte(parser.position(), end) + " after the parameters");
    }
    if (!ok) {
        const auto& f = *parser.failure();
        return m_impl->errorAt(f.m_at, f.m_reason + " in #" + std::to_string(id));
    }
    return inst;
}

std::string_view StepFile::bytes() const
{
    return std::string_view(m_impl->m_data, m_impl->m_size);
}

StepError StepFile::errorAt(std::uint64_t offset, std::string reason) const
{
    return m_impl->errorAt(offset, std::move(reason));
}
