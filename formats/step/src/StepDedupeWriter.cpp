#include "StepDedupeWriter.h"

#include "StepLexer.h"
#include "StepParameterText.h"
#include "StepPartWriter.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>

using namespace steplex;

namespace
{

// A reference inside an entity's text, with the list it is a member of
// when it stands alone as a member of a list below the attribute level.
struct Reference {
    std::size_t m_at = 0; // offset of '#'
    std::size_t m_end = 0;
    std::uint64_t m_id = 0;
    std::size_t m_list = std::string_view::npos; // offset of the list's '('
};

std::vector<Reference> referencesOf(std::string_view body)
{
    std::vector<Reference> out;
    std::vector<std::size_t> opens; // the '(' of each open level
    const bool complex = skipSpaceAndComments(body, 0) < body.size() && body[skipSpaceAndComments(body, 0)] == '(';
    // The depth of an attribute's own list: inside the parameters of the
    // entity, or of a partial entity of a complex instance.
    const std::size_t listDepth = complex ? 3 : 2;
    const char* base = body.data();
    const char* end = base + body.size();
    const char* p = base;
    while (p < end) {
        const char c = *p;
        if (c == '\'') {
            const char* close = findStringEnd(p, end);
            if (close == nullptr)
                break;
            p = close + 1;
        } else if (c == '/' && p + 1 < end && p[1] == '*') {
            const char* close = findCommentEnd(p, end);
            if (close == nullptr)
                break;
            p = close + 2;
        } else if (c == '"') {
            const void* close = std::memchr(p + 1, '"', static_cast<std::size_t>(end - p - 1));
            if (close == nullptr)
                break;
            p = static_cast<const char*>(close) + 1;
        } else if (c == '(') {
            opens.push_back(static_cast<std::size_t>(p - base));
            ++p;
        } else if (c == ')') {
            if (!opens.empty())
                opens.pop_back();
            ++p;
        } else if (c == '#') {
            const char* start = p++;
            std::uint64_t id = 0;
            auto [next, ec] = std::from_chars(p, end, id);
            if (ec != std::errc() || next == p)
                continue;
            Reference r;
            r.m_at = static_cast<std::size_t>(start - base);
            r.m_end = static_cast<std::size_t>(next - base);
            r.m_id = id;
            if (opens.size() >= listDepth) {
                std::size_t before = r.m_at;
                while (before > 0 && isSpace(body[before - 1]))
                    --before;
                const std::size_t after = skipSpaceAndComments(body, r.m_end);
                if (before > 0 && (body[before - 1] == '(' || body[before - 1] == ',') && after < body.size() &&
                    (body[after] == ',' || body[after] == ')'))
                    r.m_list = opens.back();
            }
            out.push_back(r);
            p = next;
        } else {
            ++p;
        }
    }
    return out;
}

bool hasPart(const StepFile& file, std::uint64_t id, const char* name)
{
    const std::uint32_t type = file.typeIndexOf(id);
    if (type == StepFile::kNoType)
        return false;
    for (const std::string& part : file.type(type).m_parts) {
        if (part == name)
            return true;
    }
    return false;
}

// The PRODUCT_DEFINITION_SHAPE of definition pd among `entities`, or 0.
std::uint64_t shapeOf(const StepFile& file, const std::vector<std::uint64_t>& entities, std::uint64_t pd)
{
    for (const std::uint64_t id : entities) {
        if (!hasPart(file, id, "PRODUCT_DEFINITION_SHAPE"))
            continue;
        for (const std::uint64_t ref : file.references(id)) {
            if (ref == pd)
                return id;
        }
    }
    return 0;
}

enum class Action : std::uint8_t { Keep, Redirect, Cut };

} // namespace

