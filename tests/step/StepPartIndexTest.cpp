// The part index: a part written from its slice (the source's header and
// the instances the index names, decoded alone) must be byte for byte the
// part written from the whole source, and a slice must never be served
// from a source that changed since the index was made.
#include <StepFile.h>
#include <StepPartIndex.h>
#include <StepPartWriter.h>
#include <StepProductStructure.h>

#include "StepTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace
{

// A source and the product structure built from it, kept together because the index and the writer
// take both.
struct Opened {
    StepFile m_file;
    StepProductStructure m_structure;
};

Opened openPath(const std::string& path, int threads = 0)
{
    StepReadOptions options;
    options.m_indexThreads = threads;
    auto file = StepFile::open(path, options);
    // The ASSERT macros return without a value, so they cannot be used in a function that returns
    // one; a failure here is recorded with EXPECT.
    EXPECT_TRUE(file) << path << ": " << (file ? "" : file.error().message());
    auto structure = StepProductStructure::build(file.value());
    EXPECT_TRUE(structure) << path;
    return {std::move(file).value(), std::move(structure).value()};
}

// Every definition, and every assembly once more for its own shape.
std::vector<StepPartIndex::Request> everyDefinition(const StepProductStructure& structure)
{
    // The prefix keeps the keys apart when one definition is asked for twice. In kInterleaved the
    // assembly #22 gives "pd22" and "body22", while the plain parts give only "pd8" and "pd9".
    std::vector<StepPartIndex::Request> parts;
    for (const StepDefinition& d : structure.definitions()) {
        parts.push_back({"pd" + std::to_string(d.m_entityId), d.m_entityId, false});
        if (d.isAssembly())
            parts.push_back({"body" + std::to_string(d.m_entityId), d.m_entityId, true});
    }
    return parts;
}

// Every definition of `path` written from its slice and from the source.
void expectSlicesWriteLikeTheSource(const std::string& path, const fs::path& work, int threads)
{
    Opened source = openPath(path, threads);
    StepPartIndex index;
    const auto parts = everyDefinition(source.m_structure);
    // The number of parts the index took in, which may be lower than the number asked for; the
    // count at the end is held against it.
    const std::size_t added = index.addParts(source.m_file, source.m_structure, parts);
    const std::string indexPath = (work / "parts.idx").string();
    std::string error;
    ASSERT_TRUE(index.write(indexPath, error)) << error;
    auto whole = StepPartWriter::create(source.m_file, source.m_structure);
    ASSERT_TRUE(whole);
    std::size_t compared = 0;
    for (const auto& part : parts) {
        // The own-shape choice is passed only to the write from the whole source. The slice has to
        // carry it already, because writeAll below is told nothing about it.
        StepPartWriteOptions options;
        options.m_ownShapeOfAssembly = part.m_ownShapeOfAssembly;
        auto expected = whole.value().write(part.m_definition, options);
        StepPartSlice slice;
        std::string reason;
        // A part without a slice is acceptable only if the writer also fails on it, so an index
        // that quietly dropped a good part fails here.
        if (!StepPartIndex::readSlice(indexPath, part.m_key, slice, reason)) {
            // Only parts the writer refuses are left out of the index.
            EXPECT_FALSE(expected) << path << " " << part.m_key << ": " << reason;
            continue;
        }
        ASSERT_TRUE(expected) << path << " " << part.m_key;
        EXPECT_EQ(slice.m_definition, part.m_definition);
        // The slice text is a STEP file in its own right. It is parsed under the source's path, so
        // a difference in name cannot cause a difference in the output.
        auto sliceFile = StepFile::fromMemory(path, slice.m_text);
        ASSERT_TRUE(sliceFile) << path << " " << part.m_key << ": " << sliceFile.error().message();
        EXPECT_EQ(sliceFile.value().entityCount(), slice.m_entityCount) << path << " " << part.m_key;
        auto sliceStructure = StepProductStructure::build(sliceFile.value());
        ASSERT_TRUE(sliceStructure) << path << " " << part.m_key;
        // Looked up by the id from the source, so the slice must keep the original entity numbers
        // and not renumber them.
        ASSERT_NE(sliceStructure.value().definition(part.m_definition), nullptr) << path << " " << part.m_key;
        auto writer = StepPartWriter::create(sliceFile.value(), sliceStructure.value());
        ASSERT_TRUE(writer);
        auto written = writer.value().writeAll();
        ASSERT_TRUE(written) << path << " " << part.m_key;
        EXPECT_EQ(written.value(), expected.value()) << path << " " << part.m_key;
        ++compared;
    }
    // Each part the index took in must have been read back and compared. The check after it stops
    // a file from passing when no part was compared at all.
    EXPECT_EQ(compared, added) << path;
    EXPECT_GT(compared, 0u) << path;
}

const char* const kSampleAssemblies[] = {
    "cax-if-occt-import-js/as1-oc-214.stp",      "occt-dataset/as1_motor.step",
    "occt-dataset/trj6_as1-hc-214.stp",          "occt-dataset/bug28454_directives.stp",
    "framework-laptop-13/13_5_hinge_R_assy.stp", "kicad-stepup/demo.step",
};

// Gives each test a working folder of its own, named after the clock's tick count and removed with
// everything in it afterwards, so that indexes and edited sources do not carry over between tests.
class StepPartIndexTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_work = fs::temp_directory_path() /
                 ("step-part-index-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(m_work);
    }
    void TearDown() override { fs::remove_all(m_work); }

    std::string write(const std::string& name, const std::string& text)
    {
        // Replaces a file of that name, which lets a test restore a source it has spoilt. The
        // stream is a temporary, so it is closed, and the bytes written out, before the path is
        // returned. Binary mode keeps line ends as they are, so byte offsets in the text hold for
        // the file.
        const std::string path = (m_work / name).string();
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    fs::path m_work;
};

// Two parts whose instances interleave in the file, a shared context, a
// layer listing items of both (cut down per part) and the assembly above.
const std::string kInterleaved =
    steptest::wrapData("#1=APPLICATION_CONTEXT('design');\n"
                       "#2=PRODUCT_CONTEXT('',#1,'mechanical');\n"
                       "#3=PRODUCT_DEFINITION_CONTEXT('part definition',#1,'design');\n"
                       "#4=PRODUCT('a','A','',(#2));\n"
                       "#5=PRODUCT('b','B','',(#2));\n"
                       "#6=PRODUCT_DEFINITION_FORMATION('','',#4);\n"
                       "#7=PRODUCT_DEFINITION_FORMATION('','',#5);\n"
                       "#8=PRODUCT_DEFINITION('design','',#6,#3);\n"
                       "#9=PRODUCT_DEFINITION('design','',#7,#3);\n"
                       "#10=PRODUCT_DEFINITION_SHAPE('','',#8);\n"
                       "#11=PRODUCT_DEFINITION_SHAPE('','',#9);\n"
                       "#12=( GEOMETRIC_REPRESENTATION_CONTEXT(3) REPRESENTATION_CONTEXT('','3D') );\n"
                       "#13=CARTESIAN_POINT('',(0.,0.,0.));\n"
                       "#14=CARTESIAN_POINT('',(1.,0.,0.));\n"
                       "#15=SHAPE_REPRESENTATION('',(#13),#12);\n"
                       "#16=SHAPE_REPRESENTATION('',(#14),#12);\n"
                       "#17=SHAPE_DEFINITION_REPRESENTATION(#10,#15);\n"
                       "#18=SHAPE_DEFINITION_REPRESENTATION(#11,#16);\n"
                       "#19=PRESENTATION_LAYER_ASSIGNMENT('layer','',(#13,#14));\n"
                       "#20=PRODUCT('top','Top','',(#2));\n"
                       "#21=PRODUCT_DEFINITION_FORMATION('','',#20);\n"
                       "#22=PRODUCT_DEFINITION('design','',#21,#3);\n"
                       "#23=NEXT_ASSEMBLY_USAGE_OCCURRENCE('1','a','',#22,#8,$);\n"
                       "#24=NEXT_ASSEMBLY_USAGE_OCCURRENCE('2','b','',#22,#9,$);\n");

// An edit that a size and time check alone would miss.
void editKeepingTime(const std::string& path, void (*edit)(const std::string&))
{
    // The time is read before the edit and put back after it, since writing sets a new one. The
    // edit must close the file before it returns and must itself keep the size the same.
    const auto time = fs::last_write_time(path);
    edit(path);
    fs::last_write_time(path, time);
}

} // namespace

