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

// One fold of copies into their originals, worked out in phases: the
// copies checked, what only they hold (dropped), what their references
// become (redirect), what each kept entity does with each reference to a
// dropped one (actions), then the file written.
class Folding
{
public:
    Folding(const StepFile& file, const StepProductStructure& structure, const std::vector<StepDedupeCopy>& copies)
        : m_file(file), m_structure(structure), m_copies(copies)
    {
    }

    StepResult<std::string> write(std::size_t& entities);

private:
    StepError failure(const std::string& reason) const
    {
        StepError e;
        e.m_file = m_file.fileName();
        e.m_reason = reason;
        return e;
    }
    std::optional<StepError> checkCopies();
    std::optional<StepError> findDropped();
    void findRedirects();
    void chooseActions();
    std::optional<StepError> writeEntity(std::uint64_t id, std::string& out);

    const StepFile& m_file;
    const StepProductStructure& m_structure;
    const std::vector<StepDedupeCopy>& m_copies;
    std::unordered_set<std::uint64_t> m_copyIds;
    std::vector<StepResult<std::vector<std::uint64_t>>> m_closures;
    std::map<std::uint64_t, const std::vector<std::uint64_t>*> m_closureOf;
    std::unordered_set<std::uint64_t> m_dropped; // what only the copies hold
    std::unordered_map<std::uint64_t, std::uint64_t> m_redirect;
    std::unordered_set<std::uint64_t> m_rescued; // dropped entities kept after all, copied as they stand
    std::unordered_map<std::uint64_t, std::vector<Action>> m_actions; // of kept entities that name dropped ones
    std::vector<TextSpan> m_items;
};

// Every copy and original a part definition of the file, none both.
std::optional<StepError> Folding::checkCopies()
{
    std::unordered_set<std::uint64_t> originalIds;
    for (const StepDedupeCopy& copy : m_copies) {
        for (const std::uint64_t pd : {copy.m_copy, copy.m_original}) {
            const StepDefinition* d = m_structure.definition(pd);
            if (d == nullptr)
                return failure("#" + std::to_string(pd) + " is not a PRODUCT_DEFINITION of the file");
            if (d->isAssembly())
                return failure("#" + std::to_string(pd) + " is an assembly, not a part to fold");
        }
        m_copyIds.insert(copy.m_copy);
        originalIds.insert(copy.m_original);
    }
    for (const std::uint64_t id : m_copyIds) {
        if (originalIds.count(id) != 0)
            return failure("#" + std::to_string(id) + " is both a copy and an original");
    }
    return std::nullopt;
}

// What the copies' part files would hold and no other definition's does.
std::optional<StepError> Folding::findDropped()
{
    StepResult<StepPartWriter> writer = StepPartWriter::create(m_file, m_structure);
    if (!writer)
        return writer.error();
    std::vector<std::pair<std::uint64_t, bool>> all;
    for (const StepDefinition& d : m_structure.definitions())
        all.emplace_back(d.m_entityId, false);
    m_closures = writer.value().closures(all);
    for (std::size_t k = 0; k < all.size(); ++k) {
        if (m_closures[k])
            m_closureOf[all[k].first] = &m_closures[k].value();
        else if (m_copyIds.count(all[k].first) != 0)
            return m_closures[k].error();
    }
    for (const std::uint64_t id : m_copyIds)
        m_dropped.insert(m_closureOf[id]->begin(), m_closureOf[id]->end());
    for (const auto& entry : m_closureOf) {
        if (m_copyIds.count(entry.first) != 0)
            continue;
        for (const std::uint64_t id : *entry.second)
            m_dropped.erase(id);
    }
    return std::nullopt;
}

// The original's entity for each of a copy's that has one: the
// definition, its formation, product and shape, and the counterparts.
void Folding::findRedirects()
{
    const std::vector<std::uint64_t> noEntities;
    for (const StepDedupeCopy& copy : m_copies) {
        const StepDefinition* c = m_structure.definition(copy.m_copy);
        const StepDefinition* o = m_structure.definition(copy.m_original);
        const std::vector<std::uint64_t>& originalEntities =
            m_closureOf.count(copy.m_original) != 0 ? *m_closureOf[copy.m_original] : noEntities;
        m_redirect[c->m_entityId] = o->m_entityId;
        if (c->m_formation != 0 && o->m_formation != 0)
            m_redirect[c->m_formation] = o->m_formation;
        if (c->m_product != 0 && o->m_product != 0)
            m_redirect[c->m_product] = o->m_product;
        const std::uint64_t copyShape = shapeOf(m_file, *m_closureOf[copy.m_copy], c->m_entityId);
        const std::uint64_t originalShape = shapeOf(m_file, originalEntities, o->m_entityId);
        if (copyShape != 0 && originalShape != 0)
            m_redirect[copyShape] = originalShape;
        for (const auto& pair : copy.m_counterparts)
            m_redirect.emplace(pair.first, pair.second);
    }
}

