// The allocator, the raw arrays under the containers, ZEMBDynamicArray's
// value semantics, and the reference counting of documents and handles.
#include <cstring>
#include <functional>

#include "ZEMBArray.h"
#include "ZEMBDocument.h"
#include "ZEMBDynamicArray.h"
#include "ZEMBMemoryManager.h"
#include "ZEMBReferenceCount.h"
#include "ZEMBTestSupport.h"

namespace
{

// Failure injection is global: never let one test's setting leak into the next.
class ZEMBMemoryManagerTest : public ::testing::Test
{
protected:
    // Runs even when an ASSERT has ended the test body early, which a reset on the last line of a
    // test would not.
    void TearDown() override { ZEMBMemoryManager::FailAllocationsAfter(-1); }
};

TEST_F(ZEMBMemoryManagerTest, ZeroBytesGiveAUsableBlock)
{
    long before = ZEMBMemoryManager::LiveBlocks();
    void* block = ZEMBMemoryManager::Allocate(0);
    // Must stop the test on null, because the next statement writes to the block. The write itself
    // shows that a request for zero bytes still gives at least one usable byte.
    ASSERT_NE(nullptr, block);
    *static_cast<unsigned char*>(block) = 0xAB;
    EXPECT_EQ(before + 1, ZEMBMemoryManager::LiveBlocks());
    ZEMBMemoryManager::Deallocate(block);
    EXPECT_EQ(before, ZEMBMemoryManager::LiveBlocks());
}

TEST_F(ZEMBMemoryManagerTest, DeallocatingNullDoesNothing)
{
    long before = ZEMBMemoryManager::LiveBlocks();
    ZEMBMemoryManager::Deallocate(nullptr);
    EXPECT_EQ(before, ZEMBMemoryManager::LiveBlocks());
}

TEST_F(ZEMBMemoryManagerTest, LiveBlocksCountsEachBlock)
{
    long before = ZEMBMemoryManager::LiveBlocks();
    void* a = ZEMBMemoryManager::Allocate(16);
    // One mebibyte raises the counter by one, just as 16 bytes do: it counts blocks and not bytes.
    void* b = ZEMBMemoryManager::Allocate(1 << 20);
    EXPECT_EQ(before + 2, ZEMBMemoryManager::LiveBlocks());
    ZEMBMemoryManager::Deallocate(a);
    EXPECT_EQ(before + 1, ZEMBMemoryManager::LiveBlocks());
    ZEMBMemoryManager::Deallocate(b);
    EXPECT_EQ(before, ZEMBMemoryManager::LiveBlocks());
}

TEST_F(ZEMBMemoryManagerTest, FailureInjection)
{
    struct Row {
        const char* name;
        long failAfter;
        // Which of four allocations in a row succeed.
        bool succeeds[4];
    };
    // The number says how many allocations still succeed before a single one fails; after that
    // failure the injection is used up. With 2, calls 0 and 1 succeed, call 2 gives null and call
    // 3 succeeds again.
    const Row rows[] = {
        {"next fails, then it recovers", 0, {false, true, true, true}},
        {"two succeed first", 2, {true, true, false, true}},
        {"negative turns it off", -1, {true, true, true, true}},
    };
    for (const Row& row : rows) {
        long before = ZEMBMemoryManager::LiveBlocks();
        ZEMBMemoryManager::FailAllocationsAfter(row.failAfter);
        void* blocks[4];
        for (int i = 0; i < 4; ++i) {
            blocks[i] = ZEMBMemoryManager::Allocate(8);
            EXPECT_EQ(row.succeeds[i], blocks[i] != nullptr) << row.name << ", allocation " << i;
        }
        // The failed entries are null, which Deallocate accepts, so the loop needs no check.
        for (void* block : blocks) {
            ZEMBMemoryManager::Deallocate(block);
        }
        EXPECT_EQ(before, ZEMBMemoryManager::LiveBlocks()) << row.name << ": a failed allocation was counted";
    }
}

// The macro routes new and delete of this type through ZEMBMemoryManager, which lets the injected
// failure and the live block counter reach it. The two static counters are shared by all instances
// and must be zeroed before a test uses them.
struct Probe {
    ZEMB_MEMORY_OPERATORS
    Probe() { ++constructed; }
    ~Probe() { ++destroyed; }
    static int constructed;
    static int destroyed;
};
int Probe::constructed = 0;
int Probe::destroyed = 0;

TEST_F(ZEMBMemoryManagerTest, FailedNewGivesNullWithoutRunningTheConstructor)
{
    Probe::constructed = 0;
    Probe::destroyed = 0;
    ZEMBMemoryManager::FailAllocationsAfter(0);
    // When a non-throwing operator new returns null, the language skips the constructor and the
    // expression yields null. Callers therefore have to test the pointer instead of catching
    // std::bad_alloc.
    Probe* failed = new Probe();
    EXPECT_EQ(nullptr, failed);
    EXPECT_EQ(0, Probe::constructed);

    // Read after the failed attempt, which has used up the injected failure, so the next new
    // succeeds and adds exactly one block.
    long before = ZEMBMemoryManager::LiveBlocks();
    Probe* probe = new Probe();
    ASSERT_NE(nullptr, probe);
    EXPECT_EQ(1, Probe::constructed);
    EXPECT_EQ(before + 1, ZEMBMemoryManager::LiveBlocks());
    delete probe;
    EXPECT_EQ(1, Probe::destroyed);
    EXPECT_EQ(before, ZEMBMemoryManager::LiveBlocks());
}

// Counts how often the raw storage asks for its elements to be destroyed.
class CountingCallback : public ZEMBArrayFreeCallback
{
public:
    void FreeElements(ZEMBArrayHeader* header) override
    {
        ++calls;
        // Reads the count from the header, so the elements must still be recorded there when the
        // callback runs.
        elementsSeen += zembArrayCount(header);
    }
    int calls = 0;
    std::size_t elementsSeen = 0;
};

// Derived for its TearDown: these tests inject failures too and need the same reset.
class ZEMBRawArrayTest : public ZEMBMemoryManagerTest
{
};

TEST_F(ZEMBRawArrayTest, CopyStaysValidAfterTheSourceIsFreed)
{
    ZEMBLeakCheck leaks;
    // Starts without room for elements, so the hundred additions below have to grow the storage on
    // the way.
    ZEMBArrayHeader* source = zembArrayAllocate(0, sizeof(int));
    ASSERT_NE(nullptr, source);
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(zembArrayAdd(source, &i));
    }
    ZEMBArrayHeader* copy = zembArrayCopy(source);
    CountingCallback callback;
    // Source and copy hold the same elements. Freeing one holder must not run the callback, and
    // the values must stay readable through the other.
    zembArrayFree(source, &callback);
    EXPECT_EQ(0, callback.calls) << "elements destroyed while a copy holds them";
    ASSERT_EQ(100u, zembArrayCount(copy));
    const int* values = static_cast<const int*>(zembArrayData(copy));
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(i, values[i]);
    }
    // The last holder goes here, so the callback runs once and sees all 100 elements.
    zembArrayFree(copy, &callback);
    EXPECT_EQ(1, callback.calls);
    EXPECT_EQ(100u, callback.elementsSeen);
}

