// A file whose text its reader lets go of and takes back: the text comes
// back as it was when the file is the one indexed, and is refused when the
// file was rewritten, replaced or removed since; text from memory stays.
// And the merge writer that goes through such files, on several threads
// when they are large: the merged text in order, the first failing file
// named, a sink that gives up stopping it.
#include <StepFile.h>
#include <StepMergeWriter.h>
#include <StepProductStructure.h>

#include "StepTestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{

namespace fs = std::filesystem;

std::string Points(std::size_t count, std::size_t first = 1)
{
    std::string data;
    data.reserve(count * 44);
    for (std::size_t i = first; i < first + count; ++i)
        data += "#" + std::to_string(i) + "=CARTESIAN_POINT('',(1.,2.," + std::to_string(i) + ".));\n";
    return data;
}

struct TempFile {
    fs::path m_path;
    explicit TempFile(const std::string& text)
        : m_path(fs::temp_directory_path() / ("step_taken_back_" + std::to_string(std::random_device{}()) + ".stp"))
    {
        std::ofstream(m_path, std::ios::binary) << text;
    }
    ~TempFile()
    {
        std::error_code ignored;
        fs::remove(m_path, ignored);
    }
};

enum class Change { None, Rewritten, Replaced, Removed };

struct TakeBackCase {
    const char* m_row;
    std::size_t m_points; // 2,000 are read, 40,000 (over 1 MB) mapped
    Change m_change;
    const char* m_refused; // the reason, or null when the text comes back
};

const TakeBackCase kTakeBack[] = {
    {"read, unchanged", 2000, Change::None, nullptr},
    {"mapped, unchanged", 40000, Change::None, nullptr},
    {"read, rewritten alike", 2000, Change::Rewritten, "changed since it was read"},
    {"mapped, rewritten alike", 40000, Change::Rewritten, "changed since it was read"},
    {"read, another file in its place", 2000, Change::Replaced, "changed since it was read"},
    {"mapped, removed", 40000, Change::Removed, "cannot open again"},
};

TEST(StepTextTakenBack, ComesBackOnlyForTheFileIndexed)
{
    for (const TakeBackCase& row : kTakeBack) {
        SCOPED_TRACE(row.m_row);
        const std::string text = steptest::wrapData(Points(row.m_points));
        TempFile temp(text);
        auto opened = StepFile::open(temp.m_path.string());
        ASSERT_TRUE(opened) << opened.error().message();
        const StepFile& file = opened.value();
        const std::string body = std::string(file.entityBody(7));
        ASSERT_TRUE(file.letGoOfText());
        EXPECT_FALSE(file.holdsText());
        EXPECT_TRUE(file.bytes().empty());
        EXPECT_EQ(file.entityCount(), row.m_points); // the index stays
        if (row.m_change == Change::Rewritten) {
            // The same bytes written again: a later time of change.
            usleep(20000);
            std::ofstream(temp.m_path, std::ios::binary | std::ios::trunc) << text;
        } else if (row.m_change == Change::Replaced) {
            TempFile other(text);
            fs::rename(other.m_path, temp.m_path);
        } else if (row.m_change == Change::Removed) {
            fs::remove(temp.m_path);
        }
        const std::optional<StepError> back = file.takeBackText();
        if (row.m_refused == nullptr) {
            ASSERT_FALSE(back) << back->message();
            EXPECT_TRUE(file.holdsText());
            EXPECT_EQ(file.bytes(), text);
            EXPECT_EQ(std::string(file.entityBody(7)), body);
            EXPECT_FALSE(file.changedWhileRead());
        } else {
            ASSERT_TRUE(back);
            EXPECT_NE(back->message().find(row.m_refused), std::string::npos) << back->message();
            EXPECT_NE(back->message().find(temp.m_path.filename().string()), std::string::npos) << back->message();
            EXPECT_FALSE(file.holdsText());
        }
    }
}

TEST(StepTextTakenBack, TextFromMemoryIsKept)
{
    auto file = StepFile::fromMemory("m.stp", steptest::wrapData(Points(10)));
    ASSERT_TRUE(file) << file.error().message();
    EXPECT_FALSE(file.value().letGoOfText());
    EXPECT_TRUE(file.value().holdsText());
    EXPECT_FALSE(file.value().takeBackText());
    EXPECT_EQ(file.value().entityBody(3), "CARTESIAN_POINT('',(1.,2.,3.))");
}

