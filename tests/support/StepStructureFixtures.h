// STEP assemblies made for tests and benchmarks of shared and deep
// structures: a diamond, whose every level uses the next one twice (2^levels
// paths down to its one part), and a chain of sub-assemblies nested one in
// the next. Header only, so that benchmarks can use it without the tests'
// support library.
#pragma once

#include <string>

namespace step_fixtures
{

// Text of a STEP file whose assembly definitions are "level0" .. "level<n-1>"
// (level0 the root), each using the next one `uses` times, the last using
// the part "leaf" `uses` times.
inline std::string NestedAssembly(int levels, int uses)
{
    std::string text = "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(('nested assembly'),'2;1');\n"
                       "FILE_NAME('nested.stp','2026-01-01T00:00:00',(''),(''),'','','');\n"
                       "FILE_SCHEMA(('AUTOMOTIVE_DESIGN { 1 0 10303 214 3 1 1 }'));\nENDSEC;\nDATA;\n"
                       "#1=( GEOMETRIC_REPRESENTATION_CONTEXT(3) GLOBAL_UNCERTAINTY_ASSIGNED_CONTEXT((#5)) "
                       "GLOBAL_UNIT_ASSIGNED_CONTEXT((#2,#3,#4)) REPRESENTATION_CONTEXT('','3D') );\n"
                       "#2=( LENGTH_UNIT() NAMED_UNIT(*) SI_UNIT(.MILLI.,.METRE.) );\n"
                       "#3=( NAMED_UNIT(*) PLANE_ANGLE_UNIT() SI_UNIT($,.RADIAN.) );\n"
                       "#4=( NAMED_UNIT(*) SI_UNIT($,.STERADIAN.) SOLID_ANGLE_UNIT() );\n"
                       "#5=UNCERTAINTY_MEASURE_WITH_UNIT(LENGTH_MEASURE(1.E-07),#2,'distance_accuracy_value','');\n"
                       "#6=APPLICATION_CONTEXT('automotive design');\n"
                       "#7=APPLICATION_PROTOCOL_DEFINITION('international standard','automotive_design',2000,#6);\n"
                       "#8=PRODUCT_CONTEXT('',#6,'mechanical');\n"
                       "#9=PRODUCT_DEFINITION_CONTEXT('part definition',#6,'design');\n"
                       "#10=CARTESIAN_POINT('',(0.,0.,0.));\n#11=DIRECTION('',(0.,0.,1.));\n"
                       "#12=DIRECTION('',(1.,0.,0.));\n#13=AXIS2_PLACEMENT_3D('',#10,#11,#12);\n";
    // Definition i (levels: the leaf) takes ids 100 + 10 i .. 100 + 10 i + 5.
    auto definition = [](int i) { return 100 + 10 * i + 3; };
    for (int i = 0; i <= levels; ++i) {
        const std::string name = i < levels ? "level" + std::to_string(i) : std::string("leaf");
        const int base = 100 + 10 * i;
        const std::string id = "#" + std::to_string(base);
        text += id + "=PRODUCT('" + name + "','" + name + "','',(#8));\n";
        text += "#" + std::to_string(base + 1) + "=PRODUCT_RELATED_PRODUCT_CATEGORY('part',$,(" + id + "));\n";
        text += "#" + std::to_string(base + 2) + "=PRODUCT_DEFINITION_FORMATION(''," + "''," + id + ");\n";
        text +=
            "#" + std::to_string(base + 3) + "=PRODUCT_DEFINITION('design','',#" + std::to_string(base + 2) + ",#9);\n";
        text += "#" + std::to_string(base + 4) + "=PRODUCT_DEFINITION_SHAPE('',''," + "#" + std::to_string(base + 3) +
                ");\n";
        text += "#" + std::to_string(base + 5) + "=SHAPE_REPRESENTATION('',(#13),#1);\n";
        text += "#" + std::to_string(base + 6) + "=SHAPE_DEFINITION_REPRESENTATION(#" + std::to_string(base + 4) +
                ",#" + std::to_string(base + 5) + ");\n";
    }
    long next = 100 + 10L * (levels + 1);
    for (int i = 0; i < levels; ++i) {
        for (int u = 0; u < uses; ++u) {
            const std::string instance = "use" + std::to_string(i + 1) + "-" + std::to_string(u + 1);
            text += "#" + std::to_string(next) + "=NEXT_ASSEMBLY_USAGE_OCCURRENCE('" + instance + "','" + instance +
                    "','',#" + std::to_string(definition(i)) + ",#" + std::to_string(definition(i + 1)) + ",$);\n";
            text += "#" + std::to_string(next + 1) + "=PRODUCT_DEFINITION_SHAPE('',''," + "#" + std::to_string(next) +
                    ");\n";
            next += 2;
        }
    }
    return text + "ENDSEC;\nEND-ISO-10303-21;\n";
}

inline std::string Diamond(int levels)
{
    return NestedAssembly(levels, 2);
}

inline std::string Chain(int levels)
{
    return NestedAssembly(levels, 1);
}

} // namespace step_fixtures
