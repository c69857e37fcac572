// Assembly definitions that carry geometry of their own, as exporters write
// them where a body and the parts fitted to it were modelled together: a
// gantry whose root has a base plate of its own and holds a profile and a
// bracket; the profile has its own extrusion and holds two nuts and a
// carriage. info, split and part must each show or write both bodies.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "SplitTestSupport.h"
#include "ZEMBTestSupport.h"

namespace fs = std::filesystem;

namespace
{

// The root "gantry" and the sub-assembly "profile" each hold their own
// body in a boundary representation linked to their shape by a relationship
// without a placement; the profile's body has a colour, a layer shared
// with the bracket, a material and its volume as a validation property of
// an aspect of the profile's shape, while the volume on the profile's
// shape itself is that of the profile with its nuts and carriage.
const char* const kGantry = R"(ISO-10303-21;
HEADER;
FILE_DESCRIPTION(('own shapes fixture'),'2;1');
FILE_NAME('gantry.stp','2026-12-23T00:00:00',(''),(''),'split tests','split tests','');
FILE_SCHEMA(('AUTOMOTIVE_DESIGN { 1 0 10303 214 3 1 1 }'));
ENDSEC;
DATA;
#1=( LENGTH_UNIT() NAMED_UNIT(*) SI_UNIT(.MILLI.,.METRE.) );
#2=( NAMED_UNIT(*) PLANE_ANGLE_UNIT() SI_UNIT($,.RADIAN.) );
#3=( NAMED_UNIT(*) SI_UNIT($,.STERADIAN.) SOLID_ANGLE_UNIT() );
#4=UNCERTAINTY_MEASURE_WITH_UNIT(LENGTH_MEASURE(1.E-07),#1,'distance_accuracy_value','');
#5=( GEOMETRIC_REPRESENTATION_CONTEXT(3) GLOBAL_UNCERTAINTY_ASSIGNED_CONTEXT((#4)) GLOBAL_UNIT_ASSIGNED_CONTEXT((#1,#2,#3)) REPRESENTATION_CONTEXT('','3D') );
#6=APPLICATION_CONTEXT('automotive design');
#7=APPLICATION_PROTOCOL_DEFINITION('international standard','automotive_design',2000,#6);
#8=PRODUCT_CONTEXT('',#6,'mechanical');
#9=PRODUCT_DEFINITION_CONTEXT('part definition',#6,'design');
#10=DIRECTION('',(0.,0.,1.));
#11=DIRECTION('',(1.,0.,0.));
#12=CARTESIAN_POINT('',(0.,0.,0.));
#13=AXIS2_PLACEMENT_3D('',#12,#10,#11);
#20=PRODUCT('gantry','Gantry','the whole gantry',(#8));
#21=PRODUCT_DEFINITION_FORMATION('','',#20);
#22=PRODUCT_DEFINITION('design','',#21,#9);
#23=PRODUCT_DEFINITION_SHAPE('','',#22);
#24=SHAPE_REPRESENTATION('',(#13,#60,#61),#5);
#25=SHAPE_DEFINITION_REPRESENTATION(#23,#24);
#26=CLOSED_SHELL('',());
#27=MANIFOLD_SOLID_BREP('base plate',#26);
#28=ADVANCED_BREP_SHAPE_REPRESENTATION('',(#27,#13),#5);
#29=SHAPE_REPRESENTATION_RELATIONSHIP('','',#24,#28);
#30=PRODUCT('profile','Profile','extrusion with its nuts',(#8));
#31=PRODUCT_DEFINITION_FORMATION('','',#30);
#32=PRODUCT_DEFINITION('design','profile definition',#31,#9);
#33=PRODUCT_DEFINITION_SHAPE('','',#32);
#34=SHAPE_REPRESENTATION('',(#13,#62,#63,#64),#5);
#35=SHAPE_DEFINITION_REPRESENTATION(#33,#34);
#36=CLOSED_SHELL('',());
#37=MANIFOLD_SOLID_BREP('extrusion',#36);
#38=ADVANCED_BREP_SHAPE_REPRESENTATION('',(#37,#13),#5);
#39=SHAPE_REPRESENTATION_RELATIONSHIP('','',#34,#38);
#40=COLOUR_RGB('',0.8,0.2,0.2);
#41=FILL_AREA_STYLE_COLOUR('',#40);
#42=FILL_AREA_STYLE('',(#41));
#43=SURFACE_STYLE_FILL_AREA(#42);
#44=SURFACE_SIDE_STYLE('',(#43));
#45=SURFACE_STYLE_USAGE(.BOTH.,#44);
#46=PRESENTATION_STYLE_ASSIGNMENT((#45));
#47=STYLED_ITEM('colour',(#46),#37);
#48=PRESENTATION_LAYER_ASSIGNMENT('profiles','',(#37,#57));
#49=PROPERTY_DEFINITION('geometric validation property','volume',#33);
#50=MEASURE_REPRESENTATION_ITEM('volume measure',VOLUME_MEASURE(1500.),#1);
#51=REPRESENTATION('volume',(#50),#5);
#52=PROPERTY_DEFINITION_REPRESENTATION(#49,#51);
#90=SHAPE_ASPECT('extrusion','',#33,.T.);
#91=PROPERTY_DEFINITION('geometric validation property','volume',#90);
#92=MEASURE_REPRESENTATION_ITEM('volume measure',VOLUME_MEASURE(1234.5),#1);
#93=REPRESENTATION('volume',(#92),#5);
#94=PROPERTY_DEFINITION_REPRESENTATION(#91,#93);
#95=PROPERTY_DEFINITION('material property','material name',#32);
#96=DESCRIPTIVE_REPRESENTATION_ITEM('aluminium','6063');
#97=REPRESENTATION('material name',(#96),#5);
#98=PROPERTY_DEFINITION_REPRESENTATION(#95,#97);
#53=PRODUCT('bracket','Bracket','',(#8));
#54=PRODUCT_DEFINITION_FORMATION('','',#53);
#55=PRODUCT_DEFINITION('design','',#54,#9);
#56=PRODUCT_DEFINITION_SHAPE('','',#55);
#57=MANIFOLD_SOLID_BREP('bracket',#26);
#58=ADVANCED_BREP_SHAPE_REPRESENTATION('',(#57,#13),#5);
#59=SHAPE_DEFINITION_REPRESENTATION(#56,#58);
#60=AXIS2_PLACEMENT_3D('',#65,#10,#11);
#61=AXIS2_PLACEMENT_3D('',#66,#10,#11);
#62=AXIS2_PLACEMENT_3D('',#67,#10,#11);
#63=AXIS2_PLACEMENT_3D('',#68,#10,#11);
#64=AXIS2_PLACEMENT_3D('',#69,#10,#11);
#65=CARTESIAN_POINT('',(0.,0.,20.));
#66=CARTESIAN_POINT('',(100.,0.,0.));
#67=CARTESIAN_POINT('',(10.,0.,0.));
#68=CARTESIAN_POINT('',(50.,0.,0.));
#69=CARTESIAN_POINT('',(30.,5.,0.));
#70=PRODUCT('nut','Nut','',(#8));
#71=PRODUCT_DEFINITION_FORMATION('','',#70);
#72=PRODUCT_DEFINITION('design','',#71,#9);
#73=PRODUCT_DEFINITION_SHAPE('','',#72);
#74=MANIFOLD_SOLID_BREP('nut',#26);
#75=ADVANCED_BREP_SHAPE_REPRESENTATION('',(#74,#13),#5);
#76=SHAPE_DEFINITION_REPRESENTATION(#73,#75);
#80=PRODUCT('carriage','Carriage','',(#8));
#81=PRODUCT_DEFINITION_FORMATION('','',#80);
#82=PRODUCT_DEFINITION('design','',#81,#9);
#83=PRODUCT_DEFINITION_SHAPE('','',#82);
#84=MANIFOLD_SOLID_BREP('carriage',#26);
#85=ADVANCED_BREP_SHAPE_REPRESENTATION('',(#84,#13),#5);
#86=SHAPE_DEFINITION_REPRESENTATION(#83,#85);
#100=NEXT_ASSEMBLY_USAGE_OCCURRENCE('1','profile:1','',#22,#32,$);
#101=PRODUCT_DEFINITION_SHAPE('','',#100);
#102=ITEM_DEFINED_TRANSFORMATION('','',#13,#60);
#103=( REPRESENTATION_RELATIONSHIP('','',#34,#24) REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION(#102) SHAPE_REPRESENTATION_RELATIONSHIP() );
#104=CONTEXT_DEPENDENT_SHAPE_REPRESENTATION(#103,#101);
#110=NEXT_ASSEMBLY_USAGE_OCCURRENCE('2','bracket:1','',#22,#55,$);
#111=PRODUCT_DEFINITION_SHAPE('','',#110);
#112=ITEM_DEFINED_TRANSFORMATION('','',#13,#61);
#113=( REPRESENTATION_RELATIONSHIP('','',#58,#24) REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION(#112) SHAPE_REPRESENTATION_RELATIONSHIP() );
#114=CONTEXT_DEPENDENT_SHAPE_REPRESENTATION(#113,#111);
#120=NEXT_ASSEMBLY_USAGE_OCCURRENCE('3','nut:1','',#32,#72,$);
#121=PRODUCT_DEFINITION_SHAPE('','',#120);
#122=ITEM_DEFINED_TRANSFORMATION('','',#13,#62);
#123=( REPRESENTATION_RELATIONSHIP('','',#75,#34) REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION(#122) SHAPE_REPRESENTATION_RELATIONSHIP() );
#124=CONTEXT_DEPENDENT_SHAPE_REPRESENTATION(#123,#121);
#130=NEXT_ASSEMBLY_USAGE_OCCURRENCE('4','nut:2','',#32,#72,$);
#131=PRODUCT_DEFINITION_SHAPE('','',#130);
#132=ITEM_DEFINED_TRANSFORMATION('','',#13,#63);
#133=( REPRESENTATION_RELATIONSHIP('','',#75,#34) REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION(#132) SHAPE_REPRESENTATION_RELATIONSHIP() );
#134=CONTEXT_DEPENDENT_SHAPE_REPRESENTATION(#133,#131);
#140=NEXT_ASSEMBLY_USAGE_OCCURRENCE('5','carriage:1','',#32,#82,$);
#141=PRODUCT_DEFINITION_SHAPE('','',#140);
#142=ITEM_DEFINED_TRANSFORMATION('','',#13,#64);
#143=( REPRESENTATION_RELATIONSHIP('','',#85,#34) REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION(#142) SHAPE_REPRESENTATION_RELATIONSHIP() );
#144=CONTEXT_DEPENDENT_SHAPE_REPRESENTATION(#143,#141);
ENDSEC;
END-ISO-10303-21;
)";

