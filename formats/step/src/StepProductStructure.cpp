// Builds a file's product structure, its phases in order, and refuses one
// in which a definition contains itself; then answers the lookups on it.

#include "StepProductStructureBuilder.h"

namespace stepstructure
{

std::optional<StepError> StepProductStructureBuilder::run(StepProductStructure& out)
{
    classifyEntities();
    if (!readProducts(out) || !readUsages(out) || !readShapes(out) || !readUnits(out))
        return m_error;
    if (auto e = readPlacements(out))
        return e;
    readDocuments(out);
    if (auto e = checkCycles(out))
        return e;
    chooseLengthUnit(out);
    return std::nullopt;
}

std::optional<StepError> StepProductStructureBuilder::checkCycles(const StepProductStructure& out) const
{
    // Cycle check: iterative depth-first walk, colouring definitions.
    std::vector<std::uint8_t> colour(out.m_definitions.size(), 0);
    for (std::size_t start = 0; start < out.m_definitions.size(); ++start) {
        if (colour[start] != 0)
            continue;
        std::vector<std::pair<std::size_t, std::size_t>> stack{{start, 0}};
        colour[start] = 1;
        while (!stack.empty()) {
            auto& [node, next] = stack.back();
            const auto& children = out.m_definitions[node].m_children;
            if (next == children.size()) {
                colour[node] = 2;
                stack.pop_back();
                continue;
            }
            const StepUsage& u = out.m_usages[children[next++]];
            const std::size_t child = out.m_definitionIndex.at(u.m_child);
            if (colour[child] == 1) {
                const StepProduct* prod = out.product(out.m_definitions[child].m_product);
                const std::string name = prod ? utf16ToUtf8(prod->m_name) : std::string();
                return m_file.errorAt(m_file.entityOffset(u.m_entityId), "cycle in the product structure: '" + name +
                                                                             "' contains itself (through #" +
                                                                             std::to_string(u.m_entityId) + ")");
            }
            if (colour[child] == 0) {
                colour[child] = 1;
                stack.emplace_back(child, 0);
            }
        }
    }
    return std::nullopt;
}

} // namespace stepstructure

StepResult<StepProductStructure> StepProductStructure::build(const StepFile& file)
{
    StepProductStructure out;
    stepstructure::StepProductStructureBuilder builder(file);
    if (auto e = builder.run(out))
        return *e;
    return out;
}

// Gives null for an id that is not a definition. The pointer leads into m_definitions and so
// depends on this structure staying alive and unchanged.
const StepDefinition* StepProductStructure::definition(std::uint64_t entityId) const
{
    auto it = m_definitionIndex.find(entityId);
    return it == m_definitionIndex.end() ? nullptr : &m_definitions[it->second];
}

const StepProduct* StepProductStructure::product(std::uint64_t entityId) const
{
    auto it = m_productIndex.find(entityId);
    return it == m_productIndex.end() ? nullptr : &m_products[it->second];
}

// Definitions that no usage names as a child, in the order of m_definitions. A part outside any
// assembly counts as a root too, so there can be several.
std::vector<const StepDefinition*> StepProductStructure::roots() const
{
    std::unordered_set<std::uint64_t> children;
    for (const auto& u : m_usages)
        children.insert(u.m_child);
    std::vector<const StepDefinition*> out;
    for (const auto& d : m_definitions) {
        if (children.count(d.m_entityId) == 0)
            out.push_back(&d);
    }
    return out;
}

// Returns usages and not definitions, since the same child can occur more than once with different
// transforms. The definition must belong to this structure, because its m_children are indices
// into m_usages.
std::vector<const StepUsage*> StepProductStructure::children(const StepDefinition& definition) const
{
    std::vector<const StepUsage*> out;
    for (const auto k : definition.m_children)
        out.push_back(&m_usages[k]);
    return out;
}
