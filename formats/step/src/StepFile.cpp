// StepFile: opens a file (through StepByteSource) and has it indexed, then
// answers lookups by id, decodes entities and locates errors.

#include "StepFile.h"

#include "StepFileImpl.h"
#include "StepParameterParser.h"
#include "StepThreads.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>

using namespace steplex;

StepError StepFile::Impl::errorAt(std::uint64_t offset, std::string reason) const
{
    StepError e = locate(offset, std::move(reason));
    nameSuspect(e);
    return e;
}

void StepFile::Impl::nameSuspect(StepError& e) const
{
    if (m_suspectString == nullptr || e.m_line == 0)
        return;
    const StepError string = locate(static_cast<std::uint64_t>(m_suspectString - m_bytes.data()), std::string());
    if (e.m_line < string.m_line || (e.m_line == string.m_line && e.m_column <= string.m_column))
        return;
    const StepError entity = locate(static_cast<std::uint64_t>(m_suspectEntity - m_bytes.data()), std::string());
    const char* id = m_suspectEntity + 1;
    while (id < m_bytes.data() + m_bytes.size() && isDigit(*id))
        ++id;
    e.m_reason += " (after the string at " + std::to_string(string.m_line) + ":" + std::to_string(string.m_column) +
                  ", which runs on into " +
                  std::string(m_suspectEntity, static_cast<std::size_t>(id - m_suspectEntity)) + " at " +
                  std::to_string(entity.m_line) + ":" + std::to_string(entity.m_column) +
                  ": is its closing quote missing?)";
}

StepError StepFile::Impl::locate(std::uint64_t offset, std::string reason) const
{
    StepError e;
    e.m_file = m_fileName;
    e.m_reason = std::move(reason);
    if (offset > m_bytes.size())
        offset = m_bytes.size();
    std::uint64_t line = 1;
    std::uint64_t lineStart = 0;
    const char* p = m_bytes.data();
    const char* end = m_bytes.data() + offset;
    while (p < end) {
        const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
        if (nl == nullptr)
            break;
        p = static_cast<const char*>(nl) + 1;
        ++line;
        lineStart = static_cast<std::uint64_t>(p - m_bytes.data());
    }
    e.m_line = line;
    e.m_column = offset - lineStart + 1;
    return e;
}

std::optional<StepError> StepFile::Impl::expectSemicolon(StepCursor& cur, const char* after) const
{
    if (const char* bad = cur.skipSpace())
        return errorAt(bad, "unterminated comment");
    if (cur.p() == cur.end() || *cur.p() != ';')
        return errorAt(cur.p(), std::string("';' expected after ") + after);
    ++cur.p();
    return std::nullopt;
}

std::optional<StepError> StepFile::Impl::index()
{
    if (!m_options.m_chooseEncoding)
        return readSections();
    // Only the header's texts are decoded while the file is indexed: the
    // sample is taken by the index's threads as they go (a pass of its
    // own when the file is read in one pass), and the header is read again
    // once the encoding is chosen. The chooser is asked whatever the
    // outcome, as before the reading.
    m_sampleWhileIndexing = true;
    const auto failed = readSections();
    m_sampleWhileIndexing = false;
    const StepEncodingSample sample =
        m_sampleSlices.empty() ? sampleHighBytes() : stepSampleOfSlices(m_bytes, m_sampleSlices, false);
    std::vector<StepHighByteSlice>().swap(m_sampleSlices);
    m_options.m_legacyEncoding = m_options.m_chooseEncoding(sample);
    if (failed)
        return failed;
    m_header = StepHeader();
    const char* header = m_bytes.data() + m_headerStart;
    return readHeader(header);
}

std::optional<StepError> StepFile::Impl::readSections()
{
    const char* p = m_bytes.data();
    const char* end = m_bytes.data() + m_bytes.size();
    StepCursor cur(p, end);
    m_index = StepEntityIndex(m_bytes.size());
    if (m_bytes.size() >= 3 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0)
        cur.p() += 3;
    if (const char* bad = cur.skipSpace())
        return errorAt(bad, "unterminated comment");
    const char* magic = cur.p();
    std::string_view kw = cur.keyword(true);
    if (kw != "ISO-10303-21")
        return errorAt(magic, "not a STEP file: 'ISO-10303-21;' expected");
    if (auto e = expectSemicolon(cur, "ISO-10303-21"))
        return e;
    p = cur.p();
    m_headerStart = static_cast<std::uint64_t>(p - m_bytes.data());
    if (auto e = readHeader(p))
        return e;
    if (auto e = readData(p))
        return e;
    m_typeTable.dropCaches();
    m_index.trim();
    return std::nullopt;
}

