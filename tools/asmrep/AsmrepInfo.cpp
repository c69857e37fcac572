// asmrep info: the assembly tree, the bill of materials and the totals, all
// read through the library's assembly exporter interface.
#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "AsmrepInfo.h"

#include "AsmrepCommon.h"
#include "AsmrepFinder.h"
#include "AsmrepJson.h"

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

// `text` as the inside of a quoted Graphviz string that shows it as it is:
// control characters as the text output writes them, and the backslash,
// the quote and the ampersand (which Graphviz reads as the start of an
// entity) escaped.
std::string DotEscaped(const std::string& text)
{
    std::string escaped;
    for (char c : AsmrepShown(text)) {
        if (c == '\\' || c == '"') {
            escaped += '\\';
            escaped += c;
        } else if (c == '&') {
            escaped += "&amp;";
        } else {
            escaped += c;
        }
    }
    return escaped;
}

unsigned long long SaturatingAdd(unsigned long long a, unsigned long long b)
{
    return a > ~0ULL - b ? ~0ULL : a + b;
}

// One definition of the assembly, met once however often it is used, with
// what the tree, the bill of materials and the totals need of it.
struct InfoDefinition {
    ZEMBIdentifier m_definition;
    bool m_sub = false;
    std::string m_name;
    std::string m_qualifier;
    std::string m_storage;
    std::string m_ownBodyOf;
    // The components, each with the index of its definition (-1: none).
    std::vector<std::pair<ZEMBIdentifier, int>> m_components;
    // Instances below one use of this definition, and the levels below it.
    unsigned long long m_instancesBelow = 0;
    int m_levelsBelow = 0;
    // Instance paths from the roots down to this definition: its quantity.
    unsigned long long m_uses = 0;
    // The first line of the text tree that shows its contents (0: none yet).
    unsigned long long m_shownAtLine = 0;
    bool m_shownInJson = false;
};

class InfoWalk
{
public:
    explicit InfoWalk(ZEMBStepAssemblyExporter& exporter) : m_exporter(exporter) {}

    // Walks the definition graph once, with its own stack, and counts the
    // instances, levels and quantities by dynamic programming over it. False
    // with a message when a sub-assembly contains itself.
    bool Run(std::string& error)
    {
        AsmrepProgress progress("reading", m_exporter.Model().Components().size());
        std::size_t visited = 0;
        int count = 0;
        m_exporter.GetComponentsCount(count);
        for (int i = 0; i < count; ++i) {
            ZEMBIdentifier component;
            if (m_exporter.GetComponent(i, component) == ZEMB_S_OK) {
                m_roots.push_back({component, Reach(component)});
            }
        }
        // Depth first; a definition is expanded when first reached, and
        // finished (in post-order) once all it uses are.
        struct Frame {
            int m_node;
            std::size_t m_next;
        };
        std::vector<Frame> stack;
        std::vector<int> postOrder;
        for (const auto& root : m_roots) {
            if (root.second < 0 || m_expanded[static_cast<std::size_t>(root.second)]) {
                continue;
            }
            stack.push_back({root.second, 0});
            while (!stack.empty()) {
                Frame& top = stack.back();
                const int node = top.m_node;
                if (top.m_next == 0 && !m_expanded[static_cast<std::size_t>(node)]) {
                    m_expanded[static_cast<std::size_t>(node)] = 1;
                    m_onStack[static_cast<std::size_t>(node)] = 1;
                    if (m_nodes[static_cast<std::size_t>(node)].m_sub) {
                        Expand(node);
                    }
                }
                const InfoDefinition& d = m_nodes[static_cast<std::size_t>(node)];
                if (top.m_next < d.m_components.size()) {
                    const int child = d.m_components[top.m_next++].second;
                    progress.Advance(++visited);
                    if (child < 0 || m_expanded[static_cast<std::size_t>(child)]) {
                        if (child >= 0 && m_onStack[static_cast<std::size_t>(child)]) {
                            error = "sub-assembly '" + m_nodes[static_cast<std::size_t>(child)].m_name +
                                    "' contains itself";
                            return false;
                        }
                        continue;
                    }
                    stack.push_back({child, 0});
                    continue;
                }
                m_onStack[static_cast<std::size_t>(node)] = 0;
                postOrder.push_back(node);
                stack.pop_back();
            }
        }
        // Below first (post-order), then the uses from the roots down.
        for (int node : postOrder) {
            InfoDefinition& d = m_nodes[node];
            for (const auto& component : d.m_components) {
                unsigned long long below = 1;
                int levels = 1;
                if (component.second >= 0) {
                    below = SaturatingAdd(below, m_nodes[component.second].m_instancesBelow);
                    levels += m_nodes[component.second].m_levelsBelow;
                }
                d.m_instancesBelow = SaturatingAdd(d.m_instancesBelow, below);
                d.m_levelsBelow = std::max(d.m_levelsBelow, levels);
            }
        }
        for (const auto& root : m_roots) {
            m_instances = SaturatingAdd(m_instances, 1);
            m_depth = std::max(m_depth, 1);
            if (root.second >= 0) {
                m_nodes[root.second].m_uses = SaturatingAdd(m_nodes[root.second].m_uses, 1);
                m_instances = SaturatingAdd(m_instances, m_nodes[root.second].m_instancesBelow);
                m_depth = std::max(m_depth, 1 + m_nodes[root.second].m_levelsBelow);
            }
        }
        for (auto it = postOrder.rbegin(); it != postOrder.rend(); ++it) {
            const InfoDefinition& d = m_nodes[*it];
            for (const auto& component : d.m_components) {
                if (component.second >= 0) {
                    InfoDefinition& child = m_nodes[component.second];
                    child.m_uses = SaturatingAdd(child.m_uses, d.m_uses);
                }
            }
        }
        return true;
    }

