/*
 * Reads STEP files from the sample data folder and checks the reader and the product structure
 * against facts known for those files, such as counts, external references, names, placements and
 * units. The fixture gathers the files before each test and skips the test when there are none.
 * The first test walks all gathered files, the others open particular ones through find(), so a
 * data folder that lacks one of those fails the test rather than skipping it. Each opened file is
 * kept in a local for as long as the structure built on it is in use.
 */
#include <StepFile.h>
#include <StepProductStructure.h>

#include "StepTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace
{

std::string readAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Instances "= NAME (" counted by plain text search, independent of the reader.
std::size_t countInstances(const std::string& text, const std::string& name)
{
    std::size_t count = 0;
    // A hit counts only if, past any white space, '=' comes before it and '(' after it. In
    // '#13=PRODUCT_DEFINITION_SHAPE(' the name PRODUCT_DEFINITION is followed by '_' and is passed
    // over, and a name inside a complex instance follows '(' or another part and is not counted
    // either.
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
        std::size_t before = at;
        // The cast matters for bytes above 127, which as negative char values are not allowed in
        // isspace().
        while (before > 0 && std::isspace(static_cast<unsigned char>(text[before - 1])))
            --before;
        std::size_t after = at + name.size();
        while (after < text.size() && std::isspace(static_cast<unsigned char>(text[after])))
            ++after;
        if (before > 0 && text[before - 1] == '=' && after < text.size() && text[after] == '(')
            ++count;
    }
    return count;
}

std::vector<fs::path> sampleFiles()
{
    std::vector<fs::path> out;
    const fs::path dir = steptest::dataDir();
    std::error_code ec;
    // The error code overload keeps a missing folder from throwing; it yields an empty list, which
    // SetUp() turns into a skip.
    if (dir.empty() || !fs::is_directory(dir, ec))
        return out;
    for (const auto& entry : fs::recursive_directory_iterator(dir, ec)) {
        const auto ext = entry.path().extension().string();
        if (entry.is_regular_file() && (ext == ".stp" || ext == ".step"))
            out.push_back(entry.path());
    }
    // The order in which a directory is walked is not specified; sorting makes each run visit the
    // files alike.
    std::sort(out.begin(), out.end());
    return out;
}

class StepSampleFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_files = sampleFiles();
        if (m_files.empty())
            GTEST_SKIP() << "no STEP sample data at " << steptest::dataDir();
    }

    fs::path find(const std::string& relative) const { return fs::path(steptest::dataDir()) / relative; }

    std::vector<fs::path> m_files;
};

TEST_F(StepSampleFiles, EveryFileReadsAndCountsMatchTheText)
{
    for (const auto& path : m_files) {
        SCOPED_TRACE(path.string());
        auto file = StepFile::open(path.string());
        ASSERT_TRUE(file) << file.error().message();
        auto ps = StepProductStructure::build(file.value());
        ASSERT_TRUE(ps) << ps.error().message();
        const std::string text = readAll(path);
        EXPECT_EQ(ps.value().usages().size(), countInstances(text, "NEXT_ASSEMBLY_USAGE_OCCURRENCE"));
        // The two searches do not overlap, since the longer name goes on with '_' where the
        // shorter one needs '('.
        EXPECT_EQ(ps.value().definitions().size(),
                  countInstances(text, "PRODUCT_DEFINITION") +
                      countInstances(text, "PRODUCT_DEFINITION_WITH_ASSOCIATED_DOCUMENTS"));
        EXPECT_FALSE(ps.value().roots().empty());
        EXPECT_FALSE(file.value().header().m_schemas.empty());
        for (const auto& u : ps.value().usages()) {
            EXPECT_EQ(u.m_transform[15], 1.0);
        }
    }
}

