#include "AsmrepRenamePlan.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <map>
#include <set>
#include <utility>

#include "AsmrepCommon.h"
#include "StepText.h"

namespace
{

using Model = ZEMBStepAssemblyModel;

const char* const kProductPlaceholders[] = {"id", "name", "description", "qualifier", "file"};
const char* const kInstancePlaceholders[] = {"name", "id", "instance", "position", "parent", "path"};

// The pattern as pieces: literal text, and placeholders (m_placeholder set).
struct Piece {
    std::string m_text;
    bool m_placeholder = false;
};

bool Parse(const std::string& pattern, std::vector<Piece>& pieces, std::string& error)
{
    pieces.clear();
    std::string literal;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if ((c == '{' || c == '}') && i + 1 < pattern.size() && pattern[i + 1] == c) {
            literal += c;
            ++i;
        } else if (c == '{') {
            const std::size_t close = pattern.find('}', i);
            if (close == std::string::npos) {
                error = "the '{' at " + std::to_string(i + 1) + " does not close (\"{{\" writes a brace)";
                return false;
            }
            pieces.push_back({literal, false});
            literal.clear();
            pieces.push_back({pattern.substr(i + 1, close - i - 1), true});
            i = close;
        } else if (c == '}') {
            error = "a '}' at " + std::to_string(i + 1) + " closes nothing (\"}}\" writes a brace)";
            return false;
        } else {
            literal += c;
        }
    }
    pieces.push_back({literal, false});
    return true;
}

template <typename Value>
std::string Expand(const std::vector<Piece>& pieces, Value value)
{
    std::string out;
    for (const Piece& piece : pieces) {
        out += piece.m_placeholder ? value(piece.m_text) : piece.m_text;
    }
    return out;
}

struct Strings {
    std::string m_id;
    std::string m_name;
    std::string m_description;
};

// A product of a file: the unit a rename changes, shared by the
// definitions that refer to it.
struct ProductKey {
    int m_file;
    std::uint64_t m_entity;
    bool operator<(const ProductKey& o) const { return m_file != o.m_file ? m_file < o.m_file : m_entity < o.m_entity; }
};

class Planner
{
public:
    Planner(const Model& model, const std::vector<bool>& written, const AsmrepRenameRules& rules)
        : m_model(model), m_written(written), m_rules(rules), m_definitions(model.Definitions()),
          m_old(m_definitions.size()), m_new(m_definitions.size()), m_product(m_definitions.size(), nullptr),
          m_set(m_definitions.size())
    {
        for (std::size_t d = 0; d < m_definitions.size(); ++d) {
            const Model::Definition& definition = m_definitions[d];
            const StepProductStructure& structure =
                *model.Files()[static_cast<std::size_t>(definition.m_file)].m_structure;
            const StepDefinition* stored = structure.definition(definition.m_entity);
            m_product[d] = stored != nullptr && definition.m_ownShapeOf < 0 ? structure.productOf(*stored) : nullptr;
            if (m_product[d] != nullptr) {
                m_old[d] = {utf16ToUtf8(m_product[d]->m_id), utf16ToUtf8(m_product[d]->m_name),
                            utf16ToUtf8(m_product[d]->m_description)};
            } else {
                m_old[d] = {utf16ToUtf8(definition.m_productId), utf16ToUtf8(definition.m_name),
                            utf16ToUtf8(definition.m_description)};
            }
            m_new[d] = m_old[d];
        }
    }

    bool Run(const AsmrepRenameMap* map, std::vector<AsmrepRename>& renames, std::string& error)
    {
        if (!Parse(m_rules.m_namePattern, m_namePieces, error) ||
            !Parse(m_rules.m_instancePattern, m_instancePieces, error)) {
            return false;
        }
        if (map != nullptr && !ApplyMap(*map, error)) {
            return false;
        }
        ApplyRules();
        return CheckProducts(error) && CheckIds(error) && Collect(renames, error);
    }

private:
    bool Real(std::size_t d) const
    {
        return m_definitions[d].m_externalTarget < 0 && m_definitions[d].m_ownShapeOf < 0;
    }
    bool Writable(std::size_t d) const
    {
        return m_product[d] != nullptr && m_written[static_cast<std::size_t>(m_definitions[d].m_file)];
    }
    std::string Qualifier(std::size_t d) const { return utf16ToUtf8(m_definitions[d].m_qualifier); }
    const std::string& FileOf(std::size_t d) const
    {
        return m_model.Files()[static_cast<std::size_t>(m_definitions[d].m_file)].m_path;
    }

