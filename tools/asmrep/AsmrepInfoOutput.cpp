#include "AsmrepInfoOutput.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

#include "AsmrepIdentical.h"

namespace
{

// The text tree is printed whole while it has at most this many lines;
// beyond, a shared sub-assembly's contents are printed at its first place
// and a one-line reference at the others (--expand prints it whole anyway).
constexpr unsigned long long kExpandedTreeLines = 10000;
// Deeper lines of the text tree keep the indentation of this level and show
// their level instead: a deep chain would otherwise print a quadratic amount
// of indentation.
constexpr int kIndentedLevels = 64;
// The JSON tree nests one object per level, and JSON writers and readers
// (ours included) recurse per level; deeper trees are refused with a message
// instead of crashing them.
constexpr int kJsonTreeLevels = 5000;

using Definition = AsmrepStructure::Definition;
using Instance = AsmrepStructure::Instance;

bool ShownWhole(const AsmrepStructure& structure, const AsmrepInfoSettings& settings)
{
    return settings.m_expand || structure.m_totals.m_instances <= kExpandedTreeLines;
}

std::string InstanceLabel(const Instance& instance)
{
    std::string shown = instance.m_name;
    // Writers often leave a blank for a name; the id still tells the
    // instances apart.
    if (shown.find_first_not_of(" \t") == std::string::npos) {
        shown = instance.m_id;
    }
    return shown.empty() ? "(unnamed)" : AsmrepShown(shown);
}

std::string TextTree(const AsmrepStructure& structure, bool whole)
{
    std::string text;
    unsigned long long line = 1; // the file name is line 1
    // Per definition, the first line that shows its contents (0: none yet).
    std::vector<unsigned long long> shownAtLine(structure.m_definitions.size(), 0);
    struct Frame {
        int m_definition;
        std::size_t m_next;
        std::size_t m_indent; // length of the indentation of its children
    };
    std::string indent;
    std::vector<Frame> stack;
    auto show = [&](const Instance& instance, bool last, int level) {
        const Definition& d = structure.m_definitions[static_cast<std::size_t>(instance.m_definition)];
        std::string kind = d.m_subAssembly         ? "  [sub-assembly]"
                           : d.m_ownBodyOf.empty() ? "  [part]"
                                                   : "  [part: the assembly's own body]";
        bool descend = d.m_subAssembly && !d.m_components.empty();
        unsigned long long& shownAt = shownAtLine[static_cast<std::size_t>(instance.m_definition)];
        if (descend && !whole && shownAt > 0) {
            kind = "  [sub-assembly, contents as at line " + std::to_string(shownAt) + "]";
            descend = false;
        }
        ++line;
        text += indent;
        if (level > kIndentedLevels) {
            text += "[level " + std::to_string(level) + "] ";
        }
        text +=
            std::string(last ? "`-- " : "|-- ") + InstanceLabel(instance) + " : " + AsmrepShown(d.m_name) + kind + "\n";
        if (descend) {
            shownAt = line;
            const std::size_t length = indent.size();
            if (level <= kIndentedLevels) {
                indent += last ? "    " : "|   ";
            }
            stack.push_back({instance.m_definition, 0, length});
        }
    };
    for (std::size_t i = 0; i < structure.m_roots.size(); ++i) {
        show(structure.m_roots[i], i + 1 == structure.m_roots.size(), 1);
        while (!stack.empty()) {
            Frame& top = stack.back();
            const Definition& d = structure.m_definitions[static_cast<std::size_t>(top.m_definition)];
            if (top.m_next >= d.m_components.size()) {
                indent.resize(top.m_indent);
                stack.pop_back();
                continue;
            }
            const std::size_t at = top.m_next++;
            show(d.m_components[at], at + 1 == d.m_components.size(), static_cast<int>(stack.size()) + 1);
        }
    }
    return text;
}

// The JSON text of `value` as AsmrepJsonText writes it, without its closing
// brace, so that members written apart can follow.
std::string OpenObject(const AsmrepJson& value)
{
    std::string text = AsmrepJsonText(value);
    text.pop_back();
    return text;
}

// Hands `text` on to `write` once it has grown past a buffer's size, so
// that a wide tree or a long bill of materials is never held whole.
class JsonSink
{
public:
    explicit JsonSink(const std::function<void(const std::string&)>& write) : m_write(write) {}
    ~JsonSink() { Flush(); }
    JsonSink(const JsonSink&) = delete;
    JsonSink& operator=(const JsonSink&) = delete;

