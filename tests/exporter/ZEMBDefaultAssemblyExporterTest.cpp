/*
 * Checks what an assembly exporter answers by default when a reader supplies just the structure:
 * the count of unique parts, definition names, document types and resolved paths. Most tests build
 * a small tree of components and definitions in the sample exporter, optionally make one question
 * fail, and compare count, result and the log of questions asked. An exporter remembers the parts
 * it has counted, so the order of counts within a test matters and table rows build a new exporter
 * each. A plain recursive walk near the end serves as the yardstick for random assemblies.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ZEMBDefaultAssemblyExporter.h"
#include "ZEMBSampleAssemblyExporter.h"
#include "ZEMBTestSupport.h"

namespace
{

// A reader that answers nothing but what the class leaves required.
class BareExporter : public ZEMBDefaultAssemblyExporter
{
public:
    using ZEMBDefaultAssemblyExporter::ZEMBDefaultAssemblyExporter;
    ZEMBResult LoadDefinitionDocument(const ZEMBIdentifier&, ZEMBDocumentHandle&) override
    {
        return ZEMB_E_NOT_IMPLEMENTED;
    }
};

// Root components A, B, C; A and B refer to part P, C to sub-assembly S,
// whose components SQ and SP refer to parts Q and P.
void BuildSharedPartAssembly(ZEMBSampleAssemblyExporter& exporter)
{
    exporter.AddRoot("A", "P");
    exporter.AddRoot("B", "P");
    exporter.AddRoot("C", "S");
    exporter.AddChild("S", "SQ", "Q");
    exporter.AddChild("S", "SP", "P");
}

// The exporter is built on a reference to the document, so m_document must stay declared before
// m_exporter: members are constructed in this order and destroyed in reverse.
class DefaultExporterTest : public ::testing::Test
{
protected:
    ZEMBSampleDocument m_document{S("XYZ")};
    ZEMBSampleAssemblyExporter m_exporter{m_document};
};

TEST_F(DefaultExporterTest, SharedPartIsCountedOnceAndNotAgainOnTheSecondCount)
{
    // Root A brings P and adds 1, B finds P already counted and adds 0, and C leads into S, where
    // Q adds 1 and P again adds 0, which makes 2.
    BuildSharedPartAssembly(m_exporter);

    int count = -1;
    EXPECT_ZEMB_OK(m_exporter.GetUniquePartsCount(count));
    EXPECT_EQ(2, count);
    // The log fixes the order: depth first, with each component followed by its definition and
    // kind before the next component is asked for. IsSubAssembly(P) appears at each of its three
    // uses, so a part's kind is not remembered between them.
    const std::vector<std::string> expected = {
        "GetComponentsCount()",  "GetComponent(0)",   "GetDefinition(A)",  "IsSubAssembly(P)", "GetComponent(1)",
        "GetDefinition(B)",      "IsSubAssembly(P)",  "GetComponent(2)",   "GetDefinition(C)", "IsSubAssembly(S)",
        "GetComponentsCount(S)", "GetComponent(S,0)", "GetDefinition(SQ)", "IsSubAssembly(Q)", "GetComponent(S,1)",
        "GetDefinition(SP)",     "IsSubAssembly(P)"};
    EXPECT_EQ(expected, m_exporter.calls);

    // The set of counted parts outlives the call, so a repeated count reports just the new parts,
    // here none.
    count = -1;
    EXPECT_ZEMB_OK(m_exporter.GetUniquePartsCount(count));
    EXPECT_EQ(0, count);
}

// The whole-assembly count answers with the last structural question it
// asked; the parts counted for the other components stay in the sum.
TEST(DefaultExporterRootCount, ResultIsThatOfTheLastStructuralQuestion)
{
    struct Row {
        const char* name;
        const char* failingCall;
        long code;
        int expectedCount;
        long expectedResult;
    };
    // A failed component is skipped and the loop goes on. If component 0 fails, P is still found
    // through B, so the count stays 2 and a later answer restores the result to OK. If component 2
    // fails nothing comes after it and its code is returned. Failures inside S cost parts but do
    // not show in the result, because the root loop drops the result of the inner count.
    const Row rows[] = {
        {"nothing fails", "", ZEMB_S_OK, 2, ZEMB_S_OK},
        {"root count unanswered", "GetComponentsCount()", ZEMB_E_NOT_IMPLEMENTED, 0, ZEMB_E_NOT_IMPLEMENTED},
        {"first component fails", "GetComponent(0)", ZEMB_E_NOT_IMPLEMENTED, 2, ZEMB_S_OK},
        {"last component fails", "GetComponent(2)", ZEMB_E_NOT_IMPLEMENTED, 1, ZEMB_E_NOT_IMPLEMENTED},
        {"last definition fails", "GetDefinition(C)", ZEMB_E_NOT_IMPLEMENTED, 1, ZEMB_E_NOT_IMPLEMENTED},
        {"inner count fails", "IsSubAssembly(S)", ZEMB_E_NOT_IMPLEMENTED, 1, ZEMB_S_OK},
        {"inner component fails", "GetComponent(S,0)", ZEMB_E_NOT_IMPLEMENTED, 1, ZEMB_S_OK},
    };
    // Both the counted parts and the failures set with Fail stay with an exporter, so sharing one
    // between rows would let an earlier row change the count of a later one.
    for (const Row& row : rows) {
        ZEMBSampleDocument document(S("XYZ"));
        ZEMBSampleAssemblyExporter exporter(document);
        BuildSharedPartAssembly(exporter);
        if (*row.failingCall != '\0') {
            exporter.Fail(row.failingCall, row.code);
        }
        int count = -1;
        ZEMBResult result = exporter.GetUniquePartsCount(count);
        EXPECT_ZEMB_RESULT(row.expectedResult, result) << row.name;
        EXPECT_EQ(row.expectedCount, count) << row.name;
    }
}

// One sub-assembly S with components SQ -> Q and SP -> P, counted on its own.
TEST(DefaultExporterDefinitionCount, ResultIsThatOfTheLastCallForTheLastComponent)
{
    struct Row {
        const char* name;
        const char* failingCall;
        long code;
        int expectedCount;
        long expectedResult;
    };
    // Unlike the root loop, this level keeps the result of the inner count, so a failing
    // IsSubAssembly(P) at the last component is returned. The failure of GetComponentsCount(S)
    // itself is not reported: the number stays 0, the loop does not run, and the OK from
    // IsSubAssembly(S) is what remains.
    const Row rows[] = {
        {"nothing fails", "", ZEMB_S_OK, 2, ZEMB_S_OK},
        {"IsSubAssembly unanswered", "IsSubAssembly(S)", ZEMB_E_NOT_IMPLEMENTED, 0, ZEMB_E_NOT_IMPLEMENTED},
        {"component count unanswered", "GetComponentsCount(S)", ZEMB_E_NOT_IMPLEMENTED, 0, ZEMB_S_OK},
        {"first component fails", "GetComponent(S,0)", ZEMB_E_NOT_IMPLEMENTED, 1, ZEMB_S_OK},
        {"last component fails", "GetComponent(S,1)", ZEMB_E_NOT_IMPLEMENTED, 1, ZEMB_E_NOT_IMPLEMENTED},
        {"last definition fails", "GetDefinition(SP)", ZEMB_E_NOT_IMPLEMENTED, 1, ZEMB_E_NOT_IMPLEMENTED},
        {"first inner count fails", "IsSubAssembly(Q)", ZEMB_E_NOT_IMPLEMENTED, 1, ZEMB_S_OK},
        {"last inner count fails", "IsSubAssembly(P)", ZEMB_E_NOT_IMPLEMENTED, 1, ZEMB_E_NOT_IMPLEMENTED},
    };
    for (const Row& row : rows) {
        ZEMBSampleDocument document(S("XYZ"));
        ZEMBSampleAssemblyExporter exporter(document);
        exporter.AddChild("S", "SQ", "Q");
        exporter.AddChild("S", "SP", "P");
        if (*row.failingCall != '\0') {
            exporter.Fail(row.failingCall, row.code);
        }
        int count = -1;
        ZEMBResult result = exporter.GetUniquePartsCount(exporter.Id("S"), count);
        EXPECT_ZEMB_RESULT(row.expectedResult, result) << row.name;
        EXPECT_EQ(row.expectedCount, count) << row.name;
    }
}

// Both overloads share one set of counted parts. P is counted through its definition first, so the
// whole assembly with P and Q afterwards adds 1 and not 2.
TEST_F(DefaultExporterTest, PartIsCountedOnceOverTheExportersLife)
{
    int count = -1;
    EXPECT_ZEMB_OK(m_exporter.GetUniquePartsCount(m_exporter.Id("P"), count));
    EXPECT_EQ(1, count);
    for (int again = 0; again < 3; ++again) {
        count = -1;
        EXPECT_ZEMB_OK(m_exporter.GetUniquePartsCount(m_exporter.Id("P"), count));
        EXPECT_EQ(0, count) << "repeat " << again;
    }

    m_exporter.AddRoot("A", "P");
    m_exporter.AddRoot("B", "Q");
    count = -1;
    EXPECT_ZEMB_OK(m_exporter.GetUniquePartsCount(count));
    EXPECT_EQ(1, count) << "only Q is new";
}

// Identity is the entity handle. The two identifiers of P have different data words and count
// once; "P copy" has a handle of its own and counts again, which makes 2.
TEST_F(DefaultExporterTest, PartsAreTheSameExactlyWhenTheirEntityHandlesAre)
{
    const std::uint64_t p = m_exporter.Id("P").GetEntityHandle();
    // Two identifiers of P that differ in their data word, and a second
    // entity that a reader might describe with the same file.
    m_exporter.AddRoot("A", ZEMBIdentifier(p, 1));
    m_exporter.AddRoot("B", ZEMBIdentifier(p, 2));
    m_exporter.AddRoot("C", "P copy");

    int count = -1;
    EXPECT_ZEMB_OK(m_exporter.GetUniquePartsCount(count));
    EXPECT_EQ(2, count);
}

// The kind decides, not the number of components: an empty sub-assembly is not counted as a part,
// and no component is asked for.
TEST_F(DefaultExporterTest, SubAssemblyWithoutComponentsCountsNothing)
{
    m_exporter.MarkSubAssembly("S");
    int count = -1;
    EXPECT_ZEMB_OK(m_exporter.GetUniquePartsCount(m_exporter.Id("S"), count));
    EXPECT_EQ(0, count);
    EXPECT_EQ(0, m_exporter.CountOf("GetComponent(S,0)"));
}

TEST_F(DefaultExporterTest, InvalidDefinitionInsideSubAssemblyIsStillAsked)
{
    // Q is counted before the invalid definition is reached, so the count is 1 although the call
    // fails. Inside a sub-assembly the definition is not tested for validity before the recursion,
    // which is why the question about it appears in the log.
    m_exporter.AddChild("S", "SQ", "Q");
    m_exporter.AddChild("S", "SX", ZEMBIdentifier());

    int count = -1;
    // The sample reader fails IsSubAssembly for an invalid identifier, and
    // that inner result, the last one, becomes the sub-assembly's.
    EXPECT_ZEMB_RESULT(ZEMB_E_FAIL, m_exporter.GetUniquePartsCount(m_exporter.Id("S"), count));
    EXPECT_EQ(1, count);
    EXPECT_EQ(1, m_exporter.CountOf("IsSubAssembly(<invalid>)"));
}

// The root loop tests the definition and skips an invalid one before asking its kind.
// GetDefinition(R) itself succeeded, so the result stays OK, in contrast to the same component
// inside a sub-assembly.
TEST_F(DefaultExporterTest, InvalidDefinitionAtTheRootIsSkipped)
{
    m_exporter.AddRoot("A", "P");
    m_exporter.AddRoot("R", ZEMBIdentifier());

    int count = -1;
    EXPECT_ZEMB_OK(m_exporter.GetUniquePartsCount(count));
    EXPECT_EQ(1, count);
    EXPECT_EQ(0, m_exporter.CountOf("IsSubAssembly(<invalid>)"));
}

// At the second use of S its kind is asked again but its components are not, since a repeated walk
// could add no part. That knowledge lasts for one whole-assembly count; the next call starts
// without it.
TEST_F(DefaultExporterTest, SubAssemblyUsedTwiceIsWalkedOncePerCount)
{
    m_exporter.AddRoot("A", "S");
    m_exporter.AddRoot("B", "S");
    m_exporter.AddChild("S", "SP", "P");

    int count = -1;
    EXPECT_ZEMB_OK(m_exporter.GetUniquePartsCount(count));
    EXPECT_EQ(1, count);
    EXPECT_EQ(1, m_exporter.CountOf("GetComponentsCount(S)"));
    EXPECT_EQ(2, m_exporter.CountOf("IsSubAssembly(S)"));

    // A later count walks it again: the reader may have changed meanwhile.
    count = -1;
    EXPECT_ZEMB_OK(m_exporter.GetUniquePartsCount(count));
    EXPECT_EQ(0, count);
    EXPECT_EQ(2, m_exporter.CountOf("GetComponentsCount(S)"));
}

// Each level uses the next twice: 2^levels paths, and a walk of every path
// would not end in any useful time.
TEST_F(DefaultExporterTest, DiamondOfSixtyLevelsIsCountedInLinearTime)
{
    const int levels = 60;
    // Both components of level i refer to level i + 1, and those of S59 to the part P. Without
    // sharing, S30 alone would be walked 2^30 times; the check on its component count expects one
    // walk.
    for (int i = 0; i < levels; ++i) {
        const std::string next = i + 1 < levels ? "S" + std::to_string(i + 1) : "P";
        m_exporter.AddChild("S" + std::to_string(i), "L" + std::to_string(i), next);
        m_exporter.AddChild("S" + std::to_string(i), "R" + std::to_string(i), next);
    }
    m_exporter.AddRoot("A", "S0");

    int count = -1;
    EXPECT_ZEMB_OK(m_exporter.GetUniquePartsCount(count));
    EXPECT_EQ(1, count);
    EXPECT_EQ(1, m_exporter.CountOf("GetComponentsCount(S30)"));
}

// A reader whose own count answers for Q: the recursion must ask it.
class OverridingCountExporter : public ZEMBSampleAssemblyExporter
{
public:
    using ZEMBSampleAssemblyExporter::GetUniquePartsCount;
    using ZEMBSampleAssemblyExporter::ZEMBSampleAssemblyExporter;
    // Answers a fixed 10 for Q and does not enter Q among the counted parts, so each time it is
    // asked adds another 10. An override hides the other overload of the same name, so the using
    // declaration above is what keeps GetUniquePartsCount(int&) callable on this type.
    ZEMBResult GetUniquePartsCount(const ZEMBIdentifier& definition, int& partCount) override
    {
        if (NameOf(definition) == "Q") {
            partCount = 10;
            return ZEMB_S_OK;
        }
        return ZEMBSampleAssemblyExporter::GetUniquePartsCount(definition, partCount);
    }
};

TEST(DefaultExporterOverride, RecursionGoesThroughTheReadersOwnCount)
{
    ZEMBSampleDocument document(S("XYZ"));
    OverridingCountExporter exporter(document);
    BuildSharedPartAssembly(exporter);

    // A gives 1 for P, B gives 0, and C gives 10 for Q and 0 for P: 11 together. A recursion that
    // called the base implementation directly would skip the override, ask IsSubAssembly(Q) and
    // end at 2.
    int count = -1;
    EXPECT_ZEMB_OK(exporter.GetUniquePartsCount(count));
    EXPECT_EQ(11, count);
    EXPECT_EQ(0, exporter.CountOf("IsSubAssembly(Q)"));
}

// Assemblies that contain themselves: the walk must end, counting every part
// reachable without going round the cycle again.
TEST_F(DefaultExporterTest, SubAssemblyContainingItselfIsNotWalkedAgain)
{
    // S is met twice, at the root and inside itself. The kind is asked both times, but the second
    // meeting finds S on the path already and goes no further. The failure this gives is dropped
    // by the root loop, so the whole count is still OK.
    m_exporter.AddRoot("A", "S");
    m_exporter.AddChild("S", "SP", "P");
    m_exporter.AddChild("S", "SS", "S");

    int count = -1;
    EXPECT_ZEMB_OK(m_exporter.GetUniquePartsCount(count));
    EXPECT_EQ(1, count);
    EXPECT_EQ(1, m_exporter.CountOf("GetComponentsCount(S)"));
    EXPECT_EQ(2, m_exporter.CountOf("IsSubAssembly(S)"));
}

// The refused return into S answers ZEMB_E_FAIL, and as SS is the last component this becomes the
// result of S. P was counted before it, so the count must still be 1.
TEST_F(DefaultExporterTest, CycleBranchAnswersFailWhenItIsTheLastComponent)
{
    m_exporter.AddChild("S", "SP", "P");
    m_exporter.AddChild("S", "SS", "S");

    int count = -1;
    EXPECT_ZEMB_RESULT(ZEMB_E_FAIL, m_exporter.GetUniquePartsCount(m_exporter.Id("S"), count));
    EXPECT_EQ(1, count);
}

TEST_F(DefaultExporterTest, ThreeCycleCountsEachPartOnceFromEveryEntry)
{
    m_exporter.AddChild("S1", "S1P", "P1");
    m_exporter.AddChild("S1", "S1S", "S2");
    m_exporter.AddChild("S2", "S2P", "P2");
    m_exporter.AddChild("S2", "S2S", "S3");
    m_exporter.AddChild("S3", "S3P", "P3");
    m_exporter.AddChild("S3", "S3S", "S1");
    m_exporter.AddRoot("A", "S1");
    m_exporter.AddRoot("B", "S2");

    // A enters at S1 and walks S1, S2, S3 until S1 comes up again, which counts P1, P2 and P3. B
    // enters at S2 and walks S2, S3, S1, adding nothing. A walk that was cut at a cycle is not
    // reused for a later entry, hence two walks of each sub-assembly where a shared one without a
    // cycle gets one.
    int count = -1;
    EXPECT_ZEMB_OK(m_exporter.GetUniquePartsCount(count));
    EXPECT_EQ(3, count);
    // Each entry walks the cycle once round.
    EXPECT_EQ(2, m_exporter.CountOf("GetComponentsCount(S1)"));
    EXPECT_EQ(2, m_exporter.CountOf("GetComponentsCount(S2)"));
    EXPECT_EQ(2, m_exporter.CountOf("GetComponentsCount(S3)"));
}

TEST_F(DefaultExporterTest, NestingDeeperThanTheBoundIsNotWalked)
{
    // S0 contains P0 and S1, S1 contains P1 and S2, ... each sub-assembly
    // distinct, so only the depth bound ends the walk.
    const int levels = ZEMBDefaultAssemblyExporter::MaxSubAssemblyDepth + 20;
    // The part comes before the nested sub-assembly at each level, so a level's part is counted
    // before the descent, and the refused level is the last component, whose failure is passed up
    // through every level to S0.
    for (int i = 0; i < levels; ++i) {
        const std::string level = std::to_string(i);
        m_exporter.AddChild("S" + level, "C" + level, "P" + level);
        m_exporter.AddChild("S" + level, "D" + level, "S" + std::to_string(i + 1));
    }
    // The innermost definition has no components, so it has to be marked, or it would pass for a
    // part.
    m_exporter.MarkSubAssembly("S" + std::to_string(levels));

    int count = -1;
    // S0 up to the level just below the bound are walked and give one part each, so the count
    // equals MaxSubAssemblyDepth. The sub-assembly numbered MaxSubAssemblyDepth is the first whose
    // components are not asked for.
    EXPECT_ZEMB_RESULT(ZEMB_E_FAIL, m_exporter.GetUniquePartsCount(m_exporter.Id("S0"), count));
    EXPECT_EQ(ZEMBDefaultAssemblyExporter::MaxSubAssemblyDepth, count);
    const std::string firstRefused = "S" + std::to_string(ZEMBDefaultAssemblyExporter::MaxSubAssemblyDepth);
    EXPECT_EQ(0, m_exporter.CountOf("GetComponentsCount(" + firstRefused + ")"));

    // Over the whole assembly the cut is a failure, although every question
    // asked at the root was answered.
    m_exporter.AddRoot("A", "S0");
    count = -1;
    EXPECT_ZEMB_RESULT(ZEMB_E_FAIL, m_exporter.GetUniquePartsCount(count));
    EXPECT_EQ(0, count);
}

TEST(DefaultExporterBare, UnansweredStructuralQuestionsLeaveOutputsAlone)
{
    ZEMBSampleDocument document(S("XYZ"));
    BareExporter exporter(document);
    const ZEMBIdentifier preset(9, 9);
    const ZEMBIdentifier subject(3);

    struct Row {
        const char* name;
        std::function<ZEMBResult(ZEMBDefaultAssemblyExporter&, bool& untouched)> call;
    };
    // Each lambda fills the output with a recognisable value, makes the call and reports through
    // untouched whether that value survived. The presets differ from what a cleared output would
    // hold, for instance true for flags and 7 for counts, so a method that resets its output
    // before failing is caught.
    const Row rows[] = {
        {"GetAttributeExporter",
         [](ZEMBDefaultAssemblyExporter& e, bool& untouched) {
             int marker = 0;
             // The address of a local is used as a non-null mark; the pointer is compared and not
             // dereferenced.
             ZEMBAttributeExporter* const before = reinterpret_cast<ZEMBAttributeExporter*>(&marker);
             ZEMBAttributeExporter* out = before;
             ZEMBResult r = e.GetAttributeExporter(out);
             untouched = out == before;
             return r;
         }},
        {"GetComponentsCount(definition)",
         [&](ZEMBDefaultAssemblyExporter& e, bool& untouched) {
             int n = 7;
             ZEMBResult r = e.GetComponentsCount(subject, n);
             untouched = n == 7;
             return r;
         }},
        {"GetComponentsCount()",
         [](ZEMBDefaultAssemblyExporter& e, bool& untouched) {
             int n = 7;
             ZEMBResult r = e.GetComponentsCount(n);
             untouched = n == 7;
             return r;
         }},
        {"GetComponent(definition, index)",
         [&](ZEMBDefaultAssemblyExporter& e, bool& untouched) {
             ZEMBIdentifier out = preset;
             ZEMBResult r = e.GetComponent(subject, 0, out);
             untouched = out == preset;
             return r;
         }},
        {"GetComponent(index)",
         [&](ZEMBDefaultAssemblyExporter& e, bool& untouched) {
             ZEMBIdentifier out = preset;
             ZEMBResult r = e.GetComponent(0, out);
             untouched = out == preset;
             return r;
         }},
        {"GetInstanceName",
         [&](ZEMBDefaultAssemblyExporter& e, bool& untouched) {
             ZEMBString out = S("keep");
             ZEMBResult r = e.GetInstanceName(subject, out);
             untouched = out.equals(S("keep"));
             return r;
         }},
        {"GetInstanceId",
         [&](ZEMBDefaultAssemblyExporter& e, bool& untouched) {
             ZEMBString out = S("keep");
             ZEMBResult r = e.GetInstanceId(subject, out);
             untouched = out.equals(S("keep"));
             return r;
         }},
        {"GetTransform",
         [&](ZEMBDefaultAssemblyExporter& e, bool& untouched) {
             double matrix[16];
             for (double& value : matrix) {
                 value = 3.0;
             }
             double scale = 2.0;
             ZEMBResult r = e.GetTransform(subject, matrix, scale);
             untouched = scale == 2.0;
             // scale and the 16 matrix entries are joined with &&, so one changed number is enough
             // to make the row fail.
             for (double value : matrix) {
                 untouched = untouched && value == 3.0;
             }
             return r;
         }},
        {"GetDefinition",
         [&](ZEMBDefaultAssemblyExporter& e, bool& untouched) {
             ZEMBIdentifier out = preset;
             ZEMBResult r = e.GetDefinition(subject, out);
             untouched = out == preset;
             return r;
         }},
        {"IsGeneratedComponent",
         [&](ZEMBDefaultAssemblyExporter& e, bool& untouched) {
             bool out = true;
             ZEMBResult r = e.IsGeneratedComponent(subject, out);
             untouched = out;
             return r;
         }},
        {"IsSubAssembly",
         [&](ZEMBDefaultAssemblyExporter& e, bool& untouched) {
             bool out = true;
             ZEMBResult r = e.IsSubAssembly(subject, out);
             untouched = out;
             return r;
         }},
    };
    for (const Row& row : rows) {
        bool untouched = false;
        ZEMBResult result = row.call(exporter, untouched);
        EXPECT_ZEMB_RESULT(ZEMB_E_NOT_IMPLEMENTED, result) << row.name;
        EXPECT_TRUE(untouched) << row.name;
    }
}

TEST(DefaultExporterBare, CountsNothingAndNamesEveryDefinitionPart1)
{
    ZEMBSampleDocument document(S("XYZ"));
    BareExporter exporter(document);

    // The counts behave differently from the questions above: they set their output to 0 before
    // asking, so the preset 5 does not survive even though the call fails with the code of the
    // unanswered question.
    int count = 5;
    EXPECT_ZEMB_RESULT(ZEMB_E_NOT_IMPLEMENTED, exporter.GetUniquePartsCount(count));
    EXPECT_EQ(0, count);
    count = 5;
    EXPECT_ZEMB_RESULT(ZEMB_E_NOT_IMPLEMENTED, exporter.GetUniquePartsCount(ZEMBIdentifier(1), count));
    EXPECT_EQ(0, count);

    // With IsSubAssembly unanswered a definition is named as a part, and the counter stands at 1,
    // so different definitions and even an invalid one get the same name. Names made this way are
    // therefore not unique.
    for (const ZEMBIdentifier& definition : {ZEMBIdentifier(1), ZEMBIdentifier(2), ZEMBIdentifier()}) {
        ZEMBString name;
        EXPECT_ZEMB_OK(exporter.GetDefinitionName(definition, name));
        EXPECT_EQ("Part1", U8(name)) << "handle " << definition.GetEntityHandle();
    }
    EXPECT_STREQ("Assembly", exporter.GetType().GetName());
}

TEST(DefaultExporterNames, GeneratedNamesComeFromKindAndCounter)
{
    struct Row {
        const char* name;
        const char* definition;
        const char* failingCall;
        int counter;
        const char* expected;
    };
    // The name is "Part" or "Assembly" followed by the counter, and the definition's own
    // identifier plays no role. A failing IsSubAssembly is not passed on; the definition is taken
    // for a part and the call still succeeds.
    const Row rows[] = {
        {"part", "P", "", 1, "Part1"},
        {"sub-assembly", "S", "", 1, "Assembly1"},
        {"counter set by the reader", "S", "", 7, "Assembly7"},
        {"IsSubAssembly unanswered", "S", "IsSubAssembly(S)", 1, "Part1"},
    };
    for (const Row& row : rows) {
        ZEMBSampleDocument document(S("XYZ"));
        ZEMBSampleAssemblyExporter exporter(document);
        exporter.MarkSubAssembly("S");
        exporter.SetCounter(row.counter);
        if (*row.failingCall != '\0') {
            exporter.Fail(row.failingCall, ZEMB_E_NOT_IMPLEMENTED);
        }
        ZEMBString name = S("before");
        EXPECT_ZEMB_OK(exporter.GetDefinitionName(exporter.Id(row.definition), name)) << row.name;
        EXPECT_EQ(row.expected, U8(name)) << row.name;
        // A generated name is not stored for a definition that has no entry, so the reader must
        // add entries and advance the counter itself if it wants distinct names.
        EXPECT_EQ(0, exporter.Names().m_count) << row.name << ": no entry is added";

        // The counter does not advance: the same name again.
        ZEMBString again;
        EXPECT_ZEMB_OK(exporter.GetDefinitionName(exporter.Id(row.definition), again)) << row.name;
        EXPECT_EQ(row.expected, U8(again)) << row.name;
    }
}

// The table of names is searched before any question goes to the reader, which the empty log
// proves. S is found with data word 42 as well, because the keys compare by handle.
TEST_F(DefaultExporterTest, StoredNameIsReturnedWithoutAskingIsSubAssembly)
{
    m_exporter.MarkSubAssembly("S");
    m_exporter.Names().Add(m_exporter.Id("P"), S("Wheel"));
    m_exporter.Names().Add(m_exporter.Id("S"), S("Chassis"));

    ZEMBString name;
    EXPECT_ZEMB_OK(m_exporter.GetDefinitionName(m_exporter.Id("P"), name));
    EXPECT_EQ("Wheel", U8(name));
    // Found by entity handle, whatever the data word.
    EXPECT_ZEMB_OK(m_exporter.GetDefinitionName(ZEMBIdentifier(m_exporter.Id("S").GetEntityHandle(), 42), name));
    EXPECT_EQ("Chassis", U8(name));
    EXPECT_TRUE(m_exporter.calls.empty());
}

// An entry with an empty name is not treated as a missing one: no name is generated in its place,
// the output is cleared and the call fails.
TEST_F(DefaultExporterTest, StoredEmptyNameFails)
{
    m_exporter.Names().Add(m_exporter.Id("P"), ZEMBString());

    ZEMBString name = S("before");
    EXPECT_ZEMB_RESULT(ZEMB_E_FAIL, m_exporter.GetDefinitionName(m_exporter.Id("P"), name));
    EXPECT_EQ(0, name.length());
    EXPECT_TRUE(m_exporter.calls.empty());
}

// A reader that stores a name while it is asked about the definition.
class StoringExporter : public ZEMBSampleAssemblyExporter
{
public:
    using ZEMBSampleAssemblyExporter::ZEMBSampleAssemblyExporter;
    // The entry is added while the name is being made, after the first search of the table has
    // found nothing. Add may also grow the table, so a slot number from before this question must
    // not be used after it.
    ZEMBResult IsSubAssembly(const ZEMBIdentifier& definition, bool& isSubAssembly) override
    {
        Names().Add(definition, S("Stale"));
        return ZEMBSampleAssemblyExporter::IsSubAssembly(definition, isSubAssembly);
    }
};

TEST(DefaultExporterNames, EntryMadeMeanwhileTakesTheGeneratedName)
{
    ZEMBSampleDocument document(S("XYZ"));
    StoringExporter exporter(document);
    const ZEMBIdentifier part = exporter.Id("P");

    // The search misses, IsSubAssembly then stores "Stale", and the generated "Part1" must replace
    // that value in the entry, so that table and caller agree. The count of 1 shows that the
    // existing entry was overwritten and no second one made.
    ZEMBString name;
    EXPECT_ZEMB_OK(exporter.GetDefinitionName(part, name));
    EXPECT_EQ("Part1", U8(name));
    const int slot = exporter.Names().Find(part);
    ASSERT_GE(slot, 0);
    EXPECT_EQ("Part1", U8(exporter.Names().m_values[slot]));
    EXPECT_EQ(1, exporter.Names().m_count);
}

// A reader that hides its document behind GetDocument.
class NoDocumentExporter : public ZEMBSampleAssemblyExporter
{
public:
    using ZEMBSampleAssemblyExporter::ZEMBSampleAssemblyExporter;
    ZEMBDocument* GetDocument() const override { return nullptr; }
};

// The type comes from the document given at construction and not through GetDocument, so an
// exporter that returns null there still answers "XYZ". The definition is not looked at either,
// which is why identifiers from one exporter can be passed to both.
TEST(DefaultExporterDocumentType, EveryDefinitionHasTheSourceDocumentsType)
{
    ZEMBSampleDocument document(S("XYZ"));
    ZEMBSampleAssemblyExporter plain(document);
    NoDocumentExporter hidden(document);
    plain.MarkSubAssembly("S");

    // The casts give the braced list one element type; two different pointer types would not let
    // the loop deduce it.
    for (ZEMBDefaultAssemblyExporter* exporter :
         {static_cast<ZEMBDefaultAssemblyExporter*>(&plain), static_cast<ZEMBDefaultAssemblyExporter*>(&hidden)}) {
        for (const ZEMBIdentifier& definition : {plain.Id("P"), plain.Id("S"), ZEMBIdentifier()}) {
            ZEMBString type;
            EXPECT_ZEMB_OK(exporter->GetDefinitionDocumentType(definition, type));
            EXPECT_EQ("XYZ", U8(type)) << "handle " << definition.GetEntityHandle();
        }
    }
    EXPECT_TRUE(plain.calls.empty());
}

// Resolving goes through GetDocument, unlike the document type. A null there gives
// ZEMB_E_NO_DOCUMENT before the output is written, although the underlying document has a file
// path.
TEST(DefaultExporterResolvePath, WithoutDocumentLeavesTheOutputAlone)
{
    ZEMBSampleDocument document(S("XYZ"));
    document.SetFilePath(ZEMBFilePath(S("C:\\asm\\car.asm")));
    NoDocumentExporter exporter(document);

    ZEMBFilePath component(S("sub\\wheel.prt"));
    ZEMBFilePath resolved(S("unchanged"));
    EXPECT_ZEMB_RESULT(ZEMB_E_NO_DOCUMENT, exporter.ResolveComponentPath(component, resolved));
    EXPECT_EQ("unchanged", U8(resolved.GetPath()));
}

TEST(DefaultExporterResolvePath, ResolvesAgainstTheDocumentsFile)
{
    struct Row {
        const char* name;
        const char* documentFile; // empty: the document has no file
        const char* component;
        const char* expected;
    };
    // A relative component is joined to the folder of the document's file: "C:\\asm\\car.asm" and
    // "sub\\wheel.prt" give "C:\\asm\\sub\\wheel.prt". Paths with a drive or a share are returned
    // as they are, and without a document file there is no folder to join, so a relative path
    // stays relative and the call still succeeds.
    const Row rows[] = {
        {"no file, relative", "", "sub\\wheel.prt", "sub\\wheel.prt"},
        {"no file, absolute", "", "D:\\parts\\bolt.prt", "D:\\parts\\bolt.prt"},
        {"relative lands beside the document", "C:\\asm\\car.asm", "sub\\wheel.prt", "C:\\asm\\sub\\wheel.prt"},
        {"bare name", "C:\\asm\\car.asm", "wheel.prt", "C:\\asm\\wheel.prt"},
        {"absolute stays", "C:\\asm\\car.asm", "D:\\parts\\bolt.prt", "D:\\parts\\bolt.prt"},
        {"share stays", "C:\\asm\\car.asm", "\\\\server\\parts\\bolt.prt", "\\\\server\\parts\\bolt.prt"},
        {"forward slashes", "/data/asm/car.asm", "sub/wheel.prt", "/data/asm/sub/wheel.prt"},
    };
    for (const Row& row : rows) {
        ZEMBSampleDocument document(S("XYZ"));
        if (*row.documentFile != '\0') {
            document.SetFilePath(ZEMBFilePath(S(row.documentFile)));
        }
        ZEMBSampleAssemblyExporter exporter(document);
        ZEMBFilePath component(S(row.component));
        ZEMBFilePath resolved(S("before"));
        EXPECT_ZEMB_OK(exporter.ResolveComponentPath(component, resolved)) << row.name;
        EXPECT_EQ(row.expected, U8(resolved.GetPath())) << row.name;
        EXPECT_EQ(row.component, U8(component.GetPath())) << row.name << ": the input is kept";
    }
}

TEST(DefaultExporterTexts, ExportedTextsReadAsTheirNames)
{
    EXPECT_EQ("ZEMB_FORCE_EXACT_STORAGE_NAME", U8(ZEMBDefaultAssemblyExporter::ZEMB_FORCE_EXACT_STORAGE_NAME));
    EXPECT_EQ("ZEMB_GET_EXACT_STORAGE_NAME", U8(ZEMBDefaultAssemblyExporter::ZEMB_GET_EXACT_STORAGE_NAME));
}

// Enough parts and names to grow both tables, held and released the way the
// framework does it.
TEST(DefaultExporterMemory, ReleasingTheExporterFreesEverything)
{
    // Declared first, so it is destroyed after the document handle and the exporter in the inner
    // block, when both should have released their memory.
    ZEMBLeakCheck leakCheck;
    ZEMBDocumentHandle document(new ZEMBSampleDocument(S("XYZ")));
    ASSERT_TRUE(document.IsValid());
    {
        ZEMBHandle<ZEMBSampleAssemblyExporter> exporter(new ZEMBSampleAssemblyExporter(*document.Get()));
        ASSERT_TRUE(exporter.IsValid());
        for (int i = 0; i < 40; ++i) {
            const std::string part = "P" + std::to_string(i);
            exporter->AddRoot("A" + std::to_string(i), part);
            // S refers to the same 40 parts as the roots, so it adds nothing and the count is 40.
            // S gets no stored name, which is why it is later answered with the generated
            // "Assembly1".
            exporter->AddChild("S", "SC" + std::to_string(i), part);
            exporter->Names().Add(exporter->Id(part), S(part.c_str()));
        }
        exporter->AddRoot("B", "S");
        int count = -1;
        EXPECT_ZEMB_OK(exporter->GetUniquePartsCount(count));
        EXPECT_EQ(40, count);
        ZEMBString name;
        EXPECT_ZEMB_OK(exporter->GetDefinitionName(exporter->Id("P39"), name));
        EXPECT_EQ("P39", U8(name));
        EXPECT_ZEMB_OK(exporter->GetDefinitionName(exporter->Id("S"), name));
        EXPECT_EQ("Assembly1", U8(name));
    }
}

// The count as a plain recursive walk of every path, with its own set of
// counted parts: what the class must answer however it shares its work.
class ReferenceCount
{
public:
    // Keeps a reference, so the exporter must outlive this object. The walk asks the exporter just
    // its structural questions and records parts in its own set, so it can run before the tested
    // count without changing it.
    explicit ReferenceCount(ZEMBAssemblyExporter& exporter) : m_exporter(exporter) {}

    // Each question overwrites result, so what is returned belongs to the last one asked; a
    // skipped component leaves its code there until the next component replaces it.
    ZEMBResult Whole(int& partCount)
    {
        partCount = 0;
        int count = 0;
        ZEMBResult result = m_exporter.GetComponentsCount(count);
        for (int i = 0; i < count; ++i) {
            ZEMBIdentifier component;
            result = m_exporter.GetComponent(i, component);
            if (result != ZEMB_S_OK || !component.IsValid()) {
                continue;
            }
            ZEMBIdentifier definition;
            result = m_exporter.GetDefinition(component, definition);
            if (result != ZEMB_S_OK || !definition.IsValid()) {
                continue;
            }
            int parts = 0;
            // The result is dropped on purpose of the rule being modelled: a failure within a
            // definition lowers the sum but does not become the result of the whole count.
            Definition(definition, parts);
            partCount += parts;
        }
        return result;
    }

    // Through the reader's own count where it has one, as the class's
    // recursion goes.
    std::function<bool(const ZEMBIdentifier&, int&, ZEMBResult&)> readersOwnCount;

    // Has no guard against cycles and walks shared sub-assemblies again at each use, so it may be
    // given only acyclic assemblies of modest size. The parts set makes a repeated walk add 0 for
    // parts already seen.
    ZEMBResult Definition(const ZEMBIdentifier& definition, int& partCount)
    {
        ZEMBResult own = ZEMB_S_OK;
        // The hook comes first, as an override would, so a definition it answers is neither asked
        // for its kind nor entered in m_parts.
        if (readersOwnCount && readersOwnCount(definition, partCount, own)) {
            return own;
        }
        bool sub = false;
        ZEMBResult result = m_exporter.IsSubAssembly(definition, sub);
        if (result != ZEMB_S_OK) {
            partCount = 0;
            return result;
        }
        if (!sub) {
            partCount = m_parts.insert(definition.GetEntityHandle()).second ? 1 : 0;
            return ZEMB_S_OK;
        }
        int count = 0;
        // The result is ignored, and count stays 0 if the question leaves it alone. The loop then
        // does not run and the OK from IsSubAssembly is returned.
        m_exporter.GetComponentsCount(definition, count);
        int sum = 0;
        for (int i = 0; i < count; ++i) {
            ZEMBIdentifier component;
            result = m_exporter.GetComponent(definition, i, component);
            if (result != ZEMB_S_OK || !component.IsValid()) {
                continue;
            }
            ZEMBIdentifier of;
            result = m_exporter.GetDefinition(component, of);
            // Validity is not tested here, in contrast to Whole: an invalid definition goes on
            // into the recursion, and its failing IsSubAssembly can become the result.
            if (result != ZEMB_S_OK) {
                continue;
            }
            int parts = 0;
            result = Definition(of, parts);
            sum += parts;
        }
        partCount = sum;
        return result;
    }

private:
    ZEMBAssemblyExporter& m_exporter;
    // Lives as long as the object, like the exporter's own record of parts, so a second Whole on
    // the same pair must give 0 new parts on both sides.
    std::set<std::uint64_t> m_parts;
};

// A random assembly whose sub-assemblies are shared (definition i uses only
// definitions above i, so there is no cycle), with invalid definitions and
// questions that fail; `roots` components at the root.
void BuildRandomAssembly(ZEMBSampleAssemblyExporter& exporter, std::mt19937& random, int roots)
{
    const long codes[] = {ZEMB_E_FAIL, ZEMB_E_NOT_IMPLEMENTED, ZEMB_E_NO_DOCUMENT};
    // Gives 2 to 13 definitions, D0 to D12 at most.
    const int definitions = 2 + static_cast<int>(random() % 12);
    std::vector<std::string> questions = {"GetComponentsCount()"};
    int component = 0;
    for (int d = 0; d < definitions; ++d) {
        const std::string name = "D" + std::to_string(d);
        // The last definition gets no children because nothing lies above it to refer to. Each
        // other one has an even chance of up to three.
        const int children = d + 1 < definitions && random() % 2 == 0 ? static_cast<int>(random() % 4) : 0;
        for (int c = 0; c < children; ++c) {
            const std::string child = "C" + std::to_string(component++);
            // Picks from d + 1 to definitions - 1: with 5 definitions and d = 2 the target is 3 +
            // (0 or 1). The divisor cannot be 0, since children exist only where d + 1 <
            // definitions. Pointing upwards is what rules out cycles, which the reference walk
            // could not survive.
            const int target = d + 1 + static_cast<int>(random() % static_cast<unsigned>(definitions - d - 1));
            if (random() % 12 == 0) {
                exporter.AddChild(name, child, ZEMBIdentifier());
            } else {
                exporter.AddChild(name, child, "D" + std::to_string(target));
            }
            // These texts must match the exporter's own spelling of its calls, because Fail picks
            // the question by that text; a differently written one would make no question fail.
            questions.push_back("GetComponent(" + name + "," + std::to_string(c) + ")");
            questions.push_back("GetDefinition(" + child + ")");
        }
        if (children == 0 && random() % 8 == 0) {
            exporter.MarkSubAssembly(name); // a sub-assembly without components
        }
        questions.push_back("IsSubAssembly(" + name + ")");
        questions.push_back("GetComponentsCount(" + name + ")");
    }
    for (int r = 0; r < roots; ++r) {
        const std::string root = "R" + std::to_string(r);
        exporter.AddRoot(root, "D" + std::to_string(random() % static_cast<unsigned>(definitions)));
        questions.push_back("GetComponent(" + std::to_string(r) + ")");
        questions.push_back("GetDefinition(" + root + ")");
    }
    // Zero to five failures are drawn from the questions collected above. Some hit questions that
    // no walk reaches, which is harmless as both walks use the same exporter.
    const int failures = static_cast<int>(random() % 6);
    for (int f = 0; f < failures; ++f) {
        exporter.Fail(questions[random() % questions.size()], codes[random() % 3]);
    }
}

TEST(DefaultExporterSharing, CountsAndResultsAreThoseOfTheWalkOfEveryPath)
{
    // The fixed seed makes the 2000 rounds repeatable. The generator is passed by reference, so
    // each round goes on in the sequence and builds a different assembly.
    std::mt19937 random(16);
    for (int round = 0; round < 2000; ++round) {
        ZEMBSampleDocument document(S("XYZ"));
        ZEMBSampleAssemblyExporter exporter(document);
        BuildRandomAssembly(exporter, random, 1 + static_cast<int>(random() % 4));
        ReferenceCount reference(exporter);
        // Twice over the whole assembly (the second finds every part
        // counted), then definition by definition.
        for (int again = 0; again < 2; ++again) {
            // The reference goes first and asks the same exporter, so both see identical failures.
            // In the second pass both sides have their parts recorded and should agree on 0
            // wherever no new part turns up.
            int expected = -1;
            const ZEMBResult expectedResult = reference.Whole(expected);
            int count = -1;
            const ZEMBResult result = exporter.GetUniquePartsCount(count);
            EXPECT_EQ(static_cast<long>(expectedResult), static_cast<long>(result)) << "round " << round;
            EXPECT_EQ(expected, count) << "round " << round;
        }
        // A new exporter is needed because the one above has already counted its parts. It has no
        // roots, since here definitions are counted directly.
        ZEMBSampleDocument otherDocument(S("XYZ"));
        ZEMBSampleAssemblyExporter other(otherDocument);
        BuildRandomAssembly(other, random, 0);
        ReferenceCount otherReference(other);
        // Names up to D13 are asked although at most D12 is built, so definitions without any
        // structure are compared too. Both sides keep their parts from one d to the next, which
        // means later definitions report what the earlier ones left over.
        for (int d = 0; d < 14; ++d) {
            const ZEMBIdentifier definition = other.Id("D" + std::to_string(d));
            int expected = -1;
            const ZEMBResult expectedResult = otherReference.Definition(definition, expected);
            int count = -1;
            const ZEMBResult result = other.GetUniquePartsCount(definition, count);
            EXPECT_EQ(static_cast<long>(expectedResult), static_cast<long>(result)) << "round " << round << " D" << d;
            EXPECT_EQ(expected, count) << "round " << round << " D" << d;
        }
    }
}

// A reader whose own count answers for Q, inside a sub-assembly used twice:
// the reader is asked again at the second use, as in a walk of every path.
TEST(DefaultExporterSharing, ReadersOwnCountBelowASharedSubAssemblyIsAskedEveryTime)
{
    ZEMBSampleDocument document(S("XYZ"));
    OverridingCountExporter exporter(document);
    exporter.AddRoot("A", "S");
    exporter.AddRoot("B", "S");
    exporter.AddChild("S", "SQ", "Q");
    exporter.AddChild("S", "SP", "P");
    // T adds a level above S, so Q has to be reached again through a sub-assembly that is itself
    // used twice, and not just through S directly.
    exporter.AddChild("T", "TS", "S");
    exporter.AddRoot("C", "T");
    exporter.AddRoot("D", "T");

    ReferenceCount reference(exporter);
    // Returning false lets the reference walk the definition itself; for Q it mirrors the
    // override, with the same 10 and OK.
    reference.readersOwnCount = [&exporter](const ZEMBIdentifier& definition, int& partCount, ZEMBResult& result) {
        if (exporter.NameOf(definition) != "Q") {
            return false;
        }
        partCount = 10;
        result = ZEMB_S_OK;
        return true;
    };
    int expected = -1;
    EXPECT_ZEMB_OK(reference.Whole(expected));
    // The first use of S gives 10 + 1, and the uses through B, C and D give 10 each because P is
    // already counted: 11 + 30 = 41. Skipping S at its later uses would end at 11, so a
    // sub-assembly may be skipped only if nothing below it is answered by the reader's own count.
    EXPECT_EQ(41, expected);
    int count = -1;
    EXPECT_ZEMB_OK(exporter.GetUniquePartsCount(count));
    EXPECT_EQ(expected, count);
}
} // namespace
