// Every definition of every file of the shared data, written as a file of
// its own and read back; what it holds (geometry, styles and colours,
// layers, properties and their values, descriptions) is compared with what
// the source gives the definition, counted here independently of the
// writer.
#include <StepFile.h>
#include <StepPartWriter.h>
#include <StepProductStructure.h>

#include "StepTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

namespace fs = std::filesystem;

namespace
{

// Every STEP file of the shared data, sorted; empty without the data.
std::vector<std::string> sampleFiles()
{
    std::vector<std::string> files;
    std::error_code ec;
    const fs::path dir = steptest::dataDir();
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string extension = it->path().extension().string();
        for (char& c : extension)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (it->is_regular_file() && (extension == ".stp" || extension == ".step"))
            files.push_back(fs::relative(it->path(), dir).generic_string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

bool isShapeRepresentation(const StepEntityType& type)
{
    const std::string suffix = "SHAPE_REPRESENTATION";
    for (const auto& part : type.m_parts) {
        if (part.size() >= suffix.size() && part.compare(part.size() - suffix.size(), suffix.size(), suffix) == 0 &&
            part != "CONTEXT_DEPENDENT_SHAPE_REPRESENTATION") {
            return true;
        }
    }
    return false;
}

std::uint64_t referenceAt(const StepEntityInstance& inst, std::size_t i)
{
    const auto& p = inst.parameters();
    return i < p.size() ? p[i].reference() : 0;
}

// What a part file keeps, row by row: the kinds of entity counted in the
// part's closure in the source and in its file. An entity counts in the
// first row one of its partial entities names.
struct KeptKind {
    const char* m_row;
    std::vector<std::string> m_types;
};

const KeptKind kKeptKinds[] = {
    {"solids", {"MANIFOLD_SOLID_BREP", "BREP_WITH_VOIDS", "FACETED_BREP"}},
    {"faces", {"ADVANCED_FACE", "FACE_SURFACE"}},
    {"points", {"CARTESIAN_POINT"}},
    {"styled items", {"STYLED_ITEM", "OVER_RIDING_STYLED_ITEM"}},
    {"colours", {"COLOUR_RGB", "DRAUGHTING_PRE_DEFINED_COLOUR"}},
    {"layers", {"PRESENTATION_LAYER_ASSIGNMENT"}},
    // Split further below by their name: "validation properties" or
    // "properties" (material, density, mass, ...).
    {"properties", {"PROPERTY_DEFINITION"}},
    {"property values", {"PROPERTY_DEFINITION_REPRESENTATION"}},
    {"measures", {"MEASURE_REPRESENTATION_ITEM"}},
    {"descriptions", {"DESCRIPTIVE_REPRESENTATION_ITEM"}},
    {"shape aspects", {"SHAPE_ASPECT"}},
};

// The row of an entity, or empty; "shape representation" for every
// representation of a shape.
std::string rowOf(const StepFile& file, std::uint64_t id)
{
    const StepEntityType& type = file.type(file.typeIndexOf(id));
    if (isShapeRepresentation(type))
        return "shape representation";
    for (const KeptKind& kind : kKeptKinds) {
        for (const auto& part : type.m_parts) {
            if (std::find(kind.m_types.begin(), kind.m_types.end(), part) == kind.m_types.end())
                continue;
            if (part == "PROPERTY_DEFINITION") {
                auto inst = file.decode(id);
                const auto& p = inst ? inst.value().parameters() : std::vector<StepValue>();
                std::string name = p.empty() ? std::string() : p[0].text();
                for (char& c : name)
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                if (name.find("validation") != std::string::npos)
                    return "validation properties";
            }
            return kind.m_row;
        }
    }
    return {};
}

// The members a layer assignment lists, its third attribute.
std::vector<std::uint64_t> layerMembers(const StepFile& file, std::uint64_t id)
{
    std::vector<std::uint64_t> members;
    auto inst = file.decode(id);
    if (inst && inst.value().parameters().size() > 2) {
        for (const StepValue& item : inst.value().parameters()[2].items())
            members.push_back(item.reference());
    }
    return members;
}

// What a definition has in the source: its shapes and what they refer to,
// the representations linked to them by a shape relationship that is not a
// placement, the document references and external identifications that
// list any of it, whatever names any of that as the shape, aspect, property
// or property value of it (the definition's shape, the aspects of that shape,
// validation and other properties of all of them, with their values), the
// styled items of all that, and the layers listing any of it (counted with
// the members they list from it).
class SourceClosure
{
public:
    SourceClosure(const StepFile& file, const StepProductStructure& ps) : m_file(file)
    {
        std::unordered_set<std::uint64_t> placements;
        std::vector<std::uint64_t> relationships;
        file.forEachEntity([&](std::uint64_t id, std::uint32_t t) {
            const auto& name = file.type(t).m_name;
            auto attribute = [&](std::size_t i) {
                auto inst = file.decode(id);
                return inst ? referenceAt(inst.value(), i) : 0;
            };
            if (name == "CONTEXT_DEPENDENT_SHAPE_REPRESENTATION") {
                placements.insert(attribute(0));
            } else if (name == "SHAPE_REPRESENTATION_RELATIONSHIP" || name == "REPRESENTATION_RELATIONSHIP") {
                relationships.push_back(id);
            } else if (name == "STYLED_ITEM" || name == "OVER_RIDING_STYLED_ITEM") {
                m_styledItems.emplace_back(id, attribute(2));
            } else if (name == "PRODUCT_DEFINITION_SHAPE" || name == "SHAPE_ASPECT" || name == "PROPERTY_DEFINITION") {
                m_attached.emplace_back(attribute(2), id);
            } else if (name == "PROPERTY_DEFINITION_REPRESENTATION" || name == "SHAPE_DEFINITION_REPRESENTATION") {
                m_attached.emplace_back(attribute(0), id);
            } else if (name == "PRESENTATION_LAYER_ASSIGNMENT") {
                m_layers.push_back(id);
            } else if (name == "APPLIED_DOCUMENT_REFERENCE" || name == "APPLIED_EXTERNAL_IDENTIFICATION_ASSIGNMENT") {
                // Comes with any member it lists, without the others.
                auto inst = file.decode(id);
                const std::size_t list = name == "APPLIED_DOCUMENT_REFERENCE" ? 2 : 3;
                Assignment assignment{id, {}, {}};
                const auto& p = inst ? inst.value().parameters() : std::vector<StepValue>();
                for (std::size_t k = 0; k < p.size(); ++k) {
                    for (const StepValue& item : k == list ? p[k].items() : std::vector<StepValue>{p[k]}) {
                        if (item.isReference())
                            (k == list ? assignment.m_members : assignment.m_others).push_back(item.reference());
                    }
                }
                m_assignments.push_back(assignment);
            }
            return true;
        });
        for (const auto id : relationships) {
            if (placements.count(id))
                continue;
            auto inst = file.decode(id);
            if (inst)
                m_links.push_back({referenceAt(inst.value(), 2), referenceAt(inst.value(), 3)});
        }
        for (const auto& d : ps.definitions()) {
            for (const auto rep : d.m_shapeRepresentations)
                m_repOwner[rep] = &d;
        }
    }

    std::map<std::string, std::size_t> counts(const StepDefinition& d) const
    {
        std::unordered_set<std::uint64_t> seen;
        std::vector<std::uint64_t> stack(d.m_shapeRepresentations.begin(), d.m_shapeRepresentations.end());
        stack.push_back(d.m_entityId);
        auto reach = [&]() {
            while (!stack.empty()) {
                const auto id = stack.back();
                stack.pop_back();
                if (!seen.insert(id).second)
                    continue;
                for (const auto r : m_file.references(id))
                    stack.push_back(r);
            }
        };
        reach();
        // Whatever names what the definition has joins it: its shape, the
        // aspects of that shape, properties and their values, shape
        // definitions; and so do the representations linked to its own.
        for (bool grew = true; grew;) {
            grew = false;
            for (const auto& [named, by] : m_attached) {
                if (seen.count(named) && !seen.count(by)) {
                    stack.push_back(by);
                    reach();
                    grew = true;
                }
            }
            for (const auto& [a, b] : m_links) {
                for (const auto& [from, to] : {std::make_pair(a, b), std::make_pair(b, a)}) {
                    auto owner = m_repOwner.find(to);
                    if (seen.count(from) && !seen.count(to) && (owner == m_repOwner.end() || owner->second == &d)) {
                        stack.push_back(to);
                        reach();
                        grew = true;
                    }
                }
            }
            for (const Assignment& assignment : m_assignments) {
                if (seen.count(assignment.m_id) ||
                    std::none_of(assignment.m_members.begin(), assignment.m_members.end(),
                                 [&](std::uint64_t member) { return seen.count(member) != 0; }))
                    continue;
                seen.insert(assignment.m_id);
                stack = assignment.m_others;
                reach();
                grew = true;
            }
        }
        for (const auto& [styled, item] : m_styledItems) {
            if (seen.count(item) && !seen.count(styled)) {
                stack.push_back(styled);
                reach();
            }
        }
        std::map<std::string, std::size_t> out;
        for (const auto id : seen) {
            const std::string row = rowOf(m_file, id);
            if (!row.empty())
                ++out[row];
        }
        for (const auto layer : m_layers) {
            std::size_t members = 0;
            for (const auto member : layerMembers(m_file, layer))
                members += seen.count(member);
            if (members > 0) {
                ++out["layers"];
                out["layer members"] += members;
            }
        }
        return out;
    }

private:
    const StepFile& m_file;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> m_links;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> m_styledItems;
    // (entity, a shape, aspect, property or property value that names it)
    std::vector<std::pair<std::uint64_t, std::uint64_t>> m_attached;
    std::vector<std::uint64_t> m_layers;
    struct Assignment {
        std::uint64_t m_id;
        std::vector<std::uint64_t> m_members;
        std::vector<std::uint64_t> m_others;
    };
    std::vector<Assignment> m_assignments;
    std::map<std::uint64_t, const StepDefinition*> m_repOwner;
};

std::map<std::string, std::size_t> countsOf(const StepFile& file)
{
    std::map<std::string, std::size_t> out;
    file.forEachEntity([&](std::uint64_t id, std::uint32_t) {
        const std::string row = rowOf(file, id);
        if (!row.empty())
            ++out[row];
        if (row == "layers")
            out["layer members"] += layerMembers(file, id).size();
        return true;
    });
    return out;
}

class StepPartWriterSampleFiles : public ::testing::TestWithParam<std::string>
{
};

// Each definition, assemblies too (the writer gives an assembly its own
// shape without its components), written as a file of its own: the file
// keeps what the definition has in the source, row by row of kKeptKinds.
TEST_P(StepPartWriterSampleFiles, EveryPartKeepsWhatItHasInTheSource)
{
    const fs::path path = steptest::dataDir() / GetParam();
    {
        auto file = StepFile::open(path.string());
        ASSERT_TRUE(file) << file.error().message();
        auto ps = StepProductStructure::build(file.value());
        ASSERT_TRUE(ps) << ps.error().message();
        auto writer = StepPartWriter::create(file.value(), ps.value());
        ASSERT_TRUE(writer) << writer.error().message();
        const SourceClosure closure(file.value(), ps.value());

        for (const auto& d : ps.value().definitions()) {
            const StepProduct* product = ps.value().productOf(d);
            SCOPED_TRACE("part #" + std::to_string(d.m_entityId) + " " + utf16ToUtf8(product->m_name));
            StepPartWriteOptions options;
            options.m_fileName = u"part.stp";
            auto text = writer.value().write(d.m_entityId, options);
            ASSERT_TRUE(text) << text.error().message();
            auto part = StepFile::fromMemory("part.stp", text.value(), file.value().options());
            ASSERT_TRUE(part) << part.error().message();
            auto partPs = StepProductStructure::build(part.value());
            ASSERT_TRUE(partPs) << partPs.error().message();

            ASSERT_EQ(partPs.value().products().size(), 1u);
            EXPECT_EQ(partPs.value().products()[0].m_name, product->m_name);
            EXPECT_EQ(partPs.value().products()[0].m_id, product->m_id);
            EXPECT_EQ(partPs.value().products()[0].m_description, product->m_description);
            EXPECT_EQ(partPs.value().definitions().at(0).m_description, d.m_description);
            EXPECT_EQ(partPs.value().definitions().size(), 1u);
            EXPECT_TRUE(partPs.value().usages().empty());
            EXPECT_EQ(text.value().find("NEXT_ASSEMBLY_USAGE_OCCURRENCE"), std::string::npos);
            EXPECT_EQ(partPs.value().definitions()[0].m_shapeRepresentations.size(), d.m_shapeRepresentations.size());
            EXPECT_EQ(partPs.value().definitions()[0].m_lengthUnit.m_toMillimetre, d.m_lengthUnit.m_toMillimetre);
            EXPECT_EQ(part.value().header().m_schemas, file.value().header().m_schemas);
            EXPECT_EQ(part.value().entityCount(), writer.value().lastEntityCount());
            EXPECT_EQ(countsOf(part.value()), closure.counts(d));
        }
    }
}

std::string fileLabel(const ::testing::TestParamInfo<std::string>& info)
{
    std::string name = info.param;
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Data, StepPartWriterSampleFiles, ::testing::ValuesIn(sampleFiles()), fileLabel);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(StepPartWriterSampleFiles);

} // namespace