// The file stem matters to callers: the split tests look up the manifest and the split assembly
// under the name "gantry", which follows from gantry.stp here.
std::string WriteGantry(const std::string& folder)
{
    const std::string path = folder + "/gantry.stp";
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the path is handed to a process that reads the file. Binary mode keeps the line ends as they
    // stand in the literal.
    std::ofstream(path, std::ios::binary) << kGantry;
    return path;
}

// Counts matches in the raw text, wherever they stand, with no knowledge of STEP entities. The
// search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa". An empty `what` would match at each position and give the length plus one.
std::size_t Occurrences(const std::string& text, const std::string& what)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

// Compared element by element with exact equality, so a body's transform must be the identity
// itself and not merely close to it. The identity reads the same by rows and by columns, so the
// check does not depend on the storage order.
const double kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Runs info on the fixture twice, once as JSON for the tree, the bill of materials and the totals,
// and once as text for the label a reader sees.
TEST(SplitOwnShape, InfoShowsEachBodyAsAPartOfItsAssemblyAndCountsIt)
{
    ZEMBTempDir temp;
    const std::string source = WriteGantry(temp.Path());
    AsmrepRun run = RunAsmrep({"info", source, "--json"});
    ASSERT_EQ(run.m_exitStatus, 0) << run.Describe() << run.m_stderr;
    TestJson json;
    std::string error;
    ASSERT_TRUE(TestJson::Parse(run.m_stdout, json, error)) << error;

    // The root's components, then its body; the profile's three, then its body.
    const TestJson& tree = json["tree"];
    // Two usages, #100 and #110, plus the root's body. ASSERT is used because the lines below
    // index into the array.
    ASSERT_EQ(tree.Size(), 3u);
    EXPECT_EQ(tree[0]["qualifier"].String(), "profile");
    EXPECT_EQ(tree[1]["qualifier"].String(), "bracket");
    // A body comes after the components of its assembly, so adding one leaves the positions of the
    // components unchanged.
    const TestJson& rootBody = tree[2];
    // The qualifier is that of the assembly with "#body" added, which keeps the two apart in
    // lookups, while the definition stays the product's name, "Gantry", as for the assembly
    // itself.
    EXPECT_EQ(rootBody["qualifier"].String(), "gantry#body");
    EXPECT_EQ(rootBody["definition"].String(), "Gantry");
    EXPECT_EQ(rootBody["kind"].String(), "part");
    EXPECT_EQ(rootBody["own_body_of"].String(), "gantry");
    const TestJson& children = tree[0]["children"];
    // Two nuts and the carriage from usages #120, #130 and #140, then the body at index 3.
    ASSERT_EQ(children.Size(), 4u);
    const TestJson& profileBody = children[3];
    EXPECT_EQ(profileBody["qualifier"].String(), "profile#body");
    EXPECT_EQ(profileBody["definition"].String(), "Profile");
    EXPECT_EQ(profileBody["own_body_of"].String(), "profile");
    // On an ordinary component the key is absent, not present with an empty value.
    EXPECT_FALSE(children[0].Has("own_body_of"));
    // A body lies in the frame of its own assembly, so its transform relative to that assembly is
    // the identity. The profile is placed at (0, 0, 20) by #60; if its body took over that
    // placement, a 20 would turn up among the sixteen numbers and the test would fail.
    for (const TestJson* body : {&rootBody, &profileBody}) {
        ASSERT_EQ((*body)["transform"].Size(), 16u);
        for (std::size_t k = 0; k < 16; ++k) {
            EXPECT_EQ((*body)["transform"][k].Number(), kIdentity[k]) << (*body)["qualifier"].String();
        }
    }

    // Collected into a map so that the comparison does not depend on the order of the lines.
    std::map<std::string, long long> bom;
    for (const TestJson& line : json["bom"].Items()) {
        bom[line["qualifier"].String()] = line["quantity"].Integer();
    }
    // Quantities are totals over the tree: the nut is used twice in the profile, which itself
    // occurs once, hence 2. The sub-assembly "profile" has no line of its own; only its body does.
    const std::map<std::string, long long> expected = {
        {"bracket", 1}, {"nut", 2}, {"carriage", 1}, {"profile#body", 1}, {"gantry#body", 1}};
    EXPECT_EQ(bom, expected);
    // The instances are the six parts of the list above (1 + 2 + 1 + 1 + 1) and the profile as a
    // sub-assembly, which makes 7. The root is not counted.
    EXPECT_EQ(json["totals"]["instances"].Integer(), 7);
    // One for each line of the bill of materials; the two nuts share a definition and count once.
    EXPECT_EQ(json["totals"]["unique_parts"].Integer(), 5);
    // Just the profile: the root is not a sub-assembly, and a body is a part although it bears the
    // name of an assembly.
    EXPECT_EQ(json["totals"]["sub_assemblies"].Integer(), 1);

    AsmrepRun text = RunAsmrep({"info", source});
    // The label is what tells the body from the assembly here, since both print the same product
    // name.
    EXPECT_NE(text.m_stdout.find("Profile : Profile  [part: the assembly's own body]"), std::string::npos)
        << text.m_stdout;
    EXPECT_NE(text.m_stdout.find("Gantry : Gantry  [part: the assembly's own body]"), std::string::npos)
        << text.m_stdout;
}