    bool ApplyMap(const AsmrepRenameMap& map, std::string& error)
    {
        for (const AsmrepRenameRow& row : map.m_rows) {
            const std::string where = "line " + std::to_string(row.m_line) + ": ";
            std::vector<std::size_t> matched;
            if (map.m_keyColumn == "qualifier") {
                int d = m_model.FindQualifier(AsmrepText(row.m_key).toUtf16());
                if (d < 0) {
                    const std::vector<int> several = m_model.DefinitionsQualified(AsmrepText(row.m_key).toUtf16());
                    if (several.size() > 1) {
                        error = where + "qualifier '" + row.m_key + "' names " + std::to_string(several.size()) +
                                " definitions; give the qualifier of one (asmrep info lists them)";
                        return false;
                    }
                } else {
                    if (m_definitions[static_cast<std::size_t>(d)].m_ownShapeOf >= 0) {
                        d = m_definitions[static_cast<std::size_t>(d)].m_ownShapeOf;
                    }
                    matched.push_back(static_cast<std::size_t>(d));
                }
            } else {
                for (std::size_t d = 0; d < m_definitions.size(); ++d) {
                    const std::string& current = map.m_keyColumn == "id" ? m_old[d].m_id : m_old[d].m_name;
                    if (Real(d) && current == row.m_key) {
                        matched.push_back(d);
                    }
                }
            }
            if (matched.empty()) {
                error = where + "no definition has the " + map.m_keyColumn + " '" + row.m_key + "'";
                return false;
            }
            for (std::size_t d : matched) {
                if (m_product[d] == nullptr) {
                    error = where + "'" + row.m_key + "' (" + Qualifier(d) + ") has no product to rename";
                    return false;
                }
                if (!m_written[static_cast<std::size_t>(m_definitions[d].m_file)]) {
                    error = where + "'" + row.m_key + "' (" + Qualifier(d) + ") is stored in " + FileOf(d) +
                            ", which only --recursive writes";
                    return false;
                }
                if (!row.m_id.empty()) {
                    m_new[d].m_id = row.m_id;
                }
                if (!row.m_name.empty()) {
                    m_new[d].m_name = row.m_name;
                }
                if (!row.m_description.empty()) {
                    m_new[d].m_description = row.m_description;
                }
                m_set[d] = {row.m_id, row.m_name, row.m_description};
            }
        }
        return true;
    }

    void ApplyRules()
    {
        for (std::size_t d = 0; d < m_definitions.size(); ++d) {
            if (!Real(d) || !Writable(d)) {
                continue;
            }
            Strings& now = m_new[d];
            if (m_set[d].m_id.empty()) {
                now.m_id = m_rules.m_idPrefix + m_old[d].m_id;
            }
            if (!m_set[d].m_name.empty()) {
                continue;
            }
            std::string name = m_old[d].m_name;
            if (m_rules.m_nameFromId) {
                name = now.m_id;
            } else if (!m_rules.m_namePattern.empty()) {
                name = Expand(m_namePieces, [&](const std::string& key) {
                    if (key == "id") {
                        return now.m_id;
                    }
                    if (key == "name") {
                        return m_old[d].m_name;
                    }
                    if (key == "description") {
                        return now.m_description;
                    }
                    if (key == "qualifier") {
                        return Qualifier(d);
                    }
                    return std::filesystem::path(FileOf(d)).stem().string();
                });
            }
            now.m_name = m_rules.m_namePrefix + name;
        }
    }

    // Definitions that share one product must agree on its strings.
    bool CheckProducts(std::string& error)
    {
        std::map<ProductKey, std::size_t> first;
        for (std::size_t d = 0; d < m_definitions.size(); ++d) {
            if (!Real(d) || !Writable(d)) {
                continue;
            }
            auto known = first.emplace(ProductKey{m_definitions[d].m_file, m_product[d]->m_entityId}, d);
            const std::size_t other = known.first->second;
            if (!known.second && (m_new[d].m_id != m_new[other].m_id || m_new[d].m_name != m_new[other].m_name ||
                                  m_new[d].m_description != m_new[other].m_description)) {
                error = Qualifier(other) + " and " + Qualifier(d) + " share one product (#" +
                        std::to_string(m_product[d]->m_entityId) + " of " + FileOf(d) +
                        "), which would get two different texts; give both the same";
                return false;
            }
        }
        return true;
    }

