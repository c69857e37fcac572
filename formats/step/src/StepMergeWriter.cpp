#include "StepMergeWriter.h"

#include "StepLexer.h"
#include "StepRawLiterals.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>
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
    std::vector<std::unique_ptr<Referrers>> referrerTables(sources.size());
    auto referrers = [&](std::size_t f) -> const Referrers& {
        if (!referrerTables[f]) {
            referrerTables[f].reset(new Referrers(*sources[f].m_file));
        }
        return *referrerTables[f];
    };
    std::vector<std::unique_ptr<std::unordered_map<std::uint64_t, std::uint64_t>>> shapeTables(sources.size());
    auto shapeOf = [&](std::size_t f, std::uint64_t definition) -> std::uint64_t {
        if (!shapeTables[f]) {
            shapeTables[f].reset(new std::unordered_map<std::uint64_t, std::uint64_t>(FirstShapes(*sources[f].m_file)));
        }
        auto it = shapeTables[f]->find(definition);
        return it == shapeTables[f]->end() ? 0 : it->second;
    };
    std::unordered_map<Key, Key, KeyHash> redirect;
    std::unordered_set<Key, KeyHash> dropped;
    std::vector<Key> work;
    auto drop = [&](std::size_t file, std::uint64_t id) {
        if (id != 0 && redirect.count({file, id}) == 0 && dropped.insert({file, id}).second) {
            work.push_back({file, id});
        }
    };

    for (const StepMergeLink& link : links) {
        if (link.m_file >= sources.size() || link.m_targetFile >= sources.size()) {
            return StepError{"", 0, 0, "a reference names a file that is not merged"};
        }
        const StepFile& file = *sources[link.m_file].m_file;
        const StepDefinition* stub = sources[link.m_file].m_structure->definition(link.m_stub);
        const std::size_t f = link.m_file;
        if (stub == nullptr) {
            return file.errorAt(file.entityOffset(link.m_stub),
                                "#" + std::to_string(link.m_stub) + ": not a product definition to merge");
        }
        // Every document the definition names goes, with all that refers
        // to it (a writer may name the same file twice).
        drop(f, stub->m_externalDocument);
        referrers(f).forEachOf(stub->m_entityId, [&](std::uint64_t referrer) {
            for (const std::uint64_t ref : file.references(referrer)) {
                if (HasPart(file, ref, "DOCUMENT_FILE")) {
                    drop(f, ref);
                }
            }
        });
        if (link.m_target == 0) {
            continue; // the definition's contents are here: only the reference goes
        }
        const StepDefinition* real = sources[link.m_targetFile].m_structure->definition(link.m_target);
        if (real == nullptr) {
            return file.errorAt(file.entityOffset(link.m_stub),
                                "#" + std::to_string(link.m_stub) + ": not a product definition to merge");
        }
        const std::size_t g = link.m_targetFile;
        redirect[{f, stub->m_entityId}] = {g, real->m_entityId};
        if (stub->m_formation != 0 && real->m_formation != 0) {
            redirect[{f, stub->m_formation}] = {g, real->m_formation};
        }
        if (stub->m_product != 0 && real->m_product != 0) {
            redirect[{f, stub->m_product}] = {g, real->m_product};
        }
        // The stand-in's shape: its usages and placements take the real one.
        const std::uint64_t stubShape = shapeOf(f, stub->m_entityId);
        const std::uint64_t realShape = shapeOf(g, real->m_entityId);
        if (stubShape != 0 && realShape != 0) {
            redirect[{f, stubShape}] = {g, realShape};
        }
        for (std::size_t k = 0; k < stub->m_shapeRepresentations.size(); ++k) {
            if (!real->m_shapeRepresentations.empty()) {
                redirect[{f, stub->m_shapeRepresentations[k]}] = {g, real->m_shapeRepresentations[0]};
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
    }
    // An entity a later link redirects is replaced, not dropped.
    for (const auto& entry : redirect) {
        dropped.erase(entry.first);
    }
    // Whatever names a dropped entity goes with it.
    while (!work.empty()) {
        const Key at = work.back();
        work.pop_back();
        if (dropped.count(at) == 0) {
            continue;
        }
        referrers(at.first).forEachOf(at.second, [&](std::uint64_t referrer) { drop(at.first, referrer); });
    }
    // The roles and sources only the dropped references used.
    std::vector<Key> orphans;
    for (const Key& at : dropped) {
        const StepFile& file = *sources[at.first].m_file;
        for (const std::uint64_t ref : file.references(at.second)) {
            if (!(HasPart(file, ref, "DOCUMENT_TYPE") || HasPart(file, ref, "EXTERNAL_SOURCE") ||
                  HasPart(file, ref, "IDENTIFICATION_ROLE") || HasPart(file, ref, "OBJECT_ROLE"))) {
                continue;
            }
            bool used = false;
            referrers(at.first).forEachOf(ref, [&](std::uint64_t referrer) {
                used = used || dropped.count({at.first, referrer}) == 0;
            });
            if (!used) {
                orphans.push_back({at.first, ref});
            }
        }
    }
    dropped.insert(orphans.begin(), orphans.end());
    referrerTables.clear();
    shapeTables.clear();

    // The entities kept are numbered from #1 in file order and, within a
    // file, in id order: an entity's number is its file's base plus its
    // position less the entities taken out before it, so no table of
    // numbers is needed.
    std::vector<std::vector<std::size_t>> removed(sources.size());
    std::vector<std::uint8_t> redirected(sources.size(), 0);
    auto takeOut = [&](const Key& at) {
        const std::size_t position = sources[at.first].m_file->positionOf(at.second);
        if (position != StepFile::kNoPosition) {
            removed[at.first].push_back(position);
        }
    };
    for (const Key& at : dropped) {
        takeOut(at);
    }
    for (const auto& entry : redirect) {
        takeOut(entry.first);
        redirected[entry.first.first] = 1;
    }
    std::vector<std::uint64_t> base(sources.size(), 0);
    std::uint64_t next = 0;
    for (std::size_t f = 0; f < sources.size(); ++f) {
        std::sort(removed[f].begin(), removed[f].end());
        removed[f].erase(std::unique(removed[f].begin(), removed[f].end()), removed[f].end());
        base[f] = next;
        next += sources[f].m_file->entityCount() - removed[f].size();
    }
    auto numberOf = [&](const Key& key) -> std::uint64_t {
        const std::size_t position = sources[key.first].m_file->positionOf(key.second);
        if (position == StepFile::kNoPosition) {
            return 0;
        }
        const std::vector<std::size_t>& gone = removed[key.first];
        const auto before = std::lower_bound(gone.begin(), gone.end(), position);
        if (before != gone.end() && *before == position) {
            return 0;
        }
        return base[key.first] + (position - static_cast<std::size_t>(before - gone.begin())) + 1;
    };
    auto resolve = [&](Key key) -> std::uint64_t {
        for (std::size_t hops = 0; hops <= redirect.size() && redirected[key.first] != 0; ++hops) {
            auto it = redirect.find(key);
            if (it == redirect.end()) {
                break;
            }
            key = it->second;
        }
        return numberOf(key);
    };

    // Handed on in pieces of about this size.
    constexpr std::size_t kPiece = std::size_t{1} << 20;
    std::string out;
    out.reserve(kPiece + (kPiece >> 2));
    bool sinkFailed = false;
    auto handOn = [&]() {
        sinkFailed = !sink(out);
        out.clear();
        return !sinkFailed;
    };
    char digits[24];
    auto appendNumber = [&](std::uint64_t value) {
        const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
        out.append(digits, end.ptr);
    };
    const StepFile& first = *sources[0].m_file;
    out += "ISO-10303-21;\n";
    out += first.header().m_rawText;
    out += "\nDATA;\n";
    std::size_t entities = 0;
    for (std::size_t f = 0; f < sources.size(); ++f) {
        const StepFile& file = *sources[f].m_file;
        const std::vector<std::size_t>& gone = removed[f];
        std::size_t nextGone = 0;
        std::size_t position = 0;
        std::uint64_t number = base[f];
        std::optional<StepError> failure;
        file.forEachEntity([&](std::uint64_t id, std::uint32_t) {
            if (nextGone < gone.size() && gone[nextGone] == position++) {
                ++nextGone;
                return true;
            }
            const std::string_view body = file.entityBody(id);
            const std::size_t start = out.size();
            out += '#';
            appendNumber(++number);
            out += '=';
            std::size_t copied = 0;
            steplex::forEachReference(body, [&](std::size_t at, std::uint64_t ref) {
                const std::uint64_t renumbered = resolve({f, ref});
                if (renumbered == 0) {
                    failure = file.errorAt(file.entityOffset(id) + at, "#" + std::to_string(id) + ": refers to #" +
                                                                           std::to_string(ref) +
                                                                           ", which the merge left out");
                    return true;
                }
                out.append(body.substr(copied, at - copied));
                out += '#';
                appendNumber(renumbered);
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
            if (stepLiteralsNeedEscaping(std::string_view(out).substr(start), file.options().m_legacyEncoding)) {
                const std::string escaped =
                    escapeRawStepLiterals(std::string_view(out).substr(start), file.options().m_legacyEncoding);
                out.replace(start, std::string::npos, escaped);
            }
            out += ";\n";
            ++entities;
            return out.size() < kPiece || handOn();
        });
        if (failure) {
            return *failure;
        }
        if (sinkFailed) {
            return StepError{"", 0, 0, "the merged text could not be written"};
        }
        // Passed for good: the pages of a mapped source need not stay.
        file.releasePages(0, file.bytes().size());
    }
    out += "ENDSEC;\nEND-ISO-10303-21;\n";
    if (!handOn()) {
        return StepError{"", 0, 0, "the merged text could not be written"};
    }
    return entities;
}
