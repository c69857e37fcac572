// Indexing a file in chunks on several threads must give exactly what one
// pass gives: the same entities, bodies and type numbering, and the same
// error for a malformed file, wherever the chunks happen to start.
#include <StepFile.h>

#include "StepTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{

// Everything a reader can see of the index, in one string.
std::string signature(const StepFile& file)
{
    // The type names go in by index, so two indexes that know the same types under different
    // numbers give different strings. The entity lines follow in the order forEachEntity visits
    // them, so a change of that order shows up too.
    std::string out;
    for (std::size_t t = 0; t < file.typeCount(); ++t)
        out += file.type(static_cast<std::uint32_t>(t)).m_name + "\n";
    file.forEachEntity([&](std::uint64_t id, std::uint32_t type) {
        out += std::to_string(id) + " " + std::to_string(type) + " " + std::string(file.entityBody(id)) + "\n";
        return true;
    });
    return out;
}

// Folds success and failure into one string, so that a single comparison covers both. A failed
// read gives "error: " and its message, and the tests look for that prefix to tell which of the
// two they got.
std::string outcome(const std::string& name, const std::string& bytes, int threads)
{
    StepReadOptions options;
    options.m_indexThreads = threads;
    auto file = StepFile::fromMemory(name, bytes, options);
    return file ? signature(file.value()) : "error: " + file.error().message();
}

// Entities whose strings and comments hold text that looks like the start
// of an entity, so that some chunk starts land inside them.
std::string lookalikes(int count)
{
    std::string data;
    for (int i = 1; i <= count; ++i) {
        // A doubled quote inside a STEP string stands for one quote, so the string runs on past
        // FAKE. For i = 1 the line is #1=NAMED('x; #8=FAKE(''; #1=Y(',(#1)); which is one entity:
        // the #8= and the second #1= are only characters of its string.
        data += "#" + std::to_string(i) + "=NAMED('x; #" + std::to_string(i + 7) + "=FAKE(''; #1=Y(',(#" +
                std::to_string(i) + "));\n";
        // For i = 3 the comment names #4, which the next line really defines, so reading the
        // comment as an entity would also give a duplicate id.
        if (i % 3 == 0)
            data += "/* ; #" + std::to_string(i + 1) + "=COMMENTED(); */\n";
        // The ids start at 1000005, far above the plain ones, so they never repeat an id for the
        // counts used here.
        if (i % 5 == 0)
            data += "#" + std::to_string(1000000 + i) + "=(A(1) B('; #2=') C());\n";
    }
    return data;
}

TEST(StepParallelIndex, ChunkedIndexEqualsOnePass)
{
    struct Row {
        const char* m_row;
        std::string m_bytes;
    };
    std::string descending;
    for (int i = 400; i >= 1; --i)
        descending += "#" + std::to_string(i) + "=POINT('',(" + std::to_string(i) + ".));\n";
    std::string permuted;
    for (int i = 0; i < 300; ++i) {
        // 7 and 300 share no factor, so each id from 1 to 300 comes up exactly once: i = 0, 1 and
        // 43 give 1, 8 and 2.
        const int id = (i * 7) % 300 + 1;
        permuted += "#" + std::to_string(id) + "=T" + std::to_string(i % 40) + "(#" + std::to_string(id) + ");\n";
    }
    std::vector<Row> rows = {
        {"strings and comments that look like entities", steptest::wrapData(lookalikes(500))},
        {"descending ids", steptest::wrapData(descending)},
        {"permuted ids, many types", steptest::wrapData(permuted)},
        {"tiny", steptest::wrapData("#1=A();\n#2=B(#1);\n")},
        {"empty data section", steptest::wrapData("")},
    };
    for (const Row& row : rows) {
        const std::string expected = outcome(row.m_row, row.m_bytes, 1);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. Without it, a row that failed alike at every thread count would pass as equal.
        ASSERT_EQ(expected.rfind("error", 0), std::string::npos) << row.m_row << ": " << expected;
        // The counts go past the number of entities in the smallest rows: "tiny" has two and the
        // empty section none.
        for (int threads : {2, 3, 4, 7, 16}) {
            EXPECT_EQ(outcome(row.m_row, row.m_bytes, threads), expected) << row.m_row << ", " << threads << " threads";
        }
    }
}