TEST_F(ZEMBRawArrayTest, FailedGrowthLeavesTheArrayUnchanged)
{
    ZEMBLeakCheck leaks;
    ZEMBArrayHeader* header = zembArrayAllocate(2, sizeof(int));
    ASSERT_NE(nullptr, header);
    int values[] = {10, 20, 30};
    ASSERT_TRUE(zembArrayAdd(header, &values[0]));
    ASSERT_TRUE(zembArrayAdd(header, &values[1]));
    ZEMBArrayHeader* before = header;
    // The array was allocated for two elements and holds two, so the third needs a larger block,
    // and that request is the one that fails.
    ZEMBMemoryManager::FailAllocationsAfter(0);
    EXPECT_FALSE(zembArrayAdd(header, &values[2]));
    // Neither the header pointer nor the stored values may change on failure; otherwise the caller
    // would lose elements it already had.
    EXPECT_EQ(before, header);
    ASSERT_EQ(2u, zembArrayCount(header));
    EXPECT_EQ(20, static_cast<const int*>(zembArrayData(header))[1]);
    // The same addition succeeds now because the injected failure was spent, which shows that the
    // array is still fit for use.
    EXPECT_TRUE(zembArrayAdd(header, &values[2]));
    EXPECT_EQ(3u, zembArrayCount(header));
    // Plain ints need no destruction, so no callback is passed.
    zembArrayFree(header, nullptr);
}

