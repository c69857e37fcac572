/*
 * Answers the assembly exporter's questions from a loaded ZEMBStepAssemblyModel. Callers hold
 * identifiers that pack a kind and a table index; a query decodes the identifier, checks the index
 * against its table and reads the entry, so a foreign or stale identifier gives ZEMB_E_FAIL.
 * Occurrence paths are worked out on the first question about them: BuildPaths walks down from the
 * roots, and Chain climbs back up from a path's last component. The last chain is kept in m_chain,
 * so path queries change shared state even though the model stays as it is.
 */
#include "ZEMBStepAssemblyExporter.h"

#include <algorithm>

#include "ZEMBStepDocument.h"

namespace
{

// Bits 56 to 63 of a handle hold the kind, and the 56 bits below hold the index.
constexpr int kKindShift = 56;

ZEMBString Text(const std::u16string& text)
{
    return ZEMBString(text);
}

} // namespace

ZEMBStepAssemblyExporter::ZEMBStepAssemblyExporter(ZEMBDocument& document, const ZEMBStepAssemblyModel& model)
    : ZEMBDefaultAssemblyExporter(document), m_model(model), m_pathsBuilt(false), m_chainOf(-1)
{
    // Product names name the definitions; the default exporter reads them
    // from this table.
    const auto& definitions = m_model.Definitions();
    // The names are stored under the same identifiers that GetDefinition hands out, so a lookup by
    // such an identifier finds its entry.
    for (std::size_t i = 0; i < definitions.size(); ++i) {
        m_definitionNames.Add(MakeIdentifier(Definition, static_cast<int>(i)), Text(definitions[i].m_name));
    }
}

ZEMBStepAssemblyExporter::~ZEMBStepAssemblyExporter() = default;

// The kind goes into the handle as well as the data, so definition 3 and component 3 have
// different handles. The index must not be negative: -1 would widen to all one bits and overwrite
// the kind.
ZEMBIdentifier ZEMBStepAssemblyExporter::MakeIdentifier(Kind kind, int index)
{
    std::uint64_t handle = (static_cast<std::uint64_t>(kind) << kKindShift) | static_cast<std::uint64_t>(index);
    return ZEMBIdentifier(handle, kind);
}

int ZEMBStepAssemblyExporter::IndexOf(const ZEMBIdentifier& identifier, Kind kind)
{
    // The data field alone decides the kind; the copy in the handle is masked away below without
    // being compared.
    if (!identifier.IsValid() || identifier.GetData() != kind) {
        return -1;
    }
    // The mask clears the top eight bits. An index that does not fit an int becomes -1, which
    // callers treat like a wrong identifier.
    std::uint64_t index = identifier.GetEntityHandle() & ((std::uint64_t(1) << kKindShift) - 1);
    return index <= 0x7FFFFFFF ? static_cast<int>(index) : -1;
}

// The result points into the model's table and is null for an identifier of another kind or an
// index past the end.
const ZEMBStepAssemblyModel::Definition* ZEMBStepAssemblyExporter::DefinitionAt(const ZEMBIdentifier& identifier) const
{
    int index = IndexOf(identifier, Definition);
    return index >= 0 && static_cast<std::size_t>(index) < m_model.Definitions().size()
               ? &m_model.Definitions()[static_cast<std::size_t>(index)]
               : nullptr;
}

const ZEMBStepAssemblyModel::Component* ZEMBStepAssemblyExporter::ComponentAt(const ZEMBIdentifier& identifier) const
{
    int index = IndexOf(identifier, Component);
    return index >= 0 && static_cast<std::size_t>(index) < m_model.Components().size()
               ? &m_model.Components()[static_cast<std::size_t>(index)]
               : nullptr;
}

ZEMBResult ZEMBStepAssemblyExporter::GetComponentsCount(const ZEMBIdentifier& definition, int& count)
{
    const ZEMBStepAssemblyModel::Definition* d = DefinitionAt(definition);
    if (d == nullptr) {
        return ZEMB_E_FAIL;
    }
    // A part has no components and answers 0 with success; failure means the identifier names no
    // definition.
    count = static_cast<int>(d->m_components.size());
    return ZEMB_S_OK;
}

// The top level has no definition identifier. Its components are the model's root components,
// which need not share a parent.
ZEMBResult ZEMBStepAssemblyExporter::GetComponentsCount(int& count)
{
    count = static_cast<int>(m_model.RootComponents().size());
    return ZEMB_S_OK;
}

