#include "StepProductStructure.h"

#include "StepAttributeScan.h"
#include "StepThreads.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <thread>
#include <type_traits>
#include <unordered_set>

namespace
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

struct RoleName {
    std::string_view m_name;
    Role m_role;
};

// Subtypes are listed with their supertype: their first attributes are the
// supertype's, so the same positions are read for both.
constexpr RoleName kRoleNames[] = {
    {"PRODUCT", Role::Product},
    {"PRODUCT_DEFINITION_FORMATION", Role::Formation},
    {"PRODUCT_DEFINITION_FORMATION_WITH_SPECIFIED_SOURCE", Role::Formation},
    {"PRODUCT_DEFINITION", Role::Definition},
    {"PRODUCT_DEFINITION_WITH_ASSOCIATED_DOCUMENTS", Role::Definition},
    {"COMPOSITE_ASSEMBLY_DEFINITION", Role::Definition},
    {"COMPOSITE_ASSEMBLY_SEQUENCE_DEFINITION", Role::Definition},
    {"NEXT_ASSEMBLY_USAGE_OCCURRENCE", Role::Usage},
    {"PRODUCT_DEFINITION_SHAPE", Role::DefinitionShape},
    {"SHAPE_DEFINITION_REPRESENTATION", Role::ShapeDefinitionRepresentation},
    {"CONTEXT_DEPENDENT_SHAPE_REPRESENTATION", Role::ContextDependentShape},
    {"APPLIED_DOCUMENT_REFERENCE", Role::AppliedDocumentReference},
    {"APPLIED_EXTERNAL_IDENTIFICATION_ASSIGNMENT", Role::ExternalIdentification},
    {"PROPERTY_DEFINITION", Role::PropertyDefinition},
    {"PROPERTY_DEFINITION_REPRESENTATION", Role::PropertyDefinitionRepresentation},
    {"DOCUMENT_FILE", Role::DocumentFile},
};

Role roleOfName(std::string_view name)
{
    for (const auto& r : kRoleNames) {
        if (r.m_name == name)
            return r.m_role;
    }
    return Role::None;
}

// The name whose attributes a role reads, for picking the part of a complex instance.
std::string_view baseName(Role role)
{
    switch (role) {
    case Role::Product: return "PRODUCT";
    case Role::Formation: return "PRODUCT_DEFINITION_FORMATION";
    case Role::Definition: return "PRODUCT_DEFINITION";
    case Role::Usage: return "NEXT_ASSEMBLY_USAGE_OCCURRENCE";
    case Role::DefinitionShape: return "PRODUCT_DEFINITION_SHAPE";
    case Role::ShapeDefinitionRepresentation: return "SHAPE_DEFINITION_REPRESENTATION";
    case Role::ContextDependentShape: return "CONTEXT_DEPENDENT_SHAPE_REPRESENTATION";
    case Role::AppliedDocumentReference: return "APPLIED_DOCUMENT_REFERENCE";
    case Role::ExternalIdentification: return "APPLIED_EXTERNAL_IDENTIFICATION_ASSIGNMENT";
    case Role::PropertyDefinition: return "PROPERTY_DEFINITION";
    case Role::PropertyDefinitionRepresentation: return "PROPERTY_DEFINITION_REPRESENTATION";
    case Role::DocumentFile: return "DOCUMENT_FILE";
    case Role::None: break;
    }
    return {};
}

using Vec3 = std::array<double, 3>;