TEST_F(ZEMBRawArrayTest, NullAndClear)
{
    ZEMBLeakCheck leaks;
    int value = 1;
    ZEMBArrayHeader* none = nullptr;
    // A null header stands for no array: adding is refused, the count is 0, freeing does nothing
    // and a copy is null again.
    EXPECT_FALSE(zembArrayAdd(none, &value));
    EXPECT_EQ(0u, zembArrayCount(nullptr));
    zembArrayFree(nullptr, nullptr);
    EXPECT_EQ(nullptr, zembArrayCopy(nullptr));

    ZEMBMemoryManager::FailAllocationsAfter(0);
    EXPECT_EQ(nullptr, zembArrayAllocate(4, sizeof(int)));

    ZEMBArrayHeader* header = zembArrayAllocate(4, sizeof(int));
    ASSERT_NE(nullptr, header);
    zembArrayAdd(header, &value);
    // Clearing removes the elements but not the header, which still has to be freed for the leak
    // check to pass.
    zembArrayClear(header);
    EXPECT_EQ(0u, zembArrayCount(header));
    zembArrayFree(header, nullptr);
}

// Counts live instances and catches an element destroyed twice or never
// constructed.
struct Tracked {
    // Marks a constructed element. The destructor overwrites it with 0, so an element used or
    // destroyed in the wrong state fails a check instead of passing unnoticed.
    static constexpr unsigned kAlive = 0xA11CEu;
    Tracked(int v = 0) : value(v), state(kAlive) { ++live; }
    Tracked(const Tracked& other) : value(other.value), state(kAlive)
    {
        EXPECT_EQ(kAlive, other.state) << "copy of a dead element";
        ++live;
    }
    // Leaves the live counter alone, since assignment neither creates nor ends an element.
    Tracked& operator=(const Tracked& other)
    {
        EXPECT_EQ(kAlive, other.state) << "assignment from a dead element";
        value = other.value;
        return *this;
    }
    ~Tracked()
    {
        EXPECT_EQ(kAlive, state) << "element destroyed twice";
        state = 0;
        --live;
    }
    int value;
    unsigned state;
    static int live;
};
int Tracked::live = 0;

std::vector<int> Values(const ZEMBDynamicArray<Tracked>& array)
{
    std::vector<int> out;
    for (int i = 0; i < array.Count(); ++i) {
        // The array is const here, so the const operator[] is chosen and reading the values does
        // not go through the writing access that the test below exercises.
        out.push_back(array[i].value);
    }
    return out;
}

TEST(ZEMBDynamicArrayTest, CopyThenModifyOneLeavesTheOtherUnchanged)
{
    struct Row {
        const char* name;
        std::function<void(ZEMBDynamicArray<Tracked>&)> modify;
        std::vector<int> modified;
    };
    const Row rows[] = {
        {"write through operator[]", [](ZEMBDynamicArray<Tracked>& a) { a[1].value = 99; }, {1, 99, 3}},
        {"add", [](ZEMBDynamicArray<Tracked>& a) { a.Add(Tracked(4)); }, {1, 2, 3, 4}},
        {"clear", [](ZEMBDynamicArray<Tracked>& a) { a.Clear(); }, {}},
        {"assign another", [](ZEMBDynamicArray<Tracked>& a) { a = ZEMBDynamicArray<Tracked>(2, Tracked(7)); }, {7, 7}},
    };
    for (const Row& row : rows) {
        // Runs a row in both directions, because a fault in separating the two could show just
        // when the original is changed, or just when the copy is.
        for (bool modifyCopy : {true, false}) {
            ZEMBLeakCheck leaks;
            {
                ZEMBDynamicArray<Tracked> original;
                for (int v : {1, 2, 3}) {
                    original.Add(Tracked(v));
                }
                ZEMBDynamicArray<Tracked> copy(original);
                row.modify(modifyCopy ? copy : original);
                // These references are taken after the change, and const access keeps the
                // comparison from being a second modification.
                const ZEMBDynamicArray<Tracked>& changed = modifyCopy ? copy : original;
                const ZEMBDynamicArray<Tracked>& kept = modifyCopy ? original : copy;
                EXPECT_EQ(row.modified, Values(changed)) << row.name;
                EXPECT_EQ((std::vector<int>{1, 2, 3}), Values(kept)) << row.name;
            }
            EXPECT_EQ(0, Tracked::live) << row.name << (modifyCopy ? ", copy modified" : ", original modified");
            // Reset so that a leak in one row is reported once and does not make the following
            // rows fail as well.
            Tracked::live = 0;
        }
    }
}