// Checks the split from three sides: the parts that are reported, the content of each part file,
// and the structure that info reads back from the split assembly.
TEST(SplitOwnShape, SplitWritesEachBodyToAPartFileOfItsOwn)
{
    ZEMBTempDir temp;
    const std::string source = WriteGantry(temp.Path());
    const std::string outdir = temp.Path() + "/out";
    // More than one job, so that part files may be written side by side; the expectations below do
    // not depend on the order in which they finish.
    AsmrepRun split = RunAsmrep({"split", source, outdir, "--jobs", "2"});
    ASSERT_EQ(split.m_exitStatus, 0) << split.Describe() << split.m_stderr;
    // Five files for six part instances, because both nuts refer to the same one.
    EXPECT_NE(split.m_stdout.find("5 parts, 5 written, 0 not written"), std::string::npos) << split.m_stdout;

    TestJson manifest;
    ASSERT_TRUE(ReadManifest(outdir, "gantry", manifest));
    // Each file holds its own solids and nothing of the others.
    struct Row {
        // The key under which the part stands in the manifest.
        const char* m_qualifier;
        // Names of the solids with their STEP quotes. The length of the list is also the exact
        // number of solids the file may hold.
        std::vector<std::string> m_solids;
    };
    // The base plate, bracket, nut and carriage all refer to the same shell, #26, in the fixture.
    // That makes the rows stricter: following a reference to the shared shell must not draw in the
    // other solids that use it.
    const Row rows[] = {
        {"gantry#body", {"'base plate'"}}, {"profile#body", {"'extrusion'"}},
        {"bracket", {"'bracket'"}},        {"nut", {"'nut'"}},
        {"carriage", {"'carriage'"}},
    };
    for (const Row& row : rows) {
        const TestJson* part = ManifestPart(manifest, row.m_qualifier);
        // ASSERT, because the pointer is dereferenced right after; the message names the row that
        // failed.
        ASSERT_NE(part, nullptr) << row.m_qualifier;
        EXPECT_EQ((*part)["status"].String(), "written") << row.m_qualifier;
        // The manifest gives file names relative to the output folder.
        const std::string text = ReadText(outdir + "/" + (*part)["file"].String());
        // The count and the names work together: the names show that the right solids are there,
        // the count that no further one came along.
        EXPECT_EQ(Occurrences(text, "MANIFOLD_SOLID_BREP("), row.m_solids.size()) << row.m_qualifier;
        for (const std::string& solid : row.m_solids) {
            EXPECT_NE(text.find("MANIFOLD_SOLID_BREP(" + solid), std::string::npos) << row.m_qualifier;
        }
        // A usage in a part file would mean that the body had dragged the structure of its
        // assembly with it, and with that the nuts and the carriage.
        EXPECT_EQ(text.find("NEXT_ASSEMBLY_USAGE_OCCURRENCE"), std::string::npos) << row.m_qualifier;
    }
    // The body keeps its product and what the source attaches to it.
    const std::string profile = ReadText(outdir + "/" + (*ManifestPart(manifest, "profile#body"))["file"].String());
    EXPECT_NE(profile.find("PRODUCT('profile','Profile','extrusion with its nuts'"), std::string::npos) << profile;
    // The colour hangs on the solid through STYLED_ITEM #47, which points at the solid and not the
    // other way round. Following only the references that leave the solid would lose it.
    EXPECT_NE(profile.find("COLOUR_RGB('',0.8,0.2,0.2)"), std::string::npos) << profile;
    EXPECT_NE(profile.find("SHAPE_ASPECT('extrusion'"), std::string::npos) << profile;
    // This volume belongs to the shape aspect #90, which describes the extrusion alone, so it
    // stays true for the body's file.
    EXPECT_NE(profile.find("VOLUME_MEASURE(1234.5)"), std::string::npos) << profile;
    // The source has two such properties on the profile: 1500 on the whole shape and 1234.5 on the
    // aspect. The first includes the nuts and the carriage and would be wrong for a file with the
    // extrusion only, so exactly one may remain.
    EXPECT_EQ(Occurrences(profile, "'geometric validation property'"), 1u) << "the whole profile's volume: " << profile;
    // The material is attached to the product definition #32 and not to the shape, so it reaches
    // the body by another path than the volume does.
    EXPECT_NE(profile.find("DESCRIPTIVE_REPRESENTATION_ITEM('aluminium'"), std::string::npos) << profile;
    // Layer #48 lists the solids of both the profile and the bracket. The layer must survive with
    // the extrusion, while the solid count above makes sure that the bracket does not follow it
    // into this file.
    EXPECT_NE(profile.find("PRESENTATION_LAYER_ASSIGNMENT('profiles'"), std::string::npos);

    // The split, read back through its references, is the source.
    ExpectSameStructure(ReadInfoStructure(source), ReadInfoStructure(outdir + "/gantry.stp"), "gantry");
    // The bodies no longer count twice: the split assembly's own shapes
    // hold placements only.
    AsmrepRun again = RunAsmrep({"info", outdir + "/gantry.stp", "--json"});
    // The search runs over the raw JSON, so the key may not stand at any depth of the tree. Were a
    // body still left in an assembly's shape, it would be counted beside the part file that now
    // holds it.
    EXPECT_EQ(again.m_stdout.find("own_body_of"), std::string::npos) << again.m_stdout;
}

