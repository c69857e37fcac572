// Where each usage puts its child in its parent: the relationship a
// context-dependent shape names, which of its representations is the
// child's, and the transformation or mapped item that carries one into
// the other; and what is said of a placement that cannot be read.

#include "StepProductStructureBuilder.h"

#include <type_traits>

namespace stepstructure
{

std::unordered_map<std::uint64_t, std::vector<std::uint64_t>>
StepProductStructureBuilder::linkedRepresentationOwners(const StepProductStructure& out,
                                                        const std::unordered_set<std::uint64_t>& placing)
{
    std::unordered_map<std::uint64_t, std::vector<std::uint64_t>> owners;
    if (placing.empty())
        return owners;
    // Plain relationships only: one with a transformation places one shape
    // in another, which is what the placement is read from, not whose it is.
    std::vector<std::uint8_t> wanted(m_file.typeCount(), 0);
    bool any = false;
    for (std::size_t t = 0; t < wanted.size(); ++t) {
        const auto& parts = m_file.type(static_cast<std::uint32_t>(t)).m_parts;
        const auto has = [&](std::string_view n) { return std::find(parts.begin(), parts.end(), n) != parts.end(); };
        wanted[t] = (has("SHAPE_REPRESENTATION_RELATIONSHIP") || has("REPRESENTATION_RELATIONSHIP")) &&
                    !has("REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION");
        any = any || wanted[t];
    }
    if (!any)
        return owners;
    // Representations joined by the relationships fall into groups; a
    // group belongs to the definitions whose own representations are in it.
    std::unordered_map<std::uint64_t, std::size_t> index;
    std::vector<std::size_t> parent;
    const auto node = [&](std::uint64_t rep) {
        auto [it, added] = index.emplace(rep, parent.size());
        if (added)
            parent.push_back(parent.size());
        return it->second;
    };
    const auto find = [&](std::size_t x) {
        while (parent[x] != x) {
            parent[x] = parent[parent[x]];
            x = parent[x];
        }
        return x;
    };
    for (const auto id : m_file.entitiesOfTypes(wanted)) {
        if (placing.count(id) != 0)
            continue;
        std::uint64_t rep1 = 0, rep2 = 0;
        withEntityIfReadable(id, [&](const auto& e) {
            using List = std::remove_reference_t<decltype(e.parameters())>;
            const List* rr = e.complex() ? e.part("REPRESENTATION_RELATIONSHIP") : &e.parameters();
            if (rr != nullptr && rr->size() >= 4) {
                rep1 = optionalReference(*rr, 2);
                rep2 = optionalReference(*rr, 3);
            }
        });
        if (rep1 != 0 && rep2 != 0 && rep1 != rep2)
            parent[find(node(rep1))] = find(node(rep2));
    }
    if (index.empty())
        return owners;
    std::unordered_map<std::size_t, std::vector<std::uint64_t>> ofGroup;
    for (const auto& d : out.m_definitions) {
        for (const auto rep : d.m_shapeRepresentations) {
            auto it = index.find(rep);
            if (it == index.end())
                continue;
            auto& defs = ofGroup[find(it->second)];
            if (std::find(defs.begin(), defs.end(), d.m_entityId) == defs.end())
                defs.push_back(d.m_entityId);
        }
    }
    for (const auto& [rep, at] : index) {
        auto it = ofGroup.find(find(at));
        if (it != ofGroup.end())
            owners.emplace(rep, it->second);
    }
    return owners;
}

bool StepProductStructureBuilder::holdsItem(std::uint64_t rep, std::uint64_t item)
{
    bool found = false;
    withEntityIfReadable(rep, [&](const auto& e) {
        const auto& p = e.parameters();
        if (p.size() < 2 || p[1].kind() != StepValueKind::List)
            return;
        forEachItem(p[1], [&](const auto& v) {
            found = v.isReference() && v.reference() == item;
            return !found;
        });
    });
    return found;
}

bool StepProductStructureBuilder::ownsRepresentation(const StepDefinition& d, std::uint64_t rep, bool linked) const
{
    if (!linked) {
        return std::find(d.m_shapeRepresentations.begin(), d.m_shapeRepresentations.end(), rep) !=
               d.m_shapeRepresentations.end();
    }
    if (m_linkedOwners == nullptr)
        return false;
    auto it = m_linkedOwners->find(rep);
    return it != m_linkedOwners->end() &&
           std::find(it->second.begin(), it->second.end(), d.m_entityId) != it->second.end();
}

int StepProductStructureBuilder::childRepresentation(const StepDefinition& parent, const StepDefinition& child,
                                                     std::uint64_t rep1, std::uint64_t rep2) const
{
    // The definitions' own representations decide first; a representation
    // tied to one of them only through a chain of relationships decides
    // when those say nothing.
    for (const bool linked : {false, true}) {
        const bool first = ownsRepresentation(child, rep1, linked) || ownsRepresentation(parent, rep2, linked);
        const bool second = ownsRepresentation(parent, rep1, linked) || ownsRepresentation(child, rep2, linked);
        if (first != second)
            return first ? 1 : 2;
    }
    return 0;
}

bool StepProductStructureBuilder::transformation(std::uint64_t id, std::uint64_t rep1, std::uint64_t rep2, int childRep,
                                                 StepMatrix4& out, std::string& problem)
{
    const auto isPlacement = [&](std::uint64_t x) {
        return hasPart(x, "AXIS2_PLACEMENT_3D") || hasPart(x, "CARTESIAN_TRANSFORMATION_OPERATOR_3D");
    };
    std::uint64_t item1 = 0, item2 = 0;
    bool itemDefined = false;
    if (!withEntity(id, [&](const auto& e) {
            if (const auto* part = e.part("ITEM_DEFINED_TRANSFORMATION"); part && part->size() >= 4) {
                itemDefined = true;
                item1 = optionalReference(*part, 2);
                item2 = optionalReference(*part, 3);
            }
            return true;
        })) {
        return false;
    }
    if (!itemDefined) {
        if (!isPlacement(id)) {
            problem = "#" + std::to_string(id) + " is no transformation this reader knows";
            return true;
        }
        // An operator carries representation 1 into representation 2.
        if (!placement(id, out))
            return false;
        if (childRep != 1)
            out = inverseAffine(out);
        return true;
    }
    for (const auto item : {item1, item2}) {
        if (item == 0 || !isPlacement(item)) {
            problem = "an item of ITEM_DEFINED_TRANSFORMATION #" + std::to_string(id) + " is no axis placement";
            return true;
        }
    }
    StepMatrix4 m1 = kStepIdentity, m2 = kStepIdentity;
    if (!placement(item1, m1) || !placement(item2, m2))
        return false;
    // Item 1 belongs in representation 1 and item 2 in representation 2;
    // some writers put them the other way round, which the items lists of
    // the two representations show.
    const bool swapped =
        !holdsItem(rep1, item1) && !holdsItem(rep2, item2) && (holdsItem(rep1, item2) || holdsItem(rep2, item1));
    // The child's item is the one in the child's representation.
    const bool childFirst = (childRep == 1) != swapped;
    out = childFirst ? multiply(m2, inverseAffine(m1)) : multiply(m1, inverseAffine(m2));
    return true;
}

bool StepProductStructureBuilder::mappedItemPlacement(std::uint64_t rep, std::uint64_t mapped, StepMatrix4& out,
                                                      bool& found)
{
    std::vector<std::uint64_t> mappedItems;
    if (!withEntity(rep, [&](const auto& e) {
            const auto& p = e.parameters();
            if (p.size() >= 2 && p[1].kind() == StepValueKind::List) {
                forEachItem(p[1], [&](const auto& item) {
                    if (item.isReference() && hasPart(item.reference(), "MAPPED_ITEM"))
                        mappedItems.push_back(item.reference());
                    return true;
                });
            }
            return true;
        })) {
        return false;
    }
    for (const auto item : mappedItems) {
        std::uint64_t source = 0, target = 0;
        if (!withEntity(item, [&](const auto& e) {
                source = optionalReference(e.parameters(), 1);
                target = optionalReference(e.parameters(), 2);
                return true;
            })) {
            return false;
        }
        if (source == 0 || target == 0)
            continue;
        std::uint64_t originId = 0;
        bool matches = false;
        if (!withEntity(source, [&](const auto& e) {
                matches = optionalReference(e.parameters(), 1) == mapped;
                originId = optionalReference(e.parameters(), 0);
                return true;
            })) {
            return false;
        }
        if (!matches)
            continue;
        StepMatrix4 origin = kStepIdentity, tgt = kStepIdentity;
        if (originId && !placement(originId, origin))
            return false;
        if (!placement(target, tgt))
            return false;
        out = multiply(tgt, inverseAffine(origin));
        found = true;
        return true;
    }
    return true;
}

bool StepProductStructureBuilder::relationPlacement(std::uint64_t relation, const StepDefinition& parent,
                                                    const StepDefinition& child, StepMatrix4& out, bool& found,
                                                    std::string& problem)
{
    bool related = false;
    std::uint64_t rep1 = 0, rep2 = 0, transform = 0;
    if (!withEntity(relation, [&](const auto& e) {
            using List = std::remove_reference_t<decltype(e.parameters())>;
            const List* rr = nullptr;
            if (e.complex()) {
                rr = e.part("REPRESENTATION_RELATIONSHIP");
                if (const auto* part = e.part("REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION"))
                    transform = optionalReference(*part, 0);
            } else {
                rr = &e.parameters();
                if (e.partName(0) == "REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION")
                    transform = optionalReference(*rr, 4);
            }
            if (rr == nullptr || rr->size() < 4)
                return true;
            related = true;
            rep1 = optionalReference(*rr, 2);
            rep2 = optionalReference(*rr, 3);
            return true;
        })) {
        return false;
    }
    if (!related || rep1 == 0 || rep2 == 0) {
        problem = "#" + std::to_string(relation) + " relates no two representations";
        return true;
    }
    // Two conventions are undone each on its own: the relationship may
    // name the parent's representation first (childRepresentation), and,
    // apart from that, the transformation's items may be given in the
    // other order (transformation).
    int childRep = childRepresentation(parent, child, rep1, rep2);
    if (transform != 0) {
        std::string assumed;
        if (childRep == 0) {
            assumed = "neither representation of #" + std::to_string(relation) +
                      " is the child's or the parent's; the first is taken as the child's";
            childRep = 1;
        }
        if (!transformation(transform, rep1, rep2, childRep, out, problem))
            return false;
        if (!problem.empty())
            return true;
        problem = assumed;
        found = true;
        return true;
    }
    // `placed` is the representation whose coordinates `moved` carries
    // into the other's.
    StepMatrix4 moved = kStepIdentity;
    bool mapped = false;
    if (!mappedItemPlacement(rep2, rep1, moved, mapped))
        return false;
    std::uint64_t placed = mapped ? rep1 : 0;
    if (!mapped) {
        if (!mappedItemPlacement(rep1, rep2, moved, mapped))
            return false;
        placed = mapped ? rep2 : 0;
    }
    if (!mapped) {
        problem = "#" + std::to_string(relation) +
                  " states no transformation, and neither of its representations maps the other";
        return true;
    }
    // The mapped item itself says which shape sits in which.
    if (childRep == 0)
        childRep = placed == rep1 ? 1 : 2;
    const std::uint64_t childRepId = childRep == 1 ? rep1 : rep2;
    out = placed == childRepId ? moved : inverseAffine(moved);
    found = true;
    return true;
}

std::optional<StepError> StepProductStructureBuilder::readPlacements(StepProductStructure& out)
{
    StepEntityScan scan;
    // Placements are worked out in parallel, then taken in file order: the
    // first one found for a usage wins, and an error counts only where a
    // single pass would have met it.
    struct PlacementJob {
        std::size_t m_usage = 0;
        std::uint64_t m_relation = 0;
        bool m_ok = true;
        bool m_found = false;
        StepMatrix4 m_transform = kStepIdentity;
        std::string m_problem;
        std::optional<StepError> m_error;
    };
    std::vector<PlacementJob> jobs;
    // A malformed entity ends the list; it is reported once the placements
    // before it are taken.
    std::optional<StepError> malformed;
    if (!forEachOfRole(Role::ContextDependentShape, scan, [&](std::uint64_t, const auto&, const auto& p) {
            const auto usage = targetSlot(shapeTarget(optionalReference(p, 1)), Role::Usage);
            const auto relation = optionalReference(p, 0);
            if (usage != kNoSlot && relation != 0) {
                PlacementJob job;
                job.m_usage = usage;
                job.m_relation = relation;
                jobs.push_back(std::move(job));
            }
            return true;
        })) {
        malformed = m_error;
    }
    std::unordered_set<std::uint64_t> placing;
    for (const PlacementJob& job : jobs)
        placing.insert(job.m_relation);
    const auto linkedOwners = linkedRepresentationOwners(out, placing);
    parallelSlices(m_file, jobs.size(), [&](std::size_t begin, std::size_t end, std::size_t) {
        StepProductStructureBuilder worker(m_file);
        PageSweep sweep(m_file);
        worker.m_sweep = &sweep;
        worker.m_linkedOwners = &linkedOwners;
        for (std::size_t k = begin; k < end; ++k) {
            PlacementJob& job = jobs[k];
            const StepUsage& u = out.m_usages[job.m_usage];
            worker.m_error.reset();
            job.m_ok = worker.relationPlacement(job.m_relation, out.m_definitions[slotIn(u.m_parent, Role::Definition)],
                                                out.m_definitions[slotIn(u.m_child, Role::Definition)], job.m_transform,
                                                job.m_found, job.m_problem);
            if (!job.m_ok)
                job.m_error = worker.m_error;
        }
    });
    // A usage keeps the first reason its placement could not be read for,
    // unless a later statement of it is read.
    std::unordered_map<std::size_t, std::string> unread;
    for (PlacementJob& job : jobs) {
        StepUsage& u = out.m_usages[job.m_usage];
        if (u.m_hasPlacement)
            continue;
        if (!job.m_ok)
            return job.m_error;
        if (job.m_found) {
            u.m_transform = job.m_transform;
            u.m_hasPlacement = true;
            unread.erase(job.m_usage);
            if (!job.m_problem.empty())
                out.m_placementWarnings.push_back({u.m_entityId, std::move(job.m_problem)});
        } else if (!job.m_problem.empty()) {
            unread.emplace(job.m_usage, std::move(job.m_problem) + "; placed at the identity");
        }
    }
    for (auto& [usage, problem] : unread)
        out.m_placementWarnings.push_back({out.m_usages[usage].m_entityId, std::move(problem)});
    std::sort(out.m_placementWarnings.begin(), out.m_placementWarnings.end(),
              [](const StepPlacementWarning& a, const StepPlacementWarning& b) { return a.m_usage < b.m_usage; });
    return malformed;
}

} // namespace stepstructure
