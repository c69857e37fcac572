// asmrep split on our examples and on every public STEP file: the split
// result, read through its external references, has the tree, bill of
// materials and placements of the source.
#include <algorithm>
#include <filesystem>

#include "SplitTestSupport.h"
#include "ZEMBTestSupport.h"

namespace fs = std::filesystem;

namespace
{

// Gives the test parameters: the two examples first, then the STEP files found below the data
// folder. It runs while tests are being set up, where a test cannot be skipped, so an empty string
// stands for missing data and the test body does the skipping.
std::vector<std::string> SourceFiles()
{
    std::vector<std::string> files = {std::string(ZEMB_EXAMPLES_DIR) + "/car/car.stp",
                                      std::string(ZEMB_EXAMPLES_DIR) + "/plant/plant.stp"};
    std::vector<std::string> data;
    // With an error code, is_directory reports a missing folder as false instead of throwing.
    std::error_code error;
    if (!fs::is_directory(ZEMB_STEP_DATA_DIR, error)) {
        // One case that reports the data as skipped.
        files.push_back(std::string());
        return files;
    }
    for (const auto& entry : fs::recursive_directory_iterator(ZEMB_STEP_DATA_DIR, error)) {
        std::string extension = entry.path().extension().string();
        // Lower-cased so that .STP and .Step files count too. The unsigned char parameter matters,
        // because tolower is undefined for negative char values.
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (entry.is_regular_file() && (extension == ".stp" || extension == ".step")) {
            data.push_back(entry.path().string());
        }
    }
    // Directory iteration has no fixed order. Sorting keeps the order of the cases the same from
    // run to run.
    std::sort(data.begin(), data.end());
    files.insert(files.end(), data.begin(), data.end());
    return files;
}

class SplitRoundTrip : public ::testing::TestWithParam<std::string>
{
};

TEST_P(SplitRoundTrip, SplitResultHasTheSourceStructure)
{
    const std::string source = GetParam();
    if (source.empty()) {
        GTEST_SKIP() << "no STEP data folder at " << ZEMB_STEP_DATA_DIR;
    }
    InfoStructure expected = ReadInfoStructure(source);
    ASSERT_TRUE(expected.m_error.empty()) << expected.m_error;

    ZEMBTempDir temp;
    const std::string outdir = temp.Path() + "/out";
    AsmrepRun split = RunAsmrep({"split", source, outdir, "--jobs", "4"});
    ASSERT_TRUE(split.EndedCleanly()) << split.Describe();
    // A part stored in a file that cannot be found cannot be converted:
    // the split says so and fails, and converts all the others.
    EXPECT_EQ(split.m_exitStatus, expected.m_missing.empty() ? 0 : 1) << split.Describe();

    const std::string stem = fs::path(source).stem().string();
    // The assembly and its parts keep the source's extension.
    const std::string extension = fs::path(source).extension().string();
    TestJson manifest;
    ASSERT_TRUE(ReadManifest(outdir, stem, manifest));
    std::size_t failed = 0;
    for (const TestJson& part : manifest["parts"].Items()) {
        const std::string file = outdir + "/" + part["file"].String();
        EXPECT_EQ(fs::path(part["file"].String()).extension(), extension) << part["file"].String();
        EXPECT_NE(part["file"].String(), stem + extension) << "a part in place of the assembly file";
        if (part["status"].String() == "failed") {
            ++failed;
            EXPECT_NE(part["error"].String().find(part["storage"].String()), std::string::npos)
                << part["qualifier"].String() << ": the reason names the missing file";
            EXPECT_FALSE(fs::exists(file)) << file;
        } else {
            EXPECT_EQ(part["status"].String(), "written") << part["qualifier"].String();
            EXPECT_TRUE(fs::is_regular_file(file)) << file;
        }
    }
    EXPECT_EQ(failed, expected.m_missing.size());

    InfoStructure actual = ReadInfoStructure(outdir + "/" + stem + extension);
    ExpectSameStructure(expected, actual, source);
    // What was missing in the source is missing in the result, and only that.
    EXPECT_EQ(actual.m_missing.size(), expected.m_missing.size());
}

// googletest accepts only letters, digits and underscores in these names and needs each to be
// unique. The example car/car.stp becomes car_car_stp.
std::string SourceName(const ::testing::TestParamInfo<std::string>& info)
{
    if (info.param.empty()) {
        return "no_data";
    }
    std::string name = fs::relative(info.param, fs::path(info.param).parent_path().parent_path()).string();
    // Data files can lie at any depth, so their whole path below the data folder is used, which
    // keeps equal file names in different folders apart. The + 1 drops the slash after the folder.
    if (info.param.find(ZEMB_STEP_DATA_DIR) == 0) {
        name = info.param.substr(std::string(ZEMB_STEP_DATA_DIR).size() + 1);
    }
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Sources, SplitRoundTrip, ::testing::ValuesIn(SourceFiles()), SourceName);

// Checks that a part file holds the referenced geometry itself and does not just pass the
// reference on.
TEST(SplitPlant, PartsFoundThroughTheirReferencesAreWrittenWithTheirGeometry)
{
    // The plant's parts are stored in other folders, the motor under an
    // absolute Windows path that the component path finder maps to the
    // parts folder beside the assembly.
    ZEMBTempDir temp;
    const std::string outdir = temp.Path() + "/out";
    AsmrepRun split = RunAsmrep({"split", std::string(ZEMB_EXAMPLES_DIR) + "/plant/plant.stp", outdir});
    EXPECT_EQ(split.m_exitStatus, 0) << split.Describe();
    TestJson manifest;
    ASSERT_TRUE(ReadManifest(outdir, "plant", manifest));
    ASSERT_EQ(manifest["parts"].Size(), 6u);
    for (const TestJson& part : manifest["parts"].Items()) {
        const std::string& qualifier = part["qualifier"].String();
        EXPECT_EQ(part["status"].String(), "written") << qualifier;
        std::string text = ReadText(outdir + "/" + part["file"].String());
        // The bracket keeps PRODUCT_DEFINITION from matching, and the closing quote keeps a longer
        // id that starts with this one from matching.
        EXPECT_NE(text.find("PRODUCT('" + qualifier + "'"), std::string::npos) << qualifier;
        // The origin and the four corners the example gives every part.
        std::size_t points = 0;
        // Each search starts one character past the last hit, or it would find the same point
        // forever.
        for (std::size_t at = text.find("CARTESIAN_POINT"); at != std::string::npos;
             at = text.find("CARTESIAN_POINT", at + 1)) {
            ++points;
        }
        EXPECT_EQ(points, 5u) << qualifier;
        EXPECT_EQ(text.find("DOCUMENT_FILE"), std::string::npos) << qualifier << ": a reference, not the part";
    }
    InfoStructure result = ReadInfoStructure(outdir + "/plant.stp");
    EXPECT_TRUE(result.m_missing.empty());
}

// The motor points to a file that does not exist, while the frame has its geometry in the source.
// One failure must change the exit status without stopping the other part.
TEST(SplitMissingReference, PartIsReportedAndTheOthersAreWritten)
{
    ZEMBTempDir temp;
    const std::string source = WriteFixtureAssembly(
        temp.Path() + "/station.stp", {{"frame", "Frame", 1, ""}, {"motor", "Motor", 2, "D:\\gone\\motor.stp"}});
    const std::string outdir = temp.Path() + "/out";
    AsmrepRun split = RunAsmrep({"split", source, outdir});
    EXPECT_EQ(split.m_exitStatus, 1) << split.Describe();
    EXPECT_NE(split.m_stderr.find("part 'motor' failed"), std::string::npos) << split.m_stderr;
    EXPECT_NE(split.m_stderr.find("D:\\gone\\motor.stp"), std::string::npos) << split.m_stderr;

    TestJson manifest;
    ASSERT_TRUE(ReadManifest(outdir, "station", manifest));
    const TestJson* motor = ManifestPart(manifest, "motor");
    const TestJson* frame = ManifestPart(manifest, "frame");
    ASSERT_NE(motor, nullptr);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ((*motor)["status"].String(), "failed");
    // A failed part must leave no file behind that could pass for a converted one.
    EXPECT_FALSE(fs::exists(outdir + "/" + (*motor)["file"].String()));
    EXPECT_EQ((*frame)["status"].String(), "written");
    EXPECT_TRUE(fs::is_regular_file(outdir + "/" + (*frame)["file"].String()));
    // The motor stays in the tree of both files although its geometry is missing.
    // ReadInfoStructure accepts such a report, so the two can still be compared.
    ExpectSameStructure(ReadInfoStructure(source), ReadInfoStructure(outdir + "/station.stp"), "station");
}

} // namespace