    void Add(const std::string& text)
    {
        m_text += text;
        if (m_text.size() >= kBuffer) {
            Flush();
        }
    }
    void Add(char c) { m_text += c; }
    void Flush()
    {
        if (!m_text.empty()) {
            m_write(m_text);
            m_text.clear();
        }
    }

private:
    static constexpr std::size_t kBuffer = 1 << 16;
    const std::function<void(const std::string&)>& m_write;
    std::string m_text;
};

// The tree as JSON, by the text tree's rule: a shared sub-assembly whose
// contents are shown earlier has "contents_shown_earlier" instead of
// "children". Each item is written as it is met; "children" is an item's
// last member, so its array is opened after the item's other members and
// closed when its frame ends.
void WriteJsonTree(const AsmrepStructure& structure, bool whole, JsonSink& out)
{
    std::vector<char> shown(structure.m_definitions.size(), 0);
    struct Frame {
        int m_definition;
        std::size_t m_next;
    };
    std::vector<Frame> stack;
    AsmrepJson item = AsmrepJson::object();
    auto add = [&](const Instance& instance, bool first) {
        const Definition& d = structure.m_definitions[static_cast<std::size_t>(instance.m_definition)];
        item.clear();
        item["instance"] = instance.m_name;
        item["id"] = instance.m_id;
        item["definition"] = d.m_name;
        item["qualifier"] = d.m_qualifier;
        item["kind"] = d.m_subAssembly ? "sub-assembly" : "part";
        if (!d.m_subAssembly && !d.m_ownBodyOf.empty()) {
            item["own_body_of"] = d.m_ownBodyOf;
        }
        if (instance.m_placed) {
            item["transform"] = instance.m_matrix;
        }
        bool descend = false;
        if (d.m_subAssembly) {
            char& shownBefore = shown[static_cast<std::size_t>(instance.m_definition)];
            if (!whole && shownBefore != 0 && !d.m_components.empty()) {
                item["contents_shown_earlier"] = true;
            } else {
                shownBefore = 1;
                descend = true;
            }
        }
        if (!first) {
            out.Add(',');
        }
        if (!descend) {
            out.Add(AsmrepJsonText(item));
            return;
        }
        out.Add(OpenObject(item) + ",\"children\":[");
        stack.push_back({instance.m_definition, 0});
    };
    out.Add('[');
    for (std::size_t i = 0; i < structure.m_roots.size(); ++i) {
        add(structure.m_roots[i], i == 0);
        while (!stack.empty()) {
            Frame& top = stack.back();
            const Definition& d = structure.m_definitions[static_cast<std::size_t>(top.m_definition)];
            if (top.m_next >= d.m_components.size()) {
                out.Add("]}");
                stack.pop_back();
                continue;
            }
            const std::size_t at = top.m_next++;
            add(d.m_components[at], at == 0);
        }
    }
    out.Add(']');
}

// A definition and what its file states of it, with the values that are
// not stated left out.
AsmrepJson DefinitionJson(const Definition& d, bool root)
{
    AsmrepJson item = AsmrepJson::object();
    item["name"] = d.m_name;
    item["qualifier"] = d.m_qualifier;
    item["kind"] = root ? "root" : d.m_subAssembly ? "sub-assembly" : "part";
    const AsmrepStructure::Properties& p = d.m_properties;
    const std::pair<const char*, const std::string*> texts[] = {{"description", &d.m_description},
                                                                {"definition_description", &p.m_definitionDescription},
                                                                {"revision", &p.m_revision},
                                                                {"category", &p.m_category},
                                                                {"material", &p.m_material}};
    for (const auto& [key, text] : texts) {
        if (!text->empty()) {
            item[key] = *text;
        }
    }
    const std::pair<const char*, std::optional<double>> numbers[] = {{"density_kg_m3", p.m_density},
                                                                     {"volume_mm3", p.m_volume},
                                                                     {"area_mm2", p.m_area},
                                                                     {"mass_kg", p.Mass()},
                                                                     {"accuracy_mm", p.m_accuracy}};
    for (const auto& [key, number] : numbers) {
        if (number) {
            item[key] = *number;
        }
    }
    if (p.m_centroid) {
        item["centroid_mm"] = *p.m_centroid;
    }
    if (p.m_fromSubShapes) {
        item["from_sub_shapes"] = true;
    }
    return item;
}

} // namespace