// The split's assembly file names each body after its qualifier, with its
// assembly's name and description; its part file carries the assembly's
// product. diff takes that part for the body it was written for, so the
// split, and the split merged again, compare equal to the source but for
// where each file is referenced.
TEST(SplitOwnShape, SplitAndMergeCompareEqualToTheSource)
{
    ZEMBTempDir temp;
    const std::string source = WriteGantry(temp.Path());
    const std::string outdir = temp.Path() + "/out";
    AsmrepRun split = RunAsmrep({"split", source, outdir});
    ASSERT_EQ(split.m_exitStatus, 0) << split.Describe() << split.m_stderr;
    const std::string assembly = ReadText(outdir + "/gantry.stp");
    for (const char* product :
         {"PRODUCT('gantry','Gantry','the whole gantry',", "PRODUCT('gantry#body','Gantry','the whole gantry',",
          "PRODUCT('profile','Profile','extrusion with its nuts',",
          "PRODUCT('profile#body','Profile','extrusion with its nuts',"}) {
        EXPECT_EQ(Occurrences(assembly, product), 1u) << product << "\n" << assembly;
    }
    ExpectProductsOfTheSource(source, outdir);
    ExpectOnlyFilesDiffer(source, outdir + "/gantry.stp");
    // The bodies, now in files of their own, are still the bodies.
    AsmrepRun diff = RunAsmrep({"diff", source, outdir + "/gantry.stp", "--json"});
    TestJson json;
    std::string error;
    ASSERT_TRUE(TestJson::Parse(diff.m_stdout, json, error)) << error;
    std::set<std::string> bodies;
    for (const TestJson& changed : json["file_changed"].Items()) {
        if (changed.Has("own_body_of")) {
            bodies.insert(changed["name"].String());
        }
    }
    EXPECT_EQ(bodies, (std::set<std::string>{"Gantry", "Profile"})) << diff.m_stdout;

    const std::string merged = temp.Path() + "/merged.stp";
    AsmrepRun merge = RunAsmrep({"merge", outdir + "/gantry.stp", merged});
    ASSERT_EQ(merge.m_exitStatus, 0) << merge.Describe() << merge.m_stderr;
    ExpectOnlyFilesDiffer(source, merged);
}