// Kept entities that name dropped ones: cut, redirect or keep them too,
// until nothing kept names what goes.
void Folding::chooseActions()
{
    std::vector<std::uint64_t> work;
    m_file.forEachEntity([&](std::uint64_t id, std::uint32_t) {
        if (m_dropped.count(id) == 0)
            work.push_back(id);
        return true;
    });
    while (!work.empty()) {
        const std::uint64_t id = work.back();
        work.pop_back();
        const std::vector<Reference> refs = referencesOf(m_file.entityBody(id));
        const bool verbatim = m_rescued.count(id) != 0;
        std::vector<Action> chosen(refs.size(), Action::Keep);
        bool touched = false;
        std::map<std::size_t, std::pair<std::size_t, std::size_t>> lists; // open -> (members, cut)
        for (std::size_t k = 0; k < refs.size(); ++k) {
            const Reference& r = refs[k];
            if (m_dropped.count(r.m_id) == 0 || m_rescued.count(r.m_id) != 0)
                continue;
            touched = true;
            if (!verbatim && r.m_list != std::string_view::npos)
                chosen[k] = Action::Cut;
            else if (!verbatim && m_redirect.count(r.m_id) != 0)
                chosen[k] = Action::Redirect;
        }
        if (!touched)
            continue;
        // A list that would lose every member keeps them.
        std::string_view body = m_file.entityBody(id);
        for (std::size_t k = 0; k < refs.size(); ++k) {
            if (chosen[k] == Action::Cut)
                ++lists[refs[k].m_list].second;
        }
        for (auto& entry : lists) {
            std::size_t close = 0;
            if (splitList(body, entry.first, m_items, close))
                entry.second.first = m_items.size();
        }
        for (std::size_t k = 0; k < refs.size(); ++k) {
            if (chosen[k] != Action::Cut)
                continue;
            const auto& count = lists[refs[k].m_list];
            if (count.second >= count.first)
                chosen[k] = m_redirect.count(refs[k].m_id) != 0 ? Action::Redirect : Action::Keep;
        }
        for (std::size_t k = 0; k < refs.size(); ++k) {
            const std::uint64_t ref = refs[k].m_id;
            if (chosen[k] == Action::Keep && m_dropped.count(ref) != 0 && m_rescued.insert(ref).second)
                work.push_back(ref);
        }
        m_actions[id] = std::move(chosen);
    }
}

// One kept entity, with its chosen actions applied: cut members go with
// the comma before them, or after them when they come first.
std::optional<StepError> Folding::writeEntity(std::uint64_t id, std::string& out)
{
    const std::string_view body = m_file.entityBody(id);
    out += "#" + std::to_string(id) + "=";
    const auto found = m_actions.find(id);
    if (found == m_actions.end()) {
        out.append(body);
        out += ";\n";
        return std::nullopt;
    }
    const std::vector<Reference> refs = referencesOf(body);
    const std::vector<Action>& chosen = found->second;
    std::vector<std::pair<std::size_t, std::size_t>> removed;
    std::map<std::size_t, std::vector<std::size_t>> cutsOf;
    for (std::size_t k = 0; k < refs.size(); ++k) {
        if (chosen[k] == Action::Cut)
            cutsOf[refs[k].m_list].push_back(refs[k].m_at);
    }
    for (const auto& entry : cutsOf) {
        std::size_t close = 0;
        if (!splitList(body, entry.first, m_items, close))
            return m_file.errorAt(m_file.entityOffset(id), "#" + std::to_string(id) + ": a list does not close");
        std::vector<bool> cut(m_items.size(), false);
        for (std::size_t m = 0; m < m_items.size(); ++m) {
            for (const std::size_t at : entry.second)
                cut[m] = cut[m] || (at >= m_items[m].m_begin && at < m_items[m].m_end);
        }
        std::size_t firstKept = m_items.size();
        for (std::size_t m = 0; m < m_items.size() && firstKept == m_items.size(); ++m) {
            if (!cut[m])
                firstKept = m;
        }
        for (std::size_t m = 0; m < m_items.size(); ++m) {
            if (!cut[m])
                continue;
            // Items before the first kept one take the comma after them.
            if (m < firstKept)
                removed.emplace_back(m_items[m].m_begin, m_items[m + 1].m_begin);
            else
                removed.emplace_back(m_items[m].m_begin - 1, m_items[m].m_end);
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
        out += "#" + std::to_string(chosen[k] == Action::Redirect ? m_redirect[ref] : ref);
        copied = refs[k].m_end;
    }
    if (copied < body.size())
        out.append(body.substr(copied));
    out += ";\n";
    return std::nullopt;
}

StepResult<std::string> Folding::write(std::size_t& entities)
{
    entities = 0;
    if (std::optional<StepError> refused = checkCopies())
        return *refused;
    if (std::optional<StepError> failed = findDropped())
        return *failed;
    findRedirects();
    chooseActions();
    std::string out = "ISO-10303-21;\n" + m_file.header().m_rawText + "\nDATA;\n";
    std::optional<StepError> error;
    m_file.forEachEntity([&](std::uint64_t id, std::uint32_t) {
        if (m_dropped.count(id) != 0 && m_rescued.count(id) == 0)
            return true;
        error = writeEntity(id, out);
        entities += error ? 0 : 1;
        return !error;
    });
    if (error)
        return *error;
    out += "ENDSEC;\nEND-ISO-10303-21;\n";
    return out;
}

} // namespace

StepResult<std::string> StepDedupeWriter::write(const StepFile& file, const StepProductStructure& structure,
                                                const std::vector<StepDedupeCopy>& copies, std::size_t& entities)
{
    return Folding(file, structure, copies).write(entities);
}