StepResult<std::string> StepDedupeWriter::write(const StepFile& file, const StepProductStructure& structure,
                                                const std::vector<StepDedupeCopy>& copies, std::size_t& entities)
{
    entities = 0;
    auto failure = [&](const std::string& reason) {
        StepError e;
        e.m_file = file.fileName();
        e.m_reason = reason;
        return e;
    };
    std::unordered_set<std::uint64_t> copyIds, originalIds;
    for (const StepDedupeCopy& copy : copies) {
        for (const std::uint64_t pd : {copy.m_copy, copy.m_original}) {
            const StepDefinition* d = structure.definition(pd);
            if (d == nullptr)
                return failure("#" + std::to_string(pd) + " is not a PRODUCT_DEFINITION of the file");
            if (d->isAssembly())
                return failure("#" + std::to_string(pd) + " is an assembly, not a part to fold");
        }
        copyIds.insert(copy.m_copy);
        originalIds.insert(copy.m_original);
    }
    for (const std::uint64_t id : copyIds) {
        if (originalIds.count(id) != 0)
            return failure("#" + std::to_string(id) + " is both a copy and an original");
    }

    StepResult<StepPartWriter> writer = StepPartWriter::create(file, structure);
    if (!writer)
        return writer.error();
    std::vector<std::pair<std::uint64_t, bool>> all;
    for (const StepDefinition& d : structure.definitions())
        all.emplace_back(d.m_entityId, false);
    const std::vector<StepResult<std::vector<std::uint64_t>>> closures = writer.value().closures(all);
    std::map<std::uint64_t, const std::vector<std::uint64_t>*> closureOf;
    for (std::size_t k = 0; k < all.size(); ++k) {
        if (closures[k])
            closureOf[all[k].first] = &closures[k].value();
        else if (copyIds.count(all[k].first) != 0)
            return closures[k].error();
    }

    // What only the copies hold.
    std::unordered_set<std::uint64_t> dropped;
    for (const std::uint64_t id : copyIds)
        dropped.insert(closureOf[id]->begin(), closureOf[id]->end());
    for (const auto& entry : closureOf) {
        if (copyIds.count(entry.first) != 0)
            continue;
        for (const std::uint64_t id : *entry.second)
            dropped.erase(id);
    }

    std::unordered_map<std::uint64_t, std::uint64_t> redirect;
    for (const StepDedupeCopy& copy : copies) {
        const StepDefinition* c = structure.definition(copy.m_copy);
        const StepDefinition* o = structure.definition(copy.m_original);
        const std::vector<std::uint64_t> noEntities;
        const std::vector<std::uint64_t>& originalEntities =
            closureOf.count(copy.m_original) != 0 ? *closureOf[copy.m_original] : noEntities;
        redirect[c->m_entityId] = o->m_entityId;
        if (c->m_formation != 0 && o->m_formation != 0)
            redirect[c->m_formation] = o->m_formation;
        if (c->m_product != 0 && o->m_product != 0)
            redirect[c->m_product] = o->m_product;
        const std::uint64_t copyShape = shapeOf(file, *closureOf[copy.m_copy], c->m_entityId);
        const std::uint64_t originalShape = shapeOf(file, originalEntities, o->m_entityId);
        if (copyShape != 0 && originalShape != 0)
            redirect[copyShape] = originalShape;
        for (const auto& pair : copy.m_counterparts)
            redirect.emplace(pair.first, pair.second);
    }

    // Kept entities that name dropped ones: cut, redirect or keep them too,
    // until nothing kept names what goes.
    std::vector<std::uint64_t> kept;
    file.forEachEntity([&](std::uint64_t id, std::uint32_t) {
        if (dropped.count(id) == 0)
            kept.push_back(id);
        return true;
    });
    std::unordered_set<std::uint64_t> rescued; // dropped entities kept after all, copied as they stand
    std::vector<std::uint64_t> work = kept;
    std::unordered_map<std::uint64_t, std::vector<Action>> actions; // of kept entities that name dropped ones
    while (!work.empty()) {
        const std::uint64_t id = work.back();
        work.pop_back();
        const std::vector<Reference> refs = referencesOf(file.entityBody(id));
        const bool verbatim = rescued.count(id) != 0;
        std::vector<Action> chosen(refs.size(), Action::Keep);
        bool touched = false;
        std::map<std::size_t, std::pair<std::size_t, std::size_t>> lists; // open -> (members, cut)
        for (std::size_t k = 0; k < refs.size(); ++k) {
            const Reference& r = refs[k];
            if (dropped.count(r.m_id) == 0 || rescued.count(r.m_id) != 0)
                continue;
            touched = true;
            if (!verbatim && r.m_list != std::string_view::npos)
                chosen[k] = Action::Cut;
            else if (!verbatim && redirect.count(r.m_id) != 0)
                chosen[k] = Action::Redirect;
        }
        if (!touched)
            continue;
        // A list that would lose every member keeps them.
        std::string_view body = file.entityBody(id);
        for (std::size_t k = 0; k < refs.size(); ++k) {
            if (chosen[k] == Action::Cut)
                ++lists[refs[k].m_list].second;
        }
        std::vector<TextSpan> items;
        for (auto& entry : lists) {
            std::size_t close = 0;
            if (splitList(body, entry.first, items, close))
                entry.second.first = items.size();
        }
        for (std::size_t k = 0; k < refs.size(); ++k) {
            if (chosen[k] != Action::Cut)
                continue;
            const auto& count = lists[refs[k].m_list];
            if (count.second >= count.first)
                chosen[k] = redirect.count(refs[k].m_id) != 0 ? Action::Redirect : Action::Keep;
        }
        for (std::size_t k = 0; k < refs.size(); ++k) {
            const std::uint64_t ref = refs[k].m_id;
            if (chosen[k] == Action::Keep && dropped.count(ref) != 0 && rescued.insert(ref).second)
                work.push_back(ref);
        }
        actions[id] = std::move(chosen);
    }

    std::string out = "ISO-10303-21;\n" + file.header().m_rawText + "\nDATA;\n";
    std::vector<TextSpan> items;
    std::optional<StepError> error;
    file.forEachEntity([&](std::uint64_t id, std::uint32_t) {
        if (dropped.count(id) != 0 && rescued.count(id) == 0)
            return true;
        const std::string_view body = file.entityBody(id);
        out += "#" + std::to_string(id) + "=";
        const auto found = actions.find(id);
        if (found == actions.end()) {
            out.append(body);
            out += ";\n";
            ++entities;
            return true;
        }
        const std::vector<Reference> refs = referencesOf(body);
        const std::vector<Action>& chosen = found->second;
        // Cut members go with the comma before them, or after them when
        // they come first.
        std::vector<std::pair<std::size_t, std::size_t>> removed;
        std::map<std::size_t, std::vector<std::size_t>> cutsOf;
        for (std::size_t k = 0; k < refs.size(); ++k) {
            if (chosen[k] == Action::Cut)
                cutsOf[refs[k].m_list].push_back(refs[k].m_at);
        }
        for (const auto& entry : cutsOf) {
            std::size_t close = 0;
            if (!splitList(body, entry.first, items, close)) {
                error = file.errorAt(file.entityOffset(id), "#" + std::to_string(id) + ": a list does not close");
                return false;
            }
            std::vector<bool> cut(items.size(), false);
            for (std::size_t m = 0; m < items.size(); ++m) {
                for (const std::size_t at : entry.second)
                    cut[m] = cut[m] || (at >= items[m].m_begin && at < items[m].m_end);
            }
            std::size_t firstKept = items.size();
            for (std::size_t m = 0; m < items.size() && firstKept == items.size(); ++m) {
                if (!cut[m])
                    firstKept = m;
            }
            for (std::size_t m = 0; m < items.size(); ++m) {
                if (!cut[m])
                    continue;
                // Items before the first kept one take the comma after them.
                if (m < firstKept)
                    removed.emplace_back(items[m].m_begin, items[m + 1].m_begin);
                else
                    removed.emplace_back(items[m].m_begin - 1, items[m].m_end);
            }
        }
        std::sort(removed.begin(), removed.end());
        std::size_t copied = 0;
        std::size_t nextRemoved = 0;
        for (std::size_t k = 0; k <= refs.size(); ++k) {
            const std::size_t until = k < refs.size() ? refs[k].m_at : body.size();
            while (nextRemoved < removed.size() && removed[nextRemoved].first <= until) {
                out.append(body.substr(copied, removed[nextRemoved].first - copied));
                copied = std::max(copied, removed[nextRemoved].second);
                ++nextRemoved;
            }
            if (k == refs.size())
                break;
            if (copied > refs[k].m_at)
                continue; // inside a removed member
            out.append(body.substr(copied, refs[k].m_at - copied));
            const std::uint64_t ref = refs[k].m_id;
            out += "#" + std::to_string(chosen[k] == Action::Redirect ? redirect[ref] : ref);
            copied = refs[k].m_end;
        }
        if (copied < body.size())
            out.append(body.substr(copied));
        out += ";\n";
        ++entities;
        return true;
    });
    if (error)
        return *error;
    out += "ENDSEC;\nEND-ISO-10303-21;\n";
    return out;
}
