#include "StepMergeWriter.h"

#include "StepLexer.h"
#include "StepRawLiterals.h"
#include "StepThreads.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace
{

using Key = std::pair<std::size_t, std::uint64_t>;

struct KeyHash {
    std::size_t operator()(const Key& key) const
    {
        return std::hash<std::uint64_t>()(key.second * 1315423911u + key.first);
    }
};

// An entity can have several parts, so each is compared with the name. An id without a type in
// this file gives false, not an error.
bool HasPart(const StepFile& file, std::uint64_t id, const char* name)
{
    const std::uint32_t type = file.typeIndexOf(id);
    if (type == StepFile::kNoType) {
        return false;
    }
    for (const std::string& part : file.type(type).m_parts) {
        if (part == name) {
            return true;
        }
    }
    return false;
}

// Who refers to whom in one file, in file order with duplicates kept. Built
// only for the files whose stand-ins the merge takes out (an assembly's
// own file, as a rule), as arrays by position rather than a list for each
// entity: two passes over the references, about 12 bytes per entity and 4
// per reference.
class Referrers
{
public:
    explicit Referrers(const StepFile& file) : m_file(file)
    {
        const std::size_t n = file.entityCount();
        m_ids.reserve(n);
        file.forEachEntity([&](std::uint64_t id, std::uint32_t) {
            m_ids.push_back(static_cast<std::uint32_t>(id));
            return true;
        });
        const auto eachReference = [&](auto&& f) {
            for (std::size_t p = 0; p < n; ++p) {
                steplex::forEachReference(file.entityBody(m_ids[p]), [&](std::size_t, std::uint64_t ref) {
                    f(p, ref);
                    return false;
                });
            }
        };
        m_start.assign(n + 1, 0);
        eachReference([&](std::size_t, std::uint64_t ref) {
            const std::size_t q = file.positionOf(ref);
            if (q != StepFile::kNoPosition) {
                ++m_start[q + 1];
            }
        });
        for (std::size_t q = 0; q < n; ++q) {
            m_start[q + 1] += m_start[q];
        }
        m_from.resize(m_start[n]);
        // m_start[q] runs from the start of q's referrers to their end,
        // which is where q + 1's start; shifted back once filled.
        eachReference([&](std::size_t p, std::uint64_t ref) {
            const std::size_t q = file.positionOf(ref);
            if (q != StepFile::kNoPosition) {
                m_from[m_start[q]++] = static_cast<std::uint32_t>(p);
            } else {
                m_dangling[ref].push_back(static_cast<std::uint32_t>(p));
            }
        });
        for (std::size_t q = n; q > 0; --q) {
            m_start[q] = m_start[q - 1];
        }
        m_start[0] = 0;
    }

    // Calls f(referrer id) for each reference to id, in file order.
    template <class F>
    void forEachOf(std::uint64_t id, F&& f) const
    {
        const std::size_t q = m_file.positionOf(id);
        if (q == StepFile::kNoPosition) {
            auto it = m_dangling.find(id);
            if (it != m_dangling.end()) {
                for (const std::uint32_t p : it->second) {
                    f(std::uint64_t{m_ids[p]});
                }
            }
            return;
        }
        for (std::uint64_t k = m_start[q]; k < m_start[q + 1]; ++k) {
            f(std::uint64_t{m_ids[m_from[static_cast<std::size_t>(k)]]});
        }
    }

private:
    const StepFile& m_file;
    std::vector<std::uint32_t> m_ids;   // by position
    std::vector<std::uint64_t> m_start; // by position: where its referrers start in m_from
    std::vector<std::uint32_t> m_from;  // referrer positions
    // References to ids the file does not hold, which a damaged file has.
    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> m_dangling;
};

// The first PRODUCT_DEFINITION_SHAPE (in id order) naming each entity of one
// file, from the few entities of that type rather than from every
// reference of the file.
std::unordered_map<std::uint64_t, std::uint64_t> FirstShapes(const StepFile& file)
{
    std::vector<std::uint8_t> wanted(file.typeCount(), 0);
    for (std::size_t t = 0; t < wanted.size(); ++t) {
        for (const std::string& part : file.type(static_cast<std::uint32_t>(t)).m_parts) {
            wanted[t] = wanted[t] != 0 || part == "PRODUCT_DEFINITION_SHAPE";
        }
    }
    std::unordered_map<std::uint64_t, std::uint64_t> first;
    for (const std::uint64_t shape : file.entitiesOfTypes(wanted)) {
        steplex::forEachReference(file.entityBody(shape), [&](std::size_t, std::uint64_t ref) {
            first.emplace(ref, shape);
            return false;
        });
    }
    return first;
}

// The text of the sources while the merge looks at them. A file whose text
// its reader let go of is taken back when first needed and let go of again
// once a few others were taken back since, or once it is written: the text
// of one file or a few is held at a time, never that of all of them.
class TextKeeper
{
public:
    explicit TextKeeper(const std::vector<StepMergeSource>& sources) : m_sources(sources) {}
    TextKeeper(const TextKeeper&) = delete;
    TextKeeper& operator=(const TextKeeper&) = delete;
    ~TextKeeper()
    {
        for (const std::size_t f : m_takenBack) {
            m_sources[f].m_file->letGoOfText();
        }
    }

    std::optional<StepError> need(std::size_t f)
    {
        const StepFile& file = *m_sources[f].m_file;
        const auto known = std::find(m_takenBack.begin(), m_takenBack.end(), f);
        if (known != m_takenBack.end()) {
            m_takenBack.erase(known);
            m_takenBack.push_back(f); // the most recent last
            return std::nullopt;
        }
        if (file.holdsText()) {
            return std::nullopt;
        }
        if (std::optional<StepError> failed = file.takeBackText()) {
            return failed;
        }
        m_takenBack.push_back(f);
        if (m_takenBack.size() > kHeld) {
            m_sources[m_takenBack.front()].m_file->letGoOfText();
            m_takenBack.erase(m_takenBack.begin());
        }
        return std::nullopt;
    }

    void letGoOfAll()
    {
        for (const std::size_t f : m_takenBack) {
            m_sources[f].m_file->letGoOfText();
        }
        m_takenBack.clear();
    }

private:
    // A link asks about the assembly's file and one part's file, and the
    // next link about the same assembly's file again.
    static constexpr std::size_t kHeld = 2;
    const std::vector<StepMergeSource>& m_sources;
    std::vector<std::size_t> m_takenBack;
};

// One merge, in its phases: the links say what each stand-in is replaced by
// and what goes with it (takeLinks, dropWhatNamesDropped), the entities
// kept get their numbers (number), and the files are written one after the
// other (writeFile).
class Merge
{
public:
    Merge(const std::vector<StepMergeSource>& sources, const StepMergeSink& sink)
        : m_sources(sources), m_sink(sink), m_text(sources), m_referrerTables(sources.size()),
          m_shapeTables(sources.size())
    {
    }

    std::optional<StepError> takeLinks(const std::vector<StepMergeLink>& links);
    std::optional<StepError> dropWhatNamesDropped();
    void number();
    StepResult<std::size_t> write();
    StepResult<std::size_t> writeHere();
    StepResult<std::size_t> writeOnThreads(std::size_t makers, std::size_t aheadBytes);
    // Drops what the links needed before the files are made.
    void doneWithLinks() { m_text.letGoOfAll(); }

private:
    std::optional<StepError> takeLink(const StepMergeLink& link);
    // The first shapes of the files links point into, on a few threads.
    void findShapesOfTargets(const std::vector<StepMergeLink>& links);
    // Files made ahead of the one being handed on, and the text they may
    // hold meanwhile: what is held stays a few MB however large the files.
    static constexpr std::size_t kAhead = 16;
    static constexpr std::size_t kAheadBytes = std::size_t{8} << 20;
    // f's merged text, handed to `full` a piece at a time (false: stop).
    std::optional<StepError> makeFile(std::size_t f, const std::function<bool(std::string&)>& full,
                                      std::size_t& entities) const;
    const Referrers& referrers(std::size_t f)
    {
        if (!m_referrerTables[f]) {
            m_referrerTables[f].reset(new Referrers(*m_sources[f].m_file));
        }
        return *m_referrerTables[f];
    }
    std::uint64_t shapeOf(std::size_t f, std::uint64_t definition)
    {
        if (!m_shapeTables[f]) {
            m_shapeTables[f].reset(
                new std::unordered_map<std::uint64_t, std::uint64_t>(FirstShapes(*m_sources[f].m_file)));
        }
        auto it = m_shapeTables[f]->find(definition);
        return it == m_shapeTables[f]->end() ? 0 : it->second;
    }
    void drop(std::size_t file, std::uint64_t id)
    {
        if (id != 0 && m_redirect.count({file, id}) == 0 && m_dropped.insert({file, id}).second) {
            m_work.push_back({file, id});
        }
    }
    void takeOut(const Key& at)
    {
        const std::size_t position = m_sources[at.first].m_file->positionOf(at.second);
        if (position != StepFile::kNoPosition) {
            m_removed[at.first].push_back(position);
        }
    }
    std::uint64_t numberOf(const Key& key) const
    {
        const std::size_t position = m_sources[key.first].m_file->positionOf(key.second);
        if (position == StepFile::kNoPosition) {
            return 0;
        }
        const std::vector<std::size_t>& gone = m_removed[key.first];
        const auto before = std::lower_bound(gone.begin(), gone.end(), position);
        if (before != gone.end() && *before == position) {
            return 0;
        }
        return m_base[key.first] + (position - static_cast<std::size_t>(before - gone.begin())) + 1;
    }
    std::uint64_t resolve(Key key) const
    {
        for (std::size_t hops = 0; hops <= m_redirect.size() && m_redirected[key.first] != 0; ++hops) {
            auto it = m_redirect.find(key);
            if (it == m_redirect.end()) {
                break;
            }
            key = it->second;
        }
        return numberOf(key);
    }
    static void appendNumber(std::string& out, std::uint64_t value)
    {
        char digits[24];
        const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
        out.append(digits, end.ptr);
    }

    // Handed on in pieces of about this size: large enough that a piece
    // costs the sink little, small beside what a merge of a few MB holds.
    static constexpr std::size_t kPiece = std::size_t{1} << 18;

    const std::vector<StepMergeSource>& m_sources;
    const StepMergeSink& m_sink;
    TextKeeper m_text;
    std::vector<std::unique_ptr<Referrers>> m_referrerTables;
    std::vector<std::unique_ptr<std::unordered_map<std::uint64_t, std::uint64_t>>> m_shapeTables;
    std::unordered_map<Key, Key, KeyHash> m_redirect;
    std::unordered_set<Key, KeyHash> m_dropped;
    std::vector<Key> m_work;
    // The entities kept are numbered from #1 in file order and, within a
    // file, in id order: an entity's number is its file's base plus its
    // position less the entities taken out before it, so no table of
    // numbers is needed.
    std::vector<std::vector<std::size_t>> m_removed;
    std::vector<std::uint8_t> m_redirected;
    std::vector<std::uint64_t> m_base;
};

std::optional<StepError> Merge::takeLinks(const std::vector<StepMergeLink>& links)
{
    for (const StepMergeLink& link : links) {
        if (link.m_file >= m_sources.size() || link.m_targetFile >= m_sources.size()) {
            return StepError{"", 0, 0, "a reference names a file that is not merged"};
        }
    }
    findShapesOfTargets(links);
    for (const StepMergeLink& link : links) {
        if (std::optional<StepError> failed = takeLink(link)) {
            return failed;
        }
    }
    // An entity a later link redirects is replaced, not dropped.
    for (const auto& entry : m_redirect) {
        m_dropped.erase(entry.first);
    }
    return std::nullopt;
}

void Merge::findShapesOfTargets(const std::vector<StepMergeLink>& links)
{
    std::vector<std::size_t> targets;
    std::vector<std::uint8_t> seen(m_sources.size(), 0);
    for (const StepMergeLink& link : links) {
        if (link.m_target != 0 && seen[link.m_targetFile] == 0) {
            seen[link.m_targetFile] = 1;
            targets.push_back(link.m_targetFile);
        }
    }
    // Each file on one thread; a file whose text cannot be taken back is
    // left to the link that needs it, which says why.
    std::atomic<std::size_t> next{0};
    auto work = [&]() {
        for (std::size_t k = next++; k < targets.size(); k = next++) {
            const std::size_t g = targets[k];
            const StepFile& file = *m_sources[g].m_file;
            const bool takenBack = !file.holdsText();
            if (takenBack && file.takeBackText()) {
                continue;
            }
            m_shapeTables[g].reset(new std::unordered_map<std::uint64_t, std::uint64_t>(FirstShapes(file)));
            if (takenBack) {
                file.letGoOfText();
            }
        }
    };
    // A thread for every 512 files: each holds a file's text at a time.
    stepRunOnThreads(stepThreadCount(0, targets.size() / 512 + 1), work);
}

std::optional<StepError> Merge::takeLink(const StepMergeLink& link)
{
    const std::size_t f = link.m_file;
    const StepFile& file = *m_sources[f].m_file;
    if (std::optional<StepError> failed = m_text.need(f)) {
        return failed;
    }
    const StepDefinition* stub = m_sources[f].m_structure->definition(link.m_stub);
    if (stub == nullptr) {
        return file.errorAt(file.entityOffset(link.m_stub),
                            "#" + std::to_string(link.m_stub) + ": not a product definition to merge");
    }
    // Every document the definition names goes, with all that refers to it
    // (a writer may name the same file twice).
    drop(f, stub->m_externalDocument);
    referrers(f).forEachOf(stub->m_entityId, [&](std::uint64_t referrer) {
        for (const std::uint64_t ref : file.references(referrer)) {
            if (HasPart(file, ref, "DOCUMENT_FILE")) {
                drop(f, ref);
            }
        }
    });
    if (link.m_target == 0) {
        return std::nullopt; // the definition's contents are here: only the reference goes
    }
    const StepDefinition* real = m_sources[link.m_targetFile].m_structure->definition(link.m_target);
    if (real == nullptr) {
        return file.errorAt(file.entityOffset(link.m_stub),
                            "#" + std::to_string(link.m_stub) + ": not a product definition to merge");
    }
    const std::size_t g = link.m_targetFile;
    m_redirect[{f, stub->m_entityId}] = {g, real->m_entityId};
    if (stub->m_formation != 0 && real->m_formation != 0) {
        m_redirect[{f, stub->m_formation}] = {g, real->m_formation};
    }
    if (stub->m_product != 0 && real->m_product != 0) {
        m_redirect[{f, stub->m_product}] = {g, real->m_product};
    }
    // The stand-in's shape: its usages and placements take the real one.
    const std::uint64_t stubShape = shapeOf(f, stub->m_entityId);
    if (!m_shapeTables[g]) {
        if (std::optional<StepError> failed = m_text.need(g)) {
            return failed;
        }
    }
    const std::uint64_t realShape = shapeOf(g, real->m_entityId);
    if (stubShape != 0 && realShape != 0) {
        m_redirect[{f, stubShape}] = {g, realShape};
    }
    for (std::size_t k = 0; k < stub->m_shapeRepresentations.size(); ++k) {
        if (!real->m_shapeRepresentations.empty()) {
            m_redirect[{f, stub->m_shapeRepresentations[k]}] = {g, real->m_shapeRepresentations[0]};
        }
    }
    // What tied the stand-in to its shape and its document goes.
    if (stubShape != 0) {
        referrers(f).forEachOf(stubShape, [&](std::uint64_t referrer) {
            if (HasPart(file, referrer, "SHAPE_DEFINITION_REPRESENTATION")) {
                drop(f, referrer);
            }
        });
    }
    return std::nullopt;
}

std::optional<StepError> Merge::dropWhatNamesDropped()
{
    // Whatever names a dropped entity goes with it.
    while (!m_work.empty()) {
        const Key at = m_work.back();
        m_work.pop_back();
        if (m_dropped.count(at) == 0) {
            continue;
        }
        if (std::optional<StepError> failed = m_text.need(at.first)) {
            return failed;
        }
        referrers(at.first).forEachOf(at.second, [&](std::uint64_t referrer) { drop(at.first, referrer); });
    }
    // The roles and sources only the dropped references used.
    std::vector<Key> orphans;
    for (const Key& at : m_dropped) {
        const StepFile& file = *m_sources[at.first].m_file;
        if (std::optional<StepError> failed = m_text.need(at.first)) {
            return failed;
        }
        for (const std::uint64_t ref : file.references(at.second)) {
            if (!(HasPart(file, ref, "DOCUMENT_TYPE") || HasPart(file, ref, "EXTERNAL_SOURCE") ||
                  HasPart(file, ref, "IDENTIFICATION_ROLE") || HasPart(file, ref, "OBJECT_ROLE"))) {
                continue;
            }
            bool used = false;
            referrers(at.first).forEachOf(ref, [&](std::uint64_t referrer) {
                used = used || m_dropped.count({at.first, referrer}) == 0;
            });
            if (!used) {
                orphans.push_back({at.first, ref});
            }
        }
    }
    m_dropped.insert(orphans.begin(), orphans.end());
    m_referrerTables.clear();
    m_shapeTables.clear();
    return std::nullopt;
}

void Merge::number()
{
    m_removed.assign(m_sources.size(), {});
    m_redirected.assign(m_sources.size(), 0);
    for (const Key& at : m_dropped) {
        takeOut(at);
    }
    for (const auto& entry : m_redirect) {
        takeOut(entry.first);
        m_redirected[entry.first.first] = 1;
    }
    m_base.assign(m_sources.size(), 0);
    std::uint64_t next = 0;
    for (std::size_t f = 0; f < m_sources.size(); ++f) {
        std::vector<std::size_t>& removed = m_removed[f];
        std::sort(removed.begin(), removed.end());
        removed.erase(std::unique(removed.begin(), removed.end()), removed.end());
        m_base[f] = next;
        next += m_sources[f].m_file->entityCount() - removed.size();
    }
}

StepResult<std::size_t> Merge::write()
{
    std::uint64_t bytes = 0;
    for (const StepMergeSource& source : m_sources) {
        bytes += std::max<std::uint64_t>(source.m_file->identity().m_size, source.m_file->bytes().size());
    }
    // A thread makes files of about this much text in the time the sink
    // takes them; below it the text made ahead would cost more memory
    // than the threads save time.
    constexpr std::uint64_t kBytesPerMaker = std::uint64_t{32} << 20;
    if (bytes < kBytesPerMaker || m_sources.size() < 2) {
        return writeHere();
    }
    const std::size_t makers =
        stepThreadCount(0, std::min<std::size_t>(m_sources.size(), static_cast<std::size_t>(bytes / kBytesPerMaker)));
    return writeOnThreads(makers, static_cast<std::size_t>(std::min<std::uint64_t>(kAheadBytes, bytes / 32)));
}

StepResult<std::size_t> Merge::writeHere()
{
    const StepError unwritten{"", 0, 0, "the merged text could not be written"};
    if (!m_sink("ISO-10303-21;\n" + m_sources[0].m_file->header().m_rawText + "\nDATA;\n")) {
        return unwritten;
    }
    std::size_t entities = 0;
    bool sinkFailed = false;
    for (std::size_t f = 0; f < m_sources.size(); ++f) {
        std::optional<StepError> failed = makeFile(
            f,
            [&](std::string& piece) {
                sinkFailed = !m_sink(piece);
                piece.clear();
                return !sinkFailed;
            },
            entities);
        if (failed) {
            return *failed;
        }
        if (sinkFailed) {
            return unwritten;
        }
    }
    if (!m_sink("ENDSEC;\nEND-ISO-10303-21;\n")) {
        return unwritten;
    }
    return entities;
}

// The files are made on a few threads, each into pieces of its own, and
// handed on in order by this one.
StepResult<std::size_t> Merge::writeOnThreads(std::size_t makers, std::size_t aheadBytes)
{
    struct Made {
        std::vector<std::string> m_pieces;
        std::size_t m_entities = 0;
        bool m_finished = false;
        std::optional<StepError> m_failure;
    };
    const std::size_t n = m_sources.size();
    std::vector<Made> made(n);
    std::mutex mutex;
    std::condition_variable madeMore; // for this thread
    std::condition_variable handedOn; // for the makers
    std::size_t next = 0;             // the next file to make
    std::size_t handing = 0;          // the file being handed on
    std::size_t held = 0;             // bytes made and not handed on yet
    std::size_t waiting = 0;          // makers waiting for this thread
    bool stop = false;
    auto waitForHanding = [&](std::unique_lock<std::mutex>& lock, const auto& ready) {
        ++waiting;
        handedOn.wait(lock, ready);
        --waiting;
    };
    auto makeFiles = [&]() {
        for (;;) {
            std::size_t f = 0;
            {
                std::unique_lock<std::mutex> lock(mutex);
                waitForHanding(lock, [&] { return stop || next >= n || next < handing + kAhead; });
                if (stop || next >= n) {
                    return;
                }
                f = next++;
            }
            std::size_t entities = 0;
            std::optional<StepError> failure;
            try {
                failure = makeFile(
                    f,
                    [&](std::string& piece) {
                        std::unique_lock<std::mutex> lock(mutex);
                        held += piece.size();
                        made[f].m_pieces.push_back(std::move(piece));
                        piece.clear();
                        if (f == handing) {
                            madeMore.notify_one();
                        }
                        waitForHanding(lock, [&] { return stop || f == handing || held < aheadBytes; });
                        return !stop;
                    },
                    entities);
            } catch (...) {
                // Nothing may leave a thread; the merge fails instead.
                failure = StepError{"", 0, 0, "the merged text could not be made: out of memory"};
            }
            const std::lock_guard<std::mutex> lock(mutex);
            made[f].m_entities = entities;
            made[f].m_failure = failure;
            made[f].m_finished = true;
            madeMore.notify_one();
        }
    };
    std::optional<StepError> failure;
    std::size_t entities = 0;
    auto handOn = [&]() {
        const StepFile& first = *m_sources[0].m_file;
        if (!m_sink("ISO-10303-21;\n" + first.header().m_rawText + "\nDATA;\n")) {
            failure = StepError{"", 0, 0, "the merged text could not be written"};
        }
        for (std::size_t f = 0; f < n && !failure; ++f) {
            for (;;) {
                std::vector<std::string> pieces;
                bool finished = false;
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    madeMore.wait(lock, [&] { return !made[f].m_pieces.empty() || made[f].m_finished; });
                    pieces.swap(made[f].m_pieces);
                    finished = made[f].m_finished;
                    for (const std::string& piece : pieces) {
                        held -= piece.size();
                    }
                    if (waiting != 0 && !pieces.empty()) {
                        handedOn.notify_all();
                    }
                }
                for (const std::string& piece : pieces) {
                    if (!failure && !m_sink(piece)) {
                        failure = StepError{"", 0, 0, "the merged text could not be written"};
                    }
                }
                if (finished || failure) {
                    break;
                }
            }
            const std::lock_guard<std::mutex> lock(mutex);
            if (!failure && made[f].m_failure) {
                failure = made[f].m_failure;
            }
            entities += made[f].m_entities;
            handing = f + 1;
            stop = stop || failure.has_value();
            handedOn.notify_all();
        }
        if (!failure && !m_sink("ENDSEC;\nEND-ISO-10303-21;\n")) {
            failure = StepError{"", 0, 0, "the merged text could not be written"};
        }
    };
    std::vector<std::thread> pool;
    try {
        pool.reserve(makers);
        for (std::size_t k = 0; k < makers; ++k) {
            pool.emplace_back(makeFiles);
        }
    } catch (const std::system_error&) {
        // Fewer threads make the files; none, and this one makes them.
    }
    if (pool.empty()) {
        return writeHere();
    }
    auto stopMakers = [&]() {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            stop = true;
            handedOn.notify_all();
        }
        for (std::thread& thread : pool) {
            thread.join();
        }
    };
    try {
        handOn();
    } catch (...) {
        stopMakers();
        throw;
    }
    stopMakers();
    if (failure) {
        return *failure;
    }
    return entities;
}

