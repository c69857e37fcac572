// StepProductStructureBuilder reads a file's product structure in phases,
// each in a file of its own: the roles and digests (StepStructureRoles.cpp),
// products, usages and shapes (StepProducts.cpp), length units
// (StepUnits.cpp), placements (StepPlacements.cpp, over the matrices of
// StepPlacementGeometry.cpp) and external documents (StepDocuments.cpp).
// StepProductStructure::build runs it (StepProductStructure.cpp). This
// header holds what the phases share.
#pragma once

#include "StepAttributeScan.h"
#include "StepPageSweep.h"
#include "StepProductStructure.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace stepstructure
{

enum class Role : std::uint8_t {
    None,
    Product,
    Formation,
    Definition,
    Usage,
    DefinitionShape,
    ShapeDefinitionRepresentation,
    ContextDependentShape,
    AppliedDocumentReference,
    ExternalIdentification,
    PropertyDefinition,
    PropertyDefinitionRepresentation,
    DocumentFile,
};

Role roleOfName(std::string_view name);
// The name whose attributes a role reads, for picking the part of a complex instance.
std::string_view baseName(Role role);

using Vec3 = std::array<double, 3>;

StepMatrix4 multiply(const StepMatrix4& a, const StepMatrix4& b);
// Inverse of an affine matrix (last row 0 0 0 1); identity when singular.
StepMatrix4 inverseAffine(const StepMatrix4& m);

// One entity seen through its parts, the same way whether it was scanned in
// place or decoded, so the code that reads attributes is written once.
struct ScannedEntity {
    const StepEntityScan& m_scan;
    bool complex() const { return m_scan.complex(); }
    std::size_t partCount() const { return m_scan.partCount(); }
    std::string_view partName(std::size_t k) const { return m_scan.partName(k); }
    const StepAttributeList& parametersAt(std::size_t k) const { return m_scan.parameters(k); }
    const StepAttributeList& parameters() const { return m_scan.parameters(0); }
    const StepAttributeList* part(std::string_view name) const { return m_scan.part(name); }
};

struct DecodedEntity {
    const StepEntityInstance& m_inst;
    bool complex() const { return m_inst.m_complex; }
    std::size_t partCount() const { return m_inst.m_parts.size(); }
    std::string_view partName(std::size_t k) const { return m_inst.m_parts[k].m_typeName; }
    const std::vector<StepValue>& parametersAt(std::size_t k) const { return m_inst.m_parts[k].m_parameters; }
    const std::vector<StepValue>& parameters() const { return m_inst.parameters(); }
    const std::vector<StepValue>* part(std::string_view name) const
    {
        const auto* p = m_inst.part(name);
        return p ? &p->m_parameters : nullptr;
    }
};

// f(item) for each item of a list or typed value; f returns false to stop.
template <class F>
void forEachItem(const StepValue& v, F&& f)
{
    for (const auto& item : v.items()) {
        if (!f(item))
            return;
    }
}

template <class F>
void forEachItem(const StepAttribute& a, F&& f)
{
    if (a.m_kind != StepValueKind::List && a.m_kind != StepValueKind::Typed)
        return;
    StepListCursor cursor(a.m_list);
    StepAttribute item;
    while (cursor.next(item)) {
        if (!f(item))
            return;
    }
}

inline std::size_t itemCount(const StepValue& v)
{
    return v.items().size();
}

inline std::size_t itemCount(const StepAttribute& a)
{
    std::size_t n = 0;
    forEachItem(a, [&](const StepAttribute&) {
        ++n;
        return true;
    });
    return n;
}

// What the loops of run() read of one entity of the structure, taken from
// its text on a worker thread (so that the page faults of entities
// scattered over a large file overlap) and read in file order on the
// main one. m_fast false: the loop reads the entity itself, as a
// ScannedEntity or a DecodedEntity, and meets its error there.
struct DigestAttribute {
    StepValueKind m_kind = StepValueKind::Unset;
    std::uint64_t m_reference = 0;
    bool isReference() const { return m_kind == StepValueKind::Reference; }
    std::uint64_t reference() const { return isReference() ? m_reference : 0; }
};

// A large file has tens of thousands of these at once, so the kinds and
// references are kept apart (no padding between them) and the texts share
// one string.
struct Digest {
    static constexpr std::size_t kKept = 6;
    static constexpr std::size_t kTexts = 4;
    bool m_fast = false;
    std::uint8_t m_size = 0; // attributes of the role's part (a part has at most 64)
    StepValueKind m_kinds[kKept] = {};
    std::uint64_t m_references[kKept] = {};
    // Decoded texts of the attributes the role reads as text: attribute
    // m_textIndex[k] is m_text from m_textEnd[k - 1] (0 for k = 0) to m_textEnd[k].
    std::uint8_t m_textIndex[kTexts] = {0xFF, 0xFF, 0xFF, 0xFF};
    std::uint32_t m_textEnd[kTexts] = {};
    std::u16string m_text;

    std::size_t size() const { return m_size; }
    DigestAttribute operator[](std::size_t i) const { return DigestAttribute{m_kinds[i], m_references[i]}; }
    bool complex() const { return false; }
    // Entities with parts beyond the role's own are read the slow way.
    const StepAttributeList* part(std::string_view) const { return nullptr; }
};

// The fewest attributes a role's loop accepts, and the attributes it reads as text.
struct RoleDigestRule {
    std::size_t m_minCount = 0;
    std::size_t m_textCount = 0;
    std::uint8_t m_texts[Digest::kTexts] = {};
};

RoleDigestRule digestRule(Role role);

class StepProductStructureBuilder
{
public:
    explicit StepProductStructureBuilder(const StepFile& file) : m_file(file) {}

    std::optional<StepError> run(StepProductStructure& out);

private:
    using Params = std::vector<StepValue>;

    const StepFile& m_file;
    std::vector<Role> m_roleOfType;
    std::vector<std::vector<std::uint64_t>> m_byRole;
    std::optional<StepError> m_error;
    static constexpr std::uint32_t kNoSlot = 0xFFFFFFFFu;
    std::vector<std::vector<Digest>> m_digests; // by role, then slot
    PageSweep* m_sweep = nullptr;               // set in workers that go over the file in order
    std::vector<std::uint64_t> m_shapeTarget;   // per PRODUCT_DEFINITION_SHAPE: definition or usage, 0 when none
    std::unordered_map<std::uint64_t, StepLengthUnit> m_unitOfContext;
    // documents_associated of each definition that has them (entity ids).
    std::unordered_map<std::uint64_t, std::vector<std::uint64_t>> m_associatedDocuments;
    // Representations tied to definitions' own ones by plain shape
    // representation relationships: the definitions (entity ids) of each.
    // Built once, read by the placement workers.
    const std::unordered_map<std::uint64_t, std::vector<std::uint64_t>>* m_linkedOwners = nullptr;

    // Position of id among the entities of a role (m_byRole, in id order),
    // which is also its position in the structure's vector of that role.
    // A search in a few thousand ids costs less than filling a table of
    // every id of the file.
    std::uint32_t slotIn(std::uint64_t id, Role role) const
    {
        const auto& ids = m_byRole[static_cast<std::size_t>(role)];
        auto it = std::lower_bound(ids.begin(), ids.end(), id);
        return it != ids.end() && *it == id ? static_cast<std::uint32_t>(it - ids.begin()) : kNoSlot;
    }

    // Slot of the definition or usage a shape is for; 0 is no target.
    std::uint32_t targetSlot(std::uint64_t target, Role role) const
    {
        return target != 0 ? slotIn(target, role) : kNoSlot;
    }

    // Body of an entity to scan: through the sweep of a worker, or counted
    // toward the file's periodic release of pages.
    std::string_view bodyToScan(std::uint64_t id) const { return m_sweep ? m_sweep->body(id) : m_file.scanBody(id); }

    // Runs f on the entity read in place, or, when the scanner does not
    // take its text, on the decoded entity (which also reports what is
    // wrong with it). f is called with a ScannedEntity or a DecodedEntity.
    template <class F>
    bool withEntity(std::uint64_t id, F&& f)
    {
        StepEntityScan scan;
        if (scan.scan(bodyToScan(id), m_file.options().m_maxNesting))
            return f(ScannedEntity{scan});
        StepEntityInstance inst;
        if (!decode(id, inst))
            return false;
        return f(DecodedEntity{inst});
    }

    // As withEntity, for entities whose decoding errors are skipped.
    template <class F>
    void withEntityIfReadable(std::uint64_t id, F&& f)
    {
        StepEntityScan scan;
        if (scan.scan(bodyToScan(id), m_file.options().m_maxNesting)) {
            f(ScannedEntity{scan});
            return;
        }
        auto r = m_file.decode(id);
        if (r)
            f(DecodedEntity{r.value()});
    }

    // f(entity, attributes of the role) with at least minCount attributes,
    // or the error attributesOf() gives.
    template <class F>
    bool withRole(std::uint64_t id, Role role, std::size_t minCount, StepEntityScan& scan, F&& f)
    {
        if (scan.scan(m_file.scanBody(id), m_file.options().m_maxNesting)) {
            const ScannedEntity e{scan};
            const auto* p = attributes(e, role);
            if (p != nullptr && p->size() >= minCount)
                return f(e, *p);
        }
        StepEntityInstance inst;
        const Params* p = nullptr;
        if (!attributesOf(id, role, minCount, inst, p))
            return false;
        return f(DecodedEntity{inst}, *p);
    }

    // What the loops read of one entity of a role, taken from its body.
    void digest(std::string_view body, Role role, StepEntityScan& scan, Digest& d) const;

    // Digests of the entities of these roles, by role and slot.
    void digestRoles(std::initializer_list<Role> roles);

    // Runs f(entity, attributes) for each entity of a role in file order,
    // from its digest when there is one; false at the first failure.
    template <class F>
    bool forEachOfRole(Role role, StepEntityScan& scan, F&& f)
    {
        const auto& ids = m_byRole[static_cast<std::size_t>(role)];
        const auto& digests = m_digests[static_cast<std::size_t>(role)];
        for (std::size_t k = 0; k < ids.size(); ++k) {
            if (k < digests.size() && digests[k].m_fast) {
                if (!f(ids[k], digests[k], digests[k]))
                    return false;
            } else if (!withRole(ids[k], role, digestRule(role).m_minCount, scan,
                                 [&](const auto& e, const auto& p) { return f(ids[k], e, p); })) {
                return false;
            }
        }
        return true;
    }

    Role roleOf(std::uint64_t id) const
    {
        const auto t = m_file.typeIndexOf(id);
        return t < m_roleOfType.size() ? m_roleOfType[t] : Role::None;
    }

    bool hasPart(std::uint64_t id, std::string_view name) const
    {
        const auto t = m_file.typeIndexOf(id);
        if (t == StepFile::kNoType)
            return false;
        const auto& parts = m_file.type(t).m_parts;
        return std::find(parts.begin(), parts.end(), name) != parts.end();
    }

    bool fail(StepError e)
    {
        if (!m_error)
            m_error = std::move(e);
        return false;
    }

    bool decode(std::uint64_t id, StepEntityInstance& out)
    {
        auto r = m_file.decode(id);
        if (!r)
            return fail(r.error());
        out = std::move(r).value();
        return true;
    }

    // Attributes of a role inside an instance, simple or complex.
    template <class E>
    static auto attributes(const E& e, Role role) -> decltype(&e.parameters())
    {
        if (!e.complex())
            return &e.parameters();
        if (const auto* p = e.part(baseName(role)))
            return p;
        for (std::size_t k = 0; k < e.partCount(); ++k) {
            if (roleOfName(e.partName(k)) == role)
                return &e.parametersAt(k);
        }
        return nullptr;
    }
    static const Params* attributes(const StepEntityInstance& inst, Role role)
    {
        return attributes(DecodedEntity{inst}, role);
    }

    bool attributesOf(std::uint64_t id, Role role, std::size_t minCount, StepEntityInstance& inst,
                      const Params*& params)
    {
        if (!decode(id, inst))
            return false;
        params = attributes(inst, role);
        if (params == nullptr || params->size() < minCount) {
            return fail(m_file.errorAt(m_file.entityOffset(id), std::string(baseName(role)) + " #" +
                                                                    std::to_string(id) + " has too few attributes"));
        }
        return true;
    }

    std::u16string text(const Digest& d, std::size_t i) const
    {
        for (std::size_t k = 0; k < Digest::kTexts; ++k) {
            if (d.m_textIndex[k] == i) {
                const std::size_t begin = k == 0 ? 0 : d.m_textEnd[k - 1];
                return d.m_text.substr(begin, d.m_textEnd[k] - begin);
            }
        }
        return std::u16string();
    }

    template <class P>
    std::u16string text(const P& p, std::size_t i) const
    {
        return i < p.size() ? p[i].decodedString(m_file.options().m_legacyEncoding) : std::u16string();
    }

    // A reference attribute that must point at an existing entity of a role.
    template <class P>
    bool reference(std::uint64_t from, const P& p, std::size_t i, Role role, std::uint64_t& out)
    {
        if (i >= p.size() || !p[i].isReference()) {
            return fail(m_file.errorAt(m_file.entityOffset(from), "#" + std::to_string(from) + ": attribute " +
                                                                      std::to_string(i + 1) + " is not a reference"));
        }
        out = p[i].reference();
        if (!m_file.contains(out)) {
            // Instance ids are 32-bit: a larger one names no instance.
            const char* what = out > 0xFFFFFFFFu ? "entity id too large: #" : "unknown entity #";
            return fail(m_file.errorAt(m_file.referenceOffset(from, out),
                                       what + std::to_string(out) + " referenced by #" + std::to_string(from)));
        }
        if (role != Role::None && roleOf(out) != role) {
            return fail(m_file.errorAt(m_file.referenceOffset(from, out),
                                       "#" + std::to_string(from) + " refers to #" + std::to_string(out) +
                                           ", which is not a " + std::string(baseName(role))));
        }
        return true;
    }

    // A reference that is only followed when it leads somewhere; placements
    // and units of a damaged file are not worth refusing the structure for.
    template <class P>
    std::uint64_t optionalReference(const P& p, std::size_t i) const
    {
        if (i >= p.size() || !p[i].isReference())
            return 0;
        return m_file.contains(p[i].reference()) ? p[i].reference() : 0;
    }

    // The phases of run(), in order. In the reading phases a position in
    // m_products, m_formations, m_definitions and m_usages is the slot of
    // the entity in its role: each entity of the role is added in order,
    // or the build stops. A phase that returns false has set m_error.
    void classifyEntities();                      // roles of the types, entities by role, digests
    bool readProducts(StepProductStructure& out); // products, formations, definitions
    bool readUsages(StepProductStructure& out);
    bool readShapes(StepProductStructure& out); // definitions' shape representations
    bool readUnits(StepProductStructure& out);  // definitions' length units
    std::optional<StepError> readPlacements(StepProductStructure& out);
    void readDocuments(StepProductStructure& out); // external files of definitions
    // What readDocuments() reads, in this order: the assignments of each
    // document, then the document of each definition, and of each shape
    // representation (through an "external definition" property).
    std::unordered_map<std::uint64_t, std::vector<std::uint64_t>> documentAssignments();
    std::unordered_map<std::uint64_t, std::uint64_t> documentsOfDefinitions();
    std::unordered_map<std::uint64_t, std::uint64_t> documentsOfRepresentations();
    std::optional<StepError> checkCycles(const StepProductStructure& out) const;
    static void chooseLengthUnit(StepProductStructure& out);

    const std::vector<std::uint64_t>& ofRole(Role r) const { return m_byRole[static_cast<std::size_t>(r)]; }
    // The definition or usage a PRODUCT_DEFINITION_SHAPE is for, 0 when none.
    std::uint64_t shapeTarget(std::uint64_t shape) const
    {
        const auto slot = slotIn(shape, Role::DefinitionShape);
        return slot != kNoSlot ? m_shapeTarget[slot] : 0;
    }

    bool vector3(std::uint64_t id, Vec3& out);
    bool placement(std::uint64_t id, StepMatrix4& out);
    // The map m_linkedOwners points to. `placing` are the relationships
    // usages are placed through: they tie a child to its parent, not a
    // representation to its definition.
    std::unordered_map<std::uint64_t, std::vector<std::uint64_t>>
    linkedRepresentationOwners(const StepProductStructure& out, const std::unordered_set<std::uint64_t>& placing);
    // Whether a representation's items list holds an item.
    bool holdsItem(std::uint64_t rep, std::uint64_t item);
    // Whether a definition owns a representation: through its own shape
    // definition, or (linked) through a chain of shape representation
    // relationships from one of its representations.
    bool ownsRepresentation(const StepDefinition& d, std::uint64_t rep, bool linked) const;
    // Which of a relationship's representations, 1 or 2, is the child's;
    // 0 when the definitions do not tell.
    int childRepresentation(const StepDefinition& parent, const StepDefinition& child, std::uint64_t rep1,
                            std::uint64_t rep2) const;
    // The child's coordinates into the parent's, the child's shape being
    // representation 1 or 2 (`childRep`). `problem` says why not, when the
    // transformation is not one a placement can be read from.
    bool transformation(std::uint64_t id, std::uint64_t rep1, std::uint64_t rep2, int childRep, StepMatrix4& out,
                        std::string& problem);
    // False on a read error; otherwise `found`, or `problem` says why not
    // (it may also say what was assumed for a placement that was found).
    bool relationPlacement(std::uint64_t relation, const StepDefinition& parent, const StepDefinition& child,
                           StepMatrix4& out, bool& found, std::string& problem);
    bool mappedItemPlacement(std::uint64_t rep, std::uint64_t mapped, StepMatrix4& out, bool& found);
    StepLengthUnit lengthUnitOf(std::uint64_t unit, int depth);
    StepLengthUnit contextUnit(std::uint64_t context);
    std::string documentFileName(std::uint64_t doc, const std::vector<std::uint64_t>& assignments);
};

} // namespace stepstructure