TEST_F(StepPartIndexTest, SliceWritesThePartAsTheSourceDoes)
{
    const std::string path = write("interleaved.stp", kInterleaved);
    expectSlicesWriteLikeTheSource(path, m_work, 1);

    // The index names only the part's own instances, read in a few runs.
    Opened source = openPath(path);
    StepPartIndex index;
    // Asks for #8 alone. Its product is #4 by way of #6, and its shape is #15 by way of #10 and
    // #17, which brings in the point #13.
    ASSERT_EQ(index.addParts(source.m_file, source.m_structure, {{"a", 8}}), 1u);
    std::string error;
    ASSERT_TRUE(index.write((m_work / "a.idx").string(), error)) << error;
    StepPartSlice slice;
    std::string reason;
    ASSERT_TRUE(StepPartIndex::readSlice((m_work / "a.idx").string(), "a", slice, reason)) << reason;
    // Product b (#5) is reached only from #9. The usage #23 does name #8, but as a component of
    // the assembly #22, so it does not belong to the part. The layer #19 lists #13, which the part
    // has, so it stays.
    EXPECT_EQ(slice.m_text.find("PRODUCT('b'"), std::string::npos);
    EXPECT_EQ(slice.m_text.find("NEXT_ASSEMBLY_USAGE_OCCURRENCE"), std::string::npos);
    EXPECT_NE(slice.m_text.find("PRESENTATION_LAYER_ASSIGNMENT"), std::string::npos);
}