double dot(const Vec3& a, const Vec3& b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
Vec3 cross(const Vec3& a, const Vec3& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
bool normalize(Vec3& v)
{
    const double n = std::sqrt(dot(v, v));
    if (!(n > 1e-300) || !std::isfinite(n))
        return false;
    for (double& x : v)
        x /= n;
    return true;
}
Vec3 minus(const Vec3& a, const Vec3& b)
{
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
Vec3 scaled(const Vec3& a, double s)
{
    return {a[0] * s, a[1] * s, a[2] * s};
}

StepMatrix4 frame(const Vec3& x, const Vec3& y, const Vec3& z, const Vec3& o)
{
    return {x[0], y[0], z[0], o[0], x[1], y[1], z[1], o[1], x[2], y[2], z[2], o[2], 0, 0, 0, 1};
}

// Orthonormal frame from an axis and a reference direction, the way
// placements define theirs; degenerate input falls back to the global axes.
void orthonormal(Vec3 z, Vec3 x, Vec3& xOut, Vec3& yOut, Vec3& zOut)
{
    if (!normalize(z))
        z = {0, 0, 1};
    Vec3 xp = minus(x, scaled(z, dot(x, z)));
    if (!normalize(xp)) {
        const Vec3 trial = std::fabs(z[0]) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
        xp = minus(trial, scaled(z, dot(trial, z)));
        normalize(xp);
    }
    xOut = xp;
    zOut = z;
    yOut = cross(z, xp);
}

StepMatrix4 multiply(const StepMatrix4& a, const StepMatrix4& b)
{
    StepMatrix4 r{};
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            double s = 0;
            for (int k = 0; k < 4; ++k)
                s += a[i * 4 + k] * b[k * 4 + j];
            r[i * 4 + j] = s;
        }
    }
    return r;
}

// Inverse of an affine matrix (last row 0 0 0 1); identity when singular.
StepMatrix4 inverseAffine(const StepMatrix4& m)
{
    const double a = m[0], b = m[1], c = m[2], d = m[4], e = m[5], f = m[6], g = m[8], h = m[9], i = m[10];
    const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    if (std::fabs(det) < 1e-300)
        return kStepIdentity;
    const double inv[9] = {(e * i - f * h) / det, (c * h - b * i) / det, (b * f - c * e) / det,
                           (f * g - d * i) / det, (a * i - c * g) / det, (c * d - a * f) / det,
                           (d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det};
    StepMatrix4 r = kStepIdentity;
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col)
            r[row * 4 + col] = inv[row * 3 + col];
        r[row * 4 + 3] = -(inv[row * 3] * m[3] + inv[row * 3 + 1] * m[7] + inv[row * 3 + 2] * m[11]);
    }
    return r;
}

bool looksLikeFileName(std::string_view s)
{
    if (s.empty() || s.front() == '#' || s == "/NULL")
        return false;
    const auto dotPos = s.rfind('.');
    if (dotPos == std::string_view::npos || dotPos == 0 || dotPos + 1 >= s.size() || s.size() - dotPos > 6)
        return false;
    for (std::size_t k = dotPos + 1; k < s.size(); ++k) {
        if (!std::isalnum(static_cast<unsigned char>(s[k])))
            return false;
    }
    return true;
}

std::string lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Runs f(begin, end, worker) over [0, n) in contiguous slices on a few
// threads, or all on this thread when n is small or the file was opened to
// be read on one thread. Reading many entities of a large file is mostly
// page faults, which overlap across threads.
template <class F>
void parallelSlices(const StepFile& file, std::size_t n, F&& f, std::size_t perThread = 1024)
{
    constexpr std::size_t kMaxThreads = 8;
    const std::size_t allowed = file.options().m_indexThreads == 1 ? 1 : kMaxThreads;
    const std::size_t threads = std::min<std::size_t>({stepProcessors(), allowed, n / perThread});
    if (threads < 2) {
        f(std::size_t{0}, n, std::size_t{0});
        return;
    }
    auto slice = [&](std::size_t k) { return k == threads ? n : n / threads * k; };
    stepRunJobs(threads, [&](std::size_t k) { f(slice(k), slice(k + 1), k); });
}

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

std::size_t itemCount(const StepValue& v)
{
    return v.items().size();
}

std::size_t itemCount(const StepAttribute& a)
{
    std::size_t n = 0;
    forEachItem(a, [&](const StepAttribute&) {
        ++n;
        return true;
    });
    return n;
}

// A worker that goes over entities in file order drops the pages it has
// gone past, a few megabytes at a time, so that reading entities scattered
// over a large mapped file does not make the whole file resident, and no
// page is faulted in twice by the same sweep.
class PageSweep
{
public:
    explicit PageSweep(const StepFile& file) : m_file(file) {}
    PageSweep(const PageSweep&) = delete;
    PageSweep& operator=(const PageSweep&) = delete;
    ~PageSweep()
    {
        if (m_started)
            m_file.releasePages(m_low, m_furthest);
    }