// Uses the qualifier that info prints for a body as the argument of part, so the two commands have
// to agree on its spelling.
TEST(SplitOwnShape, PartConvertsABodyByItsQualifier)
{
    ZEMBTempDir temp;
    const std::string source = WriteGantry(temp.Path());
    // The space in the name makes sure the path arrives as a single argument.
    const std::string output = temp.Path() + "/profile body.stp";
    AsmrepRun part = RunAsmrep({"part", source, "--qualification-name", "profile#body", "--output", output});
    ASSERT_EQ(part.m_exitStatus, 0) << part.Describe() << part.m_stderr;
    const std::string text = ReadText(output);
    EXPECT_NE(text.find("MANIFOLD_SOLID_BREP('extrusion'"), std::string::npos) << text;
    // Neither the nuts nor the carriage may come along with the body of their assembly.
    EXPECT_EQ(Occurrences(text, "MANIFOLD_SOLID_BREP("), 1u) << text;

    // The qualifier of the sub-assembly itself names no part.
    const std::string nothing = temp.Path() + "/profile.stp";
    AsmrepRun assembly = RunAsmrep({"part", source, "--qualification-name", "profile", "--output", nothing});
    EXPECT_EQ(assembly.m_exitStatus, 1) << assembly.Describe();
    EXPECT_NE(assembly.m_stderr.find("Part with QualificationName profile is not found"), std::string::npos)
        << assembly.m_stderr;
    // A refused qualifier must not leave an empty or half-written file behind.
    EXPECT_FALSE(fs::exists(nothing));
}