StepFile::StepFile(std::unique_ptr<Impl> impl) : m_impl(std::move(impl))
{
}
// Defined here and not in the header because the unique_ptr needs the complete Impl to delete it.
StepFile::StepFile(StepFile&&) noexcept = default;
StepFile& StepFile::operator=(StepFile&&) noexcept = default;
StepFile::~StepFile() = default;

StepResult<StepFile> StepFile::fromMemory(std::string name, std::string bytes, const StepReadOptions& options)
{
    auto impl = std::make_unique<Impl>();
    impl->m_fileName = std::move(name);
    impl->m_options = options;
    impl->m_bytes.adopt(std::move(bytes));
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
    impl->m_bytes.borrow(bytes);
    if (auto e = impl->index())
        return *e;
    return StepFile(std::move(impl));
}

namespace
{

StepFileIdentity IdentityOf(const StepOpenedStat& opened)
{
    StepFileIdentity identity;
    identity.m_known = opened.m_known;
    identity.m_device = opened.m_device;
    identity.m_inode = opened.m_inode;
    identity.m_size = opened.m_size;
    identity.m_modified = opened.m_modified;
    return identity;
}

} // namespace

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
    if (auto e = impl->m_bytes.open(path))
        return openError(*e);
    auto indexed = impl->index();
    // A file cut short, grown or rewritten while it was indexed: what was
    // read is not the file, whatever the index made of it.
    if (auto e = impl->m_bytes.confirmUnchanged())
        return openError(*e);
    if (indexed)
        return *indexed;
    impl->m_bytes.startRandomAccess();
    impl->m_identity = IdentityOf(impl->m_bytes.opened());
    return StepFile(std::move(impl));
}

StepFileIdentity StepIdentityOfPath(const std::string& path)
{
    return IdentityOf(StepStatOfPath(path));
}

const StepFileIdentity& StepFile::identity() const
{
    return m_impl->m_identity;
}

bool StepFile::changedWhileRead() const
{
    return m_impl->m_bytes.mappingLost();
}

bool StepFile::letGoOfText() const
{
    Impl& impl = *m_impl;
    const char* data = impl.m_bytes.data();
    const bool held = impl.m_bytes.held();
    if (!impl.m_bytes.letGo())
        return false;
    // Where the suspect string lies, as offsets while there is no text.
    if (held && impl.m_suspectString != nullptr) {
        impl.m_suspectStringAt = static_cast<std::uint64_t>(impl.m_suspectString - data);
        impl.m_suspectEntityAt = static_cast<std::uint64_t>(impl.m_suspectEntity - data);
        impl.m_suspectString = nullptr;
        impl.m_suspectEntity = nullptr;
    }
    return true;
}

std::optional<StepError> StepFile::takeBackText() const
{
    Impl& impl = *m_impl;
    if (impl.m_bytes.held())
        return std::nullopt;
    if (auto failed = impl.m_bytes.takeBack(impl.m_fileName)) {
        StepError e;
        e.m_file = impl.m_fileName;
        e.m_reason = *failed;
        return e;
    }
    if (impl.m_suspectStringAt != 0) {
        impl.m_suspectString = impl.m_bytes.data() + impl.m_suspectStringAt;
        impl.m_suspectEntity = impl.m_bytes.data() + impl.m_suspectEntityAt;
    }
    return std::nullopt;
}