TEST(ZEMBDynamicArrayTest, ElementsAreDestroyedExactlyOnce)
{
    ZEMBLeakCheck leaks;
    Tracked::live = 0;
    {
        ZEMBDynamicArray<Tracked> a;
        for (int i = 0; i < 40; ++i) {
            a.Add(Tracked(i));
        }
        // Adding an element of the array itself, across a growth.
        a.Add(a[0]);
        // From here a, b and c have the same 41 elements: the 40 added in the loop and the copy of
        // a[0].
        ZEMBDynamicArray<Tracked> b(a);
        ZEMBDynamicArray<Tracked> c;
        c = b;
        const ZEMBDynamicArray<Tracked>& alias = c;
        // Assigns the array to itself through a reference. Releasing the old content before taking
        // the new one would destroy the elements that are about to be kept.
        c = alias;
        // Clearing b must not touch what a and c still hold. After the next two statements a and b
        // have the single element 5, and c alone keeps the 41.
        b.Clear();
        b.Add(Tracked(5));
        a = b;
        EXPECT_EQ(41, c.Count());
        EXPECT_EQ(0, c[40].value);
        EXPECT_EQ(1, a.Count());
        // Three arrays show 41, 1 and 1 elements, yet 42 are alive and not 43: a and b share their
        // one element, because assigning an array does not duplicate its content.
        EXPECT_EQ(41 + 1, Tracked::live);
    }
    EXPECT_EQ(0, Tracked::live);
}

TEST(ZEMBDynamicArrayTest, FilledConstructorAndConstData)
{
    ZEMBDynamicArray<int> filled(3, 7);
    ASSERT_EQ(3, filled.Count());
    EXPECT_EQ(7, filled.ConstData()[2]);
    ZEMBDynamicArray<int> empty(0, 7);
    EXPECT_EQ(0, empty.Count());
}

// A document that reports its own destruction.
class WatchedDocument : public ZEMBDocument
{
public:
    // Keeps a bare pointer to the caller's flag, so the flag has to outlive the document. That is
    // why the tests declare it before the handles.
    explicit WatchedDocument(bool* destroyed) : ZEMBDocument(ZEMBString("Watched")), m_destroyed(destroyed) {}
    ~WatchedDocument() override { *m_destroyed = true; }

private:
    bool* m_destroyed;
};

TEST(ZEMBReferenceCountTest, DocumentIsDestroyedWhenTheLastHandleGoes)
{
    ZEMBLeakCheck leaks;
    bool destroyed = false;
    {
        // The handle takes over the new document, whose count is then 1; no delete is needed in
        // the test.
        ZEMBDocumentHandle first(new WatchedDocument(&destroyed));
        ASSERT_TRUE(first.IsValid());
        first->SetFilePath(ZEMBFilePath(S("C:\\out\\a.prt")));
        EXPECT_EQ(1u, first->GetReferenceCount());
        {
            ZEMBDocumentHandle second(first);
            ZEMBDocumentHandle third;
            third = second;
            const ZEMBDocumentHandle& alias = third;
            // A handle assigned to itself must leave the count as it is. The reference named alias
            // adds nothing, so first, second and third make three.
            third = alias;
            EXPECT_EQ(3u, first->GetReferenceCount());
        }
        EXPECT_FALSE(destroyed);
        EXPECT_EQ(1u, first->GetReferenceCount());

        // Assigning a handle releases what it held.
        bool otherDestroyed = false;
        ZEMBDocumentHandle other(new WatchedDocument(&otherDestroyed));
        // The document held so far had no other handle, so it is destroyed during the assignment
        // and not at the end of the block. The first document now has two handles.
        other = first;
        EXPECT_TRUE(otherDestroyed);
        EXPECT_EQ(2u, first->GetReferenceCount());
        // Drops one of the two handles. The document lives on through the other until the block
        // ends.
        first = ZEMBDocumentHandle(nullptr);
        EXPECT_FALSE(first.IsValid());
        EXPECT_FALSE(destroyed);
    }
    EXPECT_TRUE(destroyed);
}

TEST(ZEMBReferenceCountTest, FileHandlesShareTheFile)
{
    ZEMBLeakCheck leaks;
    ZEMBDocumentHandle document(new ZEMBSampleDocument(S("STEP")));
    document->SetFilePath(ZEMBFilePath(S("C:\\out\\a.stp")));
    ZEMBFileHandle file;
    ASSERT_ZEMB_OK(document->GetFileHandle(file));
    // Replaces the sole document handle by an empty one and so lets the document go, while the
    // file handle keeps the file.
    document = ZEMBDocumentHandle();
    // The file outlives the document as long as a handle holds it.
    ZEMBString name;
    ASSERT_ZEMB_OK(file->GetFileName(name));
    EXPECT_EQ("C:\\out\\a.stp", U8(name));

    ZEMBDocumentHandle bare(new ZEMBSampleDocument(S("STEP")));
    ZEMBFileHandle none(nullptr);
    // No path was set on this document, so there is no file to hand out: the call fails and the
    // handle stays null.
    EXPECT_ZEMB_RESULT(ZEMB_E_FAIL, bare->GetFileHandle(none));
    EXPECT_FALSE(none.IsValid());
}

} // namespace