ZEMBResult ZEMBStepAssemblyExporter::GetComponent(const ZEMBIdentifier& definition, int index,
                                                  ZEMBIdentifier& component)
{
    const ZEMBStepAssemblyModel::Definition* d = DefinitionAt(definition);
    if (d == nullptr || index < 0 || static_cast<std::size_t>(index) >= d->m_components.size()) {
        return ZEMB_E_FAIL;
    }
    // `index` is a position in this definition's list, while the identifier carries the position
    // in the model's whole component table. With m_components {4, 9}, index 1 gives component 9.
    component = MakeIdentifier(Component, d->m_components[static_cast<std::size_t>(index)]);
    return ZEMB_S_OK;
}

ZEMBResult ZEMBStepAssemblyExporter::GetComponent(int index, ZEMBIdentifier& component)
{
    const std::vector<int>& roots = m_model.RootComponents();
    if (index < 0 || static_cast<std::size_t>(index) >= roots.size()) {
        return ZEMB_E_FAIL;
    }
    component = MakeIdentifier(Component, roots[static_cast<std::size_t>(index)]);
    return ZEMB_S_OK;
}

ZEMBResult ZEMBStepAssemblyExporter::GetInstanceName(const ZEMBIdentifier& component, ZEMBString& name)
{
    const ZEMBStepAssemblyModel::Component* c = ComponentAt(component);
    if (c == nullptr) {
        return ZEMB_E_FAIL;
    }
    name = Text(c->m_name);
    return ZEMB_S_OK;
}

ZEMBResult ZEMBStepAssemblyExporter::GetInstanceId(const ZEMBIdentifier& component, ZEMBString& id)
{
    const ZEMBStepAssemblyModel::Component* c = ComponentAt(component);
    if (c == nullptr) {
        return ZEMB_E_FAIL;
    }
    id = Text(c->m_id);
    return ZEMB_S_OK;
}

// `matrix` must have room for 16 doubles, which are copied in the model's order.
ZEMBResult ZEMBStepAssemblyExporter::GetTransform(const ZEMBIdentifier& component, double* const matrix, double& scale)
{
    const ZEMBStepAssemblyModel::Component* c = ComponentAt(component);
    if (c == nullptr || matrix == nullptr) {
        return ZEMB_E_FAIL;
    }
    for (int i = 0; i < 16; ++i) {
        matrix[i] = c->m_transform[static_cast<std::size_t>(i)];
    }
    // The scale is constant, so whatever scaling a placement has can only be in the matrix.
    scale = 1.0;
    return ZEMB_S_OK;
}

// The model's Load has already moved m_definition past definitions that stand for another file, so
// components that reference the same file get the same definition identifier.
ZEMBResult ZEMBStepAssemblyExporter::GetDefinition(const ZEMBIdentifier& component, ZEMBIdentifier& definition)
{
    const ZEMBStepAssemblyModel::Component* c = ComponentAt(component);
    if (c == nullptr || c->m_definition < 0) {
        return ZEMB_E_FAIL;
    }
    definition = MakeIdentifier(Definition, c->m_definition);
    return ZEMB_S_OK;
}

ZEMBResult ZEMBStepAssemblyExporter::GetDefinitionStorageName(const ZEMBIdentifier& definition, ZEMBString& name)
{
    const ZEMBStepAssemblyModel::Definition* d = DefinitionAt(definition);
    if (d == nullptr) {
        return ZEMB_E_FAIL;
    }
    // A definition read from a file of its own is stored under that file;
    // one whose file was not found, under the name the reference gives.
    if (!d->m_storagePath.empty()) {
        name = ZEMBString(d->m_storagePath.c_str());
        return ZEMB_S_OK;
    }
    if (!d->m_externalFile.empty()) {
        name = ZEMBString(d->m_externalFile.c_str());
        return ZEMB_S_OK;
    }
    // With neither path nor reference, the definition has no file name to report, and the caller
    // sees a failure instead of an empty name.
    return ZEMB_E_FAIL;
}

ZEMBResult ZEMBStepAssemblyExporter::GetPartDefinitionQualifier(const ZEMBIdentifier& definition, ZEMBString& qualifier)
{
    const ZEMBStepAssemblyModel::Definition* d = DefinitionAt(definition);
    if (d == nullptr) {
        return ZEMB_E_FAIL;
    }
    qualifier = Text(d->m_qualifier);
    return ZEMB_S_OK;
}

