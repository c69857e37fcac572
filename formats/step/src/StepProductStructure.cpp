#include "StepProductStructure.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>
#include <string_view>
#include <thread>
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
// be read on one thread. Decoding many entities of a large file is mostly
// page faults, which overlap well.
template <class F>
void parallelSlices(const StepFile& file, std::size_t n, F&& f)
{
    constexpr std::size_t kPerThread = 1024;
    constexpr std::size_t kMaxThreads = 8;
    const std::size_t allowed = file.options().m_indexThreads == 1 ? 1 : kMaxThreads;
    const std::size_t threads =
        std::min<std::size_t>({std::max(1u, std::thread::hardware_concurrency()), allowed, n / kPerThread});
    if (threads < 2) {
        f(std::size_t{0}, n, std::size_t{0});
        return;
    }
    std::vector<std::thread> pool;
    std::size_t started = 1;
    auto slice = [&](std::size_t k) { return n / threads * k; };
    try {
        for (; started < threads; ++started) {
            pool.emplace_back([&f, &slice, started, threads, n] {
                f(slice(started), started + 1 == threads ? n : slice(started + 1), started);
            });
        }
    } catch (...) {
        // What did not get a thread runs here.
    }
    f(slice(0), started == threads ? slice(1) : n, std::size_t{0});
    for (auto& t : pool)
        t.join();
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
    std::unordered_map<std::uint64_t, std::vector<std::uint64_t>> m_repsOfDefinition;
    std::unordered_map<std::uint64_t, std::uint64_t> m_shapeTarget; // PRODUCT_DEFINITION_SHAPE -> definition or usage
    std::unordered_map<std::uint64_t, StepLengthUnit> m_unitOfContext;
    // Entities decoded ahead, in parallel, for the loops of run(); each
    // result is handed out once, when a loop asks for it.
    std::vector<std::uint64_t> m_aheadIds;
    std::vector<std::optional<StepResult<StepEntityInstance>>> m_ahead;

    void decodeAhead(std::vector<std::uint64_t> ids)
    {
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        std::vector<std::optional<StepResult<StepEntityInstance>>> results(ids.size());
        parallelSlices(m_file, ids.size(), [&](std::size_t begin, std::size_t end, std::size_t) {
            for (std::size_t k = begin; k < end; ++k)
                results[k].emplace(m_file.decode(ids[k]));
        });
        m_aheadIds = std::move(ids);
        m_ahead = std::move(results);
    }

    StepResult<StepEntityInstance> fetch(std::uint64_t id)
    {
        auto it = std::lower_bound(m_aheadIds.begin(), m_aheadIds.end(), id);
        if (it != m_aheadIds.end() && *it == id) {
            auto& slot = m_ahead[static_cast<std::size_t>(it - m_aheadIds.begin())];
            if (slot) {
                StepResult<StepEntityInstance> r = std::move(*slot);
                slot.reset();
                return r;
            }
        }
        return m_file.decode(id);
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
        auto r = fetch(id);
        if (!r)
            return fail(r.error());
        out = std::move(r).value();
        return true;
    }

    // Attributes of a role inside an instance, simple or complex.
    static const Params* attributes(const StepEntityInstance& inst, Role role)
    {
        if (!inst.m_complex)
            return &inst.parameters();
        if (const auto* p = inst.part(baseName(role)))
            return &p->m_parameters;
        for (const auto& p : inst.m_parts) {
            if (roleOfName(p.m_typeName) == role)
                return &p.m_parameters;
        }
        return nullptr;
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

    std::u16string text(const Params& p, std::size_t i) const
    {
        return i < p.size() ? p[i].decodedString(m_file.options().m_legacyEncoding) : std::u16string();
    }

    // A reference attribute that must point at an existing entity of a role.
    bool reference(std::uint64_t from, const Params& p, std::size_t i, Role role, std::uint64_t& out)
    {
        if (i >= p.size() || !p[i].isReference()) {
            return fail(m_file.errorAt(m_file.entityOffset(from), "#" + std::to_string(from) + ": attribute " +
                                                                      std::to_string(i + 1) + " is not a reference"));
        }
        out = p[i].reference();
        if (!m_file.contains(out)) {
            return fail(
                m_file.errorAt(m_file.referenceOffset(from, out),
                               "unknown entity #" + std::to_string(out) + " referenced by #" + std::to_string(from)));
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
    std::uint64_t optionalReference(const Params& p, std::size_t i) const
    {
        if (i >= p.size() || !p[i].isReference())
            return 0;
        return m_file.contains(p[i].reference()) ? p[i].reference() : 0;
    }

    bool vector3(std::uint64_t id, Vec3& out);
    bool placement(std::uint64_t id, StepMatrix4& out);
    bool transformation(std::uint64_t id, const StepDefinition& parent, const StepDefinition& child, std::uint64_t rep1,
                        std::uint64_t rep2, StepMatrix4& out);
    bool relationPlacement(std::uint64_t relation, const StepDefinition& parent, const StepDefinition& child,
                           StepMatrix4& out, bool& found);
    bool mappedItemPlacement(std::uint64_t rep, std::uint64_t mapped, StepMatrix4& out, bool& found);
    StepLengthUnit lengthUnitOf(std::uint64_t unit, int depth);
    StepLengthUnit contextUnit(std::uint64_t context);
    std::string documentFileName(std::uint64_t doc, const std::vector<std::uint64_t>& assignments);
};

bool StepProductStructureBuilder::vector3(std::uint64_t id, Vec3& out)
{
    StepEntityInstance inst;
    if (!decode(id, inst))
        return false;
    const Params& p = inst.parameters();
    // CARTESIAN_POINT and DIRECTION both keep their coordinates in attribute 2.
    if (p.size() < 2 || p[1].kind() != StepValueKind::List || p[1].items().empty()) {
        return fail(m_file.errorAt(m_file.entityOffset(id), "#" + std::to_string(id) + ": coordinates expected"));
    }
    out = {0, 0, 0};
    for (std::size_t k = 0; k < 3 && k < p[1].items().size(); ++k)
        out[k] = p[1].items()[k].number();
    return true;
}

bool StepProductStructureBuilder::placement(std::uint64_t id, StepMatrix4& out)
{
    StepEntityInstance inst;
    if (!decode(id, inst))
        return false;
    if (const auto* cto = inst.part("CARTESIAN_TRANSFORMATION_OPERATOR_3D"); cto && cto->m_parameters.size() >= 5) {
        // Counted from the end: writers differ in how many names lead.
        const Params& p = cto->m_parameters;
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
    const Params* p = nullptr;
    if (const auto* part = inst.part("AXIS2_PLACEMENT_3D"))
        p = &part->m_parameters;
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
}

bool StepProductStructureBuilder::transformation(std::uint64_t id, const StepDefinition& parent,
                                                 const StepDefinition& child, std::uint64_t rep1, std::uint64_t rep2,
                                                 StepMatrix4& out)
{
    StepEntityInstance inst;
    if (!decode(id, inst))
        return false;
    // Item 1 sits in representation 1, item 2 in representation 2. The
    // usual order has the child's shape as representation 1; some writers
    // swap the two, which the shapes of the definitions reveal.
    const auto has = [](const std::vector<std::uint64_t>& v, std::uint64_t x) {
        return std::find(v.begin(), v.end(), x) != v.end();
    };
    const bool swapped = !has(child.m_shapeRepresentations, rep1) && has(parent.m_shapeRepresentations, rep1) &&
                         has(child.m_shapeRepresentations, rep2);
    if (const auto* part = inst.part("ITEM_DEFINED_TRANSFORMATION"); part && part->m_parameters.size() >= 4) {
        StepMatrix4 m1 = kStepIdentity, m2 = kStepIdentity;
        if (const auto r = optionalReference(part->m_parameters, 2); r && !placement(r, m1))
            return false;
        if (const auto r = optionalReference(part->m_parameters, 3); r && !placement(r, m2))
            return false;
        out = swapped ? multiply(m1, inverseAffine(m2)) : multiply(m2, inverseAffine(m1));
        return true;
    }
    StepMatrix4 m = kStepIdentity;
    if (!placement(id, m))
        return false;
    out = swapped ? inverseAffine(m) : m;
    return true;
}

bool StepProductStructureBuilder::mappedItemPlacement(std::uint64_t rep, std::uint64_t mapped, StepMatrix4& out,
                                                      bool& found)
{
    StepEntityInstance inst;
    if (!decode(rep, inst))
        return false;
    const Params& p = inst.parameters();
    if (p.size() < 2 || p[1].kind() != StepValueKind::List)
        return true;
    for (const auto& item : p[1].items()) {
        if (!item.isReference() || !hasPart(item.reference(), "MAPPED_ITEM"))
            continue;
        StepEntityInstance mi;
        if (!decode(item.reference(), mi))
            return false;
        const Params& mp = mi.parameters();
        const auto source = optionalReference(mp, 1);
        const auto target = optionalReference(mp, 2);
        if (source == 0 || target == 0)
            continue;
        StepEntityInstance map;
        if (!decode(source, map))
            return false;
        const Params& rp = map.parameters();
        if (optionalReference(rp, 1) != mapped)
            continue;
        StepMatrix4 origin = kStepIdentity, tgt = kStepIdentity;
        if (const auto r = optionalReference(rp, 0); r && !placement(r, origin))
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
                                                    const StepDefinition& child, StepMatrix4& out, bool& found)
{
    StepEntityInstance inst;
    if (!decode(relation, inst))
        return false;
    const Params* rr = nullptr;
    std::uint64_t transform = 0;
    if (inst.m_complex) {
        if (const auto* part = inst.part("REPRESENTATION_RELATIONSHIP"))
            rr = &part->m_parameters;
        if (const auto* part = inst.part("REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION")) {
            transform = optionalReference(part->m_parameters, 0);
        }
    } else {
        rr = &inst.parameters();
        if (inst.m_parts.front().m_typeName == "REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION") {
            transform = optionalReference(*rr, 4);
        }
    }
    if (rr == nullptr || rr->size() < 4)
        return true;
    const auto rep1 = optionalReference(*rr, 2);
    const auto rep2 = optionalReference(*rr, 3);
    if (transform != 0) {
        if (!transformation(transform, parent, child, rep1, rep2, out))
            return false;
        found = true;
        return true;
    }
    if (rep1 != 0 && rep2 != 0) {
        if (!mappedItemPlacement(rep2, rep1, out, found))
            return false;
        if (!found && !mappedItemPlacement(rep1, rep2, out, found))
            return false;
    }
    return true;
}

StepLengthUnit StepProductStructureBuilder::lengthUnitOf(std::uint64_t unit, int depth)
{
    StepLengthUnit result;
    if (depth > 8 || unit == 0)
        return result;
    auto r = m_file.decode(unit);
    if (!r)
        return result;
    const StepEntityInstance& inst = r.value();
    if (const auto* si = inst.part("SI_UNIT"); si && si->m_parameters.size() >= 2) {
        const auto& prefix = si->m_parameters[0];
        if (si->m_parameters[1].text() != "METRE")
            return result;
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
        return result;
    }
    if (const auto* cb = inst.part("CONVERSION_BASED_UNIT"); cb && cb->m_parameters.size() >= 2) {
        const auto measure = optionalReference(cb->m_parameters, 1);
        auto m = m_file.decode(measure);
        if (!measure || !m)
            return result;
        const Params& mp = m.value().parameters();
        if (mp.size() < 2)
            return result;
        const StepLengthUnit base = lengthUnitOf(optionalReference(mp, 1), depth + 1);
        if (!base.m_known)
            return result;
        result.m_toMillimetre = mp[0].number() * base.m_toMillimetre;
        result.m_name = lower(utf16ToUtf8(cb->m_parameters[0].decodedString()));
        result.m_known = result.m_toMillimetre > 0;
        return result;
    }
    return result;
}

StepLengthUnit StepProductStructureBuilder::contextUnit(std::uint64_t context)
{
    auto cached = m_unitOfContext.find(context);
    if (cached != m_unitOfContext.end())
        return cached->second;
    StepLengthUnit unit;
    auto r = m_file.decode(context);
    if (r) {
        if (const auto* g = r.value().part("GLOBAL_UNIT_ASSIGNED_CONTEXT"); g && !g->m_parameters.empty()) {
            for (const auto& u : g->m_parameters[0].items()) {
                if (u.isReference() && hasPart(u.reference(), "LENGTH_UNIT")) {
                    unit = lengthUnitOf(u.reference(), 0);
                    if (unit.m_known)
                        break;
                }
            }
        }
    }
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
    const auto enc = m_file.options().m_legacyEncoding;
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
    m_file.forEachEntity([&](std::uint64_t id, std::uint32_t type) {
        const Role r = m_roleOfType[type];
        if (r != Role::None)
            m_byRole[static_cast<std::size_t>(r)].push_back(id);
        return true;
    });
    const auto& ofRole = [&](Role r) -> const std::vector<std::uint64_t>& {
        return m_byRole[static_cast<std::size_t>(r)];
    };
    {
        std::vector<std::uint64_t> ahead;
        for (const Role r : {Role::Product, Role::Formation, Role::Definition, Role::Usage, Role::DefinitionShape,
                             Role::ShapeDefinitionRepresentation, Role::ContextDependentShape}) {
            ahead.insert(ahead.end(), ofRole(r).begin(), ofRole(r).end());
        }
        decodeAhead(std::move(ahead));
    }

    for (const auto id : ofRole(Role::Product)) {
        StepEntityInstance inst;
        const Params* p = nullptr;
        if (!attributesOf(id, Role::Product, 3, inst, p))
            return m_error;
        out.m_productIndex.emplace(id, out.m_products.size());
        out.m_products.push_back(StepProduct{id, text(*p, 0), text(*p, 1), text(*p, 2)});
    }
    std::unordered_map<std::uint64_t, std::size_t> formationIndex;
    for (const auto id : ofRole(Role::Formation)) {
        StepEntityInstance inst;
        const Params* p = nullptr;
        std::uint64_t product = 0;
        if (!attributesOf(id, Role::Formation, 3, inst, p) || !reference(id, *p, 2, Role::Product, product))
            return m_error;
        formationIndex.emplace(id, out.m_formations.size());
        out.m_formations.push_back(StepFormation{id, text(*p, 0), text(*p, 1), product});
    }
    std::unordered_map<std::uint64_t, std::vector<std::uint64_t>> associatedDocuments;
    for (const auto id : ofRole(Role::Definition)) {
        StepEntityInstance inst;
        const Params* p = nullptr;
        std::uint64_t formation = 0;
        if (!attributesOf(id, Role::Definition, 3, inst, p) || !reference(id, *p, 2, Role::Formation, formation)) {
            return m_error;
        }
        StepDefinition d;
        d.m_entityId = id;
        d.m_id = text(*p, 0);
        d.m_description = text(*p, 1);
        d.m_formation = formation;
        d.m_product = out.m_formations[formationIndex.at(formation)].m_product;
        // documents_associated: attribute 5 of the subtype, or the only
        // attribute of its part in a complex instance.
        if (const auto* part = inst.part("PRODUCT_DEFINITION_WITH_ASSOCIATED_DOCUMENTS")) {
            const std::size_t at = inst.m_complex ? 0 : 4;
            if (part->m_parameters.size() > at) {
                for (const auto& v : part->m_parameters[at].items()) {
                    if (v.isReference())
                        associatedDocuments[id].push_back(v.reference());
                }
            }
        }
        out.m_definitionIndex.emplace(id, out.m_definitions.size());
        out.m_definitions.push_back(std::move(d));
    }
    for (const auto id : ofRole(Role::Usage)) {
        StepEntityInstance inst;
        const Params* p = nullptr;
        StepUsage u;
        if (!attributesOf(id, Role::Usage, 5, inst, p) || !reference(id, *p, 3, Role::Definition, u.m_parent) ||
            !reference(id, *p, 4, Role::Definition, u.m_child)) {
            return m_error;
        }
        u.m_entityId = id;
        u.m_id = text(*p, 0);
        u.m_name = text(*p, 1);
        u.m_description = text(*p, 2);
        u.m_referenceDesignator = text(*p, 5);
        out.m_definitions[out.m_definitionIndex.at(u.m_parent)].m_children.push_back(out.m_usages.size());
        out.m_usages.push_back(std::move(u));
    }

    for (const auto id : ofRole(Role::DefinitionShape)) {
        StepEntityInstance inst;
        const Params* p = nullptr;
        if (!attributesOf(id, Role::DefinitionShape, 3, inst, p))
            return m_error;
        if (const auto target = optionalReference(*p, 2))
            m_shapeTarget.emplace(id, target);
    }
    for (const auto id : ofRole(Role::ShapeDefinitionRepresentation)) {
        StepEntityInstance inst;
        const Params* p = nullptr;
        if (!attributesOf(id, Role::ShapeDefinitionRepresentation, 2, inst, p))
            return m_error;
        auto it = m_shapeTarget.find(optionalReference(*p, 0));
        const auto rep = optionalReference(*p, 1);
        if (it != m_shapeTarget.end() && rep != 0)
            m_repsOfDefinition[it->second].push_back(rep);
    }
    {
        std::vector<std::uint64_t> ahead;
        for (const auto& [definition, reps] : m_repsOfDefinition)
            ahead.insert(ahead.end(), reps.begin(), reps.end());
        decodeAhead(std::move(ahead));
    }
    for (auto& d : out.m_definitions) {
        auto it = m_repsOfDefinition.find(d.m_entityId);
        if (it != m_repsOfDefinition.end())
            d.m_shapeRepresentations = it->second;
        for (const auto rep : d.m_shapeRepresentations) {
            auto r = fetch(rep);
            if (!r)
                return r.error();
            const Params& rp = r.value().parameters();
            const auto context = optionalReference(rp, 2);
            if (context == 0)
                continue;
            d.m_lengthUnit = contextUnit(context);
            if (d.m_lengthUnit.m_known)
                break;
        }
    }

    std::unordered_map<std::uint64_t, std::size_t> usageIndex;
    for (std::size_t k = 0; k < out.m_usages.size(); ++k)
        usageIndex.emplace(out.m_usages[k].m_entityId, k);
    // Placements are worked out in parallel, then taken in file order: the
    // first one found for a usage wins, and an error counts only where a
    // single pass would have met it.
    struct PlacementJob {
        std::size_t m_usage = 0;
        std::uint64_t m_relation = 0;
        bool m_ok = true;
        bool m_found = false;
        StepMatrix4 m_transform = kStepIdentity;
        std::optional<StepError> m_error;
    };
    std::vector<PlacementJob> jobs;
    // A malformed entity ends the list; it is reported once the placements
    // before it are taken.
    std::optional<StepError> malformed;
    for (const auto id : ofRole(Role::ContextDependentShape)) {
        StepEntityInstance inst;
        const Params* p = nullptr;
        if (!attributesOf(id, Role::ContextDependentShape, 2, inst, p)) {
            malformed = m_error;
            break;
        }
        auto shape = m_shapeTarget.find(optionalReference(*p, 1));
        if (shape == m_shapeTarget.end())
            continue;
        auto usage = usageIndex.find(shape->second);
        if (usage == usageIndex.end())
            continue;
        const auto relation = optionalReference(*p, 0);
        if (relation == 0)
            continue;
        PlacementJob job;
        job.m_usage = usage->second;
        job.m_relation = relation;
        jobs.push_back(std::move(job));
    }
    parallelSlices(m_file, jobs.size(), [&](std::size_t begin, std::size_t end, std::size_t) {
        StepProductStructureBuilder worker(m_file);
        for (std::size_t k = begin; k < end; ++k) {
            PlacementJob& job = jobs[k];
            const StepUsage& u = out.m_usages[job.m_usage];
            worker.m_error.reset();
            job.m_ok = worker.relationPlacement(job.m_relation, out.m_definitions[out.m_definitionIndex.at(u.m_parent)],
                                                out.m_definitions[out.m_definitionIndex.at(u.m_child)], job.m_transform,
                                                job.m_found);
            if (!job.m_ok)
                job.m_error = worker.m_error;
        }
    });
    for (const PlacementJob& job : jobs) {
        StepUsage& u = out.m_usages[job.m_usage];
        if (u.m_hasPlacement)
            continue;
        if (!job.m_ok)
            return job.m_error;
        if (job.m_found) {
            u.m_transform = job.m_transform;
            u.m_hasPlacement = true;
        }
    }
    if (malformed)
        return malformed;

    // External references: definition -> document, then document -> file name.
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
    for (const auto& [pd, docs] : associatedDocuments) {
        for (const auto doc : docs) {
            if (roleOf(doc) == Role::DocumentFile) {
                documentOfDefinition.emplace(pd, doc);
                break;
            }
        }
    }
    // Some writers only tie the document to the part's shape through an
    // "external definition" property.
    std::unordered_map<std::uint64_t, std::uint64_t> documentOfProperty;
    for (const auto id : ofRole(Role::PropertyDefinition)) {
        auto r = m_file.decode(id);
        if (!r)
            continue;
        const Params* p = attributes(r.value(), Role::PropertyDefinition);
        if (p == nullptr || p->size() < 3)
            continue;
        const auto doc = optionalReference(*p, 2);
        if (doc != 0 && roleOf(doc) == Role::DocumentFile)
            documentOfProperty.emplace(id, doc);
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
    return std::nullopt;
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