    std::string_view body(std::uint64_t id)
    {
        const std::string_view b = m_file.entityBody(id);
        const std::uint64_t offset = m_file.entityOffset(id);
        if (!m_started) {
            m_started = true;
            m_from = m_low = offset;
        }
        // Entities behind (the points of a placement, written before it)
        // stay until the sweep has moved a step on, then go with the rest.
        m_low = std::min(m_low, offset);
        if (offset >= m_from + kStep) {
            m_file.releasePages(m_low, offset);
            m_from = m_low = offset;
        }
        m_furthest = std::max<std::uint64_t>(m_furthest, offset + b.size());
        return b;
    }

private:
    static constexpr std::uint64_t kStep = std::uint64_t{2} << 20;
    const StepFile& m_file;
    bool m_started = false;
    std::uint64_t m_from = 0;     // where the current step began
    std::uint64_t m_low = 0;      // lowest offset read since the last release
    std::uint64_t m_furthest = 0; // end of the furthest body read
};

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

RoleDigestRule digestRule(Role role)
{
    switch (role) {
    case Role::Product: return {3, 3, {0, 1, 2}};
    case Role::Formation: return {3, 2, {0, 1}};
    case Role::Definition: return {3, 2, {0, 1}};
    case Role::Usage: return {5, 4, {0, 1, 2, 5}};
    case Role::DefinitionShape: return {3, 0, {}};
    case Role::ShapeDefinitionRepresentation: return {2, 0, {}};
    case Role::ContextDependentShape: return {2, 0, {}};
    case Role::PropertyDefinition: return {3, 0, {}};
    default: break;
    }
    return {};
}

} // namespace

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

    void digest(std::string_view body, Role role, StepEntityScan& scan, Digest& d) const
    {
        if (!scan.scan(body, m_file.options().m_maxNesting))
            return;
        const ScannedEntity e{scan};
        const auto* p = attributes(e, role);
        const RoleDigestRule rule = digestRule(role);
        if (p == nullptr || p->size() < rule.m_minCount ||
            (role == Role::Definition && e.part("PRODUCT_DEFINITION_WITH_ASSOCIATED_DOCUMENTS") != nullptr)) {
            return;
        }
        d.m_size = static_cast<std::uint8_t>(p->size());
        for (std::size_t k = 0; k < Digest::kKept && k < p->size(); ++k) {
            d.m_kinds[k] = (*p)[k].kind();
            d.m_references[k] = (*p)[k].m_reference;
        }
        std::size_t texts = 0;
        for (std::size_t t = 0; t < rule.m_textCount; ++t) {
            const std::size_t k = rule.m_texts[t];
            if (k < p->size()) {
                d.m_text += (*p)[k].decodedString(m_file.options().m_legacyEncoding);
                // Texts of 4 G characters are left to the slow way.
                if (d.m_text.size() > 0xFFFFFFFFu) {
                    d.m_text = std::u16string();
                    return;
                }
                d.m_textIndex[texts] = static_cast<std::uint8_t>(k);
                d.m_textEnd[texts++] = static_cast<std::uint32_t>(d.m_text.size());
            }
        }
        d.m_fast = true;
    }

    // Digests of the entities of these roles, by role and slot.
    void digestRoles(std::initializer_list<Role> roles)
    {
        std::vector<std::pair<Role, std::uint32_t>> work;
        for (const Role r : roles) {
            auto& digests = m_digests[static_cast<std::size_t>(r)];
            digests.assign(m_byRole[static_cast<std::size_t>(r)].size(), Digest());
            for (std::size_t k = 0; k < digests.size(); ++k)
                work.emplace_back(r, static_cast<std::uint32_t>(k));
        }
        // In file order, so that each worker sweeps forward over its part of the file.
        const auto idOf = [&](const std::pair<Role, std::uint32_t>& w) {
            return m_byRole[static_cast<std::size_t>(w.first)][w.second];
        };
        std::sort(work.begin(), work.end(), [&](const auto& a, const auto& b) { return idOf(a) < idOf(b); });
        parallelSlices(m_file, work.size(), [&](std::size_t begin, std::size_t end, std::size_t) {
            StepEntityScan scan;
            PageSweep sweep(m_file);
            for (std::size_t k = begin; k < end; ++k) {
                const auto [r, slot] = work[k];
                digest(sweep.body(idOf(work[k])), r, scan, m_digests[static_cast<std::size_t>(r)][slot]);
            }
        });
    }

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

