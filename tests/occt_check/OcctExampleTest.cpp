// The bundled car example as Open CASCADE's reader sees it: every part a
// solid of the volume and extent examples/generate.py means (boxes and
// upright cylinders filling the part's outline), each placed once per
// instance of the expanded assembly. The meshing of the example
// (tests/mesh) relies on these solids.
#include <cmath>
#include <string>
#include <vector>

#include <Message.hxx>
#include <Message_Messenger.hxx>
#include <Message_PrinterOStream.hxx>
#include <gtest/gtest.h>

#include "OcctStepModel.h"

namespace
{

struct ExamplePart {
    const char* m_name;
    bool m_cylinder;
    double m_size[3]; // a box's edges; a cylinder's diameter twice and its height
    int m_instances;  // in the whole car
};

const ExamplePart kParts[] = {
    {"Chassis", false, {4000, 1800, 300}, 1},
    {"Rim", true, {500, 500, 200}, 4},
    {"Tire", true, {650, 650, 220}, 4},
    {"Bolt M12", true, {12, 12, 40}, 4 * 5 + 8},
    {"Engine block", false, {600, 400, 500}, 1},
    {"Kolben \xc3\x98"
     "80",
     true,
     {80, 80, 90},
     4},
};

double VolumeOf(const ExamplePart& part)
{
    if (part.m_cylinder)
        return M_PI * part.m_size[0] * part.m_size[0] / 4 * part.m_size[2];
    return part.m_size[0] * part.m_size[1] * part.m_size[2];
}

class OcctExample : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { Message::DefaultMessenger()->RemovePrinters(STANDARD_TYPE(Message_PrinterOStream)); }
};

TEST_F(OcctExample, EveryPartOfTheCarIsTheSolidItsGeneratorMeans)
{
    OcctStepModel reader;
    std::string error;
    ASSERT_TRUE(reader.Read(ZEMB_EXAMPLE_CAR, error)) << error;
    int instances = 0;
    for (const ExamplePart& part : kParts) {
        SCOPED_TRACE(part.m_name);
        instances += part.m_instances;
        const auto definitions = reader.DefinitionsNamed(part.m_name);
        ASSERT_EQ(definitions.size(), 1u);
        ASSERT_EQ(definitions[0].m_solids.size(), 1u);
        const SolidFigure& solid = definitions[0].m_solids[0];
        EXPECT_NEAR(solid.m_volume, VolumeOf(part), VolumeOf(part) * 1e-6);
        // The part's outline of points, from its origin; the reader's box of
        // a circle may be a little larger than the circle's.
        for (int k = 0; k < 3; ++k) {
            const double tolerance = 1e-3 * part.m_size[k];
            EXPECT_NEAR(solid.m_box[k], 0, tolerance) << "axis " << k;
            EXPECT_NEAR(solid.m_box[k + 3], part.m_size[k], tolerance) << "axis " << k;
        }
    }
    EXPECT_EQ(reader.Whole().m_solids.size(), static_cast<size_t>(instances));
}

} // namespace