AsmrepJson AsmrepTotalsJson(const AsmrepStructure::Totals& totals)
{
    return {{"instances", totals.m_instances},
            {"unique_parts", totals.m_uniqueParts},
            {"sub_assemblies", totals.m_subAssemblies},
            {"definitions", totals.m_definitions},
            {"roots", totals.m_roots},
            {"depth", totals.m_depth},
            {"files", totals.m_files}};
}

std::uint64_t AsmrepMeshTriangles(const AsmrepStructure& structure, const AsmrepMeshCounts& mesh)
{
    std::uint64_t sum = 0;
    for (const Definition& d : structure.m_definitions) {
        if (!d.m_subAssembly) {
            sum += mesh.Triangles(d.m_qualifier).value_or(0);
        }
    }
    return sum;
}

std::string AsmrepInfoText(const AsmrepStructure& structure, const std::string& file,
                           const AsmrepInfoSettings& settings)
{
    std::string out = AsmrepShown(file) + "\n";
    if (settings.m_tree) {
        out += TextTree(structure, ShownWhole(structure, settings));
    }
    out += "\nBill of materials\n";
    const AsmrepMeshCounts* mesh = settings.m_mesh;
    char line[128];
    std::snprintf(line, sizeof line, "  %8s  ", "quantity");
    out += line;
    if (mesh != nullptr) {
        std::snprintf(line, sizeof line, "%10s  ", "triangles");
        out += line;
    }
    std::snprintf(line, sizeof line, "%-32s  %s\n", "part", "qualifier");
    out += line;
    for (const Definition& d : structure.m_definitions) {
        if (d.m_subAssembly) {
            continue;
        }
        std::snprintf(line, sizeof line, "  %8llu  ", static_cast<unsigned long long>(d.m_quantity));
        out += line;
        if (mesh != nullptr) {
            // A part the run did not mesh has no figure rather than 0, which
            // would read as a part without faces.
            const std::optional<std::uint64_t> triangles = mesh->Triangles(d.m_qualifier);
            std::snprintf(line, sizeof line, "%10s  ", triangles ? std::to_string(*triangles).c_str() : "");
            out += line;
        }
        out += AsmrepPad(AsmrepShown(d.m_name), 32) + "  " + AsmrepShown(d.m_qualifier) + "\n";
    }
    const AsmrepStructure::Totals& totals = structure.m_totals;
    out += "\n" + std::to_string(totals.m_instances) + " instances, " + std::to_string(totals.m_uniqueParts) +
           " unique parts, " + std::to_string(totals.m_subAssemblies) + " sub-assembl" +
           (totals.m_subAssemblies == 1 ? "y" : "ies") + ", depth " + std::to_string(totals.m_depth) + ", unit " +
           structure.m_unit;
    if (!structure.m_encodings.empty()) {
        out += ", names in " + structure.m_encodings;
    }
    if (!structure.m_escapeEncodings.empty()) {
        out += ", \\X\\ escapes in " + structure.m_escapeEncodings;
    }
    if (totals.m_roots != 1) {
        out += ", " + std::to_string(totals.m_roots) + " roots";
    }
    if (totals.m_files > 1) {
        out += ", " + std::to_string(totals.m_files) + " files";
    }
    if (structure.m_identicalFound) {
        out += ", " + std::to_string(AsmrepUniqueShapes(structure)) + " unique by geometry";
    }
    if (mesh != nullptr) {
        out += ", " + std::to_string(AsmrepMeshTriangles(structure, *mesh)) + " triangles meshed";
    }
    return out + "\n";
}

