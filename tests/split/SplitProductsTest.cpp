// Products through split and merge: every product keeps its id, name and
// description as its source stores them, also where the source repeats an
// id for different definitions, and asmrep diff finds a split, and a split
// merged again, equal to its source but for where files are referenced.
#include <filesystem>

#include "AsmrepTestSupport.h"
#include "SplitTestSupport.h"
#include "ZEMBTestSupport.h"

namespace fs = std::filesystem;

namespace
{

// A stand of two legs that an exporter wrote as two definitions of one
// product 'leg', each with a foot that is again a definition of its own of
// the product 'foot'; and a cap whose product has no name.
const char* const kStand = R"(ISO-10303-21;
HEADER;
FILE_DESCRIPTION(('repeated product ids'),'2;1');
FILE_NAME('stand.stp','2026-12-23T00:00:00',(''),(''),'split tests','split tests','');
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
#20=PRODUCT('stand','Stand','two legs and a cap',(#8));
#21=PRODUCT_DEFINITION_FORMATION('','',#20);
#22=PRODUCT_DEFINITION('design','',#21,#9);
#23=PRODUCT_DEFINITION_SHAPE('','',#22);
#24=SHAPE_REPRESENTATION('',(#13,#90,#91),#5);
#25=SHAPE_DEFINITION_REPRESENTATION(#23,#24);
#30=PRODUCT('leg','Leg','welded frame leg',(#8));
#31=PRODUCT_DEFINITION_FORMATION('','',#30);
#32=PRODUCT_DEFINITION('design','',#31,#9);
#33=PRODUCT_DEFINITION_SHAPE('','',#32);
#34=SHAPE_REPRESENTATION('',(#13,#92),#5);
#35=SHAPE_DEFINITION_REPRESENTATION(#33,#34);
#40=PRODUCT('leg','Leg','welded frame leg',(#8));
#41=PRODUCT_DEFINITION_FORMATION('','',#40);
#42=PRODUCT_DEFINITION('design','',#41,#9);
#43=PRODUCT_DEFINITION_SHAPE('','',#42);
#44=SHAPE_REPRESENTATION('',(#13,#93),#5);
#45=SHAPE_DEFINITION_REPRESENTATION(#43,#44);
#50=PRODUCT('foot','Foot','rubber, 40 mm',(#8));
#51=PRODUCT_DEFINITION_FORMATION('','',#50);
#52=PRODUCT_DEFINITION('design','',#51,#9);
#53=PRODUCT_DEFINITION_SHAPE('','',#52);
#54=SHAPE_REPRESENTATION('',(#13,#56),#5);
#55=SHAPE_DEFINITION_REPRESENTATION(#53,#54);
#56=CARTESIAN_POINT('',(1.,2.,3.));
#60=PRODUCT('foot','Foot','rubber, 40 mm',(#8));
#61=PRODUCT_DEFINITION_FORMATION('','',#60);
#62=PRODUCT_DEFINITION('design','',#61,#9);
#63=PRODUCT_DEFINITION_SHAPE('','',#62);
#64=SHAPE_REPRESENTATION('',(#13,#66),#5);
#65=SHAPE_DEFINITION_REPRESENTATION(#63,#64);
#66=CARTESIAN_POINT('',(4.,5.,6.));
#70=PRODUCT('cap','','',(#8));
#71=PRODUCT_DEFINITION_FORMATION('','',#70);
#72=PRODUCT_DEFINITION('design','',#71,#9);
#73=PRODUCT_DEFINITION_SHAPE('','',#72);
#74=SHAPE_REPRESENTATION('',(#13,#76),#5);
#75=SHAPE_DEFINITION_REPRESENTATION(#73,#74);
#76=CARTESIAN_POINT('',(7.,8.,9.));
#80=CARTESIAN_POINT('',(100.,0.,0.));
#81=CARTESIAN_POINT('',(-100.,0.,0.));
#82=CARTESIAN_POINT('',(0.,0.,10.));
#83=CARTESIAN_POINT('',(0.,0.,20.));
#90=AXIS2_PLACEMENT_3D('',#80,#10,#11);
#91=AXIS2_PLACEMENT_3D('',#81,#10,#11);
#92=AXIS2_PLACEMENT_3D('',#82,#10,#11);
#93=AXIS2_PLACEMENT_3D('',#83,#10,#11);
#100=NEXT_ASSEMBLY_USAGE_OCCURRENCE('1','left leg','',#22,#32,$);
#101=PRODUCT_DEFINITION_SHAPE('','',#100);
#102=ITEM_DEFINED_TRANSFORMATION('','',#13,#90);
#103=( REPRESENTATION_RELATIONSHIP('','',#34,#24) REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION(#102) SHAPE_REPRESENTATION_RELATIONSHIP() );
#104=CONTEXT_DEPENDENT_SHAPE_REPRESENTATION(#103,#101);
#110=NEXT_ASSEMBLY_USAGE_OCCURRENCE('2','right leg','',#22,#42,$);
#111=PRODUCT_DEFINITION_SHAPE('','',#110);
#112=ITEM_DEFINED_TRANSFORMATION('','',#13,#91);
#113=( REPRESENTATION_RELATIONSHIP('','',#44,#24) REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION(#112) SHAPE_REPRESENTATION_RELATIONSHIP() );
#114=CONTEXT_DEPENDENT_SHAPE_REPRESENTATION(#113,#111);
#120=NEXT_ASSEMBLY_USAGE_OCCURRENCE('3','foot','',#32,#52,$);
#121=PRODUCT_DEFINITION_SHAPE('','',#120);
#122=ITEM_DEFINED_TRANSFORMATION('','',#13,#92);
#123=( REPRESENTATION_RELATIONSHIP('','',#54,#34) REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION(#122) SHAPE_REPRESENTATION_RELATIONSHIP() );
#124=CONTEXT_DEPENDENT_SHAPE_REPRESENTATION(#123,#121);
#130=NEXT_ASSEMBLY_USAGE_OCCURRENCE('4','foot','',#42,#62,$);
#131=PRODUCT_DEFINITION_SHAPE('','',#130);
#132=ITEM_DEFINED_TRANSFORMATION('','',#13,#93);
#133=( REPRESENTATION_RELATIONSHIP('','',#64,#44) REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION(#132) SHAPE_REPRESENTATION_RELATIONSHIP() );
#134=CONTEXT_DEPENDENT_SHAPE_REPRESENTATION(#133,#131);
#140=NEXT_ASSEMBLY_USAGE_OCCURRENCE('5','cap','',#22,#72,$);
#141=PRODUCT_DEFINITION_SHAPE('','',#140);
#142=ITEM_DEFINED_TRANSFORMATION('','',#13,#13);
#143=( REPRESENTATION_RELATIONSHIP('','',#74,#24) REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION(#142) SHAPE_REPRESENTATION_RELATIONSHIP() );
#144=CONTEXT_DEPENDENT_SHAPE_REPRESENTATION(#143,#141);
ENDSEC;
END-ISO-10303-21;
)";