    // A rename may not make two definitions share an id that they did not
    // share before (copies that already share one stay as they are).
    bool CheckIds(std::string& error)
    {
        std::map<std::string, std::size_t> byId;
        for (std::size_t d = 0; d < m_definitions.size(); ++d) {
            if (!Real(d)) {
                continue;
            }
            auto known = byId.emplace(m_new[d].m_id, d);
            const std::size_t other = known.first->second;
            if (!known.second && m_old[d].m_id != m_old[other].m_id) {
                error = "the rename would give " + Qualifier(other) + " and " + Qualifier(d) + " one id, '" +
                        m_new[d].m_id + "'";
                return false;
            }
        }
        return true;
    }

    void Add(std::vector<AsmrepRename>& renames, std::size_t d, const Strings& from, const Strings& to)
    {
        const std::string Strings::*attributes[] = {&Strings::m_id, &Strings::m_name, &Strings::m_description};
        const char* names[] = {"id", "name", "description"};
        for (std::size_t a = 0; a < 3; ++a) {
            if (from.*attributes[a] != to.*attributes[a]) {
                renames.push_back({m_definitions[d].m_file, m_product[d]->m_entityId, false, names[a], a, Qualifier(d),
                                   from.*attributes[a], to.*attributes[a]});
            }
        }
    }

    std::size_t Resolved(std::size_t d) const
    {
        for (int guard = 0; m_definitions[d].m_externalTarget >= 0 && guard < 1024; ++guard) {
            d = static_cast<std::size_t>(m_definitions[d].m_externalTarget);
        }
        return d;
    }

    bool Collect(std::vector<AsmrepRename>& renames, std::string& error)
    {
        std::set<ProductKey> done;
        for (std::size_t d = 0; d < m_definitions.size(); ++d) {
            if (!Writable(d) || !done.insert({m_definitions[d].m_file, m_product[d]->m_entityId}).second) {
                continue;
            }
            if (Real(d)) {
                Add(renames, d, m_old[d], m_new[d]);
                continue;
            }
            // A reference to a part stored elsewhere carries a product of its
            // own, which takes what changes of the part it stands for.
            const std::size_t target = Resolved(d);
            Strings to = m_old[d];
            if (m_old[target].m_id != m_new[target].m_id) {
                to.m_id = m_new[target].m_id;
            }
            if (m_old[target].m_name != m_new[target].m_name) {
                to.m_name = m_new[target].m_name;
            }
            if (m_old[target].m_description != m_new[target].m_description) {
                to.m_description = m_new[target].m_description;
            }
            const std::size_t before = renames.size();
            Add(renames, d, m_old[d], to);
            for (std::size_t r = before; r < renames.size(); ++r) {
                renames[r].m_qualifier = Qualifier(target);
            }
        }
        return m_rules.m_instancePattern.empty() || CollectInstances(renames, error);
    }

    // The path of component `c` from the top (1.2.3), or false when its
    // parent is reached along several paths (or none).
    bool PathOf(int c, std::string& path, std::string& error)
    {
        const std::vector<int>& roots = m_model.RootComponents();
        std::vector<int> pieces;
        std::set<int> seen;
        for (int at = c;;) {
            if (!seen.insert(at).second) {
                error = "its parents contain themselves";
                return false;
            }
            auto root = std::find(roots.begin(), roots.end(), at);
            if (root != roots.end()) {
                pieces.push_back(static_cast<int>(root - roots.begin()) + 1);
                break;
            }
            const Model::Component& component = m_model.Components()[static_cast<std::size_t>(at)];
            const std::vector<int>& siblings = m_definitions[static_cast<std::size_t>(component.m_parent)].m_components;
            pieces.push_back(static_cast<int>(std::find(siblings.begin(), siblings.end(), at) - siblings.begin()) + 1);
            const std::vector<int>& uses = Uses(static_cast<std::size_t>(component.m_parent));
            if (uses.size() != 1) {
                error = "its parent " + Qualifier(static_cast<std::size_t>(component.m_parent)) + " is used " +
                        std::to_string(uses.size()) + " times, so {path} names no one instance of it";
                return false;
            }
            at = uses[0];
        }
        path.clear();
        for (auto piece = pieces.rbegin(); piece != pieces.rend(); ++piece) {
            path += (path.empty() ? "" : ".") + std::to_string(*piece);
        }
        return true;
    }