    // The tree as text: whole while it is small or `expand` asks for it,
    // else each shared sub-assembly's contents once.
    std::string Text(bool expand)
    {
        const bool whole = expand || m_instances <= kExpandedTreeLines;
        std::string text;
        unsigned long long line = 1; // the file name is line 1
        struct Frame {
            int m_node;
            std::size_t m_next;
            std::size_t m_indent; // length of the indentation of its children
        };
        std::string indent;
        std::vector<Frame> stack;
        auto show = [&](const ZEMBIdentifier& component, int node, bool last, int level) {
            std::string shown = InstanceLabel(component);
            const InfoDefinition* d = node >= 0 ? &m_nodes[node] : nullptr;
            std::string kind = d == nullptr             ? "  [part]"
                               : d->m_sub               ? "  [sub-assembly]"
                               : d->m_ownBodyOf.empty() ? "  [part]"
                                                        : "  [part: the assembly's own body]";
            bool descend = d != nullptr && d->m_sub && !d->m_components.empty();
            if (descend && !whole && d->m_shownAtLine > 0) {
                kind = "  [sub-assembly, contents as at line " + std::to_string(d->m_shownAtLine) + "]";
                descend = false;
            }
            ++line;
            text += indent;
            if (level > kIndentedLevels) {
                text += "[level " + std::to_string(level) + "] ";
            }
            text += std::string(last ? "`-- " : "|-- ") + shown + " : " +
                    (d != nullptr ? AsmrepShown(d->m_name) : std::string()) + kind + "\n";
            if (descend) {
                m_nodes[node].m_shownAtLine = line;
                const std::size_t length = indent.size();
                if (level <= kIndentedLevels) {
                    indent += last ? "    " : "|   ";
                }
                stack.push_back({node, 0, length});
            }
        };
        for (std::size_t i = 0; i < m_roots.size(); ++i) {
            show(m_roots[i].first, m_roots[i].second, i + 1 == m_roots.size(), 1);
            while (!stack.empty()) {
                Frame& top = stack.back();
                const InfoDefinition& d = m_nodes[top.m_node];
                if (top.m_next >= d.m_components.size()) {
                    indent.resize(top.m_indent);
                    stack.pop_back();
                    continue;
                }
                const std::size_t at = top.m_next++;
                show(d.m_components[at].first, d.m_components[at].second, at + 1 == d.m_components.size(),
                     static_cast<int>(stack.size()) + 1);
            }
        }
        return text;
    }

