// Random sequences of operations on ZEMBHashSet and ZEMBHashMap, each answer
// compared with std::unordered_set / std::unordered_map.
//
// Input: byte 0 chooses the container (bit 0: map), the key kind (bit 1:
// ZEMBString keys that differ in case, else 64-bit handles), the hash (bits
// 2-3: default, a weak one, a constant) and whether byte 1 is an exact slot
// count (bit 4, 0 to 40 slots) or a requested size (0 to 40). Then pairs of
// bytes: an operation and a key.
//
// Checked after every operation: each answer of Add and Find, the stored
// keys and values, copies that do not see each other's writes, m_count
// equal to the number of used flags and, in a table that has slots, at
// least one unused slot.
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "FuzzSupport.h"
#include "ZEMBHashMap.h"
#include "ZEMBHashSet.h"

namespace
{

// Leaves at most (8192 - 2) / 2 = 4095 operations, so step numbers end at 4094. RunMap relies on
// this to keep its kinds of values apart.
constexpr std::size_t kMaxInput = 8192;

// Only five results, so even a handful of keys must collide.
std::uint32_t WeakHandleHash(const std::uint64_t* key)
{
    return static_cast<std::uint32_t>(*key % 5);
}
// All keys hash alike, which leaves it to collision handling and key comparison to tell them
// apart.
std::uint32_t ConstantHandleHash(const std::uint64_t*)
{
    return 7;
}
// Case folding keeps the length, so keys equal ignoring case hash alike.
std::uint32_t WeakStringHash(const ZEMBString* key)
{
    // For example "bolt" and "BOLT" both give 4 % 3 = 1, while "nut" and "washer" share 0 and
    // collide.
    return static_cast<std::uint32_t>(key->length() % 3);
}
// The largest hash value; as a signed int it would be -1, so it also exercises the step from hash
// to slot index.
std::uint32_t ConstantStringHash(const ZEMBString*)
{
    return 0xFFFFFFFFu;
}

// One of two interchangeable key policies for RunSet and RunMap. Each makes a key from an input
// byte, gives the form the standard container compares, and installs the hash under test.
struct HandleKeys {
    using Key = std::uint64_t;
    using ModelKey = std::uint64_t;
    // Bytes 0x05 and 0x45 both give key 5, so repeats are common. The cast comes before the shift
    // because a byte promoted to int is too narrow to move by 40 bits.
    static Key Make(std::uint8_t byte)
    {
        // Small keys collide often; the high bit spreads a few far apart.
        return (byte & 0x80) != 0 ? (static_cast<std::uint64_t>(byte) << 40) | byte : byte & 0x3F;
    }
    static ModelKey Model(const Key& key) { return key; }
    // Make gives either 0 to 63 or values from 0x80 << 40 up that repeat the byte in their low
    // bits, so adding 1000 cannot produce another key of Make.
    static Key Other(const Key& key) { return key + 1000; }
    static bool Same(const Key& a, const Key& b) { return a == b; }
    static void UseHash(unsigned kind, ZEMBHashSet<Key>& set) { set.m_hashFunction = Pick(kind); }
    template <typename V>
    static void UseHash(unsigned kind, ZEMBHashMap<Key, V>& map)
    {
        map.m_hashFunction = Pick(kind);
    }
    static std::uint32_t (*Pick(unsigned kind))(const Key*)
    {
        // Kinds 0 and 3 both leave the pointer null, which selects the default hash.
        return kind == 1 ? WeakHandleHash : kind == 2 ? ConstantHandleHash : nullptr;
    }
};

struct StringKeys {
    using Key = ZEMBString;
    using ModelKey = std::u16string;
    static Key Make(std::uint8_t byte)
    {
        static const char16_t* const words[] = {
            u"bolt", u"nut", u"c:\\parts\\", u"", u"\u00e9crou", u"\u0431\u043e\u043b\u0442", u"x", u"washer"};
        std::u16string text = words[byte & 7];
        // The high bits choose which units are upper case.
        for (std::size_t i = 0; i < text.size(); ++i) {
            // Five bits serve words of any length by repeating. Byte 0x0F picks "washer" and
            // leaves 1 after the shift, so units 0 and 5 change: "WasheR".
            if (((byte >> 3) >> (i % 5)) & 1) {
                char16_t unit = text[i];
                if (unit >= u'a' && unit <= u'z') {
                    text[i] = static_cast<char16_t>(unit - u'a' + u'A');
                } else if (unit == u'\u00e9') {
                    text[i] = u'\u00c9';
                } else if (unit >= u'\u0430' && unit <= u'\u044f') {
                    // Capitals of this Cyrillic range lie 0x20 lower: U+0431 becomes U+0411.
                    text[i] = static_cast<char16_t>(unit - 0x20);
                }
            }
        }
        return ZEMBString(text);
    }
    // The standard containers compare exactly, so folding every unit first makes spellings that
    // differ only in case one model key.
    static ModelKey Model(const Key& key)
    {
        std::u16string folded = key.toUtf16();
        for (char16_t& unit : folded) {
            unit = ZEMBString::foldCase(unit);
        }
        return folded;
    }
    // No word in Make contains '#', so the result is never one of its keys.
    static Key Other(const Key& key) { return key + ZEMBString(u"#copy"); }
    static bool Same(const Key& a, const Key& b) { return a.compareToIgnoreCase(b) == 0; }
    static void UseHash(unsigned kind, ZEMBHashSet<Key>& set) { set.m_hashFunction = Pick(kind); }
    template <typename V>
    static void UseHash(unsigned kind, ZEMBHashMap<Key, V>& map)
    {
        map.m_hashFunction = Pick(kind);
    }
    static std::uint32_t (*Pick(unsigned kind))(const Key*)
    {
        return kind == 1 ? WeakStringHash : kind == 2 ? ConstantStringHash : nullptr;
    }
};

// Reads the table's fields directly, so damage shows at the step that caused it, even if every
// answer so far was right.
template <typename Table>
void CheckShape(const Table& table, std::size_t modelSize, int step)
{
    const std::string where = "step " + std::to_string(step);
    FUZZ_CHECK(table.m_count == static_cast<int>(modelSize),
               where + ": count " + std::to_string(table.m_count) + ", model " + std::to_string(modelSize));
    FUZZ_CHECK(table.m_used.Count() == table.Capacity(), where + ": flags and keys differ in length");
    int used = 0;
    for (int i = 0; i < table.m_used.Count(); ++i) {
        used += table.m_used[i] ? 1 : 0;
    }
    FUZZ_CHECK(used == table.m_count, where + ": used flags " + std::to_string(used));
    // With 17 slots, for example, at most 16 keys may be stored.
    FUZZ_CHECK(table.Capacity() == 0 || table.m_count < table.Capacity(), where + ": no unused slot");
}

// Applies each operation to the set and to a standard set that serves as the reference. The hash
// is installed before the first key, since a later change would leave stored keys in slots chosen
// by the old one.
template <typename Keys>
void RunSet(const std::uint8_t* data, std::size_t size, unsigned hashKind, int slots, bool exact)
{
    using Key = typename Keys::Key;
    ZEMBHashSet<Key> set(slots, exact);
    Keys::UseHash(hashKind, set);
    std::unordered_set<typename Keys::ModelKey> model;
    // Written as at + 1 < size, the test drops an odd last byte and also holds for size 0, where
    // size - 1 would wrap around.
    for (std::size_t at = 0; at + 1 < size; at += 2) {
        const int step = static_cast<int>(at / 2);
        const Key key = Keys::Make(data[at + 1]);
        const typename Keys::ModelKey modelKey = Keys::Model(key);
        switch (data[at] % 6) {
        case 0: {
            const bool added = set.Add(key);
            // A table without slots never grows, so it never takes a key.
            FUZZ_CHECK(added == (set.Capacity() > 0 && model.count(modelKey) == 0),
                       "Add answered " + std::to_string(added) + " at step " + std::to_string(step));
            // A refused key leaves the model alone. After "bolt", adding "Bolt" must answer false.
            if (added) {
                model.insert(modelKey);
            }
            break;
        }
        case 1:
        case 5: {
            const int slot = set.Find(key);
            if (model.count(modelKey) != 0) {
                FUZZ_CHECK(slot >= 0 && slot < set.Capacity() && set.m_used[slot] && Keys::Same(set.m_keys[slot], key),
                           "present key not found at step " + std::to_string(step));
            } else {
                FUZZ_CHECK(slot == -1, "absent key found at step " + std::to_string(step));
            }
            break;
        }
        case 2:
            // Operation byte 68 (68 % 6 = 2, bit 0x40 set) clears, while byte 2 only repeats the
            // shape check, so sequences are not emptied too often.
            if ((data[at] & 0x40) != 0) {
                set.Clear();
                model.clear();
                // The size is 17 whatever it was before, so a set that began without slots can
                // take keys from here on.
                FUZZ_CHECK(set.Capacity() == 17, "Clear left " + std::to_string(set.Capacity()) + " slots");
            }
            break;
        case 3: {
            ZEMBHashSet<Key> copy(set);
            const Key extra = Keys::Other(key);
            // Taken before the model changes: if the set already held the extra key, finding it
            // there proves nothing about sharing.
            const bool fresh = model.count(Keys::Model(extra)) == 0;
            const bool added = copy.Add(extra);
            if (added) {
                FUZZ_CHECK(set.Find(extra) == -1 || !fresh, "a copy's key shows in the original");
                model.insert(Keys::Model(extra));
            }
            // Only now does the set hold the extra key that the model received above; the check
            // for sharing had to come first.
            set = copy;
            break;
        }
        case 4: {
            // The smallest request, m_count + 1, still leaves one unused slot: 5 keys and byte 0
            // ask for 6. The table may shrink as well as grow.
            const int capacity = set.m_count + 1 + (data[at + 1] % 40);
            set.Rehash(capacity);
            FUZZ_CHECK(set.Capacity() == capacity, "Rehash gave " + std::to_string(set.Capacity()) + " slots");
            break;
        }
        }
        CheckShape(set, model.size(), step);
    }
    // Lookups only ask for keys the input names; walking the slots also catches a stored key that
    // was never looked up.
    for (int i = 0; i < set.Capacity(); ++i) {
        if (set.m_used[i]) {
            FUZZ_CHECK(model.count(Keys::Model(set.m_keys[i])) != 0, "a stored key the model does not have");
        }
    }
}

// Works like RunSet, with the step number as the value, so a wrong value shows which write went
// missing or landed on the wrong key.
template <typename Keys>
void RunMap(const std::uint8_t* data, std::size_t size, unsigned hashKind, int slots, bool exact)
{
    using Key = typename Keys::Key;
    ZEMBHashMap<Key, int> map(slots, exact);
    Keys::UseHash(hashKind, map);
    std::unordered_map<typename Keys::ModelKey, int> model;
    for (std::size_t at = 0; at + 1 < size; at += 2) {
        const int step = static_cast<int>(at / 2);
        const Key key = Keys::Make(data[at + 1]);
        const typename Keys::ModelKey modelKey = Keys::Model(key);
        // Used only until the model changes, because an insertion may rehash the model and
        // invalidate the iterator.
        auto known = model.find(modelKey);
        switch (data[at] % 5) {
        case 0: {
            const bool added = map.Add(key, step);
            FUZZ_CHECK(added == (map.Capacity() > 0 && known == model.end()),
                       "Add answered " + std::to_string(added) + " at step " + std::to_string(step));
            if (added) {
                model.emplace(modelKey, step);
            }
            break;
        }
        case 1: {
            const int slot = map.Find(key);
            if (known != model.end()) {
                FUZZ_CHECK(slot >= 0 && slot < map.Capacity() && map.m_used[slot] &&
                               Keys::Same(map.m_keys[slot], key) && map.m_values[slot] == known->second,
                           "present key not found or wrong value at step " + std::to_string(step));
            } else {
                FUZZ_CHECK(slot == -1, "absent key found at step " + std::to_string(step));
            }
            break;
        }
        case 2: {
            const int slot = map.Find(key);
            // If Find wrongly reported an absent key, the model would gain an entry here and
            // CheckShape would see the counts differ.
            if (slot >= 0) {
                map.m_values[slot] = -step;
                model[modelKey] = -step;
            }
            break;
        }
        case 3: {
            // Writes through a copy stay in the copy until it is assigned back.
            ZEMBHashMap<Key, int> copy(map);
            const int slot = copy.Find(key);
            if (slot >= 0) {
                FUZZ_CHECK(known != model.end(), "a copy holds a key the model lacks");
                // Steps stay below 100000, so this value differs from any that the original can
                // hold under the key at this point, unless the two share storage.
                copy.m_values[slot] = 100000 + step;
                const int original = map.Find(key);
                FUZZ_CHECK(original >= 0 && map.m_values[original] == known->second,
                           "a copy's write shows in the original");
            }
            // Starts with a size argument of 0 to 2, so the assignment has to replace a table of
            // another size, and the next one replaces the map's own.
            ZEMBHashMap<Key, int> target(static_cast<int>(data[at + 1] % 3));
            target = copy;
            map = target;
            if (slot >= 0) {
                // The model follows only after the copy's content has reached the map.
                model[modelKey] = 100000 + step;
            }
            break;
        }
        case 4: {
            const int capacity = map.m_count + 1 + (data[at + 1] % 40);
            map.Rehash(capacity);
            FUZZ_CHECK(map.Capacity() == capacity && map.m_values.Count() == capacity, "Rehash size");
            break;
        }
        }
        CheckShape(map, model.size(), step);
        // A slot number indexes keys, flags and values alike, so all three must keep one length.
        FUZZ_CHECK(map.m_values.Count() == map.Capacity(), "values and keys differ in length");
    }
    for (int i = 0; i < map.Capacity(); ++i) {
        if (map.m_used[i]) {
            auto entry = model.find(Keys::Model(map.m_keys[i]));
            FUZZ_CHECK(entry != model.end() && entry->second == map.m_values[i], "a stored entry the model lacks");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Two bytes are needed because both settings are read unconditionally. Returning -1 tells
    // libFuzzer not to add the input to its corpus.
    if (size < 2 || size > kMaxInput) {
        return -1;
    }
    // For example 0x17 selects a map with string keys, hash kind 1 (the weak one) and an exact
    // slot count. A second byte of 41 wraps to 0 slots.
    const unsigned config = data[0];
    const bool isMap = (config & 1u) != 0;
    const bool strings = (config & 2u) != 0;
    const unsigned hashKind = (config >> 2) & 3u;
    const bool exact = (config & 16u) != 0;
    const int slots = data[1] % 41;
    // The combined case must be tested first, since the later branches each look at one flag only.
    if (isMap && strings) {
        RunMap<StringKeys>(data + 2, size - 2, hashKind, slots, exact);
    } else if (isMap) {
        RunMap<HandleKeys>(data + 2, size - 2, hashKind, slots, exact);
    } else if (strings) {
        RunSet<StringKeys>(data + 2, size - 2, hashKind, slots, exact);
    } else {
        RunSet<HandleKeys>(data + 2, size - 2, hashKind, slots, exact);
    }
    return 0;
}