bool StepProductStructureBuilder::vector3(std::uint64_t id, Vec3& out)
{
    return withEntity(id, [&](const auto& e) {
        const auto& p = e.parameters();
        // CARTESIAN_POINT and DIRECTION both keep their coordinates in attribute 2.
        if (p.size() < 2 || p[1].kind() != StepValueKind::List || itemCount(p[1]) == 0) {
            return fail(m_file.errorAt(m_file.entityOffset(id), "#" + std::to_string(id) + ": coordinates expected"));
        }
        out = {0, 0, 0};
        std::size_t k = 0;
        forEachItem(p[1], [&](const auto& item) {
            out[k++] = item.number();
            return k < 3;
        });
        return true;
    });
}

bool StepProductStructureBuilder::placement(std::uint64_t id, StepMatrix4& out)
{
    return withEntity(id, [&](const auto& e) {
        if (const auto* cto = e.part("CARTESIAN_TRANSFORMATION_OPERATOR_3D"); cto && cto->size() >= 5) {
            // Counted from the end: writers differ in how many names lead.
            const auto& p = *cto;
            const std::size_t n = p.size();
            Vec3 axis1{1, 0, 0}, axis2{0, 0, 0}, axis3{0, 0, 1}, origin{0, 0, 0};
            if (const auto r = optionalReference(p, n - 5); r && !vector3(r, axis1))
                return false;
            if (const auto r = optionalReference(p, n - 4); r && !vector3(r, axis2))
                return false;
            if (const auto r = optionalReference(p, n - 3); r && !vector3(r, origin))
                return false;
            if (const auto r = optionalReference(p, n - 1); r && !vector3(r, axis3))
                return false;
            const double scale = p[n - 2].isNumber() ? p[n - 2].number() : 1.0;
            Vec3 x, y, z;
            orthonormal(axis3, axis1, x, y, z);
            if (dot(axis2, y) < 0)
                y = scaled(y, -1);
            out = frame(scaled(x, scale), scaled(y, scale), scaled(z, scale), origin);
            return true;
        }
        const auto* p = e.part("AXIS2_PLACEMENT_3D");
        if (p == nullptr || p->size() < 4) {
            return fail(
                m_file.errorAt(m_file.entityOffset(id), "#" + std::to_string(id) + ": AXIS2_PLACEMENT_3D expected"));
        }
        Vec3 origin{0, 0, 0}, axis{0, 0, 1}, ref{1, 0, 0};
        if (const auto r = optionalReference(*p, 1); r && !vector3(r, origin))
            return false;
        if (const auto r = optionalReference(*p, 2); r && !vector3(r, axis))
            return false;
        if (const auto r = optionalReference(*p, 3); r && !vector3(r, ref))
            return false;
        Vec3 x, y, z;
        orthonormal(axis, ref, x, y, z);
        out = frame(x, y, z, origin);
        return true;
    });
}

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

StepLengthUnit StepProductStructureBuilder::lengthUnitOf(std::uint64_t unit, int depth)
{
    StepLengthUnit result;
    if (depth > 8 || unit == 0)
        return result;
    withEntityIfReadable(unit, [&](const auto& inst) {
        if (const auto* si = inst.part("SI_UNIT"); si && si->size() >= 2) {
            const auto& prefix = (*si)[0];
            if ((*si)[1].text() != "METRE")
                return;
            static const std::pair<std::string_view, double> kPrefixes[] = {
                {"EXA", 1e21},  {"PETA", 1e18}, {"TERA", 1e15},   {"GIGA", 1e12}, {"MEGA", 1e9},  {"KILO", 1e6},
                {"HECTO", 1e5}, {"DECA", 1e4},  {"DECI", 1e2},    {"CENTI", 1e1}, {"MILLI", 1.0}, {"MICRO", 1e-3},
                {"NANO", 1e-6}, {"PICO", 1e-9}, {"FEMTO", 1e-12}, {"ATTO", 1e-15}};
            result.m_toMillimetre = 1e3;
            result.m_name = "metre";
            if (prefix.kind() == StepValueKind::Enumeration) {
                for (const auto& [name, factor] : kPrefixes) {
                    if (prefix.text() == name) {
                        result.m_toMillimetre = factor;
                        result.m_name = lower(name) + "metre";
                    }
                }
            }
            result.m_known = true;
            return;
        }
        if (const auto* cb = inst.part("CONVERSION_BASED_UNIT"); cb && cb->size() >= 2) {
            const auto measure = optionalReference(*cb, 1);
            if (!measure)
                return;
            bool read = false;
            double factor = 0.0;
            std::uint64_t baseUnit = 0;
            withEntityIfReadable(measure, [&](const auto& m) {
                read = true;
                const auto& mp = m.parameters();
                if (mp.size() < 2) {
                    read = false;
                    return;
                }
                factor = mp[0].number();
                baseUnit = optionalReference(mp, 1);
            });
            if (!read)
                return;
            const StepLengthUnit base = lengthUnitOf(baseUnit, depth + 1);
            if (!base.m_known)
                return;
            result.m_toMillimetre = factor * base.m_toMillimetre;
            result.m_name = lower(utf16ToUtf8((*cb)[0].decodedString()));
            result.m_known = result.m_toMillimetre > 0;
        }
    });
    return result;
}

