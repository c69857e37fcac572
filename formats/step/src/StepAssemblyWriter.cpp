#include "StepAssemblyWriter.h"

#include "StepText.h"

#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <utility>

namespace
{

using Vec3 = std::array<double, 3>;

// One row ties a schema name prefix to the texts written in the application context, the protocol
// definition and the data format of external files.
struct Protocol {
    std::string_view m_schemaPrefix;
    std::string_view m_application;
    std::string_view m_protocol;
    int m_year;
    std::string_view m_dataFormat;
};

// The first matching row wins. The empty prefix of the last row matches every name, so a new row
// has to go above it.
constexpr Protocol kProtocols[] = {
    {"AP242", "managed model based 3d engineering", "ap242_managed_model_based_3d_engineering", 2014, "STEP AP242"},
    {"AP203", "configuration controlled 3d designs of mechanical parts and assemblies",
     "ap203_configuration_controlled_3d_design_of_mechanical_parts_and_assemblies_mim_lf", 2011, "STEP AP203"},
    {"CONFIG_CONTROL_DESIGN", "configuration controlled 3d designs of mechanical parts and assemblies",
     "config_control_design", 1994, "STEP AP203"},
    {"", "automotive design", "automotive_design", 2000, "STEP AP214"},
};

const Protocol& protocolOf(const std::vector<std::string>& schemas)
{
    // Only the first schema name decides. It is upper-cased so that "ap242..." finds the AP242
    // row, and the cast to unsigned char is needed because toupper is undefined for negative
    // values.
    std::string first;
    if (!schemas.empty()) {
        for (char c : schemas.front())
            first.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
    for (const auto& p : kProtocols) {
        // compare() clips to the length of the name, so a name shorter than the prefix is simply
        // unequal, and an empty name falls through to the last row.
        if (first.compare(0, p.m_schemaPrefix.size(), p.m_schemaPrefix) == 0)
            return p;
    }
    return kProtocols[std::size(kProtocols) - 1];
}

// Millimetres in one prefixed metre: "$" is the plain metre, hence 1000, and centi is 0.01 m,
// hence 10. The values are compared exactly with the unit's factor.
constexpr std::pair<std::string_view, double> kSiPrefixes[] = {
    {".MILLI.", 1.0},  {"$", 1e3},       {".CENTI.", 10.0}, {".DECI.", 100.0}, {".KILO.", 1e6},
    {".MICRO.", 1e-3}, {".NANO.", 1e-6}, {".DECA.", 1e4},   {".HECTO.", 1e5},
};

double length(const Vec3& v)
{
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}
double dot(const Vec3& a, const Vec3& b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// Rigid can be expressed as a move between two axis placements. Operator is a mirror or a uniform
// scale, which needs a transformation operator entity. Invalid makes write() fail.
enum class PlacementKind { Rigid, Operator, Invalid };

// What an affine matrix can be written as. Tolerances are relative: the
// matrices come from files written with 15 to 17 digits.
PlacementKind classify(const StepMatrix4& m, double& scale)
{
    // This test has to come first: each later comparison with NaN is false, so a NaN would pass
    // them as if it were within tolerance.
    for (double v : m) {
        if (!std::isfinite(v))
            return PlacementKind::Invalid;
    }
    constexpr double kTolerance = 1e-9;
    if (std::fabs(m[12]) > kTolerance || std::fabs(m[13]) > kTolerance || std::fabs(m[14]) > kTolerance ||
        std::fabs(m[15] - 1.0) > kTolerance) {
        return PlacementKind::Invalid;
    }
    // The columns are the images of the child's x, y and z axes. Their common length is the scale,
    // and they must be perpendicular to each other.
    const Vec3 c0{m[0], m[4], m[8]}, c1{m[1], m[5], m[9]}, c2{m[2], m[6], m[10]};
    scale = length(c0);
    if (!(scale > 0))
        return PlacementKind::Invalid;
    // Lengths grow with the scale and dot products with its square, so the limits do too: at scale
    // 25.4 lengths may differ by 2.54e-8, while dot products use tol times scale again.
    const double tol = kTolerance * scale;
    if (std::fabs(length(c1) - scale) > tol || std::fabs(length(c2) - scale) > tol)
        return PlacementKind::Invalid;
    if (std::fabs(dot(c0, c1)) > tol * scale || std::fabs(dot(c0, c2)) > tol * scale ||
        std::fabs(dot(c1, c2)) > tol * scale) {
        return PlacementKind::Invalid;
    }
    // The sign of the determinant tells a rotation from a mirror. diag(1,1,-1) has scale 1 but
    // determinant -1, so it becomes Operator: an axis placement derives its y axis as right-handed
    // and can't hold a mirror.
    const double det = c0[0] * (c1[1] * c2[2] - c1[2] * c2[1]) - c0[1] * (c1[0] * c2[2] - c1[2] * c2[0]) +
                       c0[2] * (c1[0] * c2[1] - c1[1] * c2[0]);
    if (det > 0 && std::fabs(scale - 1.0) <= kTolerance) {
        return PlacementKind::Rigid;
    }
    return PlacementKind::Operator;
}

class Emitter
{
public:
    // Returns the id of the entity just written. Ids start at 1, which leaves 0 free to mean "not
    // written" in the callers.
    std::uint64_t add(const std::string& body)
    {
        m_out += "#" + std::to_string(m_next) + "=" + body + ";\n";
        return m_next++;
    }
    std::string& out() { return m_out; }

private:
    std::string m_out;
    std::uint64_t m_next = 1;
};

std::string ref(std::uint64_t id)
{
    return "#" + std::to_string(id);
}
std::string str(std::u16string_view s)
{
    return encodeStepString(s);
}
std::string ascii(std::string_view s)
{
    return encodeStepString(asciiToUtf16(s));
}

std::string triple(const Vec3& v)
{
    return "(" + formatStepReal(v[0]) + "," + formatStepReal(v[1]) + "," + formatStepReal(v[2]) + ")";
}

std::uint64_t point(Emitter& e, const Vec3& v)
{
    return e.add("CARTESIAN_POINT(''," + triple(v) + ")");
}
std::uint64_t direction(Emitter& e, const Vec3& v)
{
    return e.add("DIRECTION(''," + triple(v) + ")");
}

// y isn't stored; it follows as z cross x. The three entities are added in separate statements so
// that their numbering doesn't depend on the evaluation order within one expression.
std::uint64_t axis(Emitter& e, const Vec3& origin, const Vec3& z, const Vec3& x)
{
    const auto p = point(e, origin);
    const auto a = direction(e, z);
    const auto r = direction(e, x);
    return e.add("AXIS2_PLACEMENT_3D(''," + ref(p) + "," + ref(a) + "," + ref(r) + ")");
}

// The line stays 0, so message() gives "assembly: reason" without a position.
StepError failure(std::string reason)
{
    StepError e;
    e.m_file = "assembly";
    e.m_reason = std::move(reason);
    return e;
}

} // namespace

StepResult<std::string> StepAssemblyWriter::write(const StepAssemblyDescription& d)
{
    const auto& defs = d.m_definitions;
    const auto& instances = d.m_instances;
    if (!std::isfinite(d.m_unit.m_toMillimetre) || !(d.m_unit.m_toMillimetre > 0)) {
        return failure("length unit '" + d.m_unit.m_name + "' has no positive factor to the millimetre");
    }
    std::vector<std::vector<std::size_t>> childrenOf(defs.size());
    std::vector<PlacementKind> kinds(instances.size());
    std::vector<double> scales(instances.size(), 1.0);
    for (std::size_t k = 0; k < instances.size(); ++k) {
        const auto& inst = instances[k];
        const std::string which = "instance " + std::to_string(k);
        if (inst.m_parent >= defs.size() || inst.m_child >= defs.size()) {
            return failure(which + " refers to a definition that does not exist");
        }
        if (!defs[inst.m_parent].m_isAssembly) {
            return failure(which + ": its parent, definition " + std::to_string(inst.m_parent) +
                           ", is not an assembly");
        }
        kinds[k] = classify(inst.m_transform, scales[k]);
        if (kinds[k] == PlacementKind::Invalid) {
            return failure(which + ": the transform is not a rotation, mirror or uniform scale with a translation");
        }
        childrenOf[inst.m_parent].push_back(k);
    }
    // A definition that contains itself would make readers loop.
    std::vector<std::uint8_t> colour(defs.size(), 0);
    for (std::size_t start = 0; start < defs.size(); ++start) {
        if (colour[start] != 0)
            continue;
        std::vector<std::pair<std::size_t, std::size_t>> stack{{start, 0}};
        colour[start] = 1;
        while (!stack.empty()) {
            auto& [node, next] = stack.back();
            if (next == childrenOf[node].size()) {
                colour[node] = 2;
                stack.pop_back();
                continue;
            }
            const std::size_t child = instances[childrenOf[node][next++]].m_child;
            if (colour[child] == 1)
                return failure("definition " + std::to_string(child) + " contains itself");
            if (colour[child] == 0) {
                colour[child] = 1;
                stack.emplace_back(child, 0);
            }
        }
    }

    const StepAssemblyHeaderInfo& h = d.m_header;
    const std::vector<std::string> schemas =
        h.m_schemas.empty() ? std::vector<std::string>{"AUTOMOTIVE_DESIGN { 1 0 10303 214 3 1 1 }"} : h.m_schemas;
    const Protocol& protocol = protocolOf(schemas);
    std::string out = "ISO-10303-21;\nHEADER;\n";
    out += "FILE_DESCRIPTION((" + str(h.m_description) + "),'2;1');\n";
    out += "FILE_NAME(" + str(h.m_fileName) + "," + str(h.m_timeStamp) + ",(" + str(h.m_author) + "),(" +
           str(h.m_organization) + ")," + str(h.m_preprocessorVersion) + "," + str(h.m_originatingSystem) + ",'');\n";
    out += "FILE_SCHEMA((";
    for (std::size_t k = 0; k < schemas.size(); ++k) {
        if (k > 0)
            out += ",";
        out += ascii(schemas[k]);
    }
    out += "));\nENDSEC;\nDATA;\n";

    // The entities follow the header in the one string: a wide assembly's
    // text is the largest thing the split holds, and is not copied.
    Emitter e;
    // Room for the whole text at once, by a generous measure of what each
    // instance and definition writes (nine entities, some 600 bytes, for a
    // placed instance): growing by doubling would hold the old and the new
    // text together at the end, half as much again as the text.
    std::size_t room = out.size() + 4096;
    for (const auto& inst : instances)
        room += 700 + 3 * (inst.m_id.size() + inst.m_name.size());
    for (const auto& def : defs)
        room += 2000 + 3 * (def.m_productId.size() + def.m_productName.size() + def.m_description.size() +
                            def.m_externalFile.size());
    out.reserve(room);
    e.out() = std::move(out);
    const auto app = e.add("APPLICATION_CONTEXT(" + ascii(protocol.m_application) + ")");
    e.add("APPLICATION_PROTOCOL_DEFINITION('international standard'," + ascii(protocol.m_protocol) + "," +
          std::to_string(protocol.m_year) + "," + ref(app) + ")");
    const auto productContext = e.add("PRODUCT_CONTEXT(''," + ref(app) + ",'mechanical')");
    const auto definitionContext = e.add("PRODUCT_DEFINITION_CONTEXT('part definition'," + ref(app) + ",'design')");

    const double factor = d.m_unit.m_toMillimetre;
    std::uint64_t lengthUnit = 0;
    for (const auto& [prefix, value] : kSiPrefixes) {
        if (value == factor)
            lengthUnit = e.add("( LENGTH_UNIT() NAMED_UNIT(*) SI_UNIT(" + std::string(prefix) + ",.METRE.) )");
    }
    if (lengthUnit == 0) {
        const auto mm = e.add("( LENGTH_UNIT() NAMED_UNIT(*) SI_UNIT(.MILLI.,.METRE.) )");
        const auto exponents = e.add("DIMENSIONAL_EXPONENTS(1.,0.,0.,0.,0.,0.,0.)");
        const auto measure =
            e.add("LENGTH_MEASURE_WITH_UNIT(LENGTH_MEASURE(" + formatStepReal(factor) + ")," + ref(mm) + ")");
        std::string name;
        for (char c : d.m_unit.m_name)
            name.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
        lengthUnit = e.add("( CONVERSION_BASED_UNIT(" + ascii(name) + "," + ref(measure) +
                           ") LENGTH_UNIT() NAMED_UNIT(" + ref(exponents) + ") )");
    }
    const auto angleUnit = e.add("( NAMED_UNIT(*) PLANE_ANGLE_UNIT() SI_UNIT($,.RADIAN.) )");
    const auto solidUnit = e.add("( NAMED_UNIT(*) SI_UNIT($,.STERADIAN.) SOLID_ANGLE_UNIT() )");
    const auto uncertainty = e.add("UNCERTAINTY_MEASURE_WITH_UNIT(LENGTH_MEASURE(1.E-07)," + ref(lengthUnit) +
                                   ",'distance_accuracy_value','confusion accuracy')");
    const auto context = e.add("( GEOMETRIC_REPRESENTATION_CONTEXT(3) GLOBAL_UNCERTAINTY_ASSIGNED_CONTEXT((" +
                               ref(uncertainty) + ")) GLOBAL_UNIT_ASSIGNED_CONTEXT((" + ref(lengthUnit) + "," +
                               ref(angleUnit) + "," + ref(solidUnit) + ")) REPRESENTATION_CONTEXT('','3D') )");
    std::uint64_t documentContext = 0;

    struct Written {
        std::uint64_t m_pd = 0;
        std::uint64_t m_sr = 0;
        std::uint64_t m_origin = 0;
    };
    std::vector<Written> written(defs.size());
    std::vector<std::uint64_t> placed(instances.size(), 0);
    const Vec3 zero{0, 0, 0};
    for (std::size_t i = 0; i < defs.size(); ++i) {
        const auto& def = defs[i];
        const auto product = e.add("PRODUCT(" + str(def.m_productId) + "," + str(def.m_productName) + "," +
                                   str(def.m_description) + ",(" + ref(productContext) + "))");
        e.add("PRODUCT_RELATED_PRODUCT_CATEGORY('part',$,(" + ref(product) + "))");
        const auto formation = e.add("PRODUCT_DEFINITION_FORMATION('',''," + ref(product) + ")");
        written[i].m_pd =
            e.add("PRODUCT_DEFINITION('design',''," + ref(formation) + "," + ref(definitionContext) + ")");
        const auto shape = e.add("PRODUCT_DEFINITION_SHAPE('',''," + ref(written[i].m_pd) + ")");
        written[i].m_origin = axis(e, zero, {0, 0, 1}, {1, 0, 0});
        std::string items = ref(written[i].m_origin);
        // The placed axes are items of the parent's shape, as the
        // transformation requires of its second item.
        for (const auto k : childrenOf[i]) {
            if (kinds[k] != PlacementKind::Rigid)
                continue;
            const StepMatrix4& m = instances[k].m_transform;
            placed[k] = axis(e, {m[3], m[7], m[11]}, {m[2], m[6], m[10]}, {m[0], m[4], m[8]});
            items += "," + ref(placed[k]);
        }
        written[i].m_sr = e.add("SHAPE_REPRESENTATION(''," + std::string("(") + items + ")," + ref(context) + ")");
        e.add("SHAPE_DEFINITION_REPRESENTATION(" + ref(shape) + "," + ref(written[i].m_sr) + ")");
        if (def.m_isAssembly || def.m_externalFile.empty())
            continue;
        const auto type = e.add("DOCUMENT_TYPE('geometry')");
        const auto file = e.add("DOCUMENT_FILE(" + str(def.m_externalFile) + "," + str(def.m_productName) + ",''," +
                                ref(type) + ",' ',' ')");
        e.add("DOCUMENT_REPRESENTATION_TYPE('digital'," + ref(file) + ")");
        const auto external = e.add("PROPERTY_DEFINITION('external definition',''," + ref(file) + ")");
        e.add("PROPERTY_DEFINITION_REPRESENTATION(" + ref(external) + "," + ref(written[i].m_sr) + ")");
        const auto property = e.add("PROPERTY_DEFINITION('document property',''," + ref(file) + ")");
        if (documentContext == 0)
            documentContext = e.add("REPRESENTATION_CONTEXT('','document parameters')");
        const auto format =
            e.add("DESCRIPTIVE_REPRESENTATION_ITEM('data format'," + ascii(protocol.m_dataFormat) + ")");
        const auto rep = e.add("REPRESENTATION('document format',(" + ref(format) + ")," + ref(documentContext) + ")");
        e.add("PROPERTY_DEFINITION_REPRESENTATION(" + ref(property) + "," + ref(rep) + ")");
        e.add("APPLIED_DOCUMENT_REFERENCE(" + ref(file) + ",''," + "(" + ref(written[i].m_pd) + "))");
    }

    for (std::size_t k = 0; k < instances.size(); ++k) {
        const auto& inst = instances[k];
        const Written& parent = written[inst.m_parent];
        const Written& child = written[inst.m_child];
        const auto usage = e.add("NEXT_ASSEMBLY_USAGE_OCCURRENCE(" + str(inst.m_id) + "," + str(inst.m_name) + ",''," +
                                 ref(parent.m_pd) + "," + ref(child.m_pd) + ",$)");
        const auto shape = e.add("PRODUCT_DEFINITION_SHAPE('',''," + ref(usage) + ")");
        std::uint64_t transformation = 0;
        if (kinds[k] == PlacementKind::Rigid) {
            transformation =
                e.add("ITEM_DEFINED_TRANSFORMATION('',''," + ref(child.m_origin) + "," + ref(placed[k]) + ")");
        } else {
            const StepMatrix4& m = inst.m_transform;
            const double s = scales[k];
            const auto a1 = direction(e, {m[0] / s, m[4] / s, m[8] / s});
            const auto a2 = direction(e, {m[1] / s, m[5] / s, m[9] / s});
            const auto origin = point(e, {m[3], m[7], m[11]});
            const auto a3 = direction(e, {m[2] / s, m[6] / s, m[10] / s});
            transformation = e.add("CARTESIAN_TRANSFORMATION_OPERATOR_3D('','',''," + ref(a1) + "," + ref(a2) + "," +
                                   ref(origin) + "," + formatStepReal(s) + "," + ref(a3) + ")");
        }
        const auto relation = e.add("( REPRESENTATION_RELATIONSHIP('',''," + ref(child.m_sr) + "," + ref(parent.m_sr) +
                                    ") REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION(" + ref(transformation) +
                                    ") SHAPE_REPRESENTATION_RELATIONSHIP() )");
        e.add("CONTEXT_DEPENDENT_SHAPE_REPRESENTATION(" + ref(relation) + "," + ref(shape) + ")");
    }
    out = std::move(e.out());
    out += "ENDSEC;\nEND-ISO-10303-21;\n";
    return out;
}