ZEMBResult ZEMBStepAssemblyExporter::IsSubAssembly(const ZEMBIdentifier& definition, bool& isSubAssembly)
{
    const ZEMBStepAssemblyModel::Definition* d = DefinitionAt(definition);
    if (d == nullptr) {
        return ZEMB_E_FAIL;
    }
    isSubAssembly = d->IsAssembly();
    return ZEMB_S_OK;
}

// No file is read here: the target document shares the source's model and remembers which
// definition it stands for. Both documents must be ZEMBStepDocument. The index is checked against
// m_model but used with source->SharedModel(), so the two must be the same model.
ZEMBResult ZEMBStepAssemblyExporter::LoadDefinitionDocument(const ZEMBIdentifier& definition,
                                                            ZEMBDocumentHandle& document)
{
    int index = IndexOf(definition, Definition);
    ZEMBStepDocument* source = dynamic_cast<ZEMBStepDocument*>(m_document);
    ZEMBStepDocument* target = dynamic_cast<ZEMBStepDocument*>(document.Get());
    if (index < 0 || static_cast<std::size_t>(index) >= m_model.Definitions().size() || source == nullptr ||
        target == nullptr || source->SharedModel() == nullptr) {
        return ZEMB_E_FAIL;
    }
    target->SetPart(source->SharedModel(), index);
    // The part document takes over the assembly's unit, since it is not loaded from a file that
    // would give it one.
    ZEMBUnit unit;
    source->GetUnit(unit);
    target->SetUnit(unit);
    return ZEMB_S_OK;
}

std::size_t ZEMBStepAssemblyExporter::PathCount()
{
    BuildPaths();
    return m_pathEnds.size();
}

// Fills m_pathEnds with the components that place a definition without children, and m_firstUse
// with the component through which a definition was first reached. If root components a and b both
// place assembly A, and A holds component p of a part, the result is one path ending in p and
// m_firstUse[A] = a; b adds no path.
void ZEMBStepAssemblyExporter::BuildPaths()
{
    if (m_pathsBuilt) {
        return;
    }
    m_pathsBuilt = true;
    const auto& components = m_model.Components();
    const auto& definitions = m_model.Definitions();
    // The value -1 stays for definitions that no walked component places, and Chain stops there.
    m_firstUse.assign(definitions.size(), -1);
    std::vector<char> expanded(definitions.size(), 0);
    // A component of a definition already expanded is written (and has its
    // path) already; each definition is expanded once, depth first from the
    // roots, so the walk is as long as the file.
    struct Frame {
        int m_definition;
        std::size_t m_next;
    };
    // An explicit stack replaces recursion, so deep nesting does not use up the call stack.
    std::vector<Frame> stack;
    auto reach = [&](int component) {
        const int d = components[static_cast<std::size_t>(component)].m_definition;
        if (d < 0 || static_cast<std::size_t>(d) >= definitions.size()) {
            return;
        }
        // This comes before the expanded test on purpose: two components placing the same part
        // under an expanded assembly both end a path.
        if (definitions[static_cast<std::size_t>(d)].m_components.empty()) {
            m_pathEnds.push_back(component);
        }
        // The mark is set before the children are visited, so a definition met again further down
        // is not pushed a second time.
        if (!expanded[static_cast<std::size_t>(d)]) {
            expanded[static_cast<std::size_t>(d)] = 1;
            m_firstUse[static_cast<std::size_t>(d)] = component;
            stack.push_back({d, 0});
        }
    };
    for (int root : m_model.RootComponents()) {
        reach(root);
        while (!stack.empty()) {
            Frame& top = stack.back();
            const auto& children = definitions[static_cast<std::size_t>(top.m_definition)].m_components;
            if (top.m_next >= children.size()) {
                stack.pop_back();
                continue;
            }
            // m_next is advanced before reach runs. That order matters because reach may push a
            // frame and move the stack's storage, after which `top` must not be used.
            reach(children[top.m_next++]);
        }
    }
}