StepLengthUnit StepProductStructureBuilder::contextUnit(std::uint64_t context)
{
    auto cached = m_unitOfContext.find(context);
    if (cached != m_unitOfContext.end())
        return cached->second;
    StepLengthUnit unit;
    withEntityIfReadable(context, [&](const auto& inst) {
        if (const auto* g = inst.part("GLOBAL_UNIT_ASSIGNED_CONTEXT"); g && !g->empty()) {
            forEachItem((*g)[0], [&](const auto& u) {
                if (u.isReference() && hasPart(u.reference(), "LENGTH_UNIT")) {
                    unit = lengthUnitOf(u.reference(), 0);
                    if (unit.m_known)
                        return false;
                }
                return true;
            });
        }
    });
    m_unitOfContext.emplace(context, unit);
    return unit;
}

std::string StepProductStructureBuilder::documentFileName(std::uint64_t doc,
                                                          const std::vector<std::uint64_t>& assignments)
{
    auto r = m_file.decode(doc);
    if (!r)
        return {};
    const Params* p = attributes(r.value(), Role::DocumentFile);
    if (p == nullptr)
        return {};
    const auto& enc = m_file.options().m_legacyEncoding;
    const std::string id = p->empty() ? std::string() : utf16ToUtf8((*p)[0].decodedString(enc));
    if (looksLikeFileName(id))
        return id;
    for (const auto a : assignments) {
        auto ar = m_file.decode(a);
        if (!ar)
            continue;
        const Params* ap = attributes(ar.value(), Role::ExternalIdentification);
        if (ap == nullptr || ap->size() < 4)
            continue;
        const std::string assigned = utf16ToUtf8((*ap)[0].decodedString(enc));
        if (looksLikeFileName(assigned))
            return assigned;
        if (const auto src = optionalReference(*ap, 2)) {
            auto sr = m_file.decode(src);
            if (sr && !sr.value().parameters().empty()) {
                const std::string name = utf16ToUtf8(sr.value().parameters()[0].decodedString(enc));
                if (looksLikeFileName(name))
                    return name;
            }
        }
    }
    for (std::size_t k = 1; k < p->size(); ++k) {
        const std::string s = utf16ToUtf8((*p)[k].decodedString(enc));
        if (looksLikeFileName(s))
            return s;
    }
    return {};
}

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

void StepProductStructureBuilder::classifyEntities()
{
    m_roleOfType.assign(m_file.typeCount(), Role::None);
    for (std::size_t t = 0; t < m_file.typeCount(); ++t) {
        for (const auto& part : m_file.type(static_cast<std::uint32_t>(t)).m_parts) {
            const Role r = roleOfName(part);
            // PRODUCT_DEFINITION_SHAPE is a kind of PROPERTY_DEFINITION; the
            // more specific role wins in complex instances.
            if (r != Role::None && (m_roleOfType[t] == Role::None || m_roleOfType[t] == Role::PropertyDefinition)) {
                m_roleOfType[t] = r;
            }
        }
    }
    m_byRole.assign(static_cast<std::size_t>(Role::DocumentFile) + 1, {});
    {
        std::vector<std::uint8_t> wanted(m_roleOfType.size(), 0);
        for (std::size_t t = 0; t < wanted.size(); ++t)
            wanted[t] = m_roleOfType[t] != Role::None;
        for (const auto id : m_file.entitiesOfTypes(wanted))
            m_byRole[static_cast<std::size_t>(m_roleOfType[m_file.typeIndexOf(id)])].push_back(id);
    }

    m_digests.resize(m_byRole.size());
    digestRoles({Role::Product, Role::Formation, Role::Definition, Role::Usage, Role::DefinitionShape,
                 Role::ShapeDefinitionRepresentation, Role::ContextDependentShape, Role::PropertyDefinition});
}