    // The tree as JSON, by the same rule: a shared sub-assembly whose
    // contents are shown earlier has "contents_shown_earlier" instead of
    // "children". False with a message when it nests too deep for JSON.
    bool Json(bool expand, AsmrepJson& tree, std::string& error)
    {
        if (m_depth > kJsonTreeLevels) {
            error = "the tree is " + std::to_string(m_depth) + " levels deep, more than the " +
                    std::to_string(kJsonTreeLevels) + " a JSON tree may have; leave it out with --no-tree";
            return false;
        }
        const bool whole = expand || m_instances <= kExpandedTreeLines;
        tree = AsmrepJson::array();
        struct Frame {
            int m_node;
            std::size_t m_next;
            AsmrepJson* m_children;
        };
        std::vector<Frame> stack;
        auto add = [&](const ZEMBIdentifier& component, int node, AsmrepJson& siblings) {
            const InfoDefinition* d = node >= 0 ? &m_nodes[node] : nullptr;
            ZEMBString instanceName;
            ZEMBString instanceId;
            m_exporter.GetInstanceName(component, instanceName);
            m_exporter.GetInstanceId(component, instanceId);
            double matrix[16];
            double scale = 1.0;
            const bool placed = m_exporter.GetTransform(component, matrix, scale) == ZEMB_S_OK;
            AsmrepJson& item = siblings.emplace_back(AsmrepJson::object());
            item["instance"] = AsmrepUtf8(instanceName);
            item["id"] = AsmrepUtf8(instanceId);
            item["definition"] = d != nullptr ? d->m_name : std::string();
            item["qualifier"] = d != nullptr ? d->m_qualifier : std::string();
            item["kind"] = d != nullptr && d->m_sub ? "sub-assembly" : "part";
            if (d != nullptr && !d->m_ownBodyOf.empty()) {
                item["own_body_of"] = d->m_ownBodyOf;
            }
            if (placed) {
                item["transform"] = matrix;
            }
            if (d != nullptr && d->m_sub) {
                if (!whole && d->m_shownInJson && !d->m_components.empty()) {
                    item["contents_shown_earlier"] = true;
                } else {
                    m_nodes[node].m_shownInJson = true;
                    AsmrepJson& children = item["children"] = AsmrepJson::array();
                    stack.push_back({node, 0, &children});
                }
            }
        };
        for (const auto& root : m_roots) {
            add(root.first, root.second, tree);
            while (!stack.empty()) {
                Frame& top = stack.back();
                const InfoDefinition& d = m_nodes[top.m_node];
                if (top.m_next >= d.m_components.size()) {
                    stack.pop_back();
                    continue;
                }
                const auto& component = d.m_components[top.m_next++];
                // The frame's array stays where it is: only the last frame's
                // array grows, and earlier frames point into finished items.
                add(component.first, component.second, *top.m_children);
            }
        }
        return true;
    }

    // The definition graph for Graphviz: a node per definition, an edge per
    // parent and child labelled with the child's instances in the parent,
    // and the file itself as node "top", the parent of the top-level
    // instances. `missing` holds the model's indexes of definitions whose
    // file is missing; they are drawn dashed.
    std::string Dot(const std::string& source, const std::set<int>& missing) const
    {
        std::string dot = "digraph assembly {\n";
        dot += "    graph [rankdir=LR];\n";
        dot += "    node [fontname=\"Helvetica\", fontsize=10];\n";
        dot += "    edge [fontname=\"Helvetica\", fontsize=9];\n";
        dot += "    top [label=\"" + DotEscaped(source) + "\", shape=note];\n";
        for (std::size_t i = 0; i < m_nodes.size(); ++i) {
            const InfoDefinition& d = m_nodes[i];
            // Lines of the label: the name, the qualifier where it says more.
            std::string label = d.m_name.empty() ? std::string("(unnamed)") : DotEscaped(d.m_name);
            if (!d.m_qualifier.empty() && d.m_qualifier != d.m_name) {
                label += "\\n" + DotEscaped(d.m_qualifier);
            }
            const int index = ZEMBStepAssemblyExporter::IndexOf(d.m_definition, ZEMBStepAssemblyExporter::Definition);
            const bool lost = missing.count(index) > 0;
            if (lost) {
                label += "\\n(file missing)";
            }
            dot += "    d" + std::to_string(i) + " [label=\"" + label + "\"";
            dot += d.m_sub ? ", shape=folder" : ", shape=box";
            if (lost) {
                dot += d.m_sub ? ", style=dashed" : ", style=\"rounded,dashed\"";
                dot += ", color=red, fontcolor=red";
            } else {
                dot += d.m_sub ? ", style=filled, fillcolor=\"#dde8f6\""
                               : ", style=\"rounded,filled\", fillcolor=\"#f4f4f4\"";
            }
            dot += "];\n";
        }
        // Children in the order first used, each with its count.
        auto edges = [&dot](const std::string& parent, const std::vector<std::pair<ZEMBIdentifier, int>>& components) {
            std::vector<std::pair<int, unsigned long long>> children;
            std::unordered_map<int, std::size_t> at;
            for (const auto& component : components) {
                if (component.second < 0) {
                    continue;
                }
                auto found = at.emplace(component.second, children.size());
                if (found.second) {
                    children.push_back({component.second, 0});
                }
                ++children[found.first->second].second;
            }
            for (const auto& child : children) {
                dot += "    " + parent + " -> d" + std::to_string(child.first) + " [label=\"" +
                       std::to_string(child.second) + "\"];\n";
            }
        };
        edges("top", m_roots);
        for (std::size_t i = 0; i < m_nodes.size(); ++i) {
            edges("d" + std::to_string(i), m_nodes[i].m_components);
        }
        dot += "}\n";
        return dot;
    }