// The printer gantry of the shared data: its extrusion profile and its rail
// are sub-assemblies with a body of their own (T-nuts and carriages as
// children). Those two bodies, more than half the gantry's volume, were in
// no part file.
TEST(SplitOwnShape, GantryOfTheSharedDataKeepsBothBodies)
{
    const std::string source =
        std::string(ZEMB_STEP_DATA_DIR) + "/large/Sheetmetal_9mm_AWD_X-axis_Stealthchanger_compl.step";
    if (!fs::is_regular_file(source)) {
        GTEST_SKIP() << "no shared data at " << source;
    }
    ZEMBTempDir temp;
    const std::string outdir = temp.Path() + "/out";
    AsmrepRun split = RunAsmrep({"split", source, outdir, "--jobs", "4"});
    ASSERT_EQ(split.m_exitStatus, 0) << split.Describe() << split.m_stderr;
    EXPECT_NE(split.m_stdout.find("29 parts, 29 written, 0 not written"), std::string::npos) << split.m_stdout;
    TestJson manifest;
    ASSERT_TRUE(ReadManifest(outdir, "Sheetmetal_9mm_AWD_X-axis_Stealthchanger_compl", manifest));
    for (const char* body : {"_HFSB5-2020-330#body", "_MGN12 rail - 300mm#body"}) {
        const TestJson* part = ManifestPart(manifest, body);
        ASSERT_NE(part, nullptr) << body;
        EXPECT_EQ((*part)["status"].String(), "written") << body;
        const std::string text = ReadText(outdir + "/" + (*part)["file"].String());
        EXPECT_EQ(Occurrences(text, "MANIFOLD_SOLID_BREP("), 1u) << body;
        EXPECT_EQ(text.find("NEXT_ASSEMBLY_USAGE_OCCURRENCE"), std::string::npos) << body;
    }
    InfoStructure expected = ReadInfoStructure(source);
    EXPECT_EQ(expected.m_instances.size(), 137u);
    ExpectSameStructure(expected, ReadInfoStructure(outdir + "/Sheetmetal_9mm_AWD_X-axis_Stealthchanger_compl.step"),
                        "gantry");
}

// What counts as an assembly's own geometry: a sub-assembly "a" with one
// child "c" (a solid of its own, placed by a usage), the shape of "a"
// varied row by row. `m_extra` holds further entities; #34 is the shape
// representation of "a", #75 that of "c", #13 the origin.
struct OwnShapeRow {
    // Becomes the last part of the test's name, so it must be unique among the rows and hold only
    // letters, digits and underscores.
    const char* m_name;
    // Pasted directly behind "#62", so a non-empty value has to begin with a comma.
    const char* m_items; // the items of #34 besides the origin and c's placement
    // Pasted directly before ENDSEC, so each entity has to end with a semicolon and a line break.
    // The ids must not clash with those of the fixture; the rows use 198 to 203.
    const char* m_extra;
    // Whether info and split are expected to show a body "a#body".
    bool m_body;
};