bool StepProductStructureBuilder::readProducts(StepProductStructure& out)
{
    StepEntityScan scan;
    out.m_products.reserve(ofRole(Role::Product).size());
    if (!forEachOfRole(Role::Product, scan, [&](std::uint64_t id, const auto&, const auto& p) {
            out.m_productIndex.emplace(id, out.m_products.size());
            out.m_products.push_back(StepProduct{id, text(p, 0), text(p, 1), text(p, 2)});
            return true;
        })) {
        return false;
    }
    out.m_formations.reserve(ofRole(Role::Formation).size());
    if (!forEachOfRole(Role::Formation, scan, [&](std::uint64_t id, const auto&, const auto& p) {
            std::uint64_t product = 0;
            if (!reference(id, p, 2, Role::Product, product))
                return false;
            out.m_formations.push_back(StepFormation{id, text(p, 0), text(p, 1), product});
            return true;
        })) {
        return false;
    }
    out.m_definitions.reserve(ofRole(Role::Definition).size());
    if (!forEachOfRole(Role::Definition, scan, [&](std::uint64_t id, const auto& e, const auto& p) {
            std::uint64_t formation = 0;
            if (!reference(id, p, 2, Role::Formation, formation))
                return false;
            StepDefinition d;
            d.m_entityId = id;
            d.m_id = text(p, 0);
            d.m_description = text(p, 1);
            d.m_formation = formation;
            d.m_product = out.m_formations[slotIn(formation, Role::Formation)].m_product;
            // documents_associated: attribute 5 of the subtype, or the only
            // attribute of its part in a complex instance.
            if (const auto* part = e.part("PRODUCT_DEFINITION_WITH_ASSOCIATED_DOCUMENTS")) {
                const std::size_t at = e.complex() ? 0 : 4;
                if (part->size() > at) {
                    forEachItem((*part)[at], [&](const auto& v) {
                        if (v.isReference())
                            m_associatedDocuments[id].push_back(v.reference());
                        return true;
                    });
                }
            }
            out.m_definitionIndex.emplace(id, out.m_definitions.size());
            out.m_definitions.push_back(std::move(d));
            return true;
        })) {
        return false;
    }
    return true;
}

bool StepProductStructureBuilder::readUsages(StepProductStructure& out)
{
    StepEntityScan scan;
    out.m_usages.reserve(ofRole(Role::Usage).size());
    if (!forEachOfRole(Role::Usage, scan, [&](std::uint64_t id, const auto&, const auto& p) {
            StepUsage u;
            if (!reference(id, p, 3, Role::Definition, u.m_parent) ||
                !reference(id, p, 4, Role::Definition, u.m_child)) {
                return false;
            }
            u.m_entityId = id;
            u.m_id = text(p, 0);
            u.m_name = text(p, 1);
            u.m_description = text(p, 2);
            u.m_referenceDesignator = text(p, 5);
            out.m_definitions[slotIn(u.m_parent, Role::Definition)].m_children.push_back(out.m_usages.size());
            out.m_usages.push_back(std::move(u));
            return true;
        })) {
        return false;
    }
    return true;
}

bool StepProductStructureBuilder::readShapes(StepProductStructure& out)
{
    StepEntityScan scan;
    m_shapeTarget.assign(ofRole(Role::DefinitionShape).size(), 0);
    if (!forEachOfRole(Role::DefinitionShape, scan, [&](std::uint64_t id, const auto&, const auto& p) {
            m_shapeTarget[slotIn(id, Role::DefinitionShape)] = optionalReference(p, 2);
            return true;
        })) {
        return false;
    }
    if (!forEachOfRole(Role::ShapeDefinitionRepresentation, scan, [&](std::uint64_t, const auto&, const auto& p) {
            // Shapes of usages and of other things carry no representation of a definition.
            const auto definition = targetSlot(shapeTarget(optionalReference(p, 0)), Role::Definition);
            const auto rep = optionalReference(p, 1);
            if (definition != kNoSlot && rep != 0)
                out.m_definitions[definition].m_shapeRepresentations.push_back(rep);
            return true;
        })) {
        return false;
    }
    return true;
}