TEST_F(StepPartIndexTest, SampleAssembliesSliceLikeTheSource)
{
    const fs::path dir = steptest::dataDir();
    if (dir.empty() || !fs::is_directory(dir))
        GTEST_SKIP() << "no STEP sample data at " << dir;
    // Each file's index goes to the same parts.idx in the working folder and is read back before
    // the next file's turn.
    for (const char* name : kSampleAssemblies) {
        const fs::path path = dir / name;
        if (fs::is_regular_file(path))
            expectSlicesWriteLikeTheSource(path.string(), m_work, 0);
    }
}

TEST_F(StepPartIndexTest, ChangedSourceOrIndexIsRefused)
{
    const std::string indexPath = (m_work / "parts.idx").string();
    // One way to spoil the source or the index. The change is a plain function pointer, so the
    // lambdas below cannot capture and get both paths as arguments.
    struct Case {
        const char* m_name;
        // Changes the source (or the index) after the index was made.
        void (*m_change)(const std::string& source, const std::string& index);
        const char* m_reason; // part of the reason readSlice gives
    };
    const Case cases[] = {
        {"appended", [](const std::string& s, const std::string&) { std::ofstream(s, std::ios::app) << "\n"; },
         "changed since"},
        {"touched",
         [](const std::string& s, const std::string&) {
             // The bytes stay the same and only the time moves, so a new time alone is enough for
             // a refusal.
             fs::last_write_time(s, fs::last_write_time(s) + std::chrono::seconds(5));
         },
         "changed since"},
        {"header edited, same size and time",
         [](const std::string& s, const std::string&) {
             editKeepingTime(s, [](const std::string& p) {
                 // Opening for both reading and writing does not empty the file, so a single byte
                 // is overwritten in place and the size stays the same.
                 std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
                 // The offset is the length of the text up to the opening quote of the
                 // description, 41 bytes. It holds only while wrapData begins its output with
                 // exactly this text.
                 f.seekp(
                     static_cast<std::streamoff>(std::string("ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(('").size()));
                 f.put('X');
             });
         },
         "header differs"},
        {"instances moved, same size and time",
         [](const std::string& s, const std::string&) {
             editKeepingTime(s, [](const std::string& p) {
                 std::string text;
                 {
                     // The inner block closes the input before the same file is opened again for
                     // writing.
                     std::ifstream in(p, std::ios::binary);
                     text.assign(std::istreambuf_iterator<char>(in), {});
                 }
                 // Swaps the ids of #7 and #8 without moving a byte of anything else: where the
                 // definition #8 stood, the file now has #7.
                 const std::size_t at = text.find("#8=");
                 text.replace(at, 3, "#7=");
                 // After the first replacement two entities begin with #7=, so the search includes
                 // the type name to find the formation and not the definition just renamed.
                 const std::size_t other = text.find("#7=PRODUCT_DEFINITION_FORMATION");
                 text.replace(other, 3, "#8=");
                 std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
             });
         },
         "does not hold"},
        {"source removed", [](const std::string& s, const std::string&) { fs::remove(s); }, "changed since"},
        {"index cut short", [](const std::string&, const std::string& i) { fs::resize_file(i, fs::file_size(i) / 2); },
         "cut short"},
        {"not an index", [](const std::string&, const std::string& i) { std::ofstream(i) << "hello"; },
         "not a part index"},
        {"no index", [](const std::string&, const std::string& i) { fs::remove(i); }, "cannot read"},
    };
    for (const Case& c : cases) {
        // The source and the index are made anew for each case, because the case before may have
        // changed or removed either of them.
        const std::string path = write("source.stp", kInterleaved);
        Opened source = openPath(path);
        StepPartIndex index;
        ASSERT_EQ(index.addParts(source.m_file, source.m_structure, {{"a", 8}, {"b", 9}}), 2u) << c.m_name;
        std::string error;
        ASSERT_TRUE(index.write(indexPath, error)) << error;
        StepPartSlice slice;
        std::string reason;
        // The slice must be readable before the change, which shows that the refusal afterwards
        // comes from the change. A key the index does not have is refused with a reason of its
        // own, even though the source is unchanged.
        ASSERT_TRUE(StepPartIndex::readSlice(indexPath, "a", slice, reason)) << c.m_name << ": " << reason;
        EXPECT_FALSE(StepPartIndex::readSlice(indexPath, "c", slice, reason)) << c.m_name;
        EXPECT_NE(reason.find("not in the part index"), std::string::npos) << reason;
        c.m_change(path, indexPath);
        EXPECT_FALSE(StepPartIndex::readSlice(indexPath, "a", slice, reason)) << c.m_name;
        // Comparing the reason as well makes sure the intended check refused the slice: the header
        // edit, for example, must get past the size and time check and be caught by the header
        // comparison.
        EXPECT_NE(reason.find(c.m_reason), std::string::npos) << c.m_name << ": " << reason;
    }
}
