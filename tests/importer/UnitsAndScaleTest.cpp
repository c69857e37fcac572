/*
 * Checks how an importer scales a component's translation and how a unit passes from source to
 * target and on to a written document. The scale tests make a converter the translation context,
 * call Scale and compare all sixteen matrix values, so a stray change outside the translation
 * shows too. The unit tests go through SetUnit, from an exporter to the target, and UpdateUnitOf,
 * from the target to a document that records what it is given. The converters are locals of the
 * tests, so each scale test sets the context back to null before it ends.
 */
#include <vector>

#include "ImporterTestSupport.h"

namespace
{

ZEMBAssemblyComponentTransform TransformWithTranslation(double x, double y, double z)
{
    // The translation stands at indexes 3, 7 and 11. The nine other values of the upper rows are
    // distinct and not zero, so scaling one of them by mistake changes the matrix.
    const double matrix[16] = {0.5, 0.25, 0.125, x, 2.0, 3.0, 4.0, y, 5.0, 6.0, 7.0, z, 0.0, 0.0, 0.0, 1.0};
    return ZEMBAssemblyComponentTransform(matrix);
}

// Copies the values into a vector so that EXPECT_EQ compares them one by one; the bare pointers
// would compare as addresses.
std::vector<double> Matrix(const ZEMBAssemblyComponentTransform& transform)
{
    return std::vector<double>(transform.GetMatrix(), transform.GetMatrix() + 16);
}

class UnitsAndScaleTest : public ::testing::Test
{
protected:
    UnitsAndScaleTest() : m_importer(m_target) {}