TEST_F(StepSampleFiles, ExternalReferencesNameExistingFiles)
{
    struct Folder {
        const char* m_top;
        // Counts different names, so several definitions that share one part file add one.
        std::size_t m_referencedFiles;
        // False for the sample whose part files are absent: the names still have to be read from
        // the top file.
        bool m_filesPresent;
    };
    const Folder folders[] = {
        {"cax-if-occt-import-js/s1-c5-214/s1-c5-214.stp", 4, true},
        {"cax-if-occt-import-js/s1_pe_214/s1_pe_214.stp", 4, true},
        {"occt-dataset/xr1-db-214/trj4_xr1-db-214.stp", 9, true},
        {"occt-dataset/xr1-tc-214/trj4_xr1-tc-214.stp", 5, true},
        {"occt-dataset/xr1-pe-214-parts-missing/trj4_xr1-pe-214.stp", 5, false},
    };
    for (const auto& f : folders) {
        SCOPED_TRACE(f.m_top);
        const fs::path top = find(f.m_top);
        auto file = StepFile::open(top.string());
        ASSERT_TRUE(file) << file.error().message();
        auto ps = StepProductStructure::build(file.value());
        ASSERT_TRUE(ps) << ps.error().message();
        std::set<std::string> names;
        for (const auto& d : ps.value().definitions()) {
            if (d.m_externalFile.empty())
                continue;
            names.insert(d.m_externalFile);
            EXPECT_EQ(fs::exists(top.parent_path() / d.m_externalFile), f.m_filesPresent) << d.m_externalFile;
        }
        EXPECT_EQ(names.size(), f.m_referencedFiles);
    }
}

TEST_F(StepSampleFiles, NestedExternalReferencesResolveToPartFiles)
{
    // The top file references sub-assembly files which reference part files.
    const fs::path top = find("cax-if-occt-import-js/s1-c5-214/s1-c5-214.stp");
    auto file = StepFile::open(top.string());
    ASSERT_TRUE(file);
    auto ps = StepProductStructure::build(file.value());
    ASSERT_TRUE(ps);
    std::size_t parts = 0;
    for (const auto& d : ps.value().definitions()) {
        if (d.m_externalFile.empty())
            continue;
        auto sub = StepFile::open((top.parent_path() / d.m_externalFile).string());
        ASSERT_TRUE(sub) << sub.error().message();
        auto subPs = StepProductStructure::build(sub.value());
        ASSERT_TRUE(subPs) << subPs.error().message();
        for (const auto& sd : subPs.value().definitions()) {
            if (sd.m_externalFile.empty())
                continue;
            EXPECT_TRUE(fs::exists(top.parent_path() / sd.m_externalFile)) << sd.m_externalFile;
            // Counts references, not different files, so a part named by two definitions counts
            // twice.
            ++parts;
        }
    }
    EXPECT_GE(parts, 7u);
}

std::set<std::u16string> productNames(const StepProductStructure& ps)
{
    std::set<std::u16string> names;
    for (const auto& p : ps.products())
        names.insert(p.m_name);
    return names;
}

TEST_F(StepSampleFiles, EscapedNamesDecode)
{
    auto file = StepFile::open(find("occt-dataset/bug28454_directives.stp").string());
    ASSERT_TRUE(file) << file.error().message();
    auto ps = StepProductStructure::build(file.value());
    ASSERT_TRUE(ps) << ps.error().message();
    const auto names = productNames(ps.value());
    // U+1F7CA lies outside the basic plane and so takes two char16_t units, D83D DFCA; a decoder
    // that cuts it to 16 bits fails here. The last name holds a real line break.
    const std::u16string expected[] = {
        u"AaBbCc\u00C4\u00E4\u00D6\u00F6\u00DC\u00FC\u00DF*,.-;:_",
        u"\u03C0",
        u"\U0001F7CA",
        u"\u00C4rger",
        u"h\u00F4tel",
        u"see \u00A7 4.1",
        u"line one\nline two",
    };
    for (const auto& name : expected) {
        EXPECT_EQ(names.count(name), 1u) << utf16ToUtf8(name);
    }
    EXPECT_EQ(ps.value().roots().size(), 15u);
}

TEST_F(StepSampleFiles, RawEightBitNames)
{
    // The Cyrillic names in this file are Windows-1251 bytes, not UTF-8:
    // by default they read as ISO 8859-1, and as Cyrillic when asked.
    const std::string path = find("occt-dataset/bug31670_russian.stp").string();
    auto latin = StepFile::open(path);
    ASSERT_TRUE(latin);
    auto ps = StepProductStructure::build(latin.value());
    ASSERT_TRUE(ps);
    // A character escape with a small u takes exactly four digits, so the 1 after it is a
    // character of its own. The bytes C4 E5 F2 read as U+00C4 U+00E5 U+00F2 here and as U+0414
    // U+0435 U+0442 in the second read below.
    EXPECT_EQ(productNames(ps.value()).count(u"\u00C4\u00E5\u00F21"), 1u);

    StepReadOptions options;
    options.m_legacyEncoding = StepLegacyEncoding::Windows1251;
    auto cyrillic = StepFile::open(path, options);
    ASSERT_TRUE(cyrillic);
    auto ps2 = StepProductStructure::build(cyrillic.value());
    ASSERT_TRUE(ps2);
    EXPECT_EQ(productNames(ps2.value()).count(u"\u0414\u0435\u04421"), 1u);
}