    const std::vector<int>& Uses(std::size_t d)
    {
        if (m_uses.empty()) {
            m_uses.resize(m_definitions.size());
            for (std::size_t p = 0; p < m_definitions.size(); ++p) {
                for (int c : m_definitions[p].m_components) {
                    m_uses[static_cast<std::size_t>(m_model.Components()[static_cast<std::size_t>(c)].m_definition)]
                        .push_back(c);
                }
            }
        }
        return m_uses[d];
    }

    bool CollectInstances(std::vector<AsmrepRename>& renames, std::string& error)
    {
        bool wantsPath = false;
        for (const Piece& piece : m_instancePieces) {
            wantsPath = wantsPath || (piece.m_placeholder && piece.m_text == "path");
        }
        for (std::size_t p = 0; p < m_definitions.size(); ++p) {
            const std::vector<int>& components = m_definitions[p].m_components;
            for (std::size_t position = 0; position < components.size(); ++position) {
                const int c = components[position];
                const Model::Component& component = m_model.Components()[static_cast<std::size_t>(c)];
                if (component.m_entity == 0 || !m_written[static_cast<std::size_t>(component.m_file)] ||
                    component.m_definition < 0) {
                    continue;
                }
                const std::size_t child = static_cast<std::size_t>(component.m_definition);
                const std::string old = utf16ToUtf8(component.m_name);
                std::string path;
                std::string why;
                if (wantsPath && !PathOf(c, path, why)) {
                    error = "instance '" + old + "' of " + Qualifier(p) + ": " + why + "; use {position}";
                    return false;
                }
                const std::string name = Expand(m_instancePieces, [&](const std::string& key) {
                    if (key == "name") {
                        return m_new[child].m_name;
                    }
                    if (key == "id") {
                        return m_new[child].m_id;
                    }
                    if (key == "instance") {
                        return old;
                    }
                    if (key == "position") {
                        return std::to_string(position + 1);
                    }
                    if (key == "parent") {
                        return m_new[p].m_name;
                    }
                    return path;
                });
                if (name != old) {
                    renames.push_back({component.m_file, component.m_entity, true, "name", 1, Qualifier(p), old, name});
                }
            }
        }
        return true;
    }

    const Model& m_model;
    const std::vector<bool>& m_written;
    const AsmrepRenameRules& m_rules;
    const std::vector<Model::Definition>& m_definitions;
    std::vector<Strings> m_old;
    std::vector<Strings> m_new;
    std::vector<const StepProduct*> m_product;
    std::vector<Strings> m_set; // what the map sets, empty where it sets nothing
    std::vector<std::vector<int>> m_uses;
    std::vector<Piece> m_namePieces;
    std::vector<Piece> m_instancePieces;
};

} // namespace

bool AsmrepCheckRenamePattern(const std::string& pattern, bool instance, std::string& error)
{
    std::vector<Piece> pieces;
    if (!Parse(pattern, pieces, error)) {
        return false;
    }
    for (const Piece& piece : pieces) {
        if (!piece.m_placeholder) {
            continue;
        }
        bool known = false;
        std::string list;
        for (const char* name :
             instance ? std::vector<const char*>(std::begin(kInstancePlaceholders), std::end(kInstancePlaceholders))
                      : std::vector<const char*>(std::begin(kProductPlaceholders), std::end(kProductPlaceholders))) {
            known = known || piece.m_text == name;
            list += std::string(list.empty() ? "" : " ") + "{" + name + "}";
        }
        if (!known) {
            error = "unknown placeholder {" + piece.m_text + "} (known: " + list + ")";
            return false;
        }
    }
    return true;
}

bool AsmrepPlanRenames(const ZEMBStepAssemblyModel& model, const std::vector<bool>& written, const AsmrepRenameMap* map,
                       const AsmrepRenameRules& rules, std::vector<AsmrepRename>& renames, std::string& error)
{
    renames.clear();
    Planner planner(model, written, rules);
    if (!planner.Run(map, renames, error)) {
        renames.clear();
        return false;
    }
    return true;
}
