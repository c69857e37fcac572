// The depth-first search for the part definition with a given qualifier:
// order of the walk, first match, result bookkeeping, and termination on
// structures that are not trees.
#include "ZEMBPartImporterSamples.h"
#include "ZEMBTestSupport.h"

#include <random>
#include <string>
#include <vector>

namespace
{
using Calls = std::vector<std::string>;

// Holds the importer under test and an empty tree. Tests that need a structure build their own
// exporter over m_source.
class QualificationNameSearchTest : public ::testing::Test
{
protected:
    QualificationNameSearchTest() : m_importer(m_target), m_exporter(m_source) {}

    ZEMBResult Find(ZEMBAssemblyExporter* exporter, const char* name, ZEMBIdentifier& definition)
    {
        // The search takes the name by non-const reference, so it needs a named string. The
        // definition should come in invalid, because the tests read a valid one as a match.
        ZEMBString text = S(name);
        return ZEMBPartDefinitionImporterTestAccess::FindFromRoot(m_importer, exporter, text, definition);
    }

    // The documents are declared before the importer and the exporter made over them, so they are
    // constructed first and destroyed last.
    ZEMBSampleDocument m_target{S("SampleTarget")};
    ZEMBSampleDocument m_source{S("SampleAssembly")};
    ZEMBDefaultAssemblyPartDefinitionImporter m_importer;
    ZEMBTreeExporter m_exporter;
};

struct SearchCase {
    const char* name;
    // A plain function pointer, so a row can name a function or give a lambda that captures
    // nothing.
    void (*build)(ZEMBTreeExporter& tree);
    const char* requested;
    long expectedResult;
    std::uint64_t expectedDefinition; // 0: none found
    Calls expectedCalls;              // empty: not checked
};

// Root c1 -> d1 {c2 -> d2 {c3 -> d3 "Q"}}, root c4 -> d4 "Q".
void NestedTwoDeep(ZEMBTreeExporter& tree)
{
    tree.AddRoot(1, 1);
    tree.AddChild(1, 2, 2);
    tree.AddChild(2, 3, 3);
    tree.SetQualifier(3, "Q");
    // This root carries the same qualifier one level below the top, so an expected d3 shows that
    // the walk went down before it went on.
    tree.AddRoot(4, 4);
    tree.SetQualifier(4, "Q");
}

// Root c1 -> d1 {c2 -> d2 "other", c3 -> d3 "Q"}, root c4 -> d4 "Q": a
// breadth-first walk would meet d4 first.
void EqualQualifiers(ZEMBTreeExporter& tree)
{
    tree.AddRoot(1, 1);
    tree.AddChild(1, 2, 2);
    // The part that does not match comes first, so the walk has to pass it inside d1 before it
    // reaches d3.
    tree.SetQualifier(2, "other");
    tree.AddChild(1, 3, 3);
    tree.SetQualifier(3, "Q");
    tree.AddRoot(4, 4);
    tree.SetQualifier(4, "Q");
}

// The rows pin down two ways of keeping results. Between root components results are merged, so a
// failure stays even when a match follows. Inside a sub-assembly each component's result replaces
// the one before, so the last one searched decides. A row can therefore expect a failure code
// together with a found definition.
const SearchCase kSearchCases[] = {
    {"no root components", [](ZEMBTreeExporter&) {}, "Q", ZEMB_E_FAIL, 0, {"GetComponentsCount()"}},
    {"root count fails",
     [](ZEMBTreeExporter& tree) {
         tree.AddRoot(1, 1);
         tree.SetQualifier(1, "Q");
         // The count of 1 is still filled in, but the failed result keeps the walk from fetching
         // the root. With nothing found, the code becomes ZEMB_E_FAIL and not the one set here.
         tree.answers["GetComponentsCount()"] = ZEMB_E_NOT_IMPLEMENTED;
     },
     "Q",
     ZEMB_E_FAIL,
     0,
     {"GetComponentsCount()"}},
    {"first root part matches, later roots not fetched",
     [](ZEMBTreeExporter& tree) {
         tree.AddRoot(1, 1);
         tree.SetQualifier(1, "Q");
         tree.AddRoot(2, 2);
         tree.SetQualifier(2, "Q");
     },
     "Q",
     ZEMB_S_OK,
     1,
     {"GetComponentsCount()", "GetComponent(0)", "GetDefinition(c1)", "IsSubAssembly(d1)",
      "GetPartDefinitionQualifier(d1)"}},
    {"letter case differs",
     [](ZEMBTreeExporter& tree) {
         // Qualifier and request differ in nothing but letter case, so a comparison that ignored
         // case would wrongly report d1.
         tree.AddRoot(1, 1);
         tree.SetQualifier(1, "bracket-A");
     },
     "Bracket-a",
     ZEMB_E_FAIL,
     0,
     {}},
    {"nested two deep, depth first",
     NestedTwoDeep,
     "Q",
     ZEMB_S_OK,
     3,
     {"GetComponentsCount()", "GetComponent(0)", "GetDefinition(c1)", "IsSubAssembly(d1)", "GetComponentsCount(d1)",
      "GetComponent(d1,0)", "GetDefinition(c2)", "IsSubAssembly(d2)", "GetComponentsCount(d2)", "GetComponent(d2,0)",
      "GetDefinition(c3)", "IsSubAssembly(d3)", "GetPartDefinitionQualifier(d3)"}},
    {"first of two equal qualifiers depth first", EqualQualifiers, "Q", ZEMB_S_OK, 3, {}},
    {"a component without definition is skipped",
     [](ZEMBTreeExporter& tree) {
         // GetDefinition(c1) succeeds but gives no identifier. The walk goes on to index 1 without
         // a question about a definition, and the result stays a success.
         tree.AddRootWithoutDefinition(1);
         tree.AddRoot(2, 2);
         tree.SetQualifier(2, "Q");
     },
     "Q",
     ZEMB_S_OK,
     2,
     {"GetComponentsCount()", "GetComponent(0)", "GetDefinition(c1)", "GetComponent(1)", "GetDefinition(c2)",
      "IsSubAssembly(d2)", "GetPartDefinitionQualifier(d2)"}},
    {"a failed root component is still searched and the failure kept",
     [](ZEMBTreeExporter& tree) {
         tree.AddRoot(1, 1);
         tree.SetQualifier(1, "Q");
         // The exporter still hands out c1 with this failure, so d1 is searched and matches. The
         // caller gets the definition and the failure together.
         tree.answers["GetComponent(0)"] = ZEMB_E_NO_DOCUMENT;
     },
     "Q",
     ZEMB_E_NO_DOCUMENT,
     1,
     {}},
    {"an unreadable sub-assembly is not entered and its failure merged",
     [](ZEMBTreeExporter& tree) {
         tree.AddRoot(1, 1);
         tree.AddChild(1, 2, 2);
         tree.SetQualifier(2, "Q");
         // The part d2 would match but lies behind the unreadable count, so the match has to come
         // from the second root. The failure of d1 was merged at root level and outlives that
         // match.
         tree.answers["GetComponentsCount(d1)"] = ZEMB_E_NO_DOCUMENT;
         tree.AddRoot(3, 3);
         tree.SetQualifier(3, "Q");
     },
     "Q",
     ZEMB_E_NO_DOCUMENT,
     3,
     {"GetComponentsCount()", "GetComponent(0)", "GetDefinition(c1)", "IsSubAssembly(d1)", "GetComponentsCount(d1)",
      "GetComponent(1)", "GetDefinition(c3)", "IsSubAssembly(d3)", "GetPartDefinitionQualifier(d3)"}},
    {"inside a sub-assembly a later component's result replaces a failure",
     [](ZEMBTreeExporter& tree) {
         tree.AddRoot(1, 1);
         tree.AddChild(1, 2, 2);
         // This failure belongs to the first of two components of d1. The success of d3 replaces
         // it, so d1 answers success and nothing is left to merge at the root.
         tree.answers["GetPartDefinitionQualifier(d2)"] = ZEMB_E_NOT_IMPLEMENTED;
         tree.AddChild(1, 3, 3);
         tree.AddRoot(4, 4);
         tree.SetQualifier(4, "Q");
     },
     "Q",
     ZEMB_S_OK,
     4,
     {}},
    {"a failed component fetch inside a sub-assembly is replaced by its search",
     [](ZEMBTreeExporter& tree) {
         tree.AddRoot(1, 1);
         tree.AddChild(1, 2, 2);
         tree.SetQualifier(2, "Q");
         // The same kind of failure on a root component would be kept. Here c2 is still handed
         // out, and the result of searching it takes the place of the failed fetch.
         tree.answers["GetComponent(d1,0)"] = ZEMB_E_NO_DOCUMENT;
     },
     "Q",
     ZEMB_S_OK,
     2,
     {}},
    {"the last component's failure is the sub-assembly's result",
     [](ZEMBTreeExporter& tree) {
         tree.AddRoot(1, 1);
         tree.AddChild(1, 2, 2);
         tree.AddChild(1, 3, 3);
         // Since d3 is the last component of d1, its failure becomes the result of d1. The root
         // level merges it, and the later match in d4 does not clear it.
         tree.answers["GetPartDefinitionQualifier(d3)"] = ZEMB_E_NOT_IMPLEMENTED;
         tree.AddRoot(4, 4);
         tree.SetQualifier(4, "Q");
     },
     "Q",
     ZEMB_E_NOT_IMPLEMENTED,
     4,
     {}},
    {"a failing qualifier answer still matches",
     [](ZEMBTreeExporter& tree) {
         tree.AddRoot(1, 1);
         tree.SetQualifier(1, "Q");
         // The qualifier text is filled in despite the failure, and the comparison looks at the
         // text alone.
         tree.answers["GetPartDefinitionQualifier(d1)"] = ZEMB_E_NOT_IMPLEMENTED;
     },
     "Q",
     ZEMB_E_NOT_IMPLEMENTED,
     1,
     {}},
    {"the IsSubAssembly result is not used, only its flag",
     [](ZEMBTreeExporter& tree) {
         tree.AddRoot(1, 1);
         tree.AddChild(1, 2, 2);
         tree.SetQualifier(2, "Q");
         // The flag is still set to true, so d1 is entered and d2 found. The failure appears
         // nowhere in the expected result.
         tree.answers["IsSubAssembly(d1)"] = ZEMB_E_FAIL;
     },
     "Q",
     ZEMB_S_OK,
     2,
     {}},
    {"a shared definition is searched once and answers the same again",
     [](ZEMBTreeExporter& tree) {
         // Both roots use d5. At the second one the walk asks IsSubAssembly(d5) again but not for
         // its components, so the calls about c3 and d3 appear once in the expected list.
         tree.AddRoot(1, 5);
         tree.AddRoot(2, 5);
         tree.AddChild(5, 3, 3);
         tree.SetQualifier(3, "x");
     },
     "Q",
     ZEMB_E_FAIL,
     0,
     {"GetComponentsCount()", "GetComponent(0)", "GetDefinition(c1)", "IsSubAssembly(d5)", "GetComponentsCount(d5)",
      "GetComponent(d5,0)", "GetDefinition(c3)", "IsSubAssembly(d3)", "GetPartDefinitionQualifier(d3)",
      "GetComponent(1)", "GetDefinition(c2)", "IsSubAssembly(d5)"}},
    {"a shared sub-assembly met again answers its first search's result",
     [](ZEMBTreeExporter& tree) {
         // d1 {c2 -> d5, c3 -> d3}: d5's failure is hidden behind d3 in d1,
         // and shows when d5 is met again directly below the second root.
         tree.AddRoot(1, 1);
         tree.AddChild(1, 2, 5);
         tree.AddChild(1, 3, 3);
         tree.AddChild(5, 5, 6);
         // In d1 the success of d3 replaces this failure. The root c4 then leads straight to d5,
         // whose remembered failure is merged and stays when d7 matches. Were a remembered
         // sub-assembly taken for a plain success, the row would end in ZEMB_S_OK.
         tree.answers["GetPartDefinitionQualifier(d6)"] = ZEMB_E_NOT_IMPLEMENTED;
         tree.AddRoot(4, 5);
         tree.AddRoot(7, 7);
         tree.SetQualifier(7, "Q");
     },
     "Q",
     ZEMB_E_NOT_IMPLEMENTED,
     7,
     {}},
    {"an empty name matches a part without qualifier",
     [](ZEMBTreeExporter& tree) {
         // The request is the empty text. The qualifier "Q" does not equal it, but d2 has no
         // entry, so its qualifier stays empty and matches.
         tree.AddRoot(1, 1);
         tree.SetQualifier(1, "Q");
         tree.AddRoot(2, 2);
     },
     "",
     ZEMB_S_OK,
     2,
     {}},
};

TEST_F(QualificationNameSearchTest, WalksDepthFirstAndStopsAtTheFirstMatch)
{
    for (const SearchCase& row : kSearchCases) {
        // Each row gets a new tree, so the recorded calls and the replaced answers of one row do
        // not reach the next.
        ZEMBTreeExporter tree(m_source);
        row.build(tree);
        ZEMBIdentifier definition;
        EXPECT_ZEMB_RESULT(row.expectedResult, Find(&tree, row.requested, definition)) << row.name;
        if (row.expectedDefinition == 0) {
            EXPECT_FALSE(definition.IsValid()) << row.name;
        } else {
            EXPECT_EQ(ZEMBIdentifier(row.expectedDefinition), definition) << row.name;
        }
        if (!row.expectedCalls.empty()) {
            EXPECT_EQ(row.expectedCalls, tree.calls) << row.name;
        }
    }
}

TEST_F(QualificationNameSearchTest, NullExporterFailsInBothSearches)
{
    ZEMBIdentifier definition;
    EXPECT_ZEMB_RESULT(ZEMB_E_FAIL, Find(nullptr, "Q", definition));
    // The component is valid, so the failure expected below comes from the missing exporter and
    // not from an invalid component.
    ZEMBIdentifier component(1);
    ZEMBString name = S("Q");
    EXPECT_ZEMB_RESULT(
        ZEMB_E_FAIL, ZEMBPartDefinitionImporterTestAccess::FindBelow(m_importer, nullptr, component, name, definition));
    EXPECT_FALSE(definition.IsValid());
}

TEST_F(QualificationNameSearchTest, ComponentSearchOfAnInvalidComponentAsksNothing)
{
    ZEMBIdentifier component;
    ZEMBIdentifier definition;
    ZEMBString name = S("Q");
    // An invalid component means nothing to search and counts as success, unlike a null exporter.
    EXPECT_ZEMB_OK(
        ZEMBPartDefinitionImporterTestAccess::FindBelow(m_importer, &m_exporter, component, name, definition));
    EXPECT_TRUE(m_exporter.calls.empty());
}

// Without IsSubAssembly every definition is taken for a part, and without
// GetPartDefinitionQualifier no qualifier is ever non-empty.
TEST_F(QualificationNameSearchTest, ExporterAnsweringNeitherOptionalQuestionFindsNothing)
{
    ZEMBPlainTreeExporter plain(m_source);
    plain.AddRoot(1, 1);
    // Gives d1 a component, so that a walk which entered it would show GetComponentsCount(d1)
    // among the calls.
    plain.AddChild(1, 2, 2);
    plain.AddRoot(3, 3);
    ZEMBIdentifier definition;
    EXPECT_ZEMB_RESULT(ZEMB_E_FAIL, Find(&plain, "Q", definition));
    EXPECT_FALSE(definition.IsValid());
    const Calls expected = {"GetComponentsCount()", "GetComponent(0)", "GetDefinition(c1)", "GetComponent(1)",
                            "GetDefinition(c3)"};
    EXPECT_EQ(expected, plain.calls) << "the sub-assembly d1 is not entered";
}

// Structures that are not trees: a definition on the current path of the
// walk is not entered again, and such a branch matches nothing, like a part
// with another qualifier, so a part reachable elsewhere is still found.
struct CycleCase {
    const char* name;
    void (*build)(ZEMBTreeExporter& tree);
    const char* requested;
    long expectedResult;
    std::uint64_t expectedDefinition;
    // How often the walk asks for the component count of d1, which it does each time it enters
    // that definition.
    int expectedEntriesOfD1;
};

const CycleCase kCycleCases[] = {
    {"self-containment, part after it in the same definition",
     [](ZEMBTreeExporter& tree) {
         tree.AddRoot(1, 1);
         // The component c2 of d1 instantiates d1 again. That branch is cut, and the walk goes on
         // to c3 in the same definition.
         tree.AddChild(1, 2, 1);
         tree.AddChild(1, 3, 3);
         tree.SetQualifier(3, "Q");
     },
     "Q", ZEMB_S_OK, 3, 1},
    {"self-containment, nothing to find",
     [](ZEMBTreeExporter& tree) {
         tree.AddRoot(1, 1);
         tree.AddChild(1, 2, 1);
     },
     "Q", ZEMB_E_FAIL, 0, 1},
    {"three-cycle, part reachable from another root",
     [](ZEMBTreeExporter& tree) {
         tree.AddRoot(1, 1);
         tree.AddChild(1, 2, 2);
         tree.AddChild(2, 3, 3);
         // Closes the ring d1, d2, d3, d1. The first root finds nothing in it, which must not
         // count as a failure, because the match in d9 is expected to end in success.
         tree.AddChild(3, 4, 1);
         tree.AddRoot(9, 9);
         tree.SetQualifier(9, "Q");
     },
     "Q", ZEMB_S_OK, 9, 1},
    {"three-cycle, part inside the cycle",
     [](ZEMBTreeExporter& tree) {
         tree.AddRoot(1, 1);
         tree.AddChild(1, 2, 2);
         tree.AddChild(2, 3, 3);
         tree.AddChild(3, 4, 1);
         // Comes after the component that closes the ring, so d3 has to go on to its next
         // component once that branch is cut.
         tree.AddChild(3, 5, 5);
         tree.SetQualifier(5, "Q");
     },
     "Q", ZEMB_S_OK, 5, 1},
    {"three-cycle entered from two roots, nothing to find",
     [](ZEMBTreeExporter& tree) {
         tree.AddRoot(1, 1);
         // The first root walks d1, d2, d3 and is cut at d1; the second walks d2, d3, d1 and is
         // cut at d2. What d2 and d3 answered below d1 depended on where the path was cut, so it
         // is not reused. Reusing it would leave d1 with one entry instead of 2.
         tree.AddRoot(6, 2);
         tree.AddChild(1, 2, 2);
         tree.AddChild(2, 3, 3);
         tree.AddChild(3, 4, 1);
     },
     // d1 is entered from the first root, and again below the second root.
     "Q", ZEMB_E_FAIL, 0, 2},
};

TEST_F(QualificationNameSearchTest, CyclicStructuresTerminate)
{
    for (const CycleCase& row : kCycleCases) {
        ZEMBTreeExporter tree(m_source);
        row.build(tree);
        ZEMBIdentifier definition;
        EXPECT_ZEMB_RESULT(row.expectedResult, Find(&tree, row.requested, definition)) << row.name;
        if (row.expectedDefinition == 0) {
            EXPECT_FALSE(definition.IsValid()) << row.name;
        } else {
            EXPECT_EQ(ZEMBIdentifier(row.expectedDefinition), definition) << row.name;
        }
        int entries = 0;
        for (const std::string& call : tree.calls) {
            // Counts the entries into d1. The comparison is against the full recorded text, so
            // fetches such as "GetComponent(d1,0)" do not add to it.
            entries += call == "GetComponentsCount(d1)" ? 1 : 0;
        }
        EXPECT_EQ(row.expectedEntriesOfD1, entries) << row.name;
    }
}

// Below one component, a branch that comes back to itself answers like a
// part with another qualifier: success, nothing found. Only the root-level
// search turns "nothing anywhere" into a failure.
TEST_F(QualificationNameSearchTest, ComponentSearchOfACyclicBranchFindsNothingAndSucceeds)
{
    ZEMBTreeExporter tree(m_source);
    tree.AddRoot(1, 1);
    tree.AddChild(1, 2, 2);
    // The component c3 leads back to d1, so the path from c1 is d1, d2 and then d1 again, where it
    // is cut.
    tree.AddChild(2, 3, 1);
    ZEMBIdentifier component(1);
    ZEMBIdentifier definition;
    ZEMBString name = S("Q");
    EXPECT_ZEMB_OK(ZEMBPartDefinitionImporterTestAccess::FindBelow(m_importer, &tree, component, name, definition));
    EXPECT_FALSE(definition.IsValid());
    // The same tree searched from the root: the branch still succeeds with nothing found, and the
    // root level turns that into ZEMB_E_FAIL.
    EXPECT_ZEMB_RESULT(ZEMB_E_FAIL, Find(&tree, "Q", definition));
}

TEST_F(QualificationNameSearchTest, EndlessNestingStopsAtTheDepthBound)
{
    // partDepth stays 0, so the chain has no part. No definition repeats either, so the check for
    // a definition already on the path cannot end this walk; the depth bound has to.
    ZEMBEndlessChainExporter chain(m_source);
    ZEMBIdentifier definition;
    EXPECT_ZEMB_RESULT(ZEMB_E_FAIL, Find(&chain, "deep", definition));
    EXPECT_FALSE(definition.IsValid());
    // One count question is asked per sub-assembly entered, so the walk enters exactly as many
    // levels as the bound allows.
    EXPECT_EQ(ZEMBDefaultAssemblyPartDefinitionImporter::MaxSearchDepth, chain.subAssemblyCountCalls);
}

// Far deeper than the call stack would allow for a recursive walk.
TEST_F(QualificationNameSearchTest, DeepChainIsSearchedToTheBottom)
{
    ZEMBEndlessChainExporter chain(m_source);
    // The depth bound must leave room for this nesting; with a bound below 20,000 the part would
    // be out of reach.
    chain.partDepth = 20001; // 20,000 sub-assemblies above the part
    ZEMBIdentifier definition;
    EXPECT_ZEMB_OK(Find(&chain, "deep", definition));
    EXPECT_EQ(ZEMBIdentifier(20001), definition);
}
// The search as a plain recursive walk of every path, asking the same
// questions in the same order: what the search must answer however it
// shares its work.
ZEMBResult ReferenceBelow(ZEMBAssemblyExporter& exporter, const ZEMBIdentifier& component, const ZEMBString& name,
                          ZEMBIdentifier& definition)
{
    ZEMBResult result = ZEMB_S_OK;
    // Success without a question, the same answer the importer's search gives for an invalid
    // component.
    if (!component.IsValid()) {
        return result;
    }
    ZEMBIdentifier of;
    result = exporter.GetDefinition(component, of);
    // The result of GetDefinition is returned when there is no identifier. With a valid one it is
    // overwritten further down, so a failure there leaves no trace.
    if (!of.IsValid()) {
        return result;
    }
    bool sub = false;
    // The result is dropped on purpose of the comparison: a failed answer whose flag is true still
    // leads into the sub-assembly.
    exporter.IsSubAssembly(of, sub);
    if (sub) {
        int count = 0;
        result = exporter.GetComponentsCount(of, count);
        if (result.IsSuccess()) {
            for (int i = 0; i < count; ++i) {
                ZEMBIdentifier child;
                result = exporter.GetComponent(of, i, child);
                // Overwrites the result of the fetch just made, and that of the component before.
                // After the loop the last component searched decides; with a count of 0 the
                // success of the count question remains.
                result = ReferenceBelow(exporter, child, name, definition);
                if (definition.IsValid()) {
                    break;
                }
            }
        }
        return result;
    }
    ZEMBString qualifier;
    result = exporter.GetPartDefinitionQualifier(of, qualifier);
    // Compared whatever the result was, so a part can match while its question failed.
    if (name.equals(qualifier)) {
        definition = of;
    }
    return result;
}

ZEMBResult ReferenceFromRoot(ZEMBAssemblyExporter& exporter, const ZEMBString& name, ZEMBIdentifier& definition)
{
    int count = 0;
    ZEMBResult result = exporter.GetComponentsCount(count);
    if (result.IsSuccess()) {
        for (int i = 0; i < count; ++i) {
            ZEMBIdentifier component;
            // Merged and not assigned, unlike in the walk below a component: a failure at one root
            // stays in the result while the later roots are searched.
            result &= exporter.GetComponent(i, component);
            result &= ReferenceBelow(exporter, component, name, definition);
            if (definition.IsValid()) {
                break;
            }
        }
    }
    // Without a match the merged code is dropped for ZEMB_E_FAIL, even when a more specific
    // failure had been collected.
    if (!definition.IsValid()) {
        result = ZEMB_E_FAIL;
    }
    return result;
}

// Random assemblies whose sub-assemblies are shared (definition i uses only
// definitions above i, so there is no cycle), with repeated qualifiers and
// questions that fail: the search gives the found definition and result of
// the walk of every path.
TEST_F(QualificationNameSearchTest, SharedSubAssembliesAnswerAsTheWalkOfEveryPath)
{
    // Parts draw from the first four names, so "none" at index 4 is a request that cannot match.
    const char* const names[] = {"A", "B", "C", "", "none"};
    const long codes[] = {ZEMB_E_FAIL, ZEMB_E_NOT_IMPLEMENTED, ZEMB_E_NO_DOCUMENT};
    // The fixed seed repeats the same rounds from run to run, so the round number in a failure
    // message is enough to find the tree again.
    std::mt19937 random(16);
    for (int round = 0; round < 3000; ++round) {
        ZEMBTreeExporter tree(m_source);
        const int definitions = 2 + static_cast<int>(random() % 12);
        std::uint64_t nextComponent = 1;
        // Collects the recorded text of the questions a walk could ask, to choose from when
        // answers are made to fail.
        std::vector<std::string> questions = {"GetComponentsCount()"};
        for (int d = 1; d <= definitions; ++d) {
            // The last definition gets no children: it has none above it to use, and the remainder
            // by definitions - d below would divide by zero.
            const int children = d < definitions && random() % 2 == 0 ? static_cast<int>(random() % 4) : 0;
            for (int c = 0; c < children; ++c) {
                // Picks a definition above d. With d = 3 and 5 definitions it is 4 plus a
                // remainder of 0 or 1, so 4 or 5. Several components can pick the same one, which
                // makes it shared.
                const std::uint64_t target = static_cast<std::uint64_t>(d) + 1 + random() % (definitions - d);
                questions.push_back("GetComponent(d" + std::to_string(d) + "," + std::to_string(c) + ")");
                questions.push_back("GetDefinition(c" + std::to_string(nextComponent) + ")");
                // About one component in ten points to 0, a number that no definition of the round
                // has.
                tree.AddChild(static_cast<std::uint64_t>(d), nextComponent++, random() % 10 == 0 ? 0 : target);
            }
            questions.push_back("IsSubAssembly(d" + std::to_string(d) + ")");
            questions.push_back("GetComponentsCount(d" + std::to_string(d) + ")");
            // Added for sub-assemblies as well, which are not asked for a qualifier; a failure
            // chosen for one of those changes nothing.
            questions.push_back("GetPartDefinitionQualifier(d" + std::to_string(d) + ")");
            tree.SetQualifier(static_cast<std::uint64_t>(d), names[random() % 4]);
        }
        const int roots = 1 + static_cast<int>(random() % 5);
        for (int r = 0; r < roots; ++r) {
            questions.push_back("GetComponent(" + std::to_string(r) + ")");
            questions.push_back("GetDefinition(c" + std::to_string(nextComponent) + ")");
            // Roots may start at any definition, so a sub-assembly can be met both as a root and
            // below another root.
            tree.AddRoot(nextComponent++, 1 + random() % static_cast<std::uint64_t>(definitions));
        }
        const int failures = static_cast<int>(random() % 6);
        for (int f = 0; f < failures; ++f) {
            // Up to five questions are made to fail. A question drawn twice keeps the code written
            // last, so there may be fewer.
            tree.answers[questions[random() % questions.size()]] = codes[random() % 3];
        }
        const ZEMBString name = S(names[random() % 10 == 0 ? 4 : random() % 3]);

        ZEMBIdentifier expected;
        // The reference walk runs on the same exporter. Its answers depend on the tree and on
        // answers, not on earlier calls, so both walks face the same assembly.
        const ZEMBResult expectedResult = ReferenceFromRoot(tree, name, expected);
        tree.calls.clear();
        ZEMBIdentifier found;
        ZEMBString requested = name;
        const ZEMBResult result = Find(&tree, requested.toUtf8().c_str(), found);
        // The codes themselves are compared, so returning a different failure is an error too. The
        // recorded calls are not compared, because the search asks less than the reference when it
        // meets a shared sub-assembly again.
        EXPECT_EQ(static_cast<long>(expectedResult), static_cast<long>(result)) << "round " << round;
        EXPECT_EQ(expected, found) << "round " << round;
    }
}
} // namespace