// The returned pointer refers to m_chain and its contents last only until a different path is
// asked for. A path of -1, as IndexOf gives for a wrong identifier, yields null.
const std::vector<int>* ZEMBStepAssemblyExporter::Chain(int path)
{
    BuildPaths();
    if (path < 0 || static_cast<std::size_t>(path) >= m_pathEnds.size()) {
        return nullptr;
    }
    // Asking for the length and then for one instance after another rebuilds nothing while the
    // path stays the same.
    if (m_chainOf == path) {
        return &m_chain;
    }
    // Up from the path's last component through the first use of each
    // definition on the way.
    m_chain.clear();
    const auto& components = m_model.Components();
    int component = m_pathEnds[static_cast<std::size_t>(path)];
    // In the example at BuildPaths, p has parent A and m_firstUse[A] is a, so the loop collects p,
    // a and the reversal gives a, p. Children of a single root assembly end the climb, because no
    // component places that assembly and its first use is -1.
    while (component >= 0) {
        m_chain.push_back(component);
        const int parent = components[static_cast<std::size_t>(component)].m_parent;
        component = parent >= 0 ? m_firstUse[static_cast<std::size_t>(parent)] : -1;
    }
    std::reverse(m_chain.begin(), m_chain.end());
    m_chainOf = path;
    return &m_chain;
}

// Copies the chain, so the caller's vector survives later path queries.
bool ZEMBStepAssemblyExporter::PathChain(int path, std::vector<int>& chain)
{
    const std::vector<int>* found = Chain(path);
    if (found == nullptr) {
        return false;
    }
    chain = *found;
    return true;
}

ZEMBResult ZEMBStepAssemblyExporter::GetComponentDefinitionPathCount(int& count)
{
    BuildPaths();
    count = static_cast<int>(m_pathEnds.size());
    return ZEMB_S_OK;
}

ZEMBResult ZEMBStepAssemblyExporter::GetComponentDefinitionPath(int index, ZEMBIdentifier& path)
{
    if (index < 0 || static_cast<std::size_t>(index) >= PathCount()) {
        return ZEMB_E_FAIL;
    }
    // A path identifier holds only the position in m_pathEnds, which does not change once the
    // paths are built.
    path = MakeIdentifier(Path, index);
    return ZEMB_S_OK;
}

// Paths and part entities are numbered alike, one entity to a path, so converting between them
// keeps the index and changes the kind.
ZEMBResult ZEMBStepAssemblyExporter::GetComponentDefinitionPath(const ZEMBIdentifier& partEntity, ZEMBIdentifier& path)
{
    int index = IndexOf(partEntity, PartEntity);
    if (index < 0 || static_cast<std::size_t>(index) >= PathCount()) {
        return ZEMB_E_FAIL;
    }
    path = MakeIdentifier(Path, index);
    return ZEMB_S_OK;
}

ZEMBResult ZEMBStepAssemblyExporter::GetPartEntityWithComponentDefinitionPathCount(int& count)
{
    BuildPaths();
    count = static_cast<int>(m_pathEnds.size());
    return ZEMB_S_OK;
}

ZEMBResult ZEMBStepAssemblyExporter::GetPartEntityWithComponentDefinitionPath(int index, ZEMBIdentifier& partEntity)
{
    if (index < 0 || static_cast<std::size_t>(index) >= PathCount()) {
        return ZEMB_E_FAIL;
    }
    partEntity = MakeIdentifier(PartEntity, index);
    return ZEMB_S_OK;
}

ZEMBResult ZEMBStepAssemblyExporter::GetPartEntity(const ZEMBIdentifier& path, ZEMBIdentifier& partEntity)
{
    int index = IndexOf(path, Path);
    if (index < 0 || static_cast<std::size_t>(index) >= PathCount()) {
        return ZEMB_E_FAIL;
    }
    partEntity = MakeIdentifier(PartEntity, index);
    return ZEMB_S_OK;
}

ZEMBResult ZEMBStepAssemblyExporter::GetLength(const ZEMBIdentifier& path, int& length)
{
    const std::vector<int>* chain = Chain(IndexOf(path, Path));
    if (chain == nullptr) {
        return ZEMB_E_FAIL;
    }
    // Counts the components from the root down to the part; a part placed directly at the top
    // level has length 1.
    length = static_cast<int>(chain->size());
    return ZEMB_S_OK;
}

// Position 0 is the root component and the last position is the one that places the part. `index`
// is only read, although it is passed by reference.
ZEMBResult ZEMBStepAssemblyExporter::GetComponentInstance(const ZEMBIdentifier& path, int& index,
                                                          ZEMBIdentifier& instance)
{
    const std::vector<int>* chain = Chain(IndexOf(path, Path));
    if (chain == nullptr || index < 0 || static_cast<std::size_t>(index) >= chain->size()) {
        return ZEMB_E_FAIL;
    }
    instance = MakeIdentifier(Component, (*chain)[static_cast<std::size_t>(index)]);
    return ZEMB_S_OK;
}
