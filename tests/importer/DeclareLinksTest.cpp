/*
 * Runs the importer's link declaration against a scripted exporter and checks the links, the calls
 * made and the result. DeclareLinks works in two passes: the first goes from part entities to
 * their paths, the second goes through the paths by index. For each path it links the part entity
 * and then the instances, and a recording linker keeps the links in order. The tests set the
 * exporter's answers before the call, because queries left without an answer come back as not
 * implemented and decide how far each pass gets.
 */
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ImporterTestSupport.h"

namespace
{

class DeclareLinksTest : public ::testing::Test
{
protected:
    DeclareLinksTest() : m_exporter(m_source), m_importer(m_target) {}

    // Three paths, each with a part entity and two instances, reachable
    // only through the second pass.
    void UseThreePaths()
    {
        // Each entry holds the path's handle, its part entity and its instances: path 10 has part
        // entity 11 and instances 12 and 13. The part entity count is left unanswered, which keeps
        // the first pass from reaching any path, and instances stay unanswered until a test turns
        // them on.
        m_exporter.pathCountAnswer = ZEMB_S_OK;
        m_exporter.paths = {{10, 11, {12, 13}}, {20, 21, {22, 23}}, {30, 31, {32, 33}}};
        m_exporter.answersPartEntity = true;
        m_exporter.answersLength = true;
    }

    // The single target of every link, in order; fails the test on a link
    // of another shape.
    std::vector<std::uint64_t> LinkedEntities() const
    {
        std::vector<std::uint64_t> entities;
        for (std::size_t i = 0; i < m_linker.links.size(); ++i) {
            const ZEMBRepLink& link = m_linker.links[i];
            // These are EXPECT checks because the ASSERT forms return without a value and cannot
            // be used in a function that returns a vector. The count is therefore tested again
            // before the first target is read.
            EXPECT_FALSE(link.GetSource().IsValid()) << "link " << i;
            EXPECT_EQ(1, link.GetTargets().GetCount()) << "link " << i;
            if (link.GetTargets().GetCount() > 0) {
                entities.push_back(link.GetTargets().Get(0).GetEntityHandle());
            }
        }
        return entities;
    }