bool StepProductStructureBuilder::readUnits(StepProductStructure& out)
{
    // The context of every shape representation is read ahead on worker
    // threads; a representation the scanner refuses is read in turn below.
    std::vector<std::uint64_t> reps;
    for (const auto& d : out.m_definitions)
        reps.insert(reps.end(), d.m_shapeRepresentations.begin(), d.m_shapeRepresentations.end());
    std::vector<std::uint64_t> contextOfRep(reps.size(), 0);
    std::vector<std::uint8_t> repScanned(reps.size(), 0);
    {
        std::vector<std::size_t> order(reps.size());
        for (std::size_t k = 0; k < order.size(); ++k)
            order[k] = k;
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return reps[a] < reps[b]; });
        parallelSlices(m_file, order.size(), [&](std::size_t begin, std::size_t end, std::size_t) {
            StepEntityScan repScan;
            PageSweep sweep(m_file);
            for (std::size_t k = begin; k < end; ++k) {
                const std::size_t at = order[k];
                if (repScan.scan(sweep.body(reps[at]), m_file.options().m_maxNesting)) {
                    contextOfRep[at] = optionalReference(repScan.parameters(0), 2);
                    repScanned[at] = 1;
                }
            }
        });
    }
    // Units of contexts are worked out ahead too: reading one has no effect
    // but its result, so the loop below takes the same units in the same order.
    {
        std::vector<std::uint64_t> contexts;
        for (const auto c : contextOfRep) {
            if (c != 0)
                contexts.push_back(c);
        }
        std::sort(contexts.begin(), contexts.end());
        contexts.erase(std::unique(contexts.begin(), contexts.end()), contexts.end());
        std::vector<StepLengthUnit> units(contexts.size());
        parallelSlices(
            m_file, contexts.size(),
            [&](std::size_t begin, std::size_t end, std::size_t) {
                StepProductStructureBuilder worker(m_file);
                PageSweep sweep(m_file);
                worker.m_sweep = &sweep;
                for (std::size_t k = begin; k < end; ++k)
                    units[k] = worker.contextUnit(contexts[k]);
            },
            256);
        for (std::size_t k = 0; k < contexts.size(); ++k)
            m_unitOfContext.emplace(contexts[k], units[k]);
    }
    std::size_t repAt = 0;
    for (auto& d : out.m_definitions) {
        const std::size_t repBegin = repAt;
        repAt += d.m_shapeRepresentations.size();
        for (std::size_t k = repBegin; k < repAt; ++k) {
            std::uint64_t context = contextOfRep[k];
            if (!repScanned[k] && !withEntity(reps[k], [&](const auto& e) {
                    context = optionalReference(e.parameters(), 2);
                    return true;
                })) {
                return false;
            }
            if (context == 0)
                continue;
            d.m_lengthUnit = contextUnit(context);
            if (d.m_lengthUnit.m_known)
                break;
        }
    }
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

std::unordered_map<std::uint64_t, std::vector<std::uint64_t>> StepProductStructureBuilder::documentAssignments()
{
    std::unordered_map<std::uint64_t, std::vector<std::uint64_t>> assignmentsOfDocument;
    for (const auto id : ofRole(Role::ExternalIdentification)) {
        auto r = m_file.decode(id);
        if (!r)
            continue;
        const Params* p = attributes(r.value(), Role::ExternalIdentification);
        if (p == nullptr || p->size() < 4)
            continue;
        for (const auto& v : (*p)[3].items()) {
            if (v.isReference())
                assignmentsOfDocument[v.reference()].push_back(id);
        }
    }
    return assignmentsOfDocument;
}

std::unordered_map<std::uint64_t, std::uint64_t> StepProductStructureBuilder::documentsOfDefinitions()
{
    std::unordered_map<std::uint64_t, std::uint64_t> documentOfDefinition;
    for (const auto id : ofRole(Role::AppliedDocumentReference)) {
        auto r = m_file.decode(id);
        if (!r)
            continue;
        const Params* p = attributes(r.value(), Role::AppliedDocumentReference);
        if (p == nullptr || p->size() < 3)
            continue;
        const auto doc = optionalReference(*p, 0);
        if (doc == 0 || roleOf(doc) != Role::DocumentFile)
            continue;
        for (const auto& v : (*p)[2].items()) {
            if (v.isReference() && roleOf(v.reference()) == Role::Definition)
                documentOfDefinition.emplace(v.reference(), doc);
        }
    }
    for (const auto& [pd, docs] : m_associatedDocuments) {
        for (const auto doc : docs) {
            if (roleOf(doc) == Role::DocumentFile) {
                documentOfDefinition.emplace(pd, doc);
                break;
            }
        }
    }
    return documentOfDefinition;
}