// Geometry counts as the assembly's own when it is reached from #34 without a placing usage and is
// not the shape of another product. The link may run either way (SurfaceModelLinked names #34
// second), pass through a representation in between, or go through a mapped item. The two rows
// that lead to #75 give no body, since that shape belongs to "c"; MappedShapeOfItsOwn uses the
// same mapping on #199, which no product claims, and does give one.
const OwnShapeRow kOwnShapeRows[] = {
    {"PlacementsOnly", "", "", false},
    {"SolidLinkedWithoutAPlacement", "",
     "#200=MANIFOLD_SOLID_BREP('own',#26);\n#201=ADVANCED_BREP_SHAPE_REPRESENTATION('',(#200,#13),#5);\n"
     "#202=SHAPE_REPRESENTATION_RELATIONSHIP('','',#34,#201);\n",
     true},
    {"SolidInItsOwnRepresentation", ",#200", "#200=MANIFOLD_SOLID_BREP('own',#26);\n", true},
    {"SurfaceModelLinked", "",
     "#199=OPEN_SHELL('',());\n#200=SHELL_BASED_SURFACE_MODEL('own',(#199));\n"
     "#201=MANIFOLD_SURFACE_SHAPE_REPRESENTATION('',(#200,#13),#5);\n"
     "#202=SHAPE_REPRESENTATION_RELATIONSHIP('','',#201,#34);\n",
     true},
    {"LinkedTwoRepresentationsDeep", "",
     "#199=SHAPE_REPRESENTATION('',(#13),#5);\n#200=MANIFOLD_SOLID_BREP('own',#26);\n"
     "#201=ADVANCED_BREP_SHAPE_REPRESENTATION('',(#200,#13),#5);\n"
     "#202=SHAPE_REPRESENTATION_RELATIONSHIP('','',#34,#199);\n"
     "#203=SHAPE_REPRESENTATION_RELATIONSHIP('','',#199,#201);\n",
     true},
    {"ChildShapeLinkedWithoutAPlacement", "", "#202=SHAPE_REPRESENTATION_RELATIONSHIP('','',#34,#75);\n", false},
    {"MappedChildShape", ",#201", "#200=REPRESENTATION_MAP(#13,#75);\n#201=MAPPED_ITEM('',#200,#62);\n", false},
    {"MappedShapeOfItsOwn", ",#201",
     "#198=MANIFOLD_SOLID_BREP('own',#26);\n#199=ADVANCED_BREP_SHAPE_REPRESENTATION('',(#198,#13),#5);\n"
     "#200=REPRESENTATION_MAP(#13,#199);\n#201=MAPPED_ITEM('',#200,#62);\n",
     true},
};

// Builds the file for one row by inserting its two strings into a fixed text. For
// SolidInItsOwnRepresentation the shape becomes #34=SHAPE_REPRESENTATION('',(#13,#62,#200),#5),
// with #200 defined at the end of the data section; entities may refer forward in STEP.
std::string OwnShapeFixture(const OwnShapeRow& row)
{
    // The bracket that seems to close the list after "#62" is the end mark of the raw string and
    // not part of the text. The real one is the first character of the next literal, behind
    // m_items. Starting from a std::string is what lets the pieces be joined with +.
    return std::string(R"(ISO-10303-21;
HEADER;
FILE_DESCRIPTION(('own shape rows'),'2;1');
FILE_NAME('a.stp','2026-12-23T00:00:00',(''),(''),'split tests','split tests','');
FILE_SCHEMA(('AUTOMOTIVE_DESIGN { 1 0 10303 214 3 1 1 }'));
ENDSEC;
DATA;
#1=( LENGTH_UNIT() NAMED_UNIT(*) SI_UNIT(.MILLI.,.METRE.) );
#2=( NAMED_UNIT(*) PLANE_ANGLE_UNIT() SI_UNIT($,.RADIAN.) );
#3=( NAMED_UNIT(*) SI_UNIT($,.STERADIAN.) SOLID_ANGLE_UNIT() );
#4=UNCERTAINTY_MEASURE_WITH_UNIT(LENGTH_MEASURE(1.E-07),#1,'distance_accuracy_value','');
#5=( GEOMETRIC_REPRESENTATION_CONTEXT(3) GLOBAL_UNCERTAINTY_ASSIGNED_CONTEXT((#4)) GLOBAL_UNIT_ASSIGNED_CONTEXT((#1,#2,#3)) REPRESENTATION_CONTEXT('','3D') );
#6=APPLICATION_CONTEXT('automotive design');
#8=PRODUCT_CONTEXT('',#6,'mechanical');
#9=PRODUCT_DEFINITION_CONTEXT('part definition',#6,'design');
#10=DIRECTION('',(0.,0.,1.));
#11=DIRECTION('',(1.,0.,0.));
#12=CARTESIAN_POINT('',(0.,0.,0.));
#13=AXIS2_PLACEMENT_3D('',#12,#10,#11);
#26=CLOSED_SHELL('',());
#30=PRODUCT('a','A','',(#8));
#31=PRODUCT_DEFINITION_FORMATION('','',#30);
#32=PRODUCT_DEFINITION('design','',#31,#9);
#33=PRODUCT_DEFINITION_SHAPE('','',#32);
#34=SHAPE_REPRESENTATION('',(#13,#62)") +
           row.m_items + R"(),#5);
#35=SHAPE_DEFINITION_REPRESENTATION(#33,#34);
#62=AXIS2_PLACEMENT_3D('',#67,#10,#11);
#67=CARTESIAN_POINT('',(10.,0.,0.));
#70=PRODUCT('c','C','',(#8));
#71=PRODUCT_DEFINITION_FORMATION('','',#70);
#72=PRODUCT_DEFINITION('design','',#71,#9);
#73=PRODUCT_DEFINITION_SHAPE('','',#72);
#74=MANIFOLD_SOLID_BREP('child',#26);
#75=ADVANCED_BREP_SHAPE_REPRESENTATION('',(#74,#13),#5);
#76=SHAPE_DEFINITION_REPRESENTATION(#73,#75);
#120=NEXT_ASSEMBLY_USAGE_OCCURRENCE('1','c:1','',#32,#72,$);
#121=PRODUCT_DEFINITION_SHAPE('','',#120);
#122=ITEM_DEFINED_TRANSFORMATION('','',#13,#62);
#123=( REPRESENTATION_RELATIONSHIP('','',#75,#34) REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION(#122) SHAPE_REPRESENTATION_RELATIONSHIP() );
#124=CONTEXT_DEPENDENT_SHAPE_REPRESENTATION(#123,#121);
)" + row.m_extra +
           "ENDSEC;\nEND-ISO-10303-21;\n";
}

