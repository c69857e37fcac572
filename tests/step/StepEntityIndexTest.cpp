// The reader's entity index packs offset and length into one word sized
// by the file, keeps long lengths and wide type indices aside and holds ids
// in one of three forms. Each form and each limit is exercised here with
// small inputs, the limits lowered through the largest offset the index is
// built for, and through whole files for what readers see.
#include <StepEntityIndex.h>
#include <StepFile.h>

#include "StepTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace
{

// What a test hands to add() for one id. Kept in a std::map keyed by id, so iterating it gives
// ascending ids, the order the finished index must have too.
struct Entity {
    std::uint64_t m_offset;
    std::uint64_t m_length;
    std::uint32_t m_type;
};

// Every lookup and every walk of the index against what was added.
void expectHolds(const StepEntityIndex& index, const std::map<std::uint32_t, Entity>& truth, const char* row)
{
    // Checked first and fatally: the loops below use every position under truth.size(), which an
    // index with fewer entries would not have.
    ASSERT_EQ(index.size(), truth.size()) << row;
    std::size_t at = 0;
    for (const auto& [id, e] : truth) {
        // The map runs in ascending id order, so `at` is both the rank of the id and the position
        // find() must give. It is fatal because offset, length and type at a wrong position would
        // belong to another entity.
        ASSERT_EQ(index.find(id), at) << row << ", #" << id;
        EXPECT_EQ(index.offset(at), e.m_offset) << row << ", #" << id;
        EXPECT_EQ(index.length(at), e.m_length) << row << ", #" << id;
        EXPECT_EQ(index.type(at), e.m_type) << row << ", #" << id;
        // The neighbours of a present id that are not present are absent.
        if (truth.count(id + 1) == 0) {
            // The id is widened before the addition. For 4294967295 a 32-bit sum would wrap to 0
            // and ask for id 0; widened, it asks for 4294967296, which no index can hold.
            EXPECT_EQ(index.find(std::uint64_t{id} + 1), StepEntityIndex::npos) << row << ", #" << id + 1;
        }
        // Id 0 has no lower neighbour; 0 - 1 would wrap to the largest id.
        if (id > 0 && truth.count(id - 1) == 0) {
            EXPECT_EQ(index.find(id - 1), StepEntityIndex::npos) << row << ", #" << id - 1;
        }
        ++at;
    }
    // The two values above 32 bits must not be cut down to an id that exists: the low half of the
    // last one is 4294967295, which some rows do hold. The range test comes before the cast in the
    // condition below for the same reason.
    for (const std::uint64_t absent : {std::uint64_t{0}, std::uint64_t{1} << 32, ~std::uint64_t{0}}) {
        if (absent > 0xFFFFFFFFu || truth.count(static_cast<std::uint32_t>(absent)) == 0) {
            EXPECT_EQ(index.find(absent), StepEntityIndex::npos) << row << ", #" << absent;
        }
    }
    std::vector<std::uint32_t> ids;
    for (const auto& entry : truth)
        ids.push_back(entry.first);
    // Walks from every start to a few ends, as the threads that search the
    // index by slices do.
    for (std::size_t begin = 0; begin <= ids.size(); ++begin) {
        // The ends give an empty walk, a single step, a walk longer than one 64-bit word, and the
        // rest. Near the end of the index, begin + 1 and begin + 70 lie past the last position, so
        // forEach has to stop by itself.
        for (const std::size_t end : {begin, begin + 1, begin + 70, ids.size()}) {
            std::vector<std::uint32_t> walked;
            index.forEach(begin, end, [&](std::size_t position, std::uint32_t id) {
                EXPECT_EQ(position, begin + walked.size()) << row;
                walked.push_back(id);
                return true;
            });
            // An end past the last entry counts as the size: with 4 ids, a walk from 2 to 72
            // yields positions 2 and 3.
            const std::size_t stop = std::min(end, ids.size());
            const std::vector<std::uint32_t> expected(ids.begin() + static_cast<std::ptrdiff_t>(std::min(begin, stop)),
                                                      ids.begin() + static_cast<std::ptrdiff_t>(stop));
            ASSERT_EQ(walked, expected) << row << ", positions " << begin << " to " << end;
        }
    }
    std::size_t calls = 0;
    // The callback returns true on calls 1 and 2 and false on call 3, so a fourth call would mean
    // the result was ignored. Indexes with fewer than three ids run out first.
    index.forEach(0, ids.size(), [&](std::size_t, std::uint32_t) { return ++calls < 3; });
    EXPECT_EQ(calls, std::min<std::size_t>(3, ids.size())) << row << ": a walk stops when asked";
}

// The form depends on the set of ids, not on their order in the file: an unbroken run is Implied
// wherever it starts, a run with moderate gaps is a Bitmap, and a few ids spread over the 32-bit
// range are Listed.
TEST(StepEntityIndex, EachIdFormAnswersEveryLookup)
{
    struct Row {
        const char* m_row;
        std::vector<std::uint32_t> m_ids; // in file order
        StepEntityIndex::IdForm m_form;
    };
    std::vector<Row> rows;
    std::vector<std::uint32_t> ids;
    for (std::uint32_t i = 1; i <= 300; ++i)
        ids.push_back(i);
    rows.push_back({"1..n", ids, StepEntityIndex::IdForm::Implied});
    std::reverse(ids.begin(), ids.end());
    rows.push_back({"n..1", ids, StepEntityIndex::IdForm::Implied});
    // The fixed seed repeats the same order on each run, so a failure can be reproduced.
    std::shuffle(ids.begin(), ids.end(), std::mt19937(7));
    rows.push_back({"a permutation of 1..n", ids, StepEntityIndex::IdForm::Implied});
    ids.clear();
    for (std::uint32_t i = 1; i <= 300; ++i)
        ids.push_back(i * 3);
    rows.push_back({"every third id", ids, StepEntityIndex::IdForm::Bitmap});
    std::shuffle(ids.begin(), ids.end(), std::mt19937(8));
    rows.push_back({"every third id, shuffled", ids, StepEntityIndex::IdForm::Bitmap});
    // Runs that start and end inside 64-bit words, with empty words between.
    ids.clear();
    // Each gap is at least 169 numbers wide (131 to 299), so it covers a whole 64-bit word
    // wherever the bitmap begins. The last run is a single id.
    for (const auto& [from, to] :
         {std::pair<std::uint32_t, std::uint32_t>{60, 130}, {300, 301}, {700, 767}, {1000, 1000}})
        for (std::uint32_t i = from; i <= to; ++i)
            ids.push_back(i);
    rows.push_back({"runs and empty words", ids, StepEntityIndex::IdForm::Bitmap});
    rows.push_back({"ids far apart", {5, 70000, 4000000000u, 4294967295u}, StepEntityIndex::IdForm::Listed});
    rows.push_back({"far apart, unsorted", {4294967295u, 5, 4000000000u, 70000}, StepEntityIndex::IdForm::Listed});
    // A run of one is unbroken, hence Implied. It sits at the top of the range, where computing
    // the end of the run as one past the last id would overflow 32 bits.
    rows.push_back({"largest id alone", {4294967295u}, StepEntityIndex::IdForm::Implied});
    rows.push_back({"nothing", {}, StepEntityIndex::IdForm::Implied});

    for (const Row& row : rows) {
        // The argument is the largest offset the index must hold. The longest rows have 300 ids
        // and end at 100 + 299 * 200 = 59900, well below it.
        StepEntityIndex index(1u << 20);
        std::map<std::uint32_t, Entity> truth;
        std::uint64_t offset = 100;
        for (const std::uint32_t id : row.m_ids) {
            // Length and type follow from the id and the offset from the file order, so a sort
            // that moved ids without their entries would show. In the row n..1, id 300 comes first
            // and gets offset 100, length 9 and type 0.
            const Entity e{offset, id % 97, id % 5};
            index.add(id, e.m_offset, e.m_length, e.m_type);
            truth[id] = e;
            offset += 200;
        }
        StepEntityIndex::Duplicate duplicate;
        // Sorting comes before compactIds(), since the rows are not all in ascending order, and
        // the form is asked for only after both. A false return would mean a duplicate id.
        ASSERT_TRUE(index.sortById(duplicate)) << row.m_row;
        index.compactIds();
        EXPECT_EQ(index.idForm(), row.m_form) << row.m_row;
        expectHolds(index, truth, row.m_row);
    }
}

TEST(StepEntityIndex, LengthsAndTypesBeyondTheEntryGoAside)
{
    // The largest offset decides how many bits are left for the length: 23
    // past 1 TB, a single one at the top of the range.
    struct Row {
        const char* m_row;
        // Offset and length share 64 bits. An offset of 2^40 needs 41, which leaves 23; one just
        // above 2^62 needs 63, which leaves 1; 4096 needs 13, which leaves 51, so in that row only
        // the types can be too wide.
        std::uint64_t m_largestOffset;
        std::vector<Entity> m_entities;
    };
    constexpr std::uint64_t kTerabyte = std::uint64_t{1} << 40;
    const std::uint64_t top = (std::uint64_t{1} << 62) + 12345;
    // The all-ones length marks an entry kept aside, so with 23 bits 2^23 - 2 is the last length
    // that fits, and 2^23 - 1 and 2^23 both go aside. With a single bit only length 0 fits. The
    // types step across the 16-bit limit in the same way: 0xFFFE, 0xFFFF, 0x10000.
    const Row rows[] = {
        {"a file of a few kilobytes",
         4096,
         {{0, 0, 0}, {10, 4000, 1}, {4000, 96, 0xFFFE}, {4095, 1, 0xFFFF}, {4096, 0, 0xFFFFFE}}},
        {"a file over 1 TB",
         kTerabyte + 5000,
         {{0, (std::uint64_t{1} << 23) - 2, 3},
          {kTerabyte - 1, (std::uint64_t{1} << 23) - 1, 0xFFFF},
          {kTerabyte, std::uint64_t{1} << 23, 4},
          {kTerabyte + 1, (std::uint64_t{16} << 20) + 1, 0x10000},
          {kTerabyte + 4999, std::uint64_t{5} << 30, 2}}},
        {"offsets near 2^62",
         top,
         {{0, 0, 0}, {1, 1, 1}, {top - 2, 2, 0xFFFF}, {top - 1, std::uint64_t{1} << 40, 7}, {top, 3, 0x123456}}},
    };
    for (const Row& row : rows) {
        StepEntityIndex index(row.m_largestOffset);
        std::map<std::uint32_t, Entity> truth;
        std::uint32_t id = 1;
        for (const Entity& e : row.m_entities) {
            index.add(id, e.m_offset, e.m_length, e.m_type);
            truth[id++] = e;
        }
        // No sortById() here: the ids were added as 1, 2, 3 and so on, already ascending.
        index.compactIds();
        expectHolds(index, truth, row.m_row);

        // The same entries arriving in reverse id order are sorted with
        // their side-table entries still found.
        StepEntityIndex reversed(row.m_largestOffset);
        std::map<std::uint32_t, Entity> reversedTruth;
        // Ids count down from the number of entities to 1 while offsets still rise, so the first
        // of five entities becomes #5 and sorting has to turn the whole order round.
        id = static_cast<std::uint32_t>(row.m_entities.size());
        for (const Entity& e : row.m_entities) {
            reversed.add(id, e.m_offset, e.m_length, e.m_type);
            reversedTruth[id--] = e;
        }
        StepEntityIndex::Duplicate duplicate;
        ASSERT_TRUE(reversed.sortById(duplicate)) << row.m_row;
        reversed.compactIds();
        expectHolds(reversed, reversedTruth, row.m_row);
    }
}

// Mirrors indexing in parts: each chunk is filled on its own, appended in file order with a map
// from its type numbers to the joined ones, and only the joined index is sorted and compacted.
TEST(StepEntityIndex, ChunksJoinInFileOrder)
{
    struct Row {
        const char* m_row;
        std::vector<std::vector<std::uint32_t>> m_chunks; // ids of each chunk, in file order
        StepEntityIndex::IdForm m_form;
    };
    // The expected form is that of the union. Chunks 7..9, 4..6 and 1..3 are Implied once sorted,
    // though they arrive backwards, while 1..3 followed by 5..6 has a gap and needs a Bitmap.
    const Row rows[] = {
        {"consecutive chunks", {{1, 2, 3}, {4, 5}, {}, {6, 7, 8}}, StepEntityIndex::IdForm::Implied},
        {"a gap between chunks", {{1, 2, 3}, {5, 6}}, StepEntityIndex::IdForm::Bitmap},
        {"a listed chunk after implied ones", {{1, 2}, {3, 4}, {9, 5, 7}}, StepEntityIndex::IdForm::Bitmap},
        {"chunks in reverse", {{7, 8, 9}, {4, 5, 6}, {1, 2, 3}}, StepEntityIndex::IdForm::Implied},
        {"an empty first chunk", {{}, {10, 11}}, StepEntityIndex::IdForm::Implied},
        {"far apart", {{1, 2}, {3000000000u}}, StepEntityIndex::IdForm::Listed},
    };
    for (const Row& row : rows) {
        constexpr std::uint64_t kLargest = std::uint64_t{1} << 60; // 3 bits of length
        StepEntityIndex joined(kLargest);
        std::map<std::uint32_t, Entity> truth;
        std::uint64_t offset = 0;
        std::uint32_t chunkNumber = 0;
        for (const auto& ids : row.m_chunks) {
            // Each chunk numbers its types from 0; the join maps chunk k's
            // type t to 0x10000 * k + t, wide enough to go to the side table.
            StepEntityIndex chunk(kLargest);
            std::vector<std::uint32_t> typeMap;
            for (const std::uint32_t id : ids) {
                const std::uint32_t type = id % 2;
                // Three bits hold lengths 0 to 6, so the chunk {6, 7, 8} has one packed length and
                // two aside. Those kept aside must still belong to the right entries after the
                // append has shifted their positions.
                const std::uint64_t length = id; // from 7 on, aside
                chunk.add(id, offset, length, type);
                truth[id] = Entity{offset, length, 0x10000 * chunkNumber + type};
                offset += 1000;
            }
            for (std::uint32_t t = 0; t < 2; ++t)
                typeMap.push_back(0x10000 * chunkNumber + t);
            // Empty chunks are appended too and still use up a chunk number, so the types of the
            // chunk after them start at a higher multiple of 0x10000.
            joined.append(chunk, typeMap);
            EXPECT_TRUE(chunk.empty()) << row.m_row;
            ++chunkNumber;
        }
        StepEntityIndex::Duplicate duplicate;
        ASSERT_TRUE(joined.sortById(duplicate)) << row.m_row;
        joined.compactIds();
        EXPECT_EQ(joined.idForm(), row.m_form) << row.m_row;
        expectHolds(joined, truth, row.m_row);
    }
}

// The later of the two instances is the one to report, as the first was valid when it was read. In
// {3, 1, 2, 3, 5} id 3 stands at offsets 0 and 30, and 30 is expected.
TEST(StepEntityIndex, DuplicateIdIsReportedAtItsLaterInstance)
{
    struct Row {
        const char* m_row;
        std::vector<std::uint32_t> m_ids;
        std::uint32_t m_duplicate;
        std::uint64_t m_laterOffset;
    };
    // Offsets are 10 × the position in the file.
    const Row rows[] = {
        {"within 1..n", {3, 1, 2, 3, 5}, 3, 30},
        {"ids far apart", {900000, 4, 900000, 7}, 900000, 20},
        {"the same id twice in a row after others", {9, 8, 8}, 8, 20},
    };
    for (const Row& row : rows) {
        StepEntityIndex index(1000);
        std::uint64_t offset = 0;
        for (const std::uint32_t id : row.m_ids) {
            index.add(id, offset, 1, 0);
            offset += 10;
        }
        StepEntityIndex::Duplicate duplicate;
        ASSERT_FALSE(index.sortById(duplicate)) << row.m_row;
        EXPECT_EQ(duplicate.m_id, row.m_duplicate) << row.m_row;
        EXPECT_EQ(duplicate.m_laterOffset, row.m_laterOffset) << row.m_row;
    }
}

// What a reader of the file sees for each form: every entity's body and
// type, the absent ids between them, the walk in id order.
TEST(StepEntityIndex, FileReadsAlikeInEveryIdForm)
{
    struct Row {
        const char* m_row;
        std::vector<std::uint32_t> m_ids;
    };
    std::vector<Row> rows;
    std::vector<std::uint32_t> ids;
    for (std::uint32_t i = 1; i <= 2000; ++i)
        ids.push_back(i * 3);
    rows.push_back({"every third id", ids});
    std::reverse(ids.begin(), ids.end());
    rows.push_back({"every third id, descending", ids});
    rows.push_back({"far apart", {7, 123456, 4000000000u, 2}});
    for (const Row& row : rows) {
        std::string data;
        std::map<std::uint32_t, std::string> bodies;
        for (const std::uint32_t id : row.m_ids) {
            // Odd ids become POINT and even ones LINE, so the type can be told from the id. Each
            // body refers to id + 1, which no row defines: opening a file must not fail on an
            // unresolved reference.
            const std::string body =
                (id % 2 ? "POINT('" : "LINE('") + std::to_string(id) + "',(#" + std::to_string(id + 1) + "))";
            data += "#" + std::to_string(id) + "=" + body + ";\n";
            bodies[id] = body;
        }
        // The number of indexing threads must not change any answer.
        for (const int threads : {1, 4}) {
            StepReadOptions options;
            options.m_indexThreads = threads;
            auto opened = StepFile::fromMemory("ids.stp", steptest::wrapData(data), options);
            ASSERT_TRUE(opened) << row.m_row << ": " << opened.error().message();
            const StepFile& file = opened.value();
            ASSERT_EQ(file.entityCount(), bodies.size()) << row.m_row;
            // One flag per type index, the form entitiesOfTypes() takes. The indices are the
            // file's own numbering, so POINT is found by name.
            std::vector<std::uint8_t> points(file.typeCount(), 0);
            for (std::size_t t = 0; t < file.typeCount(); ++t)
                points[t] = file.type(static_cast<std::uint32_t>(t)).m_name == "POINT";
            std::vector<std::uint64_t> expectedPoints;
            for (const auto& [id, body] : bodies) {
                EXPECT_EQ(file.entityBody(id), body) << row.m_row << ", #" << id;
                EXPECT_EQ(file.type(file.typeIndexOf(id)).m_name, id % 2 ? "POINT" : "LINE") << row.m_row;
                EXPECT_EQ(file.contains(id + 1), bodies.count(id + 1) == 1) << row.m_row << ", #" << id + 1;
                if (id % 2)
                    expectedPoints.push_back(id);
            }
            std::vector<std::uint64_t> walked;
            file.forEachEntity([&](std::uint64_t id, std::uint32_t) {
                walked.push_back(id);
                return true;
            });
            // The form of std::equal with four iterators also fails when the lengths differ, so
            // missing and surplus ids are both caught.
            EXPECT_TRUE(std::equal(walked.begin(), walked.end(), bodies.begin(), bodies.end(),
                                   [](std::uint64_t id, const auto& entry) { return id == entry.first; }))
                << row.m_row;
            EXPECT_EQ(file.entitiesOfTypes(points), expectedPoints) << row.m_row;
        }
    }
}

} // namespace