bool StepFile::holdsText() const
{
    return m_impl->m_bytes.held();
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

std::size_t StepFile::positionOf(std::uint64_t id) const
{
    static_assert(kNoPosition == StepEntityIndex::npos, "one value for an absent id");
    return m_impl->m_index.find(id);
}

void StepFile::forEachEntity(const std::function<bool(std::uint64_t, std::uint32_t)>& f) const
{
    const StepEntityIndex& index = m_impl->m_index;
    // Goes through the index by increasing id, which need not be the order of the file, and ends
    // as soon as f returns false.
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
    const std::size_t threads = m_impl->m_options.m_indexThreads == 1
                                    ? 1
                                    : std::min<std::size_t>({8, stepProcessors(), index.size() / kPerThread});
    std::vector<std::uint64_t> out;
    if (threads < 2) {
        collect(0, index.size(), out);
        return out;
    }
    // Slices in order, each on a thread of its own.
    std::vector<std::vector<std::uint64_t>> parts(threads);
    const auto bound = [&](std::size_t k) { return k == threads ? index.size() : index.size() / threads * k; };
    stepRunJobs(threads, [&](std::size_t k) { collect(bound(k), bound(k + 1), parts[k]); });
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::uint32_t StepFile::typeIndexOf(std::uint64_t id) const
{
    const std::size_t at = m_impl->m_index.find(id);
    // kNoType stands for an unknown id; it is not an index to pass to type().
    return at != StepEntityIndex::npos ? m_impl->m_index.type(at) : kNoType;
}

const StepEntityType& StepFile::type(std::uint32_t typeIndex) const
{
    // at() throws std::out_of_range for an index that is not in the table.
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
    // A view of the input bytes, not a copy, so it must not be used after the StepFile is gone. An
    // unknown id gives an empty view.
    return body != nullptr ? std::string_view(body, length) : std::string_view();
}

std::string_view StepFile::scanBody(std::uint64_t id) const
{
    std::size_t length = 0;
    const char* body = m_impl->body(id, length);
    if (body == nullptr)
        return {};
    m_impl->m_bytes.releaseAfterDecode();
    return std::string_view(body, length);
}

void StepFile::preparePages(std::uint64_t from, std::uint64_t to) const
{
    m_impl->m_bytes.preparePages(from, to);
}

void StepFile::entityIdsAndTypes(std::vector<std::uint32_t>& ids, std::vector<std::uint32_t>& types) const
{
    const auto& index = m_impl->m_index;
    // Sized first because the callback writes by position. ids[k] and types[k] belong to the same
    // entity, and the ids increase.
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
    m_impl->m_bytes.releasePages(from, to);
}

std::string StepFile::entityText(std::uint64_t id) const
{
    const std::string_view body = entityBody(id);
    if (body.empty())
        return {};
    // Built anew from id and body, so space around '=' or before ';' in the file is not
    // reproduced.
    std::string out = "#" + std::to_string(id) + "=";
    out.append(body);
    out.push_back(';');
    return out;
}

std::uint64_t StepFile::entityOffset(std::uint64_t id) const
{
    const std::size_t at = m_impl->m_index.find(id);
    // 0 means an unknown id; a body cannot start there, as the file's opening keyword comes first.
    return at != StepEntityIndex::npos ? m_impl->m_index.offset(at) : 0;
}

bool StepFile::entityExtent(std::uint64_t id, std::uint64_t& begin, std::uint64_t& end) const
{
    const StepEntityIndex& index = m_impl->m_index;
    const std::size_t position = index.find(id);
    if (position == StepEntityIndex::npos)
        return false;
    const char* data = m_impl->m_bytes.data();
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
    while (after < m_impl->m_bytes.size() && isSpace(data[after]))
        ++after;
    if (after >= m_impl->m_bytes.size() || data[after] != ';')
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
    // Returning false asks for the next reference. They come in the order of the body, and one
    // that occurs twice is listed twice.
    forEachReference(entityBody(id), [&](std::size_t, std::uint64_t ref) {
        out.push_back(ref);
        return false;
    });
    return out;
}

std::uint64_t StepFile::referenceOffset(std::uint64_t id, std::uint64_t ref) const
{
    const std::uint64_t base = entityOffset(id);
    // Stays at the entity's own offset when ref does not occur in it. Otherwise it is the first
    // occurrence: with a body at 100 and the reference at 7 within it, 107.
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
    m_impl->m_bytes.releaseAfterDecode();
    StepParameterParser parser(body, body + length, m_impl->m_options.m_maxNesting);
    StepEntityInstance inst;
    inst.m_id = id;
    if (!parser.instance(inst)) {
        const auto& f = *parser.failure();
        return m_impl->errorAt(f.m_at, f.m_reason + " in #" + std::to_string(id));
    }
    return inst;
}

std::string_view StepFile::bytes() const
{
    return std::string_view(m_impl->m_bytes.data(), m_impl->m_bytes.size());
}

StepError StepFile::errorAt(std::uint64_t offset, std::string reason) const
{
    return m_impl->errorAt(offset, std::move(reason));
}