// Holds no state; it only carries the row type for TEST_P.
class SplitOwnShapeRows : public ::testing::TestWithParam<OwnShapeRow>
{
};

// info counts a body exactly when the assembly has geometry of its own, and
// the split holds every solid once: the body's in its file, the child's in
// its own.
TEST_P(SplitOwnShapeRows, BodyExactlyWhenTheAssemblyHasGeometryOfItsOwn)
{
    const OwnShapeRow& row = GetParam();
    ZEMBTempDir temp;
    // The stem "a" is the name under which the manifest is read below.
    const std::string source = temp.Path() + "/a.stp";
    std::ofstream(source, std::ios::binary) << OwnShapeFixture(row);
    AsmrepRun info = RunAsmrep({"info", source, "--json"});
    ASSERT_EQ(info.m_exitStatus, 0) << info.Describe() << info.m_stderr;
    TestJson json;
    std::string error;
    ASSERT_TRUE(TestJson::Parse(info.m_stdout, json, error)) << error;
    // A vector and not a map this time, so the order and any repeated line count as well: the
    // component first, then the body.
    std::vector<std::string> qualifiers;
    for (const TestJson& line : json["bom"].Items()) {
        qualifiers.push_back(line["qualifier"].String());
    }
    const std::vector<std::string> expected =
        row.m_body ? std::vector<std::string>{"c", "a#body"} : std::vector<std::string>{"c"};
    // In the rows without a body this is also the check that none was invented.
    EXPECT_EQ(qualifiers, expected);

    const std::string outdir = temp.Path() + "/out";
    AsmrepRun split = RunAsmrep({"split", source, outdir});
    ASSERT_EQ(split.m_exitStatus, 0) << split.Describe() << split.m_stderr;
    TestJson manifest;
    ASSERT_TRUE(ReadManifest(outdir, "a", manifest));
    const TestJson* child = ManifestPart(manifest, "c");
    ASSERT_NE(child, nullptr);
    const std::string childText = ReadText(outdir + "/" + (*child)["file"].String());
    // Looks for the name as an entity's first argument, whatever the entity's type, because
    // SurfaceModelLinked gives 'own' to a surface model and not to a solid. The closing quote
    // matters: the fixture's header has ('own shape rows', which must not match. The products are
    // called A and C, so they do not match 'child' either.
    EXPECT_EQ(Occurrences(childText, "('child'"), 1u) << childText;
    // Holds in all rows, including those where the child's shape is linked to or mapped into the
    // shape of "a".
    EXPECT_EQ(Occurrences(childText, "('own'"), 0u) << childText;
    // Rows without a body have no such part to open; for them the list from info above is the
    // check.
    if (row.m_body) {
        const TestJson* body = ManifestPart(manifest, "a#body");
        ASSERT_NE(body, nullptr);
        const std::string bodyText = ReadText(outdir + "/" + (*body)["file"].String());
        EXPECT_EQ(Occurrences(bodyText, "('own'"), 1u) << bodyText;
        // The child is placed in "a" by its usage, but its solid must not be written a second time
        // into the body's file.
        EXPECT_EQ(Occurrences(bodyText, "('child'"), 0u) << bodyText;
    }
}

// Names each test after its row, for example PlacementsOnly; without the function the rows would
// appear as mere index numbers.
INSTANTIATE_TEST_SUITE_P(Rows, SplitOwnShapeRows, ::testing::ValuesIn(kOwnShapeRows),
                         [](const ::testing::TestParamInfo<OwnShapeRow>& row) { return row.param.m_name; });

} // namespace
