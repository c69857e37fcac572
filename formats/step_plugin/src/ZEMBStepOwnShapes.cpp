/*
 * Searches the representations of each assembly definition for an item that is neither a placement
 * nor another definition's mapped shape. Two tables are built first: owner, from representation id
 * to definition index, and linked, the relationships in both directions. A depth-first walk then
 * starts at the definition's own representations, follows linked and stops at the first item that
 * counts. Both tables must be complete before the walk, since owner tells it which neighbours and
 * mapped shapes belong elsewhere. Indices come out in ascending order, each at most once.
 */
#include "ZEMBStepOwnShapes.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace
{

// Marks a representation that several definitions list. It equals no real index, so the foreign
// test below holds for it whichever definition asks.
constexpr std::size_t kShared = static_cast<std::size_t>(-1);

// Items that only say where something is: an assembly's shape lists one per
// component it places.
bool IsPlacement(std::string_view type)
{
    return type == "AXIS2_PLACEMENT_3D" || type == "AXIS2_PLACEMENT_2D" || type == "AXIS1_PLACEMENT";
}

// The attributes of the representation part of an instance: the whole
// instance for a simple one, the REPRESENTATION part of a complex one.
const std::vector<StepValue>* RepresentationParameters(const StepEntityInstance& instance)
{
    if (!instance.m_complex) {
        return &instance.parameters();
    }
    // Null when a complex instance lacks this part: the walk then finds no items there but still
    // follows the representation's links.
    const StepPartialEntity* part = instance.part("REPRESENTATION");
    return part != nullptr ? &part->m_parameters : nullptr;
}

// An index past the end gives 0, which the callers treat as no reference, so short parameter lists
// need no test of their own.
std::uint64_t ReferenceAt(const std::vector<StepValue>& parameters, std::size_t index)
{
    return index < parameters.size() ? parameters[index].reference() : 0;
}

} // namespace

std::vector<std::size_t> ZEMBStepAssembliesWithOwnShape(const StepFile& file, const StepProductStructure& structure)
{
    std::vector<std::size_t> found;
    const auto& definitions = structure.definitions();
    if (std::none_of(definitions.begin(), definitions.end(), [](const StepDefinition& d) { return d.isAssembly(); })) {
        return found;
    }
    // Which definition each shape representation belongs to.
    std::unordered_map<std::uint64_t, std::size_t> owner;
    for (std::size_t i = 0; i < definitions.size(); ++i) {
        for (const std::uint64_t rep : definitions[i].m_shapeRepresentations) {
            // If definitions 2 and 5 both list representation 40, the first emplace stores 2 and
            // the second finds 2 != 5 and stores kShared. A repeat within definition 2 changes
            // nothing.
            auto [it, fresh] = owner.emplace(rep, i);
            if (!fresh && it->second != i) {
                it->second = kShared;
            }
        }
    }
    // Relationships between two representations of one shape: those with a
    // transformation place a component and are left out.
    std::vector<std::uint8_t> wanted(file.typeCount(), 0);
    // Deciding per type means the part names are compared once for each type, not for each entity.
    for (std::uint32_t t = 0; t < file.typeCount(); ++t) {
        const StepEntityType& type = file.type(t);
        const auto has = [&](std::string_view name) {
            return std::find(type.m_parts.begin(), type.m_parts.end(), name) != type.m_parts.end();
        };
        const bool relationship = type.m_complex ? has("REPRESENTATION_RELATIONSHIP")
                                                 : type.m_name == "SHAPE_REPRESENTATION_RELATIONSHIP" ||
                                                       type.m_name == "REPRESENTATION_RELATIONSHIP";
        wanted[t] = relationship && !has("REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION") ? 1 : 0;
    }
    std::unordered_multimap<std::uint64_t, std::uint64_t> linked;
    for (const std::uint64_t id : file.entitiesOfTypes(wanted)) {
        StepResult<StepEntityInstance> decoded = file.decode(id);
        if (!decoded) {
            continue;
        }
        const StepEntityInstance& instance = decoded.value();
        // Attributes 0 and 1 are name and description, 2 and 3 the two representations; in a
        // complex instance they are counted within this part alone.
        const StepPartialEntity* part = instance.m_complex ? instance.part("REPRESENTATION_RELATIONSHIP") : nullptr;
        const std::vector<StepValue>& parameters = part != nullptr ? part->m_parameters : instance.parameters();
        const std::uint64_t first = ReferenceAt(parameters, 2);
        const std::uint64_t second = ReferenceAt(parameters, 3);
        if (first != 0 && second != 0) {
            // Stored both ways because the definition may list either side.
            linked.emplace(first, second);
            linked.emplace(second, first);
        }
    }

    for (std::size_t i = 0; i < definitions.size(); ++i) {
        const StepDefinition& definition = definitions[i];
        if (!definition.isAssembly()) {
            continue;
        }
        // A representation that no definition lists is not foreign, so geometry reached only
        // through a link counts for this definition.
        const auto foreign = [&](std::uint64_t rep) {
            auto it = owner.find(rep);
            return it != owner.end() && it->second != i;
        };
        std::vector<std::uint64_t> stack(definition.m_shapeRepresentations.begin(),
                                         definition.m_shapeRepresentations.end());
        // Links run both ways, so without this set two linked representations would push each
        // other forever.
        std::unordered_set<std::uint64_t> seen(stack.begin(), stack.end());
        bool own = false;
        while (!stack.empty() && !own) {
            const std::uint64_t rep = stack.back();
            stack.pop_back();
            StepResult<StepEntityInstance> decoded = file.decode(rep);
            const std::vector<StepValue>* parameters = decoded ? RepresentationParameters(decoded.value()) : nullptr;
            if (parameters != nullptr && parameters->size() > 1) {
                for (const StepValue& item : (*parameters)[1].items()) {
                    const std::uint32_t t = file.typeIndexOf(item.reference());
                    if (t == StepFile::kNoType || IsPlacement(file.type(t).m_name)) {
                        continue;
                    }
                    if (file.type(t).m_name == "MAPPED_ITEM") {
                        // A mapped item of another definition's shape places
                        // that definition.
                        StepResult<StepEntityInstance> mapped = file.decode(item.reference());
                        // Attribute 1 leads from the mapped item to its map, and again from the
                        // map to the representation. If #30 maps through #20 to #10, the item is
                        // skipped when #10 is foreign and counts when this definition alone lists
                        // it.
                        const std::uint64_t map = mapped ? ReferenceAt(mapped.value().parameters(), 1) : 0;
                        StepResult<StepEntityInstance> source = file.decode(map);
                        if (source && foreign(ReferenceAt(source.value().parameters(), 1))) {
                            continue;
                        }
                    }
                    own = true;
                    break;
                }
            }
            auto range = linked.equal_range(rep);
            for (auto it = range.first; it != range.second; ++it) {
                if (!foreign(it->second) && seen.insert(it->second).second) {
                    stack.push_back(it->second);
                }
            }
        }
        if (own) {
            found.push_back(i);
        }
    }
    return found;
}
