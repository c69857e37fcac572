// Every part of every single-file assembly of the shared data, written as
// a file of its own and read back; what it holds is compared with what the
// source reaches from the part's shapes, counted here independently of the
// writer.
#include <StepFile.h>
#include <StepPartWriter.h>
#include <StepProductStructure.h>

#include "StepTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

namespace fs = std::filesystem;

namespace
{

const char* const kSingleFileAssemblies[] = {
    "cax-if-occt-import-js/as1-oc-214.stp",
    "cax-if-occt-import-js/as1_pe_203.stp",
    "occt-dataset/as1_motor.step",
    "occt-dataset/trj4_pm2-ec-214.stp",
    "occt-dataset/trj6_as1-hc-214.stp",
    "occt-dataset/trj2_as1-pe-203.stp",
    "occt-dataset/trj4_s1-ec-214.stp",
    "occt-dataset/bug28454_directives.stp",
    "occt-dataset/bug31670_russian.stp",
    "framework-laptop-13/13_5_hinge_R_assy.stp",
    "kicad-stepup/demo.step",
};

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

// The kinds of entity compared between a part's closure and its file.
std::string category(const StepEntityType& type)
{
    if (isShapeRepresentation(type))
        return "shape representation";
    static const std::set<std::string> kCounted = {"MANIFOLD_SOLID_BREP", "BREP_WITH_VOIDS", "ADVANCED_FACE",
                                                   "CARTESIAN_POINT",     "STYLED_ITEM",     "OVER_RIDING_STYLED_ITEM"};
    return kCounted.count(type.m_name) ? type.m_name : std::string();
}

std::uint64_t referenceAt(const StepEntityInstance& inst, std::size_t i)
{
    const auto& p = inst.parameters();
    return i < p.size() ? p[i].reference() : 0;
}

// What a part's shapes reach in the source: its representations, what they
// refer to, representations linked to them by a shape relationship that is
// not a placement, and the styled items of all that.
class SourceClosure
{
public:
    SourceClosure(const StepFile& file, const StepProductStructure& ps) : m_file(file)
    {
        std::unordered_set<std::uint64_t> placements;
        std::vector<std::uint64_t> relationships;
        file.forEachEntity([&](std::uint64_t id, std::uint32_t t) {
            const auto& name = file.type(t).m_name;
            if (name == "CONTEXT_DEPENDENT_SHAPE_REPRESENTATION") {
                auto inst = file.decode(id);
                if (inst)
                    placements.insert(referenceAt(inst.value(), 0));
            } else if (name == "SHAPE_REPRESENTATION_RELATIONSHIP" || name == "REPRESENTATION_RELATIONSHIP") {
                relationships.push_back(id);
            } else if (name == "STYLED_ITEM" || name == "OVER_RIDING_STYLED_ITEM") {
                auto inst = file.decode(id);
                if (inst)
                    m_styledItems.emplace_back(id, referenceAt(inst.value(), 2));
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
        for (bool grew = true; grew;) {
            grew = false;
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
        }
        std::map<std::string, std::size_t> out;
        for (const auto id : seen) {
            const std::string c = category(m_file.type(m_file.typeIndexOf(id)));
            if (!c.empty())
                ++out[c];
        }
        for (const auto& [styled, item] : m_styledItems) {
            if (seen.count(item) && !seen.count(styled))
                ++out[category(m_file.type(m_file.typeIndexOf(styled)))];
        }
        return out;
    }

private:
    const StepFile& m_file;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> m_links;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> m_styledItems;
    std::map<std::uint64_t, const StepDefinition*> m_repOwner;
};

std::map<std::string, std::size_t> countsOf(const StepFile& file)
{
    std::map<std::string, std::size_t> out;
    file.forEachEntity([&](std::uint64_t, std::uint32_t t) {
        const std::string c = category(file.type(t));
        if (!c.empty())
            ++out[c];
        return true;
    });
    return out;
}

TEST(StepPartWriterSampleFiles, EveryPartIsAFileOfItsOwn)
{
    const fs::path dir = steptest::dataDir();
    std::size_t filesSeen = 0;
    for (const char* relative : kSingleFileAssemblies) {
        const fs::path path = dir / relative;
        std::error_code ec;
        if (!fs::is_regular_file(path, ec))
            continue;
        ++filesSeen;
        SCOPED_TRACE(relative);
        auto file = StepFile::open(path.string());
        ASSERT_TRUE(file) << file.error().message();
        auto ps = StepProductStructure::build(file.value());
        ASSERT_TRUE(ps) << ps.error().message();
        auto writer = StepPartWriter::create(file.value(), ps.value());
        ASSERT_TRUE(writer) << writer.error().message();
        const SourceClosure closure(file.value(), ps.value());

        std::size_t parts = 0;
        for (const auto& d : ps.value().definitions()) {
            if (d.isAssembly())
                continue;
            ++parts;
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
            EXPECT_EQ(partPs.value().definitions().size(), 1u);
            EXPECT_TRUE(partPs.value().usages().empty());
            EXPECT_EQ(text.value().find("NEXT_ASSEMBLY_USAGE_OCCURRENCE"), std::string::npos);
            EXPECT_EQ(partPs.value().definitions()[0].m_shapeRepresentations.size(), d.m_shapeRepresentations.size());
            EXPECT_EQ(partPs.value().definitions()[0].m_lengthUnit.m_toMillimetre, d.m_lengthUnit.m_toMillimetre);
            EXPECT_EQ(part.value().header().m_schemas, file.value().header().m_schemas);
            EXPECT_EQ(part.value().entityCount(), writer.value().lastEntityCount());
            EXPECT_EQ(countsOf(part.value()), closure.counts(d));
        }
        EXPECT_GT(parts, 0u);
    }
    if (filesSeen == 0)
        GTEST_SKIP() << "no STEP sample data at " << dir;
}

} // namespace