TEST(StepParallelIndex, MalformedFilesGiveTheOnePassError)
{
    struct Row {
        const char* m_row;
        std::string m_bytes;
    };
    const std::string body = lookalikes(300);
    // Both rows that insert text cut the body at this same byte, so taking the inserted text out
    // again would give the body back unchanged.
    const std::string middle = body.substr(0, body.size() / 2);
    std::string adjacent;
    // The second #120 follows the first at once, while the "far apart" row repeats #3 only after
    // the whole body.
    for (int i = 1; i <= 200; ++i)
        adjacent += "#" + std::to_string(i) + "=A();\n" + (i == 120 ? "#120=B();\n" : "");
    const Row rows[] = {
        {"truncated", steptest::wrapData(body).substr(0, 9000)},
        {"'=' missing", steptest::wrapData(middle + "#99999 A('x');\n" + body.substr(body.size() / 2))},
        {"garbage between entities", steptest::wrapData(middle + "\x01\x02 garbage;\n" + body.substr(body.size() / 2))},
        {"duplicate ids far apart", steptest::wrapData(body + "#3=AGAIN();\n")},
        {"duplicate ids side by side", steptest::wrapData(adjacent)},
        {"no ENDSEC", steptest::wrapData(body).substr(0, steptest::wrapData(body).rfind("ENDSEC"))},
    };
    for (const Row& row : rows) {
        // Every run gets the same file name, so a message that quotes it cannot differ for that
        // reason.
        const std::string expected = outcome("bad.stp", row.m_bytes, 1);
        ASSERT_EQ(expected.rfind("error", 0), 0u) << row.m_row;
        for (int threads : {2, 3, 5, 8}) {
            EXPECT_EQ(outcome("bad.stp", row.m_bytes, threads), expected) << row.m_row << ", " << threads << " threads";
        }
    }
}

// What the code-page chooser is shown, searched in one pass or in slices.
std::string sampleSeen(const std::string& bytes, int threads)
{
    std::string seen = "not asked";
    StepReadOptions options;
    options.m_indexThreads = threads;
    options.m_chooseEncoding = [&seen](const StepEncodingSample& s) {
        seen = std::string(s.m_highBytes ? "high" : "-") + (s.m_utf8 ? " utf8" : " other") +
               (s.m_escapedHighBytes ? " escaped\n" : " -\n") + s.m_strings + "|\n" + s.m_escapedStrings;
        return StepLegacyEncoding::Latin1;
    };
    auto file = StepFile::fromMemory("sample.stp", bytes, options);
    return file ? seen : "error: " + file.error().message();
}

