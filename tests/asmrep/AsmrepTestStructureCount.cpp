/*
 * Counts the instances, unique parts, sub-assemblies and depth of a STEP file using only the
 * standard library. The text is cut into statements, each statement into named partial entities
 * with raw arguments, and ReadGraph turns these into one FileGraph per file. Counter then walks
 * the usages from the roots, loading referenced files as it meets them, and adds to totals that
 * its methods share. Entity numbers are unique only within a file, so the walk identifies a
 * definition by file index and number together.
 */
#include "AsmrepTestStructureCount.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <vector>

namespace
{

// One named record with its arguments. A simple statement has a single one; a complex instance
// such as #1=(A(1)B(2)) has several under the same number.
struct Partial {
    std::string m_name;
    std::vector<std::string> m_args; // raw text of each top-level argument
};

struct Statement {
    unsigned long long m_id = 0;
    std::vector<Partial> m_partials;
};

// A file that cannot be opened reads as empty text, which later shows up as a missing root product
// definition.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Splits the DATA section into statements at ';' outside strings and
// comments. A quote inside a string is written twice, so toggling on
// every quote keeps track of strings.
std::vector<std::string> Statements(const std::string& text)
{
    std::vector<std::string> out;
    std::smatch data;
    // Comments may stand between the sections.
    static const std::regex kData("ENDSEC\\s*;(?:\\s|/\\*[\\s\\S]*?\\*/)*DATA\\s*;");
    // Starting behind the DATA keyword keeps the header's statements out; a text without that
    // sequence yields no statements at all.
    if (!std::regex_search(text, data, kData)) {
        return out;
    }
    std::string current;
    bool inString = false;
    for (std::size_t i = static_cast<std::size_t>(data.position(0) + data.length(0)); i < text.size(); ++i) {
        char c = text[i];
        if (!inString && c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            std::size_t close = text.find("*/", i + 2);
            // Leaves i on the closing slash, which the loop's own increment then passes. An
            // unclosed comment ends the scan.
            i = close == std::string::npos ? text.size() : close + 1;
            continue;
        }
        if (c == '\'') {
            inString = !inString;
        }
        if (!inString && c == ';') {
            out.push_back(current);
            current.clear();
            continue;
        }
        // A statement broken over several lines becomes one line, while line breaks inside a
        // string stay as they are.
        if (!inString && (c == '\n' || c == '\r')) {
            c = ' ';
        }
        current += c;
    }
    return out;
}

// The top-level arguments of the parenthesised list that starts at `open`;
// `end` is set past its closing parenthesis.
std::vector<std::string> Arguments(const std::string& body, std::size_t open, std::size_t& end)
{
    // Only commas at depth 1 separate arguments, so (a,(b,c),'x,y') gives the three texts a, (b,c)
    // and 'x,y'. Nested parentheses and the quotes stay in the text for the later parsing.
    std::vector<std::string> args;
    std::string current;
    int depth = 0;
    bool inString = false;
    for (std::size_t i = open; i < body.size(); ++i) {
        char c = body[i];
        if (c == '\'') {
            inString = !inString;
        }
        if (!inString) {
            if (c == '(') {
                if (depth++ == 0) {
                    continue;
                }
            } else if (c == ')') {
                if (--depth == 0) {
                    end = i + 1;
                    // Tells an empty list from an empty last argument: () gives no arguments, but
                    // (a,) gives two.
                    if (!current.empty() || !args.empty()) {
                        args.push_back(current);
                    }
                    return args;
                }
            } else if (c == ',' && depth == 1) {
                args.push_back(current);
                current.clear();
                continue;
            }
        }
        current += c;
    }
    end = body.size();
    return args;
}

// Returns false for text that does not start with a number such as #12=, which also drops the
// section's closing keywords. For #12=(A(1)B(2)) the body starts with a parenthesis, so the loop
// reads A, continues where its list ended, reads B and stops at the last parenthesis, which starts
// no name.
bool ParseStatement(const std::string& text, Statement& statement)
{
    static const std::regex kHead("^\\s*#(\\d+)\\s*=\\s*");
    static const std::regex kName("^\\s*([A-Za-z_][A-Za-z0-9_]*)\\s*");
    std::smatch head;
    if (!std::regex_search(text, head, kHead)) {
        return false;
    }
    statement.m_id = std::stoull(head[1].str());
    std::string body = head.suffix().str();
    std::size_t at = 0;
    bool complex = false;
    std::size_t first = body.find_first_not_of(' ');
    if (first != std::string::npos && body[first] == '(') {
        complex = true;
        at = first + 1;
    }
    for (;;) {
        std::smatch name;
        std::string rest = body.substr(at);
        if (!std::regex_search(rest, name, kName)) {
            break;
        }
        // The pattern is anchored at the start of rest, so the match length, blanks included, is
        // the distance to the opening parenthesis.
        std::size_t open = at + static_cast<std::size_t>(name.length(0));
        if (open >= body.size() || body[open] != '(') {
            break;
        }
        Partial partial;
        partial.m_name = name[1].str();
        // Upper case lets the rest of the code compare entity names with plain string equality.
        std::transform(partial.m_name.begin(), partial.m_name.end(), partial.m_name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        std::size_t end = open;
        partial.m_args = Arguments(body, open, end);
        statement.m_partials.push_back(partial);
        at = end;
        if (!complex) {
            break;
        }
    }
    return !statement.m_partials.empty();
}

const Partial* PartialNamed(const Statement& statement, const std::string& name)
{
    for (const Partial& partial : statement.m_partials) {
        if (partial.m_name == name) {
            return &partial;
        }
    }
    return nullptr;
}

// The number when the whole argument is a single reference, as 12 for #12; 0 stands for no
// reference, as for $ or a list.
unsigned long long Reference(const std::string& arg)
{
    static const std::regex kReference("^\\s*#(\\d+)\\s*$");
    std::smatch match;
    return std::regex_search(arg, match, kReference) ? std::stoull(match[1].str()) : 0;
}

// Collects the references anywhere in the argument, in order and with repeats, so (#3,#7,#3) gives
// 3, 7, 3.
std::vector<unsigned long long> References(const std::string& arg)
{
    static const std::regex kReference("#(\\d+)");
    std::vector<unsigned long long> out;
    for (std::sregex_iterator it(arg.begin(), arg.end(), kReference), end; it != end; ++it) {
        out.push_back(std::stoull((*it)[1].str()));
    }
    return out;
}

// The first string literal in `arg` (typed or not), quotes undoubled.
std::string StringIn(const std::string& arg)
{
    static const std::regex kString("'((?:[^']|'')*)'");
    std::smatch match;
    if (!std::regex_search(arg, match, kString)) {
        return std::string();
    }
    return std::regex_replace(match[1].str(), std::regex("''"), "'");
}

// The ending decides, in either case of letters: part.STP is accepted, part.stp.bak is not.
bool IsStepFileName(const std::string& name)
{
    static const std::regex kStepName(".*\\.(stp|step|p21)$", std::regex::icase);
    return std::regex_match(name, kStepName);
}

// What the counting needs from one file, keyed by entity number. The numbers mean nothing outside
// this file, so they must not be mixed with those of another graph.
struct FileGraph {
    std::string m_path;
    std::vector<unsigned long long> m_definitions; // in file order
    // Parent to children, with one entry per usage: a part used twice under the same parent is
    // listed twice and so counted twice.
    std::map<unsigned long long, std::vector<unsigned long long>> m_children;
    std::set<unsigned long long> m_usedAsChild;
    std::map<unsigned long long, std::string> m_externalFile; // definition -> stored name
    // Shapes: definition -> its representations, representation -> its
    // items, representations linked without a transformation, entity types.
    std::map<unsigned long long, std::vector<unsigned long long>> m_shapes;
    std::map<unsigned long long, std::vector<unsigned long long>> m_items;
    std::multimap<unsigned long long, unsigned long long> m_links;
    std::map<unsigned long long, std::string> m_type;
    // The definitions that no usage names as its child, in file order. When the usages form a ring
    // that takes in every definition, there are none.
    std::vector<unsigned long long> Roots() const
    {
        std::vector<unsigned long long> roots;
        for (unsigned long long d : m_definitions) {
            if (m_usedAsChild.count(d) == 0) {
                roots.push_back(d);
            }
        }
        return roots;
    }
};

// Works in two phases because a statement may refer to a number defined further down. One pass
// over the statements fills the graph and some local tables; the loops after it join shapes to
// their definitions and documents to file names once the tables are complete.
FileGraph ReadGraph(const std::string& path)
{
    FileGraph graph;
    graph.m_path = path;
    std::map<unsigned long long, Statement> documents; // DOCUMENT_FILE
    std::map<unsigned long long, std::string> sources; // EXTERNAL_SOURCE -> name
    std::map<unsigned long long, unsigned long long> sourceOfDocument;
    std::vector<std::pair<unsigned long long, std::vector<unsigned long long>>> documentReferences;
    static const std::set<std::string> kDefinitionTypes = {
        "PRODUCT_DEFINITION", "PRODUCT_DEFINITION_WITH_ASSOCIATED_DOCUMENTS", "COMPOSITE_ASSEMBLY_DEFINITION",
        "COMPOSITE_ASSEMBLY_SEQUENCE_DEFINITION"};
    std::map<unsigned long long, unsigned long long> shapeOwner;                     // PRODUCT_DEFINITION_SHAPE
    std::vector<std::pair<unsigned long long, unsigned long long>> shapeDefinitions; // shape, representation
    for (const std::string& text : Statements(ReadFile(path))) {
        Statement statement;
        if (!ParseStatement(text, statement)) {
            continue;
        }
        const Partial& first = statement.m_partials.front();
        graph.m_type[statement.m_id] = statement.m_partials.size() == 1 ? first.m_name : "(complex)";
        if (first.m_name == "PRODUCT_DEFINITION_SHAPE" && first.m_args.size() >= 3) {
            shapeOwner[statement.m_id] = Reference(first.m_args[2]);
        }
        if (first.m_name == "SHAPE_DEFINITION_REPRESENTATION" && first.m_args.size() >= 2) {
            shapeDefinitions.emplace_back(Reference(first.m_args[0]), Reference(first.m_args[1]));
        }
        // The three arguments are name, items and context. The count keeps out relationship
        // entities, which also have REPRESENTATION in their names but take more arguments.
        if (statement.m_partials.size() == 1 && first.m_args.size() == 3 &&
            first.m_name.find("REPRESENTATION") != std::string::npos) {
            graph.m_items[statement.m_id] = References(first.m_args[1]);
        }
        // A simple statement may carry either of the two names; in a complex instance the
        // references to both representations sit in the REPRESENTATION_RELATIONSHIP partial.
        const Partial* relationship =
            statement.m_partials.size() == 1 && (first.m_name == "SHAPE_REPRESENTATION_RELATIONSHIP" ||
                                                 first.m_name == "REPRESENTATION_RELATIONSHIP")
                ? &first
                : PartialNamed(statement, "REPRESENTATION_RELATIONSHIP");
        // A relationship with a transformation places a component in its assembly. Linking it
        // would let CountOwnShape walk from the assembly into its components' geometry.
        if (relationship != nullptr && relationship->m_args.size() >= 4 &&
            PartialNamed(statement, "REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION") == nullptr) {
            unsigned long long a = Reference(relationship->m_args[2]);
            unsigned long long b = Reference(relationship->m_args[3]);
            // Entered both ways, since the walk may arrive from either end.
            graph.m_links.emplace(a, b);
            graph.m_links.emplace(b, a);
        }
        for (const Partial& partial : statement.m_partials) {
            if (kDefinitionTypes.count(partial.m_name) != 0) {
                graph.m_definitions.push_back(statement.m_id);
                // Stops at the first match, so a complex instance with two of these types is still
                // listed once and cannot become two roots.
                break;
            }
        }
        if (const Partial* usage = PartialNamed(statement, "NEXT_ASSEMBLY_USAGE_OCCURRENCE")) {
            // In a complex instance the inherited attributes sit in the
            // supertype's partial entity.
            const Partial* holder =
                usage->m_args.size() >= 5 ? usage : PartialNamed(statement, "PRODUCT_DEFINITION_RELATIONSHIP");
            if (holder != nullptr && holder->m_args.size() >= 5) {
                unsigned long long parent = Reference(holder->m_args[3]);
                unsigned long long child = Reference(holder->m_args[4]);
                graph.m_children[parent].push_back(child);
                graph.m_usedAsChild.insert(child);
            }
        }
        if (PartialNamed(statement, "DOCUMENT_FILE") != nullptr) {
            documents[statement.m_id] = statement;
        }
        if (const Partial* source = PartialNamed(statement, "EXTERNAL_SOURCE")) {
            if (!source->m_args.empty()) {
                sources[statement.m_id] = StringIn(source->m_args[0]);
            }
        }
        if (const Partial* a = PartialNamed(statement, "APPLIED_EXTERNAL_IDENTIFICATION_ASSIGNMENT")) {
            if (a->m_args.size() >= 4) {
                // Argument 3 lists the documents being identified and argument 2 is the source
                // that names their file.
                for (unsigned long long item : References(a->m_args[3])) {
                    sourceOfDocument[item] = Reference(a->m_args[2]);
                }
            }
        }
        if (const Partial* r = PartialNamed(statement, "APPLIED_DOCUMENT_REFERENCE")) {
            if (r->m_args.size() >= 3) {
                documentReferences.emplace_back(Reference(r->m_args[0]), References(r->m_args[2]));
            }
        }
    }
    for (const auto& shape : shapeDefinitions) {
        auto owner = shapeOwner.find(shape.first);
        if (owner != shapeOwner.end()) {
            graph.m_shapes[owner->second].push_back(shape.second);
        }
    }
    for (const auto& reference : documentReferences) {
        auto document = documents.find(reference.first);
        if (document == documents.end()) {
            continue;
        }
        std::string name = StringIn(PartialNamed(document->second, "DOCUMENT_FILE")->m_args[0]);
        // The document's own identifier need not be a file name. With 'D-17' there, the name is
        // taken from the external source assigned to the document, say 'bolt.stp'; if that is no
        // STEP name either, the reference is ignored.
        if (!IsStepFileName(name)) {
            auto source = sourceOfDocument.find(reference.first);
            name = source != sourceOfDocument.end() ? sources[source->second] : std::string();
        }
        if (!IsStepFileName(name)) {
            continue;
        }
        for (unsigned long long item : reference.second) {
            // emplace keeps an existing entry, so the first usable document of a definition wins.
            graph.m_externalFile.emplace(item, name);
        }
    }
    return graph;
}

// Holds the totals of one count. They only grow, so a second Run on the same object would add to
// the first; CountStructure makes a new one for each call.
class Counter
{
public:
    bool Run(const std::string& path, StructureCount& count)
    {
        int top = Load(path);
        const FileGraph& graph = m_files[static_cast<std::size_t>(top)];
        std::vector<unsigned long long> roots = graph.Roots();
        if (roots.empty()) {
            count.m_error = path + ": no root product definition found";
            return false;
        }
        Node single = Resolve({top, roots[0]}, 0);
        // A single root with children is the product itself and is not counted: its children start
        // at depth 1. A root that uses A twice and B once gives 3 instances, 2 unique parts, no
        // sub-assemblies and depth 1. A lone part, or several roots, are counted as instances
        // themselves.
        if (roots.size() == 1 && !Children(single).empty()) {
            for (const Node& child : Children(single)) {
                Expand(child, 1);
            }
            CountOwnShape(single, 1);
        } else {
            for (unsigned long long root : roots) {
                Expand({top, root}, 1);
            }
        }
        count.m_instances = m_instances;
        // An assembly with a body of its own counts as a part here as well as a sub-assembly,
        // hence the two separate sets.
        count.m_uniqueParts = static_cast<long long>(m_leaves.size() + m_bodies.size());
        count.m_subAssemblies = static_cast<long long>(m_assemblies.size());
        count.m_depth = m_depth;
        count.m_files = static_cast<int>(m_files.size());
        count.m_roots = static_cast<int>(roots.size());
        count.m_referencedRoots = m_referencedRoots;
        count.m_error = m_error;
        return m_error.empty();
    }

private:
    // Identifies a definition across files. The ordering lets the sets hold a definition once,
    // however many instances lead to it.
    struct Node {
        int m_file;
        unsigned long long m_definition;
        bool operator<(const Node& other) const
        {
            return m_file != other.m_file ? m_file < other.m_file : m_definition < other.m_definition;
        }
    };

    // Returns the file's index, reading it only the first time. The canonical path is the key, so
    // two spellings of one path share a graph and their definitions are not counted as different
    // parts. Adding to m_files may move its elements: a reference into it must not be used after
    // this call, whereas an index stays good.
    int Load(const std::string& path)
    {
        std::error_code error;
        std::string canonical = std::filesystem::weakly_canonical(path, error).string();
        auto known = m_fileIndex.find(canonical);
        if (known != m_fileIndex.end()) {
            return known->second;
        }
        int index = static_cast<int>(m_files.size());
        m_fileIndex[canonical] = index;
        m_files.push_back(ReadGraph(path));
        return index;
    }

    // Looks only at usages in the node's own file; references to other files are left to Resolve.
    // The result is a copy, so it stays usable while the walk over it loads more files.
    std::vector<Node> Children(const Node& node) const
    {
        std::vector<Node> children;
        const FileGraph& graph = m_files[static_cast<std::size_t>(node.m_file)];
        auto found = graph.m_children.find(node.m_definition);
        if (found != graph.m_children.end()) {
            for (unsigned long long child : found->second) {
                children.push_back({node.m_file, child});
            }
        }
        return children;
    }

    // A definition without children of its own that names a STEP file
    // found beside its file stands for that file's first root.
    Node Resolve(Node node, int hops)
    {
        for (;;) {
            // Ends a ring of files whose roots refer to one another. The count starts at 0 for
            // each instance, so it limits a run of references and not the depth of the assembly.
            if (hops > 64) {
                m_error = "external references nest too deeply";
                return node;
            }
            // Children in the file itself take precedence over a named external file.
            if (!Children(node).empty()) {
                return node;
            }
            const FileGraph& graph = m_files[static_cast<std::size_t>(node.m_file)];
            auto external = graph.m_externalFile.find(node.m_definition);
            if (external == graph.m_externalFile.end()) {
                return node;
            }
            std::string stored = external->second;
            // A name stored with Windows separators, such as sub\bolt.stp, becomes sub/bolt.stp
            // and can be found on other platforms.
            std::replace(stored.begin(), stored.end(), '\\', '/');
            if (stored.size() >= 2 && stored[1] == ':') {
                return node; // a Windows drive path: not beside the file
            }
            std::filesystem::path file = std::filesystem::path(graph.m_path).parent_path() / stored;
            std::error_code error;
            // A referenced file that is not there leaves the definition as it is, and Expand then
            // counts it as a part.
            if (!std::filesystem::is_regular_file(file, error)) {
                return node;
            }
            int index = Load(file.lexically_normal().string());
            std::vector<unsigned long long> roots = m_files[static_cast<std::size_t>(index)].Roots();
            // Keeps the largest number of roots met in a referenced file, since only the first
            // root is followed below.
            m_referencedRoots = std::max(m_referencedRoots, static_cast<int>(roots.size()));
            if (roots.empty()) {
                return node;
            }
            Node target{index, roots[0]};
            // A file that names itself for its own first root would lead straight back here; the
            // definition is then taken as a part.
            if (target.m_file == node.m_file && target.m_definition == node.m_definition) {
                return node;
            }
            node = target;
            ++hops;
        }
    }

    // Counts one instance and, recursively, what lies below it, once per path. If a product uses S
    // twice and S uses P twice, each S adds 1 + 2, giving 6 instances, 1 unique part, 1
    // sub-assembly and depth 2. The time therefore grows with the number of instances, not of
    // definitions.
    void Expand(const Node& instance, int depth)
    {
        // Without this limit a definition that contains itself would recurse until the call stack
        // ran out.
        if (depth > 1000) {
            m_error = "the structure nests more than 1000 levels (a cycle?)";
            return;
        }
        ++m_instances;
        m_depth = std::max(m_depth, depth);
        // The sets take the resolved definition, so a part reached through references from two
        // files is still one unique part.
        Node definition = Resolve(instance, 0);
        std::vector<Node> children = Children(definition);
        if (children.empty()) {
            m_leaves.insert(definition);
            return;
        }
        m_assemblies.insert(definition);
        for (const Node& child : children) {
            Expand(child, depth + 1);
        }
        // The body is counted as if it were a further component, hence one level below the
        // assembly.
        CountOwnShape(definition, depth + 1);
    }

    // An assembly whose shape holds more than the placements of its
    // components has a body of its own: one more instance, one more part.
    void CountOwnShape(const Node& assembly, int depth)
    {
        const FileGraph& graph = m_files[static_cast<std::size_t>(assembly.m_file)];
        // Representations that belong to other definitions. The walk below does not enter them
        // through a link, so a neighbour's geometry is not taken for this assembly's own.
        std::set<unsigned long long> others;
        for (const auto& shapes : graph.m_shapes) {
            if (shapes.first != assembly.m_definition) {
                others.insert(shapes.second.begin(), shapes.second.end());
            }
        }
        auto mine = graph.m_shapes.find(assembly.m_definition);
        if (mine == graph.m_shapes.end()) {
            return;
        }
        std::vector<unsigned long long> todo = mine->second;
        // Links run both ways, so without this set the walk would go back and forth between two
        // representations for ever.
        std::set<unsigned long long> seen(todo.begin(), todo.end());
        while (!todo.empty()) {
            unsigned long long rep = todo.back();
            todo.pop_back();
            auto items = graph.m_items.find(rep);
            if (items != graph.m_items.end()) {
                for (unsigned long long item : items->second) {
                    auto type = graph.m_type.find(item);
                    // One item that is not a placement is enough. With two AXIS2_PLACEMENT_3D
                    // items and a MANIFOLD_SOLID_BREP the solid decides, and the return keeps
                    // further solids from adding more instances in the same call.
                    if (type != graph.m_type.end() && type->second != "AXIS2_PLACEMENT_3D") {
                        ++m_instances;
                        m_depth = std::max(m_depth, depth);
                        m_bodies.insert(assembly);
                        return;
                    }
                }
            }
            // The entries with equal keys are adjacent in a multimap, so this visits just the
            // links of rep.
            for (auto link = graph.m_links.lower_bound(rep); link != graph.m_links.end() && link->first == rep;
                 ++link) {
                if (others.count(link->second) == 0 && seen.insert(link->second).second) {
                    todo.push_back(link->second);
                }
            }
        }
    }

    std::vector<FileGraph> m_files;
    std::map<std::string, int> m_fileIndex;
    std::set<Node> m_leaves;
    std::set<Node> m_assemblies;
    std::set<Node> m_bodies;
    long long m_instances = 0;
    int m_depth = 0;
    int m_referencedRoots = 0;
    std::string m_error;
};

} // namespace

// The result of Run is not needed because m_error says the same: it is empty on success. After an
// error found during the walk the numbers are only partial.
StructureCount CountStructure(const std::string& path)
{
    StructureCount count;
    Counter counter;
    counter.Run(path, count);
    return count;
}