std::unordered_map<std::uint64_t, std::uint64_t> StepProductStructureBuilder::documentsOfRepresentations()
{
    // Some writers only tie the document to the part's shape through an
    // "external definition" property.
    std::unordered_map<std::uint64_t, std::uint64_t> documentOfProperty;
    const auto& propertyDigests = m_digests[static_cast<std::size_t>(Role::PropertyDefinition)];
    for (std::size_t k = 0; k < ofRole(Role::PropertyDefinition).size(); ++k) {
        const auto id = ofRole(Role::PropertyDefinition)[k];
        const auto take = [&](const auto& p) {
            const auto doc = optionalReference(p, 2);
            if (doc != 0 && roleOf(doc) == Role::DocumentFile)
                documentOfProperty.emplace(id, doc);
        };
        if (propertyDigests[k].m_fast) {
            take(propertyDigests[k]);
            continue;
        }
        withEntityIfReadable(id, [&](const auto& e) {
            const auto* p = attributes(e, Role::PropertyDefinition);
            if (p != nullptr && p->size() >= 3)
                take(*p);
        });
    }
    std::unordered_map<std::uint64_t, std::uint64_t> documentOfRepresentation;
    if (!documentOfProperty.empty()) {
        for (const auto id : ofRole(Role::PropertyDefinitionRepresentation)) {
            auto r = m_file.decode(id);
            if (!r)
                continue;
            const Params* p = attributes(r.value(), Role::PropertyDefinitionRepresentation);
            if (p == nullptr || p->size() < 2)
                continue;
            auto it = documentOfProperty.find(optionalReference(*p, 0));
            if (it != documentOfProperty.end())
                documentOfRepresentation.emplace(optionalReference(*p, 1), it->second);
        }
    }
    return documentOfRepresentation;
}

void StepProductStructureBuilder::readDocuments(StepProductStructure& out)
{
    // External references: definition -> document, then document -> file name.
    const auto assignmentsOfDocument = documentAssignments();
    const auto documentOfDefinition = documentsOfDefinitions();
    const auto documentOfRepresentation = documentsOfRepresentations();
    for (auto& d : out.m_definitions) {
        auto it = documentOfDefinition.find(d.m_entityId);
        std::uint64_t doc = it != documentOfDefinition.end() ? it->second : 0;
        for (std::size_t k = 0; doc == 0 && k < d.m_shapeRepresentations.size(); ++k) {
            auto rit = documentOfRepresentation.find(d.m_shapeRepresentations[k]);
            if (rit != documentOfRepresentation.end())
                doc = rit->second;
        }
        if (doc == 0)
            continue;
        d.m_externalDocument = doc;
        static const std::vector<std::uint64_t> kNone;
        auto a = assignmentsOfDocument.find(doc);
        d.m_externalFile = documentFileName(doc, a != assignmentsOfDocument.end() ? a->second : kNone);
    }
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

void StepProductStructureBuilder::chooseLengthUnit(StepProductStructure& out)
{
    for (const auto* root : out.roots()) {
        if (root->m_lengthUnit.m_known) {
            out.m_lengthUnit = root->m_lengthUnit;
            break;
        }
    }
    if (!out.m_lengthUnit.m_known) {
        for (const auto& d : out.m_definitions) {
            if (d.m_lengthUnit.m_known) {
                out.m_lengthUnit = d.m_lengthUnit;
                break;
            }
        }
    }
}

StepResult<StepProductStructure> StepProductStructure::build(const StepFile& file)
{
    StepProductStructure out;
    StepProductStructureBuilder builder(file);
    if (auto e = builder.run(out))
        return *e;
    return out;
}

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

std::vector<const StepUsage*> StepProductStructure::children(const StepDefinition& definition) const
{
    std::vector<const StepUsage*> out;
    for (const auto k : definition.m_children)
        out.push_back(&m_usages[k]);
    return out;
}