    // The documents are declared ahead of the exporter and the importer, which are constructed
    // from them: members are initialized in declaration order and destroyed in reverse.
    SampleDocument m_source;
    SampleDocument m_target;
    SampleAssemblyExporter m_exporter;
    TestImporter m_importer;
    RecordingRepLinker m_linker;
};

TEST_F(DeclareLinksTest, NullExporterDeclaresNothing)
{
    EXPECT_ZEMB_RESULT(ZEMB_E_FAIL, m_importer.DeclareLinks(nullptr, &m_linker));
    EXPECT_TRUE(m_linker.links.empty());
}

TEST_F(DeclareLinksTest, EmptyCountsSucceedWithoutLinks)
{
    m_exporter.partEntityCountAnswer = ZEMB_S_OK;
    m_exporter.pathCountAnswer = ZEMB_S_OK;

    EXPECT_ZEMB_OK(m_importer.DeclareLinks(&m_exporter, &m_linker));
    EXPECT_TRUE(m_linker.links.empty());
    // Both counts are asked for, part entities first, and zero in each means that no further query
    // is made.
    EXPECT_EQ(
        (std::vector<std::string>{"GetPartEntityWithComponentDefinitionPathCount", "GetComponentDefinitionPathCount"}),
        m_exporter.calls);
}

TEST_F(DeclareLinksTest, BaseInterfaceAnswersGiveNotImplementedAndNoLinks)
{
    EXPECT_ZEMB_RESULT(ZEMB_E_NOT_IMPLEMENTED, m_importer.DeclareLinks(&m_exporter, &m_linker));
    EXPECT_TRUE(m_linker.links.empty());
}

TEST_F(DeclareLinksTest, PathsWithoutInstancesDeclareTheirPartEntities)
{
    UseThreePaths();

    // The result comes from the unanswered part entity count of the first pass, even though the
    // second pass goes on to declare links.
    EXPECT_ZEMB_RESULT(ZEMB_E_NOT_IMPLEMENTED, m_importer.DeclareLinks(&m_exporter, &m_linker));
    // Instances that cannot be read do not hold back the link to the part entity, which is
    // declared before them.
    EXPECT_EQ((std::vector<std::uint64_t>{11, 21, 31}), LinkedEntities());
}

TEST_F(DeclareLinksTest, PathsWithInstancesDeclarePartEntityThenInstancesInOrder)
{
    UseThreePaths();
    m_exporter.answersInstances = true;

    EXPECT_ZEMB_RESULT(ZEMB_E_NOT_IMPLEMENTED, m_importer.DeclareLinks(&m_exporter, &m_linker));
    EXPECT_EQ((std::vector<std::uint64_t>{11, 12, 13, 21, 22, 23, 31, 32, 33}), LinkedEntities());
}

TEST_F(DeclareLinksTest, FailingPathInSecondPassIsSkipped)
{
    UseThreePaths();
    m_exporter.answersInstances = true;
    // Index 1 is path 20. Its part entity and instances are all missing from the links, and the
    // walk goes on to path 30.
    m_exporter.failingPathIndices = {1};

    m_importer.DeclareLinks(&m_exporter, &m_linker);
    EXPECT_EQ((std::vector<std::uint64_t>{11, 12, 13, 31, 32, 33}), LinkedEntities());
}

TEST_F(DeclareLinksTest, NullLinkerAsksTheSameQuestionsAndGivesTheSameResult)
{
    UseThreePaths();
    m_exporter.answersInstances = true;
    m_exporter.partEntityCountAnswer = ZEMB_S_OK;
    m_exporter.partEntities = {21};
    m_exporter.pathOfPartEntity = {{21, 20}};
    // Names instance 1 of path 20, which is entity 23. It is the last step of the first pass and
    // so makes the whole call fail.
    m_exporter.failingInstances = {{20, 1}};

    ZEMBResult withLinker = m_importer.DeclareLinks(&m_exporter, &m_linker);
    std::vector<std::string> callsWithLinker = m_exporter.calls;
    // The log is emptied so that the second run's calls can be compared with the saved ones on
    // their own.
    m_exporter.calls.clear();
    ZEMBResult withoutLinker = m_importer.DeclareLinks(&m_exporter, nullptr);

    EXPECT_ZEMB_RESULT(ZEMB_E_FAIL, withLinker);
    EXPECT_ZEMB_RESULT(static_cast<long>(withLinker), withoutLinker);
    EXPECT_EQ(callsWithLinker, m_exporter.calls);
    // Shows that the first run did reach the linker, so the comparison covers a walk that really
    // declares links.
    EXPECT_FALSE(m_linker.links.empty());
}

TEST_F(DeclareLinksTest, PathReachedByBothPassesIsDeclaredTwice)
{
    UseThreePaths();
    m_exporter.answersInstances = true;
    m_exporter.partEntityCountAnswer = ZEMB_S_OK;
    m_exporter.partEntities = {21};
    m_exporter.pathOfPartEntity = {{21, 20}};

    EXPECT_ZEMB_OK(m_importer.DeclareLinks(&m_exporter, &m_linker));
    // The first pass contributes 21, 22, 23 by way of part entity 21; the second then covers all
    // three paths, path 20 included. Links are not checked for duplicates.
    EXPECT_EQ((std::vector<std::uint64_t>{21, 22, 23, 11, 12, 13, 21, 22, 23, 31, 32, 33}), LinkedEntities());
}

// The index is the exporter's to move on: the walk goes on from the value the
// call leaves, plus one.
TEST_F(DeclareLinksTest, InstanceWalkContinuesFromTheIndexTheExporterLeaves)
{
    m_exporter.pathCountAnswer = ZEMB_S_OK;
    m_exporter.paths = {{10, 11, {100, 101, 102, 103, 104}}};
    m_exporter.answersPartEntity = true;
    m_exporter.answersLength = true;
    m_exporter.answersInstances = true;
    // Each call leaves the index one higher than it was given. From 0 it leaves 1 and the walk
    // goes on at 2, then at 4; the next value, 6, is past the five instances. Instances 101 and
    // 103 are therefore never asked for.
    m_exporter.instanceIndexAdvance = 1;

    m_importer.DeclareLinks(&m_exporter, &m_linker);
    EXPECT_EQ((std::vector<std::uint64_t>{11, 100, 102, 104}), LinkedEntities());
    std::vector<std::string> instanceCalls;
    for (const std::string& call : m_exporter.calls) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test that ignores the arguments in the logged call.
        if (call.rfind("GetComponentInstance", 0) == 0) {
            instanceCalls.push_back(call);
        }
    }
    EXPECT_EQ((std::vector<std::string>{"GetComponentInstance(10, 0)", "GetComponentInstance(10, 2)",
                                        "GetComponentInstance(10, 4)"}),
              instanceCalls);
}

// An exporter that moves the index back (to where it was, or before) would
// keep the walk at the same instances forever: the step that does not
// advance ends the path's walk, and the other paths are still declared.
TEST_F(DeclareLinksTest, InstanceWalkEndsWhenTheExporterMovesTheIndexBack)
{
    // With -1 the first call turns index 0 into -1, and adding one gives 0 again. With -2 and -100
    // the next index would be -1 and -99. None of them gets beyond 0, so each path stops after its
    // first instance.
    for (int advance : {-1, -2, -100}) {
        SCOPED_TRACE("index moved by " + std::to_string(advance));
        // Fresh objects for every value, so that links and call counts from one round do not add
        // to the next.
        SampleDocument source;
        SampleDocument target;
        SampleAssemblyExporter exporter(source);
        TestImporter importer(target);
        RecordingRepLinker linker;
        exporter.pathCountAnswer = ZEMB_S_OK;
        exporter.paths = {{10, 11, {100, 101, 102}}, {20, 21, {200, 201}}};
        exporter.answersPartEntity = true;
        exporter.answersLength = true;
        exporter.answersInstances = true;
        exporter.instanceIndexAdvance = advance;

        importer.DeclareLinks(&exporter, &linker);
        std::vector<std::uint64_t> linked;
        for (std::size_t i = 0; i < linker.links.size(); ++i) {
            linked.push_back(linker.links[i].GetTargets().Get(0).GetEntityHandle());
        }
        EXPECT_EQ((std::vector<std::uint64_t>{11, 100, 21, 200}), linked);
        // One call for each of the two paths; a higher number would mean that a walk went on after
        // the index failed to advance.
        EXPECT_EQ(2, exporter.instanceCalls);
    }
}