// Sources of about 40 MB in all, which the merge writer makes on threads.
struct LargeMerge {
    static constexpr std::size_t kFiles = 7;
    static constexpr std::size_t kPoints = 140000; // about 6 MB each
    std::vector<std::unique_ptr<TempFile>> m_temps;
    std::vector<StepFile> m_files;
    std::vector<StepProductStructure> m_structures;
    std::vector<StepMergeSource> m_sources;

    // File `bad` (if any) refers to an entity no file holds.
    explicit LargeMerge(std::size_t bad = kFiles)
    {
        for (std::size_t f = 0; f < kFiles; ++f) {
            std::string data = Points(kPoints);
            if (f == bad)
                data += "#" + std::to_string(kPoints + 1) + "=VERTEX_POINT('',#" + std::to_string(kPoints + 9) + ");\n";
            m_temps.emplace_back(new TempFile(steptest::wrapData(data)));
            auto opened = StepFile::open(m_temps.back()->m_path.string());
            EXPECT_TRUE(opened);
            m_files.push_back(std::move(opened).value());
            // As a model that holds many files leaves them.
            m_files.back().letGoOfText();
        }
        for (const StepFile& file : m_files) {
            m_structures.push_back(StepProductStructure::build(file).value());
        }
        for (std::size_t f = 0; f < kFiles; ++f)
            m_sources.push_back({&m_files[f], &m_structures[f]});
    }
};

TEST(StepMergeWriterThreads, LargeFilesAreMergedInOrder)
{
    LargeMerge merge;
    std::string text;
    std::size_t pieces = 0;
    auto written = StepMergeWriter::write(merge.m_sources, {}, [&](std::string_view piece) {
        text.append(piece);
        ++pieces;
        return true;
    });
    ASSERT_TRUE(written) << written.error().message();
    EXPECT_EQ(written.value(), LargeMerge::kFiles * LargeMerge::kPoints);
    EXPECT_GT(pieces, LargeMerge::kFiles);
    // The files one after the other, numbered on.
    std::string expected;
    for (std::size_t f = 0; f < LargeMerge::kFiles; ++f) {
        std::string points = Points(LargeMerge::kPoints);
        std::string renumbered;
        std::size_t n = f * LargeMerge::kPoints;
        std::size_t at = 0;
        while (at < points.size()) {
            const std::size_t end = points.find('\n', at);
            const std::size_t eq = points.find('=', at);
            renumbered += "#" + std::to_string(++n) + points.substr(eq, end + 1 - eq);
            at = end + 1;
        }
        // The coordinates keep their source's numbers.
        expected += renumbered;
    }
    const std::string wrapped = steptest::wrapData(expected);
    ASSERT_EQ(text.size(), wrapped.size());
    EXPECT_TRUE(text == wrapped);
    for (const StepFile& file : merge.m_files)
        EXPECT_FALSE(file.holdsText()); // let go of again once written
}

TEST(StepMergeWriterThreads, TheFirstFileThatFailsIsNamed)
{
    for (const std::size_t bad : {std::size_t{0}, std::size_t{3}, LargeMerge::kFiles - 1}) {
        SCOPED_TRACE(bad);
        LargeMerge merge(bad);
        auto written = StepMergeWriter::write(merge.m_sources, {}, [](std::string_view) { return true; });
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().m_file, merge.m_temps[bad]->m_path.string());
        EXPECT_NE(written.error().m_reason.find("which the merge left out"), std::string::npos)
            << written.error().message();
    }
}

TEST(StepMergeWriterThreads, ASinkThatGivesUpStopsTheMerge)
{
    LargeMerge merge;
    for (const std::size_t takes : {std::size_t{0}, std::size_t{1}, std::size_t{40}}) {
        SCOPED_TRACE(takes);
        std::size_t taken = 0;
        auto written = StepMergeWriter::write(merge.m_sources, {}, [&](std::string_view) { return taken++ < takes; });
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().m_reason, "the merged text could not be written");
        EXPECT_EQ(taken, takes + 1); // nothing handed on once it gave up
    }
}

} // namespace