std::optional<StepError> Merge::makeFile(std::size_t f, const std::function<bool(std::string&)>& full,
                                         std::size_t& entities) const
{
    const StepFile& file = *m_sources[f].m_file;
    const bool takenBack = !file.holdsText();
    if (takenBack) {
        if (std::optional<StepError> failed = file.takeBackText()) {
            return failed;
        }
    }
    std::string out;
    const std::vector<std::size_t>& gone = m_removed[f];
    std::size_t nextGone = 0;
    std::size_t position = 0;
    std::uint64_t number = m_base[f];
    std::optional<StepError> failure;
    bool stopped = false;
    // A file with nothing to escape anywhere in its data is not looked at
    // entity by entity.
    const StepLegacyEncoding& encoding = file.options().m_legacyEncoding;
    const std::string_view data = file.bytes().substr(std::min<std::size_t>(file.headerEnd(), file.bytes().size()));
    const bool mayEscape = stepLiteralsNeedEscaping(data, encoding);
    file.forEachEntity([&](std::uint64_t id, std::uint32_t) {
        if (nextGone < gone.size() && gone[nextGone] == position++) {
            ++nextGone;
            return true;
        }
        const std::string_view body = file.entityBody(id);
        const std::size_t start = out.size();
        out += '#';
        appendNumber(out, ++number);
        out += '=';
        std::size_t copied = 0;
        steplex::forEachReference(body, [&](std::size_t at, std::uint64_t ref) {
            const std::uint64_t renumbered = resolve({f, ref});
            if (renumbered == 0) {
                failure =
                    file.errorAt(file.entityOffset(id) + at, "#" + std::to_string(id) + ": refers to #" +
                                                                 std::to_string(ref) + ", which the merge left out");
                return true;
            }
            out.append(body.substr(copied, at - copied));
            out += '#';
            appendNumber(out, renumbered);
            copied = at + 1;
            while (copied < body.size() && std::isdigit(static_cast<unsigned char>(body[copied])))
                ++copied;
            return false;
        });
        if (failure) {
            return false;
        }
        out.append(body.substr(copied));
        // The merged file has one header for sources that may each have
        // been read in a code page of their own.
        if (mayEscape && stepLiteralsNeedEscaping(std::string_view(out).substr(start), encoding)) {
            const std::string escaped = escapeRawStepLiterals(std::string_view(out).substr(start), encoding);
            out.replace(start, std::string::npos, escaped);
        }
        out += ";\n";
        ++entities;
        if (out.size() >= kPiece) {
            stopped = !full(out);
        }
        return !stopped;
    });
    if (!failure && !stopped && !out.empty()) {
        full(out);
    }
    // The text taken back may have been cut short while it was mapped: its
    // lost pages read as zeros.
    if (!failure && file.changedWhileRead()) {
        failure = StepError{file.fileName(), 0, 0, "changed while being read"};
    }
    if (takenBack) {
        file.letGoOfText();
    } else {
        // Passed for good: the pages of a mapped source need not stay.
        file.releasePages(0, file.bytes().size());
    }
    return failure;
}

} // namespace

StepResult<std::string> StepMergeWriter::write(const std::vector<StepMergeSource>& sources,
                                               const std::vector<StepMergeLink>& links, std::size_t& entities)
{
    std::string out;
    StepResult<std::size_t> written = write(sources, links, [&out](std::string_view text) {
        out.append(text);
        return true;
    });
    entities = written ? written.value() : 0;
    if (!written) {
        return written.error();
    }
    return out;
}

StepResult<std::size_t> StepMergeWriter::write(const std::vector<StepMergeSource>& sources,
                                               const std::vector<StepMergeLink>& links, const StepMergeSink& sink)
{
    if (sources.empty()) {
        return StepError{"", 0, 0, "nothing to merge"};
    }
    Merge merge(sources, sink);
    if (std::optional<StepError> failed = merge.takeLinks(links)) {
        return *failed;
    }
    if (std::optional<StepError> failed = merge.dropWhatNamesDropped()) {
        return *failed;
    }
    merge.doneWithLinks();
    merge.number();
    return merge.write();
}
