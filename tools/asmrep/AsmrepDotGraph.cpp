#include "AsmrepDotGraph.h"

#include <vector>

namespace
{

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

// The edges from `parent` to the children it uses, in the order first used.
void Edges(std::string& dot, const std::string& parent, const std::vector<AsmrepStructure::Use>& uses)
{
    for (const AsmrepStructure::Use& use : uses) {
        dot += "    " + parent + " -> d" + std::to_string(use.m_definition) + " [label=\"" +
               std::to_string(use.m_count) + "\"];\n";
    }
}

} // namespace

std::string AsmrepDotGraph(const AsmrepStructure& structure, const std::string& source)
{
    std::string dot = "digraph assembly {\n";
    dot += "    graph [rankdir=LR];\n";
    dot += "    node [fontname=\"Helvetica\", fontsize=10];\n";
    dot += "    edge [fontname=\"Helvetica\", fontsize=9];\n";
    dot += "    top [label=\"" + DotEscaped(source) + "\", shape=note];\n";
    for (std::size_t i = 0; i < structure.m_definitions.size(); ++i) {
        const AsmrepStructure::Definition& d = structure.m_definitions[i];
        // Lines of the label: the name, the qualifier where it says more.
        std::string label = d.m_name.empty() ? std::string("(unnamed)") : DotEscaped(d.m_name);
        if (!d.m_qualifier.empty() && d.m_qualifier != d.m_name) {
            label += "\\n" + DotEscaped(d.m_qualifier);
        }
        if (d.m_fileMissing) {
            label += "\\n(file missing)";
        }
        dot += "    d" + std::to_string(i) + " [label=\"" + label + "\"";
        dot += d.m_subAssembly ? ", shape=folder" : ", shape=box";
        if (d.m_fileMissing) {
            dot += d.m_subAssembly ? ", style=dashed" : ", style=\"rounded,dashed\"";
            dot += ", color=red, fontcolor=red";
        } else {
            dot += d.m_subAssembly ? ", style=filled, fillcolor=\"#dde8f6\""
                                   : ", style=\"rounded,filled\", fillcolor=\"#f4f4f4\"";
        }
        dot += "];\n";
    }
    Edges(dot, "top", structure.m_rootUses);
    for (std::size_t i = 0; i < structure.m_definitions.size(); ++i) {
        Edges(dot, "d" + std::to_string(i), structure.m_definitions[i].m_uses);
    }
    dot += "}\n";
    return dot;
}
