// The properties of a file are read on several threads: what each
// definition gets must be what one pass gives, the later of two values
// winning and sub-shapes summed in file order.
#include <StepFile.h>
#include <StepProductStructure.h>
#include <StepProperties.h>

#include "StepTestSupport.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace
{

// Parts #1000 + 10 k, each with a volume (stated twice for every third,
// the later one to win), a material or a density for some, sub-shape
// volumes for every fifth instead of its own, and categories that repeat.
std::string propertiesFile(int parts)
{
    std::ostringstream out;
    out << "#1=APPLICATION_CONTEXT('');\n#2=PRODUCT_CONTEXT('',#1,'mechanical');\n"
           "#3=PRODUCT_DEFINITION_CONTEXT('part definition',#1,'design');\n"
           "#4=(LENGTH_UNIT() NAMED_UNIT(*) SI_UNIT(.MILLI.,.METRE.));\n"
           "#5=(GEOMETRIC_REPRESENTATION_CONTEXT(3) GLOBAL_UNIT_ASSIGNED_CONTEXT((#4)) "
           "REPRESENTATION_CONTEXT('',''));\n"
           "#6=(MASS_UNIT() NAMED_UNIT(*) SI_UNIT(.KILO.,.GRAM.));\n"
           "#7=(LENGTH_UNIT() NAMED_UNIT(*) SI_UNIT($,.METRE.));\n"
           "#8=DERIVED_UNIT((#9,#10));\n#9=DERIVED_UNIT_ELEMENT(#6,1.);\n#10=DERIVED_UNIT_ELEMENT(#7,-3.);\n";
    int next = 1000000;
    const auto volume = [&](int shape, double value) {
        const int pd = next++, rep = next++, item = next++, pdr = next++;
        out << "#" << pd << "=PROPERTY_DEFINITION('geometric validation property','volume',#" << shape << ");\n"
            << "#" << item << "=MEASURE_REPRESENTATION_ITEM('volume',VOLUME_MEASURE(" << value << ".),$);\n"
            << "#" << rep << "=REPRESENTATION('volume',(#" << item << "),#5);\n"
            << "#" << pdr << "=PROPERTY_DEFINITION_REPRESENTATION(#" << pd << ",#" << rep << ");\n";
    };
    for (int k = 0; k < parts; ++k) {
        const int base = 1000 + 10 * k;
        out << "#" << base << "=PRODUCT('p" << k << "','P" << k << "','',(#2));\n"
            << "#" << base + 1 << "=PRODUCT_DEFINITION_FORMATION('','',#" << base << ");\n"
            << "#" << base + 2 << "=PRODUCT_DEFINITION('d','',#" << base + 1 << ",#3);\n"
            << "#" << base + 3 << "=PRODUCT_DEFINITION_SHAPE('','',#" << base + 2 << ");\n";
        if (k % 5 == 0) {
            for (int a = 0; a < 3; ++a) {
                const int aspect = next++;
                out << "#" << aspect << "=SHAPE_ASPECT('a','',#" << base + 3 << ",.F.);\n";
                volume(aspect, 10 * k + a);
            }
        } else {
            volume(base + 3, k);
        }
        if (k % 4 == 0) {
            const int pd = next++, rep = next++, item = next++, pdr = next++;
            const bool density = k % 8 == 0;
            out << "#" << pd << "=PROPERTY_DEFINITION('material property','" << (density ? "density" : "material name")
                << "',#" << base + 3 << ");\n";
            if (density)
                out << "#" << item << "=MEASURE_REPRESENTATION_ITEM('density',DENSITY_MEASURE(" << 7000 + k
                    << ".),#8);\n";
            else
                out << "#" << item << "=DESCRIPTIVE_REPRESENTATION_ITEM('m" << k % 3 << "','');\n";
            out << "#" << rep << "=REPRESENTATION('material',(#" << item << "),#5);\n"
                << "#" << pdr << "=PROPERTY_DEFINITION_REPRESENTATION(#" << pd << ",#" << rep << ");\n";
        }
        out << "#" << next++ << "=PRODUCT_RELATED_PRODUCT_CATEGORY('c" << k % 7 << "','',(#" << base << ",#" << base
            << "));\n";
    }
    for (int k = 0; k < parts; k += 3)
        volume(1000 + 10 * k + 3, 100000 + k);
    return steptest::wrapData(out.str());
}

std::string propertiesSeen(const std::string& bytes, int threads)
{
    StepReadOptions options;
    options.m_indexThreads = threads;
    auto file = StepFile::fromMemory("properties.stp", bytes, options);
    if (!file)
        return "error: " + file.error().message();
    auto structure = StepProductStructure::build(file.value());
    if (!structure)
        return "error: " + structure.error().message();
    const StepProperties properties = StepProperties::read(file.value(), structure.value());
    std::ostringstream out;
    for (const StepDefinition& d : structure.value().definitions()) {
        out << d.m_entityId << ":";
        if (const StepDefinitionProperties* p = properties.of(d.m_entityId)) {
            out << " volume " << p->m_volume.value_or(-1) << (p->m_fromSubShapes ? " (sub-shapes)" : "")
                << " material '" << utf16ToUtf8(p->m_material) << "' density " << p->m_density.value_or(-1);
            for (const auto& c : p->m_categories)
                out << " " << utf16ToUtf8(c);
        }
        out << "\n";
    }
    return out.str();
}

TEST(StepProperties, ReadOnThreadsAsInOnePass)
{
    const std::string bytes = propertiesFile(700);
    const std::string expected = propertiesSeen(bytes, 1);
    ASSERT_EQ(expected.rfind("error", 0), std::string::npos) << expected;
    // What one pass gives, spelled out for a few parts: the later volume
    // wins, also over sub-shapes; sub-shapes are summed when the part
    // states none of its own; the density is converted to kg/m^3.
    const char* const seen[] = {
        "1002: volume 100000 material '' density 7000 c0\n",         "1012: volume 1 material '' density -1 c1\n",
        "1032: volume 100003 material '' density -1 c3\n",           "1042: volume 4 material 'm1' density -1 c4\n",
        "1052: volume 153 (sub-shapes) material '' density -1 c5\n", "1082: volume 8 material '' density 7008 c1\n",
    };
    for (const char* line : seen)
        EXPECT_NE(expected.find(line), std::string::npos) << line;
    for (int threads : {2, 3, 7, 16, 200}) {
        EXPECT_EQ(propertiesSeen(bytes, threads), expected) << threads << " threads";
    }
}

} // namespace