std::size_t Occurrences(const std::string& text, const std::string& what)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

TEST(SplitProducts, RepeatedIdsStayAsTheSourceHasThem)
{
    ZEMBTempDir temp;
    const std::string source = temp.AddFile("stand.stp", kStand);
    const std::string outdir = temp.Path() + "/out";
    AsmrepRun split = RunAsmrep({"split", source, outdir, "--jobs", "2"});
    ASSERT_EQ(split.m_exitStatus, 0) << split.Describe() << split.m_stderr;

    // The qualifiers tell the copies apart in the manifest and the files.
    TestJson manifest;
    ASSERT_TRUE(ReadManifest(outdir, "stand", manifest));
    std::set<std::string> files;
    for (const TestJson& part : manifest["parts"].Items()) {
        files.insert(part["file"].String());
        EXPECT_NE(part["qualifier"].String(), "foot") << "a repeated id is no qualifier";
    }
    EXPECT_EQ(files.size(), 3u);

    // The assembly file: each product as the source wrote it, the copies
    // included; the cap without a name.
    const std::string assembly = ReadText(outdir + "/stand.stp");
    EXPECT_EQ(Occurrences(assembly, "PRODUCT('leg','Leg','welded frame leg',"), 2u) << assembly;
    EXPECT_EQ(Occurrences(assembly, "PRODUCT('foot','Foot','rubber, 40 mm',"), 2u) << assembly;
    EXPECT_EQ(Occurrences(assembly, "PRODUCT('stand','Stand','two legs and a cap',"), 1u) << assembly;
    EXPECT_EQ(Occurrences(assembly, "PRODUCT('cap','','',"), 1u) << assembly;
    EXPECT_EQ(Occurrences(assembly, "PRODUCT("), 6u) << assembly;
    ExpectProductsOfTheSource(source, outdir);

    ExpectOnlyFilesDiffer(source, outdir + "/stand.stp");
    const std::string merged = temp.Path() + "/merged.stp";
    AsmrepRun merge = RunAsmrep({"merge", outdir + "/stand.stp", merged});
    ASSERT_EQ(merge.m_exitStatus, 0) << merge.Describe() << merge.m_stderr;
    ExpectOnlyFilesDiffer(source, merged);
}

class SplitProductsOfSharedFile : public ::testing::TestWithParam<std::string>
{
};

// Split, then split and merge: what diff finds, and the products of every
// file the split wrote.
TEST_P(SplitProductsOfSharedFile, SplitAndMergeDiffEqualAndKeepEveryProduct)
{
    if (GetParam().empty()) {
        GTEST_SKIP() << "no STEP data folder at " << StepDataDir();
    }
    const std::string source = StepDataDir() + "/" + GetParam();
    ZEMBTempDir temp;
    const std::string outdir = temp.Path() + "/out";
    AsmrepRun split = RunAsmrep({"split", source, outdir, "--jobs", "4"});
    ASSERT_TRUE(split.EndedCleanly()) << split.Describe();
    // The assembly keeps the source's extension.
    const std::string assembly = outdir + "/" + fs::path(source).filename().string();
    ASSERT_TRUE(fs::is_regular_file(assembly)) << split.Describe() << split.m_stderr;
    ExpectOnlyFilesDiffer(source, assembly);
    ExpectProductsOfTheSource(source, outdir);

    // A split whose source lacks files cannot be merged; it says so.
    const std::string merged = temp.Path() + "/merged.stp";
    AsmrepRun merge = RunAsmrep({"merge", assembly, merged});
    if (split.m_exitStatus != 0) {
        EXPECT_EQ(merge.m_exitStatus, 1) << merge.Describe();
        return;
    }
    ASSERT_EQ(merge.m_exitStatus, 0) << merge.Describe() << merge.m_stderr;
    ExpectOnlyFilesDiffer(source, merged);
}

INSTANTIATE_TEST_SUITE_P(StepData, SplitProductsOfSharedFile, ::testing::ValuesIn(StepDataFiles()), FileTestName);

} // namespace