    std::vector<InfoDefinition> m_nodes; // in the order first met
    unsigned long long m_instances = 0;
    int m_depth = 0;

private:
    // The index of the definition `component` uses, recording it the first
    // time; -1 when it has none.
    int Reach(const ZEMBIdentifier& component)
    {
        ZEMBIdentifier definition;
        m_exporter.GetDefinition(component, definition);
        const std::uint64_t handle = definition.GetEntityHandle();
        auto known = m_index.find(handle);
        if (known != m_index.end()) {
            return known->second;
        }
        InfoDefinition d;
        d.m_definition = definition;
        m_exporter.IsSubAssembly(definition, d.m_sub);
        ZEMBString name;
        ZEMBString qualifier;
        m_exporter.GetDefinitionName(definition, name);
        m_exporter.GetPartDefinitionQualifier(definition, qualifier);
        d.m_name = AsmrepUtf8(name);
        d.m_qualifier = AsmrepUtf8(qualifier);
        if (!d.m_sub) {
            d.m_ownBodyOf = OwnBodyOf(definition);
            ZEMBString storage;
            if (m_exporter.GetDefinitionStorageName(definition, storage) == ZEMB_S_OK) {
                d.m_storage = AsmrepUtf8(storage);
            }
        }
        const int index = static_cast<int>(m_nodes.size());
        m_index.emplace(handle, index);
        m_nodes.push_back(std::move(d));
        m_expanded.push_back(0);
        m_onStack.push_back(0);
        return index;
    }

    // The components of a sub-assembly, each definition recorded as met.
    void Expand(int node)
    {
        const ZEMBIdentifier definition = m_nodes[node].m_definition;
        int count = 0;
        m_exporter.GetComponentsCount(definition, count);
        std::vector<std::pair<ZEMBIdentifier, int>> components;
        for (int i = 0; i < count; ++i) {
            ZEMBIdentifier child;
            if (m_exporter.GetComponent(definition, i, child) == ZEMB_S_OK) {
                components.push_back({child, Reach(child)});
            }
        }
        m_nodes[node].m_components = std::move(components);
    }

    std::string InstanceLabel(const ZEMBIdentifier& component)
    {
        ZEMBString instanceName;
        m_exporter.GetInstanceName(component, instanceName);
        std::string shown = AsmrepUtf8(instanceName);
        // Writers often leave a blank for a name; the id still tells the
        // instances apart.
        if (shown.find_first_not_of(" \t") == std::string::npos) {
            ZEMBString instanceId;
            m_exporter.GetInstanceId(component, instanceId);
            shown = AsmrepUtf8(instanceId);
        }
        return shown.empty() ? "(unnamed)" : AsmrepShown(shown);
    }

    // For the part that holds an assembly's own geometry, the qualifier of
    // that assembly; empty for every other definition.
    std::string OwnBodyOf(const ZEMBIdentifier& definition) const
    {
        int d = ZEMBStepAssemblyExporter::IndexOf(definition, ZEMBStepAssemblyExporter::Definition);
        const auto& definitions = m_exporter.Model().Definitions();
        if (d < 0 || static_cast<std::size_t>(d) >= definitions.size() ||
            definitions[static_cast<std::size_t>(d)].m_ownShapeOf < 0) {
            return std::string();
        }
        const auto& owner =
            definitions[static_cast<std::size_t>(definitions[static_cast<std::size_t>(d)].m_ownShapeOf)];
        return AsmrepUtf8(ZEMBString(owner.m_qualifier));
    }

    ZEMBStepAssemblyExporter& m_exporter;
    std::vector<std::pair<ZEMBIdentifier, int>> m_roots;
    std::unordered_map<std::uint64_t, int> m_index;
    // Per definition: its components were asked for; it is on the way down
    // of the running walk.
    std::vector<char> m_expanded;
    std::vector<char> m_onStack;
};