TEST_F(StepSampleFiles, SameAssemblyFromTwoWritersPlacesPartsAlike)
{
    // One file holds the AS1 assembly whole, the other references part
    // files; composed placements of every leaf must agree.
    auto leafOrigins = [](const StepProductStructure& ps) {
        // The tree is walked from each root with an explicit stack, and each leaf leaves its name
        // and origin here. A multiset keeps repeated entries and makes the order of the walk
        // irrelevant to the comparison.
        std::multiset<std::string> out;
        std::vector<std::pair<const StepDefinition*, StepMatrix4>> stack;
        for (const auto* r : ps.roots())
            stack.emplace_back(r, kStepIdentity);
        while (!stack.empty()) {
            // These have to be copies, since references into the stack would dangle after
            // pop_back().
            auto [d, m] = stack.back();
            stack.pop_back();
            if (!d->isAssembly()) {
                char buf[128];
                // Two decimals absorb small rounding differences between the files, and adding 0.0
                // turns -0.0 into 0.0, which would otherwise print as '-0.00' and break the
                // comparison. Only the origin is compared, not the rotation.
                std::snprintf(buf, sizeof buf, "%s %.2f %.2f %.2f", utf16ToUtf8(ps.productOf(*d)->m_name).c_str(),
                              m[3] + 0.0, m[7] + 0.0, m[11] + 0.0);
                out.insert(buf);
                continue;
            }
            for (const auto* u : ps.children(*d)) {
                // m takes d's coordinates to the root's and the usage takes the child's to d's, so
                // the product m * usage takes the child's to the root's. r has to start at zero
                // because the terms are added up.
                StepMatrix4 r{};
                for (int i = 0; i < 4; ++i) {
                    for (int j = 0; j < 4; ++j) {
                        for (int k = 0; k < 4; ++k)
                            r[i * 4 + j] += m[i * 4 + k] * u->m_transform[k * 4 + j];
                    }
                }
                stack.emplace_back(ps.definition(u->m_child), r);
            }
        }
        return out;
    };
    auto a = StepFile::open(find("cax-if-occt-import-js/as1-oc-214.stp").string());
    auto b = StepFile::open(find("occt-dataset/xr1-tc-214/trj4_xr1-tc-214.stp").string());
    ASSERT_TRUE(a && b);
    auto pa = StepProductStructure::build(a.value());
    auto pb = StepProductStructure::build(b.value());
    ASSERT_TRUE(pa && pb);
    const auto la = leafOrigins(pa.value());
    EXPECT_EQ(la.size(), 18u);
    EXPECT_EQ(la, leafOrigins(pb.value()));
    // Comparing the two files alone would also pass if both were placed wrongly in the same way; a
    // fixed position rules that out.
    EXPECT_EQ(la.count("nut 122.50 95.49 0.00"), 1u);
}

TEST_F(StepSampleFiles, UnitsOfTheSamples)
{
    // The number is millimetres per unit, so a length in centimetres is multiplied by 10.
    const std::map<std::string, std::pair<std::string, double>> expected = {
        {"cax-if-occt-import-js/s1-c5-214/s1-c5-214.stp", {"inch", 25.4}},
        {"cax-if-occt-import-js/s1_pe_214/s1_pe_214.stp", {"centimetre", 10.0}},
        {"occt-dataset/as1_motor.step", {"millimetre", 1.0}},
    };
    for (const auto& [rel, unit] : expected) {
        auto file = StepFile::open(find(rel).string());
        ASSERT_TRUE(file) << rel;
        auto ps = StepProductStructure::build(file.value());
        ASSERT_TRUE(ps) << rel;
        EXPECT_EQ(ps.value().lengthUnit().m_name, unit.first) << rel;
        EXPECT_DOUBLE_EQ(ps.value().lengthUnit().m_toMillimetre, unit.second) << rel;
    }
}

} // namespace