TEST(StepParallelIndex, EncodingSampleIsTheOnePassOne)
{
    struct Row {
        const char* m_row;
        std::string m_bytes;
    };
    // Literals with UTF-8, Latin-1 bytes and \X\ escapes among plain ones;
    // some long enough to cross where slices start, some with several
    // high bytes, so that a slice may start inside a literal a pass skips.
    std::string mixed;
    for (int i = 1; i <= 600; ++i) {
        std::string text = "plain";
        if (i % 7 == 0)
            text = "na\xC3\xAFve " + std::to_string(i);
        if (i % 11 == 0)
            text = "caf\xE9 " + std::string(static_cast<std::size_t>(i * 5 % 3000), 'x') + "\xFC" + "\xE4";
        if (i % 13 == 0)
            text = "esc \\X\\E4 and \\X\\41 and \\ alone";
        mixed += "#" + std::to_string(i) + "=NAMED('" + text + "',#" + std::to_string(i) + ");\n";
    }
    // More finds than a slice keeps, each its own literal.
    std::string many;
    for (int i = 1; i <= 140000; ++i)
        many += "#" + std::to_string(i) + "=N('\xC3\xA9');\n";
    // Enough text that is not UTF-8 to end the sample early: escapes after
    // that point go unseen.
    std::string full;
    for (int i = 1; i <= 3000; ++i)
        full += "#" + std::to_string(i) + "=N('" + std::string(200, '\xE9') + "');\n";
    for (int i = 3001; i <= 3100; ++i)
        full += "#" + std::to_string(i) + "=N('\\X\\FC late');\n";
    // A literal longer than the reach around a byte: the sample takes what
    // lies within reach and the search goes on inside the same literal.
    const std::string longLiteral =
        "#1=N('" + std::string(9000, 'a') + "\xE9" + std::string(9000, 'b') + "\xE9" + std::string(5000, 'c') + "');\n";
    // Literals far longer than the reach with high bytes throughout: where
    // a search stands after one depends on where it began, so slices that
    // start inside them find other bytes than the pass until they agree.
    std::string dense;
    for (int i = 1; i <= 40; ++i) {
        std::string text;
        for (int k = 0; k < 20; ++k)
            text += std::string(static_cast<std::size_t>(700 + (i * 37 + k * 101) % 600), 'a') + "\xE9";
        dense += "#" + std::to_string(i) + "=N('" + text + "');\n";
    }
    const Row rows[] = {
        {"mixed literals", steptest::wrapData(mixed)},
        {"high bytes throughout long literals", steptest::wrapData(dense)},
        {"more finds than a slice keeps", steptest::wrapData(many)},
        {"a full sample ends the search", steptest::wrapData(full)},
        {"a literal beyond the reach", steptest::wrapData(longLiteral)},
        {"plain text", steptest::wrapData("#1=A('x');\n#2=B('\\ \\X\\');\n")},
    };
    for (const Row& row : rows) {
        const std::string expected = sampleSeen(row.m_bytes, 1);
        ASSERT_EQ(expected.rfind("error", 0), std::string::npos) << row.m_row << ": " << expected;
        for (int threads : {2, 3, 7, 16, 64}) {
            EXPECT_EQ(sampleSeen(row.m_bytes, threads), expected) << row.m_row << ", " << threads << " threads";
        }
    }
}

TEST(StepParallelIndex, SampleFilesIndexAlikeInChunks)
{
    const char* const files[] = {"cax-if-occt-import-js/as1-oc-214.stp", "occt-dataset/bug31670_russian.stp",
                                 "occt-dataset/bug28454_directives.stp", "kicad-stepup/demo.step",
                                 "framework-laptop-13/13_5_hinge_R_assy.stp"};
    std::size_t seen = 0;
    for (const char* relative : files) {
        const fs::path path = steptest::dataDir() / relative;
        // With an error code the check returns false for a missing file instead of throwing, so a
        // machine with only some of the samples still tests those.
        std::error_code ec;
        if (!fs::is_regular_file(path, ec))
            continue;
        // Counts the files really compared; with none, the test reports itself skipped instead of
        // passed.
        ++seen;
        StepReadOptions one;
        one.m_indexThreads = 1;
        auto single = StepFile::open(path.string(), one);
        ASSERT_TRUE(single) << single.error().message();
        const std::string expected = signature(single.value());
        for (int threads : {2, 5, 8}) {
            StepReadOptions options;
            options.m_indexThreads = threads;
            auto chunked = StepFile::open(path.string(), options);
            ASSERT_TRUE(chunked) << relative << ": " << chunked.error().message();
            EXPECT_EQ(signature(chunked.value()), expected) << relative << ", " << threads << " threads";
        }
    }
    if (seen == 0)
        GTEST_SKIP() << "no STEP sample data at " << steptest::dataDir();
}

} // namespace