bool AsmrepInfoJson(const AsmrepStructure& structure, const std::string& file, const AsmrepInfoSettings& settings,
                    const std::function<void(const std::string&)>& write, std::string& error)
{
    const AsmrepStructure::Totals& totals = structure.m_totals;
    if (settings.m_tree && totals.m_depth > kJsonTreeLevels) {
        error = "the tree is " + std::to_string(totals.m_depth) + " levels deep, more than the " +
                std::to_string(kJsonTreeLevels) + " a JSON tree may have; leave it out with --no-tree";
        return false;
    }
    JsonSink out(write);
    AsmrepJson head = AsmrepJson::object();
    head["file"] = file;
    out.Add(OpenObject(head));
    if (settings.m_tree) {
        out.Add(",\"tree\":");
        WriteJsonTree(structure, ShownWhole(structure, settings), out);
    }
    AsmrepJson rest = AsmrepJson::object();
    rest["unit"] = structure.m_unit;
    if (!structure.m_encodings.empty()) {
        rest["encoding"] = structure.m_encodings;
    }
    if (!structure.m_escapeEncodings.empty()) {
        rest["escape_encoding"] = structure.m_escapeEncodings;
    }
    if (!structure.m_escapesDetected.empty()) {
        rest["escapes_detected"] = structure.m_escapesDetected;
    }
    out.Add("," + OpenObject(rest).substr(1) + ",\"bom\":[");
    bool first = true;
    AsmrepJson item = AsmrepJson::object();
    for (std::size_t k = 0; k < structure.m_definitions.size(); ++k) {
        const Definition& d = structure.m_definitions[k];
        if (d.m_subAssembly) {
            continue;
        }
        item.clear();
        item["name"] = d.m_name;
        item["qualifier"] = d.m_qualifier;
        if (!d.m_storage.empty()) {
            item["storage"] = d.m_storage;
        }
        if (!d.m_ownBodyOf.empty()) {
            item["own_body_of"] = d.m_ownBodyOf;
        }
        item["quantity"] = d.m_quantity;
        if (settings.m_mesh != nullptr) {
            if (const std::optional<std::uint64_t> triangles = settings.m_mesh->Triangles(d.m_qualifier)) {
                item["triangles"] = *triangles;
            }
        }
        // The first of a geometry comes before its copies, so a reader
        // meets the named entry first.
        if (d.m_identicalTo >= 0 && static_cast<std::size_t>(d.m_identicalTo) != k) {
            item["identical_to"] = structure.m_definitions[static_cast<std::size_t>(d.m_identicalTo)].m_qualifier;
        }
        out.Add((first ? "" : ",") + AsmrepJsonText(item));
        first = false;
    }
    out.Add(']');
    out.Add(",\"definitions\":[");
    bool firstDefinition = true;
    if (structure.m_hasRoot) {
        out.Add(AsmrepJsonText(DefinitionJson(structure.m_root, true)));
        firstDefinition = false;
    }
    for (const Definition& d : structure.m_definitions) {
        out.Add((firstDefinition ? "" : ",") + AsmrepJsonText(DefinitionJson(d, false)));
        firstDefinition = false;
    }
    out.Add(']');
    AsmrepJson tail = AsmrepJson::object();
    tail["totals"] = AsmrepTotalsJson(totals);
    if (structure.m_identicalFound) {
        tail["totals"]["unique_shapes"] = AsmrepUniqueShapes(structure);
    }
    if (settings.m_mesh != nullptr) {
        tail["totals"]["triangles"] = AsmrepMeshTriangles(structure, *settings.m_mesh);
    }
    const std::vector<std::string> saturated = AsmrepSaturatedCounts(totals);
    if (!saturated.empty()) {
        tail["totals"]["lower_bounds"] = saturated;
    }
    AsmrepJson& missing = tail["missing"] = AsmrepJson::array();
    for (const AsmrepMissingFile& reference : structure.m_missing) {
        missing.push_back({{"stored", reference.m_stored},
                           {"referenced_by", reference.m_referencedBy},
                           {"looked_for", reference.m_tried}});
    }
    out.Add("," + AsmrepJsonText(tail).substr(1));
    return true;
}