// The operation reports the last call of the first pass, whatever the second
// pass meets.
TEST_F(DeclareLinksTest, ResultIsThatOfTheLastStepOfTheFirstPass)
{
    struct Row {
        const char* name;
        // Applied after the common settings below, so a row states just the answers that matter to
        // it.
        std::function<void(SampleAssemblyExporter&)> setUp;
        long expected;
    };
    const Row rows[] = {
        {"count not answered", [](SampleAssemblyExporter&) {}, ZEMB_E_NOT_IMPLEMENTED},
        {"count zero", [](SampleAssemblyExporter& e) { e.partEntityCountAnswer = ZEMB_S_OK; }, ZEMB_S_OK},
        {"last part entity not found",
         [](SampleAssemblyExporter& e) {
             e.partEntityCountAnswer = ZEMB_S_OK;
             // Entity 11 is walked successfully first; the 0 after it cannot be found, and that
             // later failure is the one reported.
             e.partEntities = {11, 0};
             e.pathOfPartEntity = {{11, 10}};
         },
         ZEMB_E_FAIL},
        {"last part entity without path",
         [](SampleAssemblyExporter& e) {
             e.partEntityCountAnswer = ZEMB_S_OK;
             e.partEntities = {11, 21};
             // Entity 21 has no entry here, so asking for its path fails after entity 11 has
             // succeeded.
             e.pathOfPartEntity = {{11, 10}};
         },
         ZEMB_E_FAIL},
        {"earlier failure hidden by a later success",
         [](SampleAssemblyExporter& e) {
             e.partEntityCountAnswer = ZEMB_S_OK;
             // The same two entities in reverse order: the failure on 0 comes first and the
             // success of 11 replaces it.
             e.partEntities = {0, 11};
             e.pathOfPartEntity = {{11, 10}};
         },
         ZEMB_S_OK},
        {"path without part entity, instances found",
         [](SampleAssemblyExporter& e) {
             e.partEntityCountAnswer = ZEMB_S_OK;
             e.partEntities = {11};
             // Path 40 has 0 as its part entity, but its instances 42 and 43 are read afterwards,
             // and the last of them decides the result.
             e.pathOfPartEntity = {{11, 40}};
         },
         ZEMB_S_OK},
        {"last instance fails",
         [](SampleAssemblyExporter& e) {
             e.partEntityCountAnswer = ZEMB_S_OK;
             e.partEntities = {11};
             e.pathOfPartEntity = {{11, 10}};
             // Instance 1 of path 10 is entity 13, the last one asked for, so no later success can
             // cover the failure.
             e.failingInstances = {{10, 1}};
         },
         ZEMB_E_FAIL},
        {"path of length zero",
         [](SampleAssemblyExporter& e) {
             e.partEntityCountAnswer = ZEMB_S_OK;
             e.partEntities = {11};
             // Path 50 has no instances, so the pass ends without an instance call, and an empty
             // path counts as success.
             e.pathOfPartEntity = {{11, 50}};
         },
         ZEMB_S_OK},
    };
    for (const Row& row : rows) {
        SampleDocument source;
        SampleAssemblyExporter exporter(source);
        exporter.answersPartEntity = true;
        exporter.answersLength = true;
        exporter.answersInstances = true;
        exporter.paths = {{10, 11, {12, 13}}, {40, 0, {42, 43}}, {50, 51, {}}};
        // The second pass fails throughout; it must not show.
        exporter.pathCountAnswer = ZEMB_S_OK;
        exporter.failingPathIndices = {0, 1, 2};
        row.setUp(exporter);
        RecordingRepLinker linker;
        EXPECT_ZEMB_RESULT(row.expected, m_importer.DeclareLinks(&exporter, &linker)) << row.name;
    }
}

TEST_F(DeclareLinksTest, NullExporterForOnePath)
{
    // Calls the step for a single path directly. The missing exporter is reported as a failure,
    // and the linker receives nothing.
    EXPECT_ZEMB_RESULT(ZEMB_E_FAIL,
                       m_importer.AddComponentDefinitionPathToRepLinker(nullptr, &m_linker, ZEMBIdentifier(10)));
    EXPECT_TRUE(m_linker.links.empty());
}

} // namespace
