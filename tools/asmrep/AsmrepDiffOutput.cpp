// What asmrep diff writes, rendered from the comparison of two structures:
// the text for people, grouped by kind with counts, and the JSON object for
// scripts. The command and in-process callers render through these, so
// both give the same groups.
#include "AsmrepDiffOutput.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace
{

// One side of the comparison.
struct Side {
    const std::string* m_path;
    const AsmrepStructure& m_structure;
};

const AsmrepStructure::Definition* DefinitionOf(const AsmrepStructure& structure, int index)
{
    return index >= 0 ? &structure.m_definitions[static_cast<std::size_t>(index)] : nullptr;
}

// The definition a pair stands for, B's where B has it.
const AsmrepStructure::Definition& Either(const Side& a, const Side& b, int ia, int ib)
{
    return ib >= 0 ? *DefinitionOf(b.m_structure, ib) : *DefinitionOf(a.m_structure, ia);
}

const std::vector<AsmrepStructure::Instance>& ComponentsOf(const AsmrepStructure& structure, int parent)
{
    return parent >= 0 ? structure.m_definitions[static_cast<std::size_t>(parent)].m_components : structure.m_roots;
}

const char* KindOf(const AsmrepStructure::Definition& definition)
{
    return definition.m_subAssembly ? "sub-assembly" : "part";
}

std::string Number(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

// ---- text --------------------------------------------------------------

std::string Label(const AsmrepStructure::Definition& definition)
{
    return AsmrepShown(definition.m_name) + " (" + AsmrepShown(definition.m_qualifier) + ")";
}

std::string ParentLabel(const Side& a, const Side& b, const AsmrepStructureDiff::Pair& parent)
{
    if (parent.m_a < 0 && parent.m_b < 0) {
        return "top level";
    }
    return AsmrepShown(Either(a, b, parent.m_a, parent.m_b).m_name);
}

std::size_t Renamed(const AsmrepStructureDiff& diff)
{
    return (diff.m_renamedRoot ? 1 : 0) + diff.m_renamed.size() + diff.m_renamedComponents.size();
}

void Group(std::string& out, const char* title, std::size_t count)
{
    if (count > 0) {
        out += std::string(title) + " (" + std::to_string(count) + ")\n";
    }
}

std::string Text(const Side& a, const Side& b, const AsmrepStructureDiff& diff, double tolerance)
{
    const AsmrepStructure& sa = a.m_structure;
    const AsmrepStructure& sb = b.m_structure;
    std::string out = "--- " + AsmrepShown(*a.m_path) + "\n+++ " + AsmrepShown(*b.m_path) + "\n";
    Group(out, "Added", diff.m_added.size());
    for (int j : diff.m_added) {
        const AsmrepStructure::Definition& d = *DefinitionOf(sb, j);
        out += "  + " + Label(d) + "  [" + KindOf(d) + "], quantity " + std::to_string(d.m_quantity) + "\n";
    }
    Group(out, "Removed", diff.m_removed.size());
    for (int i : diff.m_removed) {
        const AsmrepStructure::Definition& d = *DefinitionOf(sa, i);
        out += "  - " + Label(d) + "  [" + KindOf(d) + "], quantity " + std::to_string(d.m_quantity) + "\n";
    }
    Group(out, "Renamed", Renamed(diff));
    // Each attribute that changed, with both values quoted: an empty one
    // shows as "".
    auto renamed = [&out](const std::string& where, const AsmrepStructure::Definition& da,
                          const AsmrepStructure::Definition& db) {
        std::string changes;
        for (const AsmrepProductChange& change : AsmrepProductChanges(da, db)) {
            changes += (changes.empty() ? "" : ", ") + std::string(change.m_attribute) + " \"" +
                       AsmrepShown(change.m_a) + "\" -> \"" + AsmrepShown(change.m_b) + "\"";
        }
        out += "  " + where + Label(db) + ": " + changes + "\n";
    };
    if (diff.m_renamedRoot) {
        renamed("top level: ", sa.m_root, sb.m_root);
    }
    for (const AsmrepStructureDiff::Pair& pair : diff.m_renamed) {
        renamed("", *DefinitionOf(sa, pair.m_a), *DefinitionOf(sb, pair.m_b));
    }
    for (const AsmrepStructureDiff::Component& component : diff.m_renamedComponents) {
        const AsmrepStructure::Instance& ia =
            ComponentsOf(sa, component.m_parent.m_a)[static_cast<std::size_t>(component.m_a)];
        const AsmrepStructure::Instance& ib =
            ComponentsOf(sb, component.m_parent.m_b)[static_cast<std::size_t>(component.m_b)];
        out += "  component of " + ParentLabel(a, b, component.m_parent) + ": " + AsmrepShown(ia.m_name) + " -> " +
               AsmrepShown(ib.m_name) + " : " + AsmrepShown(DefinitionOf(sb, ib.m_definition)->m_name) + "\n";
    }
    Group(out, "Quantity changed", diff.m_quantities.size());
    for (const AsmrepStructureDiff::Pair& pair : diff.m_quantities) {
        out += "  " + Label(*DefinitionOf(sb, pair.m_b)) + ": " +
               std::to_string(DefinitionOf(sa, pair.m_a)->m_quantity) + " -> " +
               std::to_string(DefinitionOf(sb, pair.m_b)->m_quantity) + "\n";
    }
    Group(out, "Contents changed", diff.m_contents.size());
    for (const AsmrepStructureDiff::Contents& contents : diff.m_contents) {
        out += "  " +
               (contents.m_parent.m_a < 0 && contents.m_parent.m_b < 0
                    ? std::string("top level")
                    : Label(Either(a, b, contents.m_parent.m_a, contents.m_parent.m_b))) +
               "\n";
        for (const AsmrepStructureDiff::Count& count : contents.m_children) {
            out += "    " + Label(Either(a, b, count.m_a, count.m_b)) + ": " + std::to_string(count.m_countA) + " -> " +
                   std::to_string(count.m_countB) + "\n";
        }
    }
    Group(out, "Moved", diff.m_moved.size());
    for (const AsmrepStructureDiff::Move& move : diff.m_moved) {
        const AsmrepStructure::Instance& ib =
            ComponentsOf(sb, move.m_component.m_parent.m_b)[static_cast<std::size_t>(move.m_component.m_b)];
        out += "  " + ParentLabel(a, b, move.m_component.m_parent) + " / " + AsmrepShown(ib.m_name) + " : " +
               AsmrepShown(DefinitionOf(sb, ib.m_definition)->m_name) + " ";
        // A turn about the component's own origin moves nothing.
        if (move.m_distanceMm > tolerance || move.m_rotationDegrees == 0) {
            out += " moved " + Number(move.m_distanceMm) + " mm";
            if (move.m_rotationDegrees != 0) {
                out += ",";
            }
        }
        if (move.m_rotationDegrees != 0) {
            out += " turned " + Number(move.m_rotationDegrees) + " degrees";
        }
        out += "\n";
    }
    Group(out, "File referenced from another place", diff.m_files.size());
    for (const AsmrepStructureDiff::Pair& pair : diff.m_files) {
        auto stored = [](const AsmrepStructure::Definition& d) {
            return d.m_storedReference.empty() ? std::string("(in the assembly's file)")
                                               : AsmrepShown(d.m_storedReference);
        };
        out += "  " + Label(*DefinitionOf(sb, pair.m_b)) + ": " + stored(*DefinitionOf(sa, pair.m_a)) + " -> " +
               stored(*DefinitionOf(sb, pair.m_b)) + "\n";
    }
    out += "\n" + std::to_string(diff.Differences()) + " differences: " + std::to_string(diff.m_added.size()) +
           " added, " + std::to_string(diff.m_removed.size()) + " removed, " + std::to_string(Renamed(diff)) +
           " renamed, " + std::to_string(diff.m_quantities.size()) + " quantities, " +
           std::to_string(diff.m_contents.size()) + " contents, " + std::to_string(diff.m_moved.size()) + " moved, " +
           std::to_string(diff.m_files.size()) + " files\n";
    return out;
}

// ---- JSON --------------------------------------------------------------

AsmrepJson DefinitionJson(const AsmrepStructure::Definition& definition)
{
    AsmrepJson item = {{"qualifier", definition.m_qualifier}, {"name", definition.m_name}};
    item["kind"] = KindOf(definition);
    if (!definition.m_ownBodyOf.empty()) {
        item["own_body_of"] = definition.m_ownBodyOf;
    }
    return item;
}

AsmrepJson ParentJson(const Side& a, const Side& b, const AsmrepStructureDiff::Pair& parent)
{
    if (parent.m_a < 0 && parent.m_b < 0) {
        return nullptr;
    }
    return DefinitionJson(Either(a, b, parent.m_a, parent.m_b));
}

AsmrepJson ComponentJson(const Side& side, const AsmrepStructure::Instance& instance)
{
    double t[3];
    AsmrepTranslationMm(side.m_structure, instance, t);
    return {{"id", instance.m_id}, {"name", instance.m_name}, {"translation_mm", {t[0], t[1], t[2]}}};
}

AsmrepJson Json(const Side& a, const Side& b, const AsmrepDiffSettings& settings, const AsmrepStructureDiff& diff)
{
    const AsmrepStructure& sa = a.m_structure;
    const AsmrepStructure& sb = b.m_structure;
    AsmrepJson out;
    out["a"] = *a.m_path;
    out["b"] = *b.m_path;
    out["only"] = settings.m_onlyBom ? "bom" : "all";
    out["tolerance_mm"] = settings.m_toleranceMm;
    out["equal"] = diff.Differences() == 0;
    out["length_unit"] = {{"a", sa.m_unit}, {"b", sb.m_unit}};
    // The object keeps its members in a vector: the groups are built apart
    // and moved in, so that no reference into it outlives an insertion.
    AsmrepJson counts = AsmrepJson::object();
    out["counts"] = nullptr;

    AsmrepJson added = AsmrepJson::array();
    for (int j : diff.m_added) {
        AsmrepJson item = DefinitionJson(*DefinitionOf(sb, j));
        item["quantity"] = DefinitionOf(sb, j)->m_quantity;
        added.push_back(std::move(item));
    }
    AsmrepJson removed = AsmrepJson::array();
    for (int i : diff.m_removed) {
        AsmrepJson item = DefinitionJson(*DefinitionOf(sa, i));
        item["quantity"] = DefinitionOf(sa, i)->m_quantity;
        removed.push_back(std::move(item));
    }
    AsmrepJson renamed = AsmrepJson::array();
    auto renamedDefinition = [&renamed](const char* what, const AsmrepStructure::Definition& da,
                                        const AsmrepStructure::Definition& db) {
        AsmrepJson changed = AsmrepJson::array();
        for (const AsmrepProductChange& change : AsmrepProductChanges(da, db)) {
            changed.push_back({{"attribute", change.m_attribute}, {"a", change.m_a}, {"b", change.m_b}});
        }
        renamed.push_back(
            {{"what", what}, {"changed", std::move(changed)}, {"a", DefinitionJson(da)}, {"b", DefinitionJson(db)}});
    };
    if (diff.m_renamedRoot) {
        renamedDefinition("root", sa.m_root, sb.m_root);
    }
    for (const AsmrepStructureDiff::Pair& pair : diff.m_renamed) {
        renamedDefinition("definition", *DefinitionOf(sa, pair.m_a), *DefinitionOf(sb, pair.m_b));
    }
    for (const AsmrepStructureDiff::Component& component : diff.m_renamedComponents) {
        const AsmrepStructure::Instance& ia =
            ComponentsOf(sa, component.m_parent.m_a)[static_cast<std::size_t>(component.m_a)];
        const AsmrepStructure::Instance& ib =
            ComponentsOf(sb, component.m_parent.m_b)[static_cast<std::size_t>(component.m_b)];
        renamed.push_back({{"what", "component"},
                           {"parent", ParentJson(a, b, component.m_parent)},
                           {"definition", DefinitionJson(*DefinitionOf(sb, ib.m_definition))},
                           {"a", {{"id", ia.m_id}, {"name", ia.m_name}}},
                           {"b", {{"id", ib.m_id}, {"name", ib.m_name}}}});
    }
    AsmrepJson quantities = AsmrepJson::array();
    for (const AsmrepStructureDiff::Pair& pair : diff.m_quantities) {
        AsmrepJson item = DefinitionJson(*DefinitionOf(sb, pair.m_b));
        item["a"] = DefinitionOf(sa, pair.m_a)->m_quantity;
        item["b"] = DefinitionOf(sb, pair.m_b)->m_quantity;
        quantities.push_back(std::move(item));
    }
    AsmrepJson contents = AsmrepJson::array();
    for (const AsmrepStructureDiff::Contents& changed : diff.m_contents) {
        AsmrepJson children = AsmrepJson::array();
        for (const AsmrepStructureDiff::Count& count : changed.m_children) {
            AsmrepJson child = DefinitionJson(Either(a, b, count.m_a, count.m_b));
            child["a"] = count.m_countA;
            child["b"] = count.m_countB;
            children.push_back(std::move(child));
        }
        contents.push_back({{"parent", ParentJson(a, b, changed.m_parent)}, {"children", std::move(children)}});
    }
    AsmrepJson moved = AsmrepJson::array();
    for (const AsmrepStructureDiff::Move& move : diff.m_moved) {
        const AsmrepStructure::Instance& ia =
            ComponentsOf(sa, move.m_component.m_parent.m_a)[static_cast<std::size_t>(move.m_component.m_a)];
        const AsmrepStructure::Instance& ib =
            ComponentsOf(sb, move.m_component.m_parent.m_b)[static_cast<std::size_t>(move.m_component.m_b)];
        moved.push_back({{"parent", ParentJson(a, b, move.m_component.m_parent)},
                         {"definition", DefinitionJson(*DefinitionOf(sb, ib.m_definition))},
                         {"a", ComponentJson(a, ia)},
                         {"b", ComponentJson(b, ib)},
                         {"distance_mm", move.m_distanceMm},
                         {"rotation_degrees", move.m_rotationDegrees}});
    }
    AsmrepJson files = AsmrepJson::array();
    for (const AsmrepStructureDiff::Pair& pair : diff.m_files) {
        const AsmrepStructure::Definition& da = *DefinitionOf(sa, pair.m_a);
        const AsmrepStructure::Definition& db = *DefinitionOf(sb, pair.m_b);
        auto stored = [](const AsmrepStructure::Definition& d) -> AsmrepJson {
            if (d.m_storedReference.empty()) {
                return nullptr;
            }
            return d.m_storedReference;
        };
        AsmrepJson item = DefinitionJson(db);
        item["a"] = {{"stored", stored(da)}, {"file", da.m_file}};
        item["b"] = {{"stored", stored(db)}, {"file", db.m_file}};
        files.push_back(std::move(item));
    }
    const std::pair<const char*, AsmrepJson*> groups[] = {{"added", &added},
                                                          {"removed", &removed},
                                                          {"renamed", &renamed},
                                                          {"quantity_changed", &quantities},
                                                          {"contents_changed", &contents},
                                                          {"moved", &moved},
                                                          {"file_changed", &files}};
    for (const auto& group : groups) {
        counts[group.first] = group.second->size();
    }
    out["counts"] = std::move(counts);
    for (const auto& group : groups) {
        out[group.first] = std::move(*group.second);
    }
    AsmrepJson missing = AsmrepJson::array();
    for (const Side* side : {&a, &b}) {
        for (const AsmrepMissingFile& file : side->m_structure.m_missing) {
            missing.push_back({{"side", side == &a ? "a" : "b"},
                               {"stored", file.m_stored},
                               {"referenced_by", file.m_referencedBy},
                               {"looked_for", file.m_tried}});
        }
    }
    out["missing"] = std::move(missing);
    return out;
}

} // namespace

std::string AsmrepDiffText(const std::string& pathA, const AsmrepStructure& a, const std::string& pathB,
                           const AsmrepStructure& b, const AsmrepStructureDiff& diff, double toleranceMm)
{
    return Text(Side{&pathA, a}, Side{&pathB, b}, diff, toleranceMm);
}

AsmrepJson AsmrepDiffJson(const std::string& pathA, const AsmrepStructure& a, const std::string& pathB,
                          const AsmrepStructure& b, const AsmrepDiffSettings& settings, const AsmrepStructureDiff& diff)
{
    return Json(Side{&pathA, a}, Side{&pathB, b}, settings, diff);
}