    // Declared first, so it is destroyed last, after the importer and the target are gone. The
    // target must also stay above the importer, which is constructed from it.
    ZEMBLeakCheck m_leakCheck;
    SampleDocument m_target;
    TestImporter m_importer;
};

TEST_F(UnitsAndScaleTest, ScaleMultipliesOnlyTheTranslation)
{
    struct Row {
        const char* name;
        bool converter;
        bool scaleFactor;
        long expectedResult;
        // The translation expected after the call; the input is 1.5, -2.0, 0.25 in each row.
        double x, y, z;
    };
    // With factor 10, 1.5 becomes 15, -2 becomes -20 and 0.25 becomes 2.5, all exact in binary, so
    // exact comparison works. Having no converter is a success that changes nothing, but a
    // converter without a factor is a failure.
    const Row rows[] = {
        {"factor 10", true, true, ZEMB_S_OK, 15.0, -20.0, 2.5},
        {"no converter", false, false, ZEMB_S_OK, 1.5, -2.0, 0.25},
        {"converter without a factor", true, false, ZEMB_E_FAIL, 1.5, -2.0, 0.25},
    };
    for (const Row& row : rows) {
        ZEMBConverter converter;
        converter.SetScaleFactor(10.0);
        if (!row.scaleFactor) {
            converter.ClearScaleFactor();
        }
        m_importer.SetTranslationContext(row.converter ? &converter : nullptr);
        ZEMBAssemblyComponentTransform transform = TransformWithTranslation(1.5, -2.0, 0.25);

        EXPECT_ZEMB_RESULT(row.expectedResult, m_importer.Scale(transform)) << row.name;
        EXPECT_EQ(Matrix(TransformWithTranslation(row.x, row.y, row.z)), Matrix(transform)) << row.name;
    }
    m_importer.SetTranslationContext(nullptr);
}

TEST_F(UnitsAndScaleTest, ScaleWithoutMemoryLeavesTheTransform)
{
    ZEMBConverter converter;
    converter.SetScaleFactor(10.0);
    m_importer.SetTranslationContext(&converter);
    ZEMBAssemblyComponentTransform transform = TransformWithTranslation(1.5, -2.0, 0.25);

    // Allocation fails only around the call: the result is stored first and checked once
    // allocation works again, since the checks build vectors themselves.
    ZEMBMemoryManager::FailAllocationsAfter(0);
    ZEMBResult result = m_importer.Scale(transform);
    ZEMBMemoryManager::FailAllocationsAfter(-1);

    EXPECT_ZEMB_RESULT(ZEMB_E_FAIL, result);
    EXPECT_EQ(Matrix(TransformWithTranslation(1.5, -2.0, 0.25)), Matrix(transform));
    m_importer.SetTranslationContext(nullptr);
}

// A transform that cannot give its translation, or cannot take it back.
class FailingTransform : public ZEMBAssemblyComponentTransform
{
public:
    FailingTransform(bool failRead, bool failWrite)
        : ZEMBAssemblyComponentTransform(TransformWithTranslation(1.5, -2.0, 0.25).GetMatrix()), m_failRead(failRead),
          m_failWrite(failWrite)
    {
    }
    // Matrix reads through GetMatrix, which is not overridden here, so a test can still see the
    // stored values when this call fails.
    ZEMBResult GetTranslation(double* translation) const override
    {
        return m_failRead ? ZEMBResult(ZEMB_E_NOT_IMPLEMENTED)
                          : ZEMBAssemblyComponentTransform::GetTranslation(translation);
    }
    ZEMBResult SetTranslation(const double* translation) override
    {
        return m_failWrite ? ZEMBResult(ZEMB_E_NOT_IMPLEMENTED)
                           : ZEMBAssemblyComponentTransform::SetTranslation(translation);
    }

private:
    bool m_failRead;
    bool m_failWrite;
};

TEST_F(UnitsAndScaleTest, ScaleReportsAndKeepsATranslationItCannotRead)
{
    struct Row {
        const char* name;
        bool converter;
        bool failRead;
        bool failWrite;
    };
    // The row without a converter expects the read's error, where an ordinary transform gives
    // ZEMB_S_OK, so Scale must read the translation before it settles for having nothing to do.
    const Row rows[] = {
        {"read fails, factor 10", true, true, false},
        {"read fails, no converter", false, true, false},
        {"write fails", true, false, true},
    };
    for (const Row& row : rows) {
        ZEMBConverter converter;
        converter.SetScaleFactor(10.0);
        m_importer.SetTranslationContext(row.converter ? &converter : nullptr);
        FailingTransform transform(row.failRead, row.failWrite);

        EXPECT_ZEMB_RESULT(ZEMB_E_NOT_IMPLEMENTED, m_importer.Scale(transform)) << row.name;
        EXPECT_EQ(Matrix(TransformWithTranslation(1.5, -2.0, 0.25)), Matrix(transform)) << row.name;
    }
    m_importer.SetTranslationContext(nullptr);
}

TEST_F(UnitsAndScaleTest, SetUnitGivesTheTargetTheSourceUnit)
{
    SampleDocument source;
    SampleAssemblyExporter exporter(source);

    EXPECT_ZEMB_RESULT(ZEMB_E_FAIL, m_importer.SetUnit(nullptr));
    ZEMBUnit unit;
    m_target.GetUnit(unit);
    EXPECT_TRUE(unit.IsZero());
    EXPECT_EQ(0, source.unitQueries);

    source.SetUnit(ZEMBUnit::Inch());
    EXPECT_ZEMB_OK(m_importer.SetUnit(&exporter));
    m_target.GetUnit(unit);
    EXPECT_EQ(ZEMBUnit::Inch(), unit);
}

// Records the unit it is given.
class RecordingDocumentImpl : public ZEMIDocumentImpl
{
public:
    RecordingDocumentImpl() : ZEMIDocumentImpl(ZEMBFilePath(S("C:\\out\\bolt.prt"))) {}
    ZEMBResult SetUnit(const ZEMBUnit& unit, bool flag) override
    {
        units.push_back(unit);
        flags.push_back(flag);
        // Fails on purpose after recording: UpdateUnitOf is still expected to return OK, so it
        // must not hand on this result.
        return ZEMB_E_FAIL;
    }
    std::vector<ZEMBUnit> units;
    std::vector<bool> flags;
};

TEST_F(UnitsAndScaleTest, UpdateUnitOfPassesOnAKnownUnitOnly)
{
    struct Row {
        const char* name;
        ZEMBUnit unit;
        long unitAnswer;
        bool expectSet;
    };
    // The failing query has a real unit, Metre, so that row shows the result alone stops the
    // update. The zero unit stops it although its query succeeds.
    const Row rows[] = {
        {"known unit", ZEMBUnit::Inch(), ZEMB_S_OK, true},
        {"zero unit", ZEMBUnit(), ZEMB_S_OK, false},
        {"unit query fails", ZEMBUnit::Metre(), ZEMB_E_FAIL, false},
    };
    for (const Row& row : rows) {
        m_target.SetUnit(row.unit);
        m_target.unitAnswer = row.unitAnswer;
        RecordingDocumentImpl document;

        EXPECT_ZEMB_OK(m_importer.UpdateUnitOf(&document)) << row.name;
        // Must be an ASSERT, because the lines below index the first element.
        ASSERT_EQ(row.expectSet ? 1u : 0u, document.units.size()) << row.name;
        if (row.expectSet) {
            EXPECT_EQ(row.unit, document.units[0]) << row.name;
            EXPECT_FALSE(document.flags[0]) << row.name;
        }
    }
}

TEST_F(UnitsAndScaleTest, UpdateUnitOfNothingAsksNothing)
{
    // A known unit is set, so only the null document can be the reason that the target is not
    // asked.
    m_target.SetUnit(ZEMBUnit::Inch());
    EXPECT_ZEMB_OK(m_importer.UpdateUnitOf(nullptr));
    EXPECT_EQ(0, m_target.unitQueries);

    m_importer.withoutDocument = true;
    RecordingDocumentImpl document;
    EXPECT_ZEMB_OK(m_importer.UpdateUnitOf(&document));
    EXPECT_TRUE(document.units.empty());
}

} // namespace
