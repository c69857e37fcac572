#include "StepMergeWriter.h"

#include "StepLexer.h"
#include "StepRawLiterals.h"

#include <cctype>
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

// Who refers to whom, for one file.
struct Referrers {
    std::unordered_map<std::uint64_t, std::vector<std::uint64_t>> m_of;
    explicit Referrers(const StepFile& file)
    {
        file.forEachEntity([&](std::uint64_t id, std::uint32_t) {
            for (const std::uint64_t ref : file.references(id)) {
                m_of[ref].push_back(id);
            }
            return true;
        });
    }
    const std::vector<std::uint64_t>& Of(std::uint64_t id) const
    {
        static const std::vector<std::uint64_t> kNone;
        auto it = m_of.find(id);
        return it == m_of.end() ? kNone : it->second;
    }
};

std::uint64_t ReferrerOfType(const StepFile& file, const Referrers& referrers, std::uint64_t id, const char* type)
{
    for (const std::uint64_t referrer : referrers.Of(id)) {
        if (HasPart(file, referrer, type)) {
            return referrer;
        }
    }
    return 0;
}

} // namespace

StepResult<std::string> StepMergeWriter::write(const std::vector<StepMergeSource>& sources,
                                               const std::vector<StepMergeLink>& links, std::size_t& entities)
{
    entities = 0;
    if (sources.empty()) {
        return StepError{"", 0, 0, "nothing to merge"};
    }
    std::vector<Referrers> referrers;
    referrers.reserve(sources.size());
    for (const StepMergeSource& source : sources) {
        referrers.emplace_back(*source.m_file);
    }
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
        const StepFile& target = *sources[link.m_targetFile].m_file;
        const StepDefinition* stub = sources[link.m_file].m_structure->definition(link.m_stub);
        const std::size_t f = link.m_file;
        if (stub == nullptr) {
            return file.errorAt(file.entityOffset(link.m_stub),
                                "#" + std::to_string(link.m_stub) + ": not a product definition to merge");
        }
        // Every document the definition names goes, with all that refers
        // to it (a writer may name the same file twice).
        drop(f, stub->m_externalDocument);
        for (const std::uint64_t referrer : referrers[f].Of(stub->m_entityId)) {
            for (const std::uint64_t ref : file.references(referrer)) {
                if (HasPart(file, ref, "DOCUMENT_FILE")) {
                    drop(f, ref);
                }
            }
        }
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
        const std::uint64_t stubShape =
            ReferrerOfType(file, referrers[f], stub->m_entityId, "PRODUCT_DEFINITION_SHAPE");
        const std::uint64_t realShape =
            ReferrerOfType(target, referrers[g], real->m_entityId, "PRODUCT_DEFINITION_SHAPE");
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
            for (const std::uint64_t referrer : referrers[f].Of(stubShape)) {
                if (HasPart(file, referrer, "SHAPE_DEFINITION_REPRESENTATION")) {
                    drop(f, referrer);
                }
            }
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
        for (const std::uint64_t referrer : referrers[at.first].Of(at.second)) {
            drop(at.first, referrer);
        }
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
            for (const std::uint64_t referrer : referrers[at.first].Of(ref)) {
                used = used || dropped.count({at.first, referrer}) == 0;
            }
            if (!used) {
                orphans.push_back({at.first, ref});
            }
        }
    }
    dropped.insert(orphans.begin(), orphans.end());

    std::unordered_map<Key, std::uint64_t, KeyHash> number;
    std::uint64_t next = 0;
    for (std::size_t f = 0; f < sources.size(); ++f) {
        sources[f].m_file->forEachEntity([&](std::uint64_t id, std::uint32_t) {
            if (dropped.count({f, id}) == 0 && redirect.count({f, id}) == 0) {
                number[{f, id}] = ++next;
            }
            return true;
        });
    }
    auto resolve = [&](Key key) -> std::uint64_t {
        for (std::size_t hops = 0; hops <= redirect.size(); ++hops) {
            auto it = redirect.find(key);
            if (it == redirect.end()) {
                break;
            }
            key = it->second;
        }
        auto found = number.find(key);
        return found == number.end() ? 0 : found->second;
    };

    const StepFile& first = *sources[0].m_file;
    std::string out = "ISO-10303-21;\n" + first.header().m_rawText + "\nDATA;\n";
    for (std::size_t f = 0; f < sources.size(); ++f) {
        const StepFile& file = *sources[f].m_file;
        std::optional<StepError> failure;
        file.forEachEntity([&](std::uint64_t id, std::uint32_t) {
            auto own = number.find({f, id});
            if (own == number.end()) {
                return true;
            }
            const std::string_view body = file.entityBody(id);
            const std::size_t start = out.size();
            out += "#" + std::to_string(own->second) + "=";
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
                out += "#" + std::to_string(renumbered);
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
            return true;
        });
        if (failure) {
            return *failure;
        }
    }
    out += "ENDSEC;\nEND-ISO-10303-21;\n";
    return out;
}