// The model's indexes of the definitions whose file is missing.
std::set<int> MissingDefinitions(const ZEMBStepAssemblyModel& model)
{
    std::set<int> missing;
    for (const auto& entry : model.Missing()) {
        missing.insert(entry.m_definition);
    }
    return missing;
}

struct InfoOptions {
    std::string m_file;
    bool m_json = false;
    std::string m_format = "text";
    bool m_noTree = false;
    bool m_expand = false;
    AsmrepFinderSettings m_finder;
};

int RunInfo(const InfoOptions& options)
{
    const std::string& path = options.m_file;
    std::string error;
    AsmrepFinder finder(options.m_finder);
    AsmrepAssembly assembly;
    if (!finder.Open(path, ZEMBStepModelOptions(), assembly, error)) {
        std::fprintf(stderr, "asmrep: %s\n", error.c_str());
        return kExitFailure;
    }
    ZEMBStepAssemblyExporter& exporter = *assembly.Exporter();
    const bool json = options.m_json || options.m_format == "json";
    InfoWalk walk(exporter);
    if (!walk.Run(error)) {
        std::fprintf(stderr, "asmrep: %s: %s\n", path.c_str(), error.c_str());
        return kExitFailure;
    }
    // Each part definition reached once, in the order first met.
    std::vector<const InfoDefinition*> bom;
    std::size_t subAssemblies = 0;
    for (const InfoDefinition& d : walk.m_nodes) {
        if (d.m_sub) {
            ++subAssemblies;
        } else {
            bom.push_back(&d);
        }
    }
    const std::size_t uniqueParts = bom.size();
    const ZEMBStepAssemblyModel& model = exporter.Model();
    const StepLengthUnit& unit = model.LengthUnit();
    // The top-level products of the file itself, as a reader of that file
    // alone sees them.
    const std::size_t roots = model.Files()[0].m_structure->roots().size();
    // The code pages raw 8-bit names were read in, when any file has such
    // names: usually one, in file order otherwise.
    std::string encodings;
    {
        std::set<std::string> seen;
        for (const ZEMBStepAssemblyModel::File& file : model.Files()) {
            if (!file.m_encoding.empty() && seen.insert(file.m_encoding).second) {
                encodings += (encodings.empty() ? "" : ", ") + file.m_encoding;
            }
        }
    }
    // One entry per definition whose file is missing, with the paths the
    // finder tried for it.
    std::vector<AsmrepFinder::Reference> missingReferences;
    for (const auto& missing : model.Missing()) {
        const ZEMBStepAssemblyModel::Definition& referencing =
            model.Definitions()[static_cast<std::size_t>(missing.m_definition)];
        AsmrepFinder::Reference entry;
        entry.m_stored = missing.m_stored;
        entry.m_referencingFile = model.Files()[static_cast<std::size_t>(referencing.m_file)].m_path;
        for (const AsmrepFinder::Reference& reference : finder.References()) {
            if (reference.m_found.empty() && reference.m_stored == entry.m_stored &&
                reference.m_referencingFile == entry.m_referencingFile) {
                entry.m_tried = reference.m_tried;
                break;
            }
        }
        if (entry.m_tried.empty()) {
            entry.m_tried.push_back(missing.m_tried.empty() ? missing.m_stored : missing.m_tried);
        }
        missingReferences.push_back(entry);
    }
    if (options.m_format == "dot") {
        const std::string dot = walk.Dot(path, MissingDefinitions(model));
        std::fwrite(dot.data(), 1, dot.size(), stdout);
        std::fflush(stdout);
    } else if (json) {
        AsmrepJson out;
        out["file"] = path;
        if (!options.m_noTree) {
            AsmrepJson tree;
            if (!walk.Json(options.m_expand, tree, error)) {
                std::fprintf(stderr, "asmrep: %s: %s\n", path.c_str(), error.c_str());
                return kExitFailure;
            }
            out["tree"] = std::move(tree);
        }
        out["unit"] = unit.m_known ? unit.m_name : std::string("unknown");
        if (!encodings.empty()) {
            out["encoding"] = encodings;
        }
        AsmrepJson& bomJson = out["bom"] = AsmrepJson::array();
        for (const InfoDefinition* line : bom) {
            AsmrepJson& item = bomJson.emplace_back(AsmrepJson::object());
            item["name"] = line->m_name;
            item["qualifier"] = line->m_qualifier;
            if (!line->m_storage.empty()) {
                item["storage"] = line->m_storage;
            }
            if (!line->m_ownBodyOf.empty()) {
                item["own_body_of"] = line->m_ownBodyOf;
            }
            item["quantity"] = line->m_uses;
        }
        out["totals"] = {{"instances", walk.m_instances},
                         {"unique_parts", uniqueParts},
                         {"sub_assemblies", subAssemblies},
                         {"definitions", walk.m_nodes.size()},
                         {"roots", roots},
                         {"depth", walk.m_depth},
                         {"files", model.Files().size()}};
        AsmrepJson& missing = out["missing"] = AsmrepJson::array();
        for (const AsmrepFinder::Reference& reference : missingReferences) {
            missing.push_back({{"stored", reference.m_stored},
                               {"referenced_by", reference.m_referencingFile},
                               {"looked_for", reference.m_tried}});
        }
        std::printf("%s\n", AsmrepJsonText(out).c_str());
    } else {
        std::printf("%s\n", AsmrepShown(path).c_str());
        if (!options.m_noTree) {
            const std::string tree = walk.Text(options.m_expand);
            std::fwrite(tree.data(), 1, tree.size(), stdout);
        }
        std::printf("\nBill of materials\n");
        std::printf("  %8s  %-32s  %s\n", "quantity", "part", "qualifier");
        for (const InfoDefinition* line : bom) {
            std::printf("  %8llu  %s  %s\n", line->m_uses, AsmrepPad(AsmrepShown(line->m_name), 32).c_str(),
                        AsmrepShown(line->m_qualifier).c_str());
        }
        std::printf("\n%llu instances, %zu unique parts, %zu sub-assembl%s, depth %d, unit %s", walk.m_instances,
                    uniqueParts, subAssemblies, subAssemblies == 1 ? "y" : "ies", walk.m_depth,
                    unit.m_known ? unit.m_name.c_str() : "unknown");
        if (!encodings.empty()) {
            std::printf(", names in %s", encodings.c_str());
        }
        if (roots != 1) {
            std::printf(", %zu roots", roots);
        }
        if (model.Files().size() > 1) {
            std::printf(", %zu files", model.Files().size());
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    std::set<std::pair<std::string, std::string>> told;
    for (const AsmrepFinder::Reference& missing : missingReferences) {
        if (!told.insert({missing.m_referencingFile, missing.m_stored}).second) {
            continue;
        }
        std::string tried;
        for (const std::string& candidate : missing.m_tried) {
            tried += (tried.empty() ? "" : ", ") + candidate;
        }
        std::fprintf(stderr, "asmrep: %s: referenced file %s is missing (looked for %s)\n",
                     AsmrepShown(missing.m_referencingFile).c_str(), AsmrepShown(missing.m_stored).c_str(),
                     AsmrepShown(tried).c_str());
    }
    // The tree and the totals above are still worth having, but the
    // assembly is not complete, which a script must be able to tell.
    return missingReferences.empty() ? kExitOk : kExitFailure;
}

} // namespace

bool AsmrepDotGraph(ZEMBStepAssemblyExporter& exporter, const std::string& source, std::string& dot, std::string& error)
{
    InfoWalk walk(exporter);
    if (!walk.Run(error)) {
        return false;
    }
    dot = walk.Dot(source, MissingDefinitions(exporter.Model()));
    return true;
}

void AsmrepAddInfo(CLI::App& asmrep, AsmrepRunner& run)
{
    auto options = std::make_shared<InfoOptions>();
    CLI::App* command = AsmrepAddCommand(asmrep, "info", "the assembly tree, the bill of materials and the totals");
    command->add_option("FILE", options->m_file, "the STEP file to read")->required();
    CLI::Option* json = command->add_flag("--json", options->m_json, "all of it as one JSON object on standard output");
    command
        ->add_option("--format", options->m_format,
                     "text (the default), json (as --json) or dot: the definition graph for Graphviz, a node per "
                     "definition and an edge per parent and child with its number of instances")
        ->type_name("FORMAT")
        ->check(CLI::Validator(
            [](std::string& name) {
                return name == "text" || name == "json" || name == "dot"
                           ? std::string()
                           : "unknown --format '" + name + "' (text, json or dot)";
            },
            ""))
        ->excludes(json);
    command->add_flag("--no-tree", options->m_noTree, "leave out the tree");
    command->add_flag("--expand", options->m_expand,
                      "the whole tree however large (beyond 10,000 lines a shared sub-assembly's contents are "
                      "shown at its first place only)");
    AsmrepAddFinderOptions(*command, options->m_finder);
    AsmrepOnChosen(*command, run, [options]() { return RunInfo(*options); });
}
