#include "StepProperties.h"

#include "StepThreads.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <string_view>

namespace
{

// A unit as powers of the metre and the kilogram, and the factor that
// takes a value in it to those.
struct Dimension {
    double m_factor = 1.0;
    int m_length = 0;
    int m_mass = 0;
    bool m_known = false;

    bool Is(int length, int mass) const { return m_known && m_length == length && m_mass == mass; }
};

constexpr int kMaxUnitDepth = 8;

double PrefixFactor(const StepValue& prefix)
{
    static const std::pair<std::string_view, double> kPrefixes[] = {
        {"EXA", 1e18},  {"PETA", 1e15},  {"TERA", 1e12},   {"GIGA", 1e9},   {"MEGA", 1e6},   {"KILO", 1e3},
        {"HECTO", 1e2}, {"DECA", 1e1},   {"DECI", 1e-1},   {"CENTI", 1e-2}, {"MILLI", 1e-3}, {"MICRO", 1e-6},
        {"NANO", 1e-9}, {"PICO", 1e-12}, {"FEMTO", 1e-15}, {"ATTO", 1e-18}};
    if (prefix.kind() == StepValueKind::Enumeration) {
        for (const auto& [name, factor] : kPrefixes) {
            if (prefix.text() == name) {
                return factor;
            }
        }
    }
    return 1.0;
}

// Property names are written with blanks or underscores, in either case.
std::string Normalised(const std::u16string& text)
{
    std::string out;
    for (char16_t c : text) {
        if (c == u'_') {
            out += ' ';
        } else if (c < 0x80) {
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    return out;
}

// What reading one entity found, kept to be stored in file order: reading
// is spread over threads, storing is not, so that of two values for one
// definition the later wins as in one pass.
struct Found {
    enum class Kind : std::uint8_t {
        Category,  // m_target: a product, m_text: a category of it
        Shape,     // values of m_target's shape (of its sub-shape m_aspect) follow
        Centroid,  // m_values, m_accuracy
        Volume,    // m_values[0], m_accuracy
        Area,      // m_values[0], m_accuracy
        Materials, // material properties of m_target follow
        Material,  // m_text
        Density,   // m_values[0]
    };
    Kind m_kind = Kind::Shape;
    std::uint64_t m_target = 0;
    std::uint64_t m_aspect = 0;
    std::array<double, 3> m_values{};
    std::optional<double> m_accuracy;
    std::u16string m_text;
};

// Entities per thread below which one thread reads them all.
constexpr std::size_t kPropertiesPerThread = 256;
constexpr std::size_t kMaxPropertyThreads = 16;

} // namespace

class StepPropertiesReader
{
public:
    StepPropertiesReader(const StepFile& file, const StepProductStructure& structure, StepProperties& out)
        : m_file(file), m_structure(structure), m_out(out)
    {
    }

    void Run()
    {
        std::vector<std::uint8_t> wanted(m_file.typeCount(), 0);
        bool any = false;
        for (std::size_t t = 0; t < m_file.typeCount(); ++t) {
            const StepEntityType& type = m_file.type(static_cast<std::uint32_t>(t));
            if (type.m_name == "PROPERTY_DEFINITION_REPRESENTATION" ||
                type.m_name == "PRODUCT_RELATED_PRODUCT_CATEGORY") {
                wanted[t] = 1;
                any = true;
            }
        }
        if (!any) {
            return;
        }
        // Each entity and what it refers to is decoded on one of a few
        // threads, in slices of the file order, each thread with its own
        // caches; what they found is stored here in that order.
        const std::vector<std::uint64_t> ids = m_file.entitiesOfTypes(wanted);
        // The file's thread setting holds here as for its index: one, that
        // many, or as many as help.
        const int asked = m_file.options().m_indexThreads;
        std::size_t threads = asked == 1  ? 1
                              : asked > 1 ? static_cast<std::size_t>(asked)
                                          : std::min({static_cast<std::size_t>(stepProcessors()), kMaxPropertyThreads,
                                                      ids.size() / kPropertiesPerThread});
        threads = std::max<std::size_t>(1, std::min(threads, ids.size()));
        std::vector<std::vector<Found>> found(threads);
        const auto slice = [&](std::size_t k) { return k == threads ? ids.size() : ids.size() / threads * k; };
        stepRunJobs(threads, [&](std::size_t k) {
            StepPropertiesReader reader(m_file, m_structure, m_out);
            reader.m_found = &found[k];
            for (std::size_t i = slice(k); i < slice(k + 1); ++i) {
                reader.Read(ids[i]);
            }
        });
        for (const auto& part : found) {
            for (const Found& f : part) {
                Store(f);
            }
        }
        CombineSubShapes();
        for (const StepDefinition& definition : m_structure.definitions()) {
            auto categories = m_categories.find(definition.m_product);
            if (categories != m_categories.end()) {
                m_out.m_byDefinition[definition.m_entityId].m_categories = categories->second;
            }
        }
    }

private:
    void Read(std::uint64_t id)
    {
        auto decoded = m_file.decode(id);
        if (!decoded) {
            return;
        }
        const StepEntityInstance& instance = decoded.value();
        if (instance.part("PRODUCT_RELATED_PRODUCT_CATEGORY") != nullptr) {
            ReadCategory(instance.parameters());
        } else {
            ReadProperty(instance.parameters());
        }
    }

    Found& Add(Found::Kind kind, std::uint64_t target, std::uint64_t aspect = 0)
    {
        Found& f = m_found->emplace_back();
        f.m_kind = kind;
        f.m_target = target;
        f.m_aspect = aspect;
        return f;
    }

    // What a reader found, into the definitions' properties.
    void Store(const Found& f)
    {
        switch (f.m_kind) {
        case Found::Kind::Category: {
            std::vector<std::u16string>& names = m_categories[f.m_target];
            if (std::find(names.begin(), names.end(), f.m_text) == names.end()) {
                names.push_back(f.m_text);
            }
            return;
        }
        case Found::Kind::Shape:
            m_shape = f.m_aspect != 0 ? &m_aspects[f.m_target][f.m_aspect] : &m_own[f.m_target];
            return;
        case Found::Kind::Centroid:
            m_shape->m_centroid = f.m_values;
            m_shape->m_accuracy = f.m_accuracy;
            return;
        case Found::Kind::Volume:
        case Found::Kind::Area:
            (f.m_kind == Found::Kind::Volume ? m_shape->m_volume : m_shape->m_area) = f.m_values[0];
            m_shape->m_accuracy = f.m_accuracy;
            return;
        case Found::Kind::Materials: m_material = &m_out.m_byDefinition[f.m_target]; return;
        case Found::Kind::Material: m_material->m_material = f.m_text; return;
        case Found::Kind::Density: m_material->m_density = f.m_values[0]; return;
        }
    }

    // Values stated for one shape: the definition's own or a sub-shape's.
    struct Shape {
        std::optional<double> m_volume;
        std::optional<double> m_area;
        std::optional<std::array<double, 3>> m_centroid;
        std::optional<double> m_accuracy;
    };

    std::u16string Text(const StepValue& value) const { return value.decodedString(m_file.options().m_legacyEncoding); }

    void ReadCategory(const std::vector<StepValue>& p)
    {
        if (p.size() < 3 || p[2].kind() != StepValueKind::List) {
            return;
        }
        const std::u16string name = Text(p[0]);
        if (name.empty()) {
            return;
        }
        for (const StepValue& product : p[2].items()) {
            if (product.isReference() && m_structure.product(product.reference()) != nullptr) {
                Add(Found::Kind::Category, product.reference()).m_text = name;
            }
        }
    }

    // The definition a property is of: directly, through its
    // PRODUCT_DEFINITION_SHAPE, or through a SHAPE_ASPECT of that (then
    // `aspect` is the aspect's id). 0 for a property of anything else, such
    // as a component.
    std::uint64_t DefinitionOf(std::uint64_t target, std::uint64_t& aspect) const
    {
        aspect = 0;
        for (int step = 0; step < 3 && target != 0; ++step) {
            if (m_structure.definition(target) != nullptr) {
                return target;
            }
            auto decoded = m_file.decode(target);
            if (!decoded) {
                return 0;
            }
            const StepEntityInstance& instance = decoded.value();
            const StepPartialEntity* shape = instance.part("PRODUCT_DEFINITION_SHAPE");
            const StepPartialEntity* subShape = instance.part("SHAPE_ASPECT");
            if (shape != nullptr && shape->m_parameters.size() >= 3) {
                target = shape->m_parameters[2].reference();
            } else if (subShape != nullptr && subShape->m_parameters.size() >= 3 && aspect == 0) {
                aspect = target;
                target = subShape->m_parameters[2].reference();
            } else {
                return 0;
            }
        }
        return 0;
    }

    void ReadProperty(const std::vector<StepValue>& p)
    {
        if (p.size() < 2 || !p[0].isReference() || !p[1].isReference()) {
            return;
        }
        auto property = m_file.decode(p[0].reference());
        auto representation = m_file.decode(p[1].reference());
        if (!property || !representation) {
            return;
        }
        const std::vector<StepValue>& pd = property.value().parameters();
        if (pd.size() < 3) {
            return;
        }
        std::uint64_t aspect = 0;
        const std::uint64_t definition = DefinitionOf(pd[2].reference(), aspect);
        if (definition == 0) {
            return;
        }
        const std::string kind = Normalised(Text(pd[0]));
        const std::string about = Normalised(Text(pd[1]));
        const StepPartialEntity* rep = representation.value().part("REPRESENTATION");
        const std::vector<StepValue>& r = rep != nullptr ? rep->m_parameters : representation.value().parameters();
        if (r.size() < 3 || r[1].kind() != StepValueKind::List) {
            return;
        }
        const std::uint64_t context = r[2].reference();
        if (kind.find("validation") != std::string::npos) {
            Add(Found::Kind::Shape, definition, aspect);
            for (const StepValue& item : r[1].items()) {
                ReadValidation(item.reference(), context);
            }
        } else if (kind == "material property") {
            Add(Found::Kind::Materials, definition);
            for (const StepValue& item : r[1].items()) {
                ReadMaterial(item.reference(), about);
            }
        }
    }

    // The value and unit of a measure item, written plain or as a complex
    // instance.
    bool Measure(const StepEntityInstance& item, const StepValue*& value, std::uint64_t& unit) const
    {
        if (const StepPartialEntity* m = item.part("MEASURE_WITH_UNIT"); m && m->m_parameters.size() >= 2) {
            value = &m->m_parameters[0];
            unit = m->m_parameters[1].reference();
            return true;
        }
        const StepPartialEntity* m = item.part("MEASURE_REPRESENTATION_ITEM");
        if (m == nullptr) {
            return false;
        }
        const std::size_t at = m->m_parameters.size() >= 3 ? 1 : 0;
        if (m->m_parameters.size() < at + 2) {
            return false;
        }
        value = &m->m_parameters[at];
        unit = m->m_parameters[at + 1].reference();
        return true;
    }

    void ReadValidation(std::uint64_t id, std::uint64_t context)
    {
        auto decoded = m_file.decode(id);
        if (!decoded) {
            return;
        }
        const StepEntityInstance& item = decoded.value();
        const Dimension length = ContextLength(context);
        if (const StepPartialEntity* point = item.part("CARTESIAN_POINT")) {
            const auto& q = point->m_parameters;
            if (q.size() < 2 || q[1].kind() != StepValueKind::List || q[1].items().size() != 3 || !length.m_known) {
                return;
            }
            std::array<double, 3> centre{};
            for (std::size_t k = 0; k < 3; ++k) {
                centre[k] = q[1].items()[k].number() * length.m_factor * 1e3;
            }
            Found& f = Add(Found::Kind::Centroid, 0);
            f.m_values = centre;
            f.m_accuracy = Accuracy(context);
            return;
        }
        const StepValue* value = nullptr;
        std::uint64_t unit = 0;
        if (!Measure(item, value, unit) || value->kind() != StepValueKind::Typed) {
            return;
        }
        const bool volume = value->text() == "VOLUME_MEASURE";
        const bool area = value->text() == "AREA_MEASURE";
        if (!volume && !area) {
            return;
        }
        const int power = volume ? 3 : 2;
        Dimension stated = UnitOf(unit, 0);
        if (!stated.m_known && length.m_known) {
            // No unit of its own: the context's length unit, to the power.
            stated = {std::pow(length.m_factor, power), power, 0, true};
        }
        if (!stated.Is(power, 0)) {
            return;
        }
        const double converted = value->number() * stated.m_factor * (volume ? 1e9 : 1e6);
        if (!std::isfinite(converted)) {
            return;
        }
        Found& f = Add(volume ? Found::Kind::Volume : Found::Kind::Area, 0);
        f.m_values[0] = converted;
        f.m_accuracy = Accuracy(context);
    }

    void ReadMaterial(std::uint64_t id, const std::string& about)
    {
        auto decoded = m_file.decode(id);
        if (!decoded) {
            return;
        }
        const StepEntityInstance& item = decoded.value();
        if (const StepPartialEntity* text = item.part("DESCRIPTIVE_REPRESENTATION_ITEM")) {
            const auto& q = text->m_parameters;
            std::u16string name = q.size() >= 2 ? Text(q[1]) : std::u16string();
            if (name.empty() && !q.empty()) {
                name = Text(q[0]);
            }
            if (!name.empty() && about.find("density") == std::string::npos) {
                Add(Found::Kind::Material, 0).m_text = name;
            }
            return;
        }
        const StepValue* value = nullptr;
        std::uint64_t unit = 0;
        if (about.find("density") == std::string::npos || !Measure(item, value, unit)) {
            return;
        }
        const Dimension stated = UnitOf(unit, 0);
        if (!stated.Is(-3, 1)) {
            return;
        }
        const double density = value->number() * stated.m_factor;
        if (std::isfinite(density) && density > 0) {
            Add(Found::Kind::Density, 0).m_values[0] = density;
        }
    }

    Dimension UnitOf(std::uint64_t unit, int depth) const
    {
        Dimension result;
        if (unit == 0 || depth > kMaxUnitDepth) {
            return result;
        }
        auto cached = m_units.find(unit);
        if (cached != m_units.end()) {
            return cached->second;
        }
        auto decoded = m_file.decode(unit);
        if (!decoded) {
            return result;
        }
        const StepEntityInstance& u = decoded.value();
        if (const StepPartialEntity* si = u.part("SI_UNIT"); si && si->m_parameters.size() >= 2) {
            const std::string& name = si->m_parameters[1].text();
            const double prefix = PrefixFactor(si->m_parameters[0]);
            if (name == "METRE") {
                result = {prefix, 1, 0, true};
            } else if (name == "GRAM") {
                result = {prefix * 1e-3, 0, 1, true};
            }
        } else if (const StepPartialEntity* cb = u.part("CONVERSION_BASED_UNIT"); cb && cb->m_parameters.size() >= 2) {
            auto measure = m_file.decode(cb->m_parameters[1].reference());
            if (measure && measure.value().parameters().size() >= 2) {
                const auto& m = measure.value().parameters();
                Dimension base = UnitOf(m[1].reference(), depth + 1);
                if (base.m_known) {
                    base.m_factor *= m[0].number();
                    result = base;
                    result.m_known = base.m_factor > 0;
                }
            }
        } else if (const StepPartialEntity* derived = u.part("DERIVED_UNIT");
                   derived && !derived->m_parameters.empty() &&
                   derived->m_parameters[0].kind() == StepValueKind::List) {
            result.m_known = !derived->m_parameters[0].items().empty();
            for (const StepValue& element : derived->m_parameters[0].items()) {
                auto e = m_file.decode(element.reference());
                if (!e || e.value().parameters().size() < 2) {
                    result.m_known = false;
                    break;
                }
                const Dimension base = UnitOf(e.value().parameters()[0].reference(), depth + 1);
                const double exponent = e.value().parameters()[1].number();
                if (!base.m_known || std::fabs(exponent - std::round(exponent)) > 1e-9) {
                    result.m_known = false;
                    break;
                }
                const int power = static_cast<int>(std::lround(exponent));
                result.m_factor *= std::pow(base.m_factor, power);
                result.m_length += base.m_length * power;
                result.m_mass += base.m_mass * power;
            }
        }
        m_units.emplace(unit, result);
        return result;
    }

    // The length unit a representation context assigns.
    Dimension ContextLength(std::uint64_t context) const
    {
        auto decoded = m_file.decode(context);
        if (!decoded) {
            return {};
        }
        const StepPartialEntity* units = decoded.value().part("GLOBAL_UNIT_ASSIGNED_CONTEXT");
        if (units == nullptr || units->m_parameters.empty()) {
            return {};
        }
        for (const StepValue& unit : units->m_parameters[0].items()) {
            const Dimension d = UnitOf(unit.reference(), 0);
            if (d.Is(1, 0)) {
                return d;
            }
        }
        return {};
    }

    // The distance accuracy a context states, in mm.
    std::optional<double> Accuracy(std::uint64_t context) const
    {
        auto decoded = m_file.decode(context);
        if (!decoded) {
            return std::nullopt;
        }
        const StepPartialEntity* uncertainty = decoded.value().part("GLOBAL_UNCERTAINTY_ASSIGNED_CONTEXT");
        if (uncertainty == nullptr || uncertainty->m_parameters.empty()) {
            return std::nullopt;
        }
        for (const StepValue& measure : uncertainty->m_parameters[0].items()) {
            auto m = m_file.decode(measure.reference());
            if (!m || m.value().parameters().size() < 2) {
                continue;
            }
            const auto& q = m.value().parameters();
            const Dimension unit = UnitOf(q[1].reference(), 0);
            if (unit.Is(1, 0) && q[0].number() > 0) {
                return q[0].number() * unit.m_factor * 1e3;
            }
        }
        return std::nullopt;
    }

    // Where a definition states nothing for its own shape but does for its
    // sub-shapes, their sum stands for it.
    void CombineSubShapes()
    {
        for (const auto& [definition, own] : m_own) {
            Store(definition, own, false);
        }
        for (const auto& [definition, aspects] : m_aspects) {
            auto own = m_own.find(definition);
            if (own != m_own.end() && (own->second.m_volume || own->second.m_area || own->second.m_centroid)) {
                continue;
            }
            Shape sum;
            bool volumes = true, areas = true, centroids = true;
            double weighted[3] = {0, 0, 0};
            for (const auto& [aspect, shape] : aspects) {
                (void)aspect;
                volumes = volumes && shape.m_volume.has_value();
                areas = areas && shape.m_area.has_value();
                centroids = centroids && shape.m_centroid.has_value() && shape.m_volume.has_value();
                if (volumes) {
                    sum.m_volume = sum.m_volume.value_or(0) + *shape.m_volume;
                }
                if (areas) {
                    sum.m_area = sum.m_area.value_or(0) + *shape.m_area;
                }
                if (centroids) {
                    for (int k = 0; k < 3; ++k) {
                        weighted[k] += (*shape.m_centroid)[static_cast<std::size_t>(k)] * *shape.m_volume;
                    }
                }
                if (shape.m_accuracy && (!sum.m_accuracy || *shape.m_accuracy > *sum.m_accuracy)) {
                    sum.m_accuracy = shape.m_accuracy;
                }
            }
            if (!volumes) {
                sum.m_volume.reset();
            }
            if (!areas) {
                sum.m_area.reset();
            }
            if (aspects.size() == 1) {
                sum.m_centroid = aspects.begin()->second.m_centroid;
            } else if (centroids && sum.m_volume && *sum.m_volume > 0) {
                sum.m_centroid = std::array<double, 3>{weighted[0] / *sum.m_volume, weighted[1] / *sum.m_volume,
                                                       weighted[2] / *sum.m_volume};
            }
            Store(definition, sum, true);
        }
    }

    void Store(std::uint64_t definition, const Shape& shape, bool fromSubShapes)
    {
        if (!shape.m_volume && !shape.m_area && !shape.m_centroid) {
            return;
        }
        StepDefinitionProperties& out = m_out.m_byDefinition[definition];
        out.m_volume = shape.m_volume;
        out.m_area = shape.m_area;
        out.m_centroid = shape.m_centroid;
        out.m_accuracy = shape.m_accuracy;
        out.m_fromSubShapes = fromSubShapes;
    }

    const StepFile& m_file;
    const StepProductStructure& m_structure;
    StepProperties& m_out;
    std::unordered_map<std::uint64_t, Shape> m_own;
    // Per definition, per SHAPE_ASPECT; ordered so that sums come out the
    // same on every run.
    std::unordered_map<std::uint64_t, std::map<std::uint64_t, Shape>> m_aspects;
    std::unordered_map<std::uint64_t, std::vector<std::u16string>> m_categories; // by PRODUCT
    mutable std::unordered_map<std::uint64_t, Dimension> m_units;
    std::vector<Found>* m_found = nullptr; // of a reader
    Shape* m_shape = nullptr;              // of Store: the shape values go to
    StepDefinitionProperties* m_material = nullptr;
};

StepProperties StepProperties::read(const StepFile& file, const StepProductStructure& structure)
{
    StepProperties properties;
    StepPropertiesReader(file, structure, properties).Run();
    return properties;
}

const StepDefinitionProperties* StepProperties::of(std::uint64_t definition) const
{
    auto found = m_byDefinition.find(definition);
    return found == m_byDefinition.end() ? nullptr : &found->second;
}
