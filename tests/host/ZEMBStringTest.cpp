// ZEMBString, its tokenizer and its ASCII conversion: the text operations the
// library's naming, path and table code build on.
#include <climits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "ZEMBString.h"
#include "ZEMBTestSupport.h"

namespace
{

// A begin outside the text is clamped rather than refused: -1 counts as 0 and gives the whole of
// "abc", while 3, 4 and 99 all give the empty text.
TEST(ZEMBStringTest, SubstringFromBegin)
{
    struct Row {
        const char* name;
        const char* text;
        int begin;
        const char* expected;
    };
    const Row rows[] = {
        {"whole", "abc", 0, "abc"},          {"tail", "abc", 1, "bc"},
        {"at the end", "abc", 3, ""},        {"past the end", "abc", 4, ""},
        {"far past the end", "abc", 99, ""}, {"negative begin", "abc", -1, "abc"},
        {"empty text", "", 0, ""},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.expected, U8(S(row.text).substring(row.begin))) << row.name;
    }
}

// Both bounds are clamped to the text before the cut. On "abcdef" the range (2, 99) ends at 6 and
// gives "cdef", and (-5, 2) starts at 0 and gives "ab". An end before the begin gives the empty
// text; the two are not swapped.
TEST(ZEMBStringTest, SubstringRangeIsClampedAndExcludesEnd)
{
    struct Row {
        const char* name;
        int begin;
        int end;
        const char* expected;
    };
    const Row rows[] = {
        {"inner range", 1, 3, "bc"},      {"whole", 0, 6, "abcdef"},      {"end past the end", 2, 99, "cdef"},
        {"negative begin", -5, 2, "ab"},  {"end before begin", 4, 2, ""}, {"empty range", 3, 3, ""},
        {"begin past the end", 7, 9, ""},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.expected, U8(S("abcdef").substring(row.begin, row.end))) << row.name;
    }
}

TEST(ZEMBStringTest, SearchOperations)
{
    struct Row {
        const char* name;
        const char* text;
        const char* probe;
        // Both positions count units from 0, and -1 means that the probe does not occur.
        int indexOf;
        int lastIndexOf;
        bool startsWith;
        bool endsWith;
    };
    // Occurrences may overlap: "aa" is found in "aaa" at 0 and again at 1, so the last index is 1.
    // An empty probe matches at either end of the text, which for "abc" means first index 0 and
    // last index 3.
    const Row rows[] = {
        {"separator twice", "a.b.c", ".", 1, 3, false, false},
        {"last unit", "a.b.c", "c", 4, 4, false, true},
        {"absent", "abc", "x", -1, -1, false, false},
        {"probe longer than text", "ab", "abc", -1, -1, false, false},
        {"backslashes of a path", "C:\\out\\x.prt", "\\", 2, 6, false, false},
        {"overlapping occurrences", "aaa", "aa", 0, 1, true, true},
        {"extension", "x.prt", ".prt", 1, 1, false, true},
        {"empty text", "", "a", -1, -1, false, false},
        {"whole text", "x.prt", "x.prt", 0, 0, true, true},
        {"empty probe", "abc", "", 0, 3, true, true},
        {"case matters", "Bolt.PRT", ".prt", -1, -1, false, false},
    };
    for (const Row& row : rows) {
        ZEMBString text = S(row.text);
        ZEMBString probe = S(row.probe);
        EXPECT_EQ(row.indexOf, text.indexOf(probe)) << row.name;
        // Although 0 is passed as the second argument, matches further on must be found, such as
        // the backslash at 6 in the path row.
        EXPECT_EQ(row.lastIndexOf, text.lastIndexOf(probe, 0)) << row.name;
        EXPECT_EQ(row.startsWith, text.startsWith(probe)) << row.name;
        EXPECT_EQ(row.endsWith, text.endsWith(probe)) << row.name;
    }
}

TEST(ZEMBStringTest, IndexOfStartsAtFrom)
{
    // Starting at 2 skips the separator at 1 and finds the one at 3. Starting at 4 leaves just
    // "c", hence -1, and a negative start searches from the beginning.
    EXPECT_EQ(3, S("a.b.c").indexOf(S("."), 2));
    EXPECT_EQ(-1, S("a.b.c").indexOf(S("."), 4));
    EXPECT_EQ(1, S("a.b.c").indexOf(S("."), -3));
    // The second argument of lastIndexOf does not limit the search.
    EXPECT_EQ(3, S("a.b.c").lastIndexOf(S("."), 2));
}

TEST(ZEMBStringTest, ReplaceChangesEveryUnit)
{
    struct Row {
        const char* name;
        const char* text;
        char16_t from;
        char16_t to;
        const char* expected;
    };
    // Replacement works on UTF-16 units, not on UTF-8 bytes: each é takes two bytes in the source
    // literal but is one unit, so the last row expects a single underscore for it.
    const Row rows[] = {
        {"separators", "C:/a/b/c.prt", u'/', u'\\', "C:\\a\\b\\c.prt"},
        {"every unit", "aaa", u'a', u'b', "bbb"},
        {"absent unit", "none", u'x', u'y', "none"},
        {"empty text", "", u'a', u'b', ""},
        {"non-ASCII unit", "\xC3\xA9t\xC3\xA9", u'\u00E9', u'_', "_t_"},
    };
    for (const Row& row : rows) {
        ZEMBString text = S(row.text);
        EXPECT_EQ(row.expected, U8(text.replace(row.from, row.to))) << row.name;
        // The result of replace is a new string; callers may go on using the text they called it
        // on.
        EXPECT_EQ(row.text, U8(text)) << row.name << ": the original changed";
    }
}

// Reduces a comparison result to -1, 0 or 1, so that the tests depend on its sign and not on its
// size: 5 gives 1 - 0 = 1, and -3 gives 0 - 1 = -1.
int Sign(int value)
{
    return (value > 0) - (value < 0);
}

TEST(ZEMBStringTest, EqualsAndCompareTo)
{
    struct Row {
        const char* name;
        const char* a;
        const char* b;
        bool equals;
        int compareToSign;
        int ignoringCaseSign;
    };
    // Order is by unit value, and a prefix sorts before the longer text. 'A' (65) is below 'a'
    // (97), so "Abc" precedes "abc" in compareTo but ties with it once case is ignored. "BOLT" and
    // "bolts" agree on four folded units, and then the shorter one comes first.
    const Row rows[] = {
        {"same text", "abc", "abc", true, 0, 0},
        {"last unit differs", "abc", "abd", false, -1, -1},
        {"prefix sorts first", "ab", "abc", false, -1, -1},
        {"first unit differs", "b", "a", false, 1, 1},
        {"case differs", "Abc", "abc", false, -1, 0},
        {"both empty", "", "", true, 0, 0},
        {"empty sorts first", "", "a", false, -1, -1},
        {"case and length differ", "BOLT", "bolts", false, -1, -1},
    };
    for (const Row& row : rows) {
        ZEMBString a = S(row.a);
        ZEMBString b = S(row.b);
        EXPECT_EQ(row.equals, a.equals(b)) << row.name;
        // Each check is repeated with the operands swapped: equality must be symmetric and the
        // orderings must change sign, or sorting with them would be inconsistent.
        EXPECT_EQ(row.equals, b.equals(a)) << row.name;
        EXPECT_EQ(row.compareToSign, Sign(a.compareTo(b))) << row.name;
        EXPECT_EQ(-row.compareToSign, Sign(b.compareTo(a))) << row.name;
        EXPECT_EQ(row.ignoringCaseSign, Sign(a.compareToIgnoreCase(b))) << row.name;
        EXPECT_EQ(-row.ignoringCaseSign, Sign(b.compareToIgnoreCase(a))) << row.name;
    }
}

// Upper and lower case of the scripts the folding covers, unit by unit; the
// pairs are written out here rather than derived from the folding under test.
struct CasePairs {
    const char* script;
    // Unit i of one text pairs with unit i of the other, so both must have the same length; the
    // loops below walk them by a common index.
    const char16_t* upper;
    const char16_t* lower;
};
// Some units fold together in threes: capital, small and final sigma; the micro sign with capital
// and small mu; S, s and long s. The rows for these pair them crosswise, so there the two columns
// mean "must fold alike" rather than strictly upper and lower case.
const CasePairs kCasePairs[] = {
    {"ASCII", u"ABCDEFGHIJKLMNOPQRSTUVWXYZ", u"abcdefghijklmnopqrstuvwxyz"},
    {"Latin-1", u"ÀÁÂÃÄÅÆÇÈÉÊËÌÍÎÏÐÑÒÓÔÕÖØÙÚÛÜÝÞ", u"àáâãäåæçèéêëìíîïðñòóôõöøùúûüýþ"},
    {"Latin Extended-A", u"ĀĂĄĆĈĊČĎĐĒĔĖĘĚĜĞĠĢĤĦĨĪĬĮĲĴĶĹĻĽĿŁŃŅŇŊŌŎŐŒŔŖŘŚŜŞŠŢŤŦŨŪŬŮŰŲŴŶŹŻŽŸ",
     u"āăąćĉċčďđēĕėęěĝğġģĥħĩīĭįĳĵķĺļľŀłńņňŋōŏőœŕŗřśŝşšţťŧũūŭůűųŵŷźżžÿ"},
    {"Greek", u"ΑΒΓΔΕΖΗΘΙΚΛΜΝΞΟΠΡΣΤΥΦΧΨΩΆΈΉΊΌΎΏΪΫ", u"αβγδεζηθικλμνξοπρστυφχψωάέήίόύώϊϋ"},
    {"Greek final sigma", u"Σς", u"ςσ"},
    {"micro sign and long s", u"µΜſS", u"μµsſ"},
    {"Cyrillic", u"ЀЁЂЃЄЅІЇЈЉЊЋЌЍЎЏАБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ",
     u"ѐёђѓєѕіїјљњћќѝўџабвгдежзийклмнопрстуфхцчшщъыьэюя"},
    {"Cyrillic supplement", u"ѠѢѤҊҌҼӀӁӃӐӒ", u"ѡѣѥҋҍҽӏӂӄӑӓ"},
};

TEST(ZEMBStringTest, IgnoringCaseAndHashCodeFoldEachScriptAlike)
{
    for (const CasePairs& row : kCasePairs) {
        ZEMBString upper(row.upper);
        ZEMBString lower(row.lower);
        // The per-unit loop below reads both texts by the same index, so a difference in length
        // ends the test here.
        ASSERT_EQ(upper.length(), lower.length()) << row.script;
        // Guards against a row with the same text in both columns, for which the checks that
        // follow would prove nothing.
        EXPECT_FALSE(upper.equals(lower)) << row.script;
        EXPECT_EQ(0, upper.compareToIgnoreCase(lower)) << row.script;
        EXPECT_EQ(0, lower.compareToIgnoreCase(upper)) << row.script;
        EXPECT_EQ(upper.hashCode(), lower.hashCode()) << row.script;
        for (int i = 0; i < upper.length(); ++i) {
            // Comparing unit by unit names the pair that fails, which the whole-text comparison
            // and the hash cannot do.
            EXPECT_EQ(ZEMBString::foldCase(upper.charAt(i)), ZEMBString::foldCase(lower.charAt(i)))
                << row.script << " unit " << i;
        }
    }
}

TEST(ZEMBStringTest, TextsThatDifferIgnoringCaseStayApart)
{
    struct Row {
        const char* name;
        const char16_t* a;
        const char16_t* b;
    };
    // Folding maps one unit to one unit, so "ß" cannot match the two units of "ss". The last two
    // rows hold letters that look the same but have different code points in different scripts,
    // and these must remain different keys.
    const Row rows[] = {
        {"plural", u"Bolt", u"Bolts"},
        {"sharp s is not folded to ss", u"ß", u"ss"},
        {"dotted capital I is not i", u"İ", u"i"},
        {"Latin and Cyrillic a", u"a", u"а"},
        {"Latin and Greek o", u"O", u"ο"},
    };
    for (const Row& row : rows) {
        ZEMBString a(row.a);
        ZEMBString b(row.b);
        EXPECT_NE(0, a.compareToIgnoreCase(b)) << row.name;
        // Which of the two sorts first is left open, but both directions must agree on it.
        // Negating the sign instead of the raw result avoids overflow if that result were INT_MIN.
        EXPECT_EQ(-Sign(a.compareToIgnoreCase(b)), Sign(b.compareToIgnoreCase(a))) << row.name;
    }
}

// Keys that compareToIgnoreCase calls equal must hash alike, or the
// case-insensitive tables would hold "Bolt" and "bolt" as two keys.
TEST(ZEMBStringTest, EqualIgnoringCaseImpliesEqualHashOverRandomTexts)
{
    // The table flattened into single pairs, so that one random text can mix several scripts.
    std::vector<std::pair<char16_t, char16_t>> pairs;
    for (const CasePairs& row : kCasePairs) {
        for (int i = 0; row.upper[i] != 0; ++i) {
            pairs.emplace_back(row.upper[i], row.lower[i]);
        }
    }
    // The fixed seed makes a failing round come back on the next run with the same standard
    // library.
    std::mt19937 random(20240611u);
    // Both bounds of this distribution are inclusive, hence the size minus one.
    std::uniform_int_distribution<std::size_t> pick(0, pairs.size() - 1);
    std::uniform_int_distribution<int> length(0, 8);
    std::bernoulli_distribution flip(0.5);
    for (int round = 0; round < 2000; ++round) {
        std::u16string a;
        std::u16string b;
        int n = length(random);
        for (int i = 0; i < n; ++i) {
            const std::pair<char16_t, char16_t>& unit = pairs[pick(random)];
            // The two flips are independent, so a and b may take different sides of the same pair.
            // They are thus equal ignoring case by construction, while their units usually differ.
            // A length of 0 also covers two empty texts.
            a.push_back(flip(random) ? unit.first : unit.second);
            b.push_back(flip(random) ? unit.first : unit.second);
        }
        ZEMBString x(a);
        ZEMBString y(b);
        ASSERT_EQ(0, x.compareToIgnoreCase(y)) << U8(x) << " / " << U8(y);
        ASSERT_EQ(x.hashCode(), y.hashCode()) << U8(x) << " / " << U8(y);
    }

    // A small alphabet makes texts equal ignoring case common without
    // building them so; every such pair must hash alike.
    const char16_t alphabet[] = u"AaΣσςЖжĀāÉéµΜμſSsŸÿ";
    // The array ends with a terminating 0 that must not be picked, and the upper bound is
    // inclusive, so 2 is subtracted: 19 letters plus the terminator make 20 elements, and the
    // highest index drawn is 18.
    std::uniform_int_distribution<int> letter(0, static_cast<int>(sizeof(alphabet) / sizeof(char16_t)) - 2);
    std::uniform_int_distribution<int> shortLength(0, 3);
    std::vector<ZEMBString> texts;
    for (int i = 0; i < 600; ++i) {
        std::u16string text;
        // The length is drawn once, when the loop starts; k then counts down, so a length of 0
        // adds an empty text.
        for (int k = shortLength(random); k > 0; --k) {
            text.push_back(alphabet[letter(random)]);
        }
        texts.emplace_back(text);
    }
    int equalPairs = 0;
    // Goes over all 600 x 600 ordered pairs, including each text with itself, so both directions
    // of every pair are compared.
    for (const ZEMBString& x : texts) {
        for (const ZEMBString& y : texts) {
            int forward = x.compareToIgnoreCase(y);
            ASSERT_EQ(Sign(forward), -Sign(y.compareToIgnoreCase(x))) << U8(x) << " / " << U8(y);
            if (forward == 0) {
                ++equalPairs;
                ASSERT_EQ(x.hashCode(), y.hashCode()) << U8(x) << " / " << U8(y);
            }
        }
    }
    // Each text equals itself, which alone accounts for 600 pairs. Asking for more than 1200
    // ensures that hashes of texts drawn separately were compared as well.
    EXPECT_GT(equalPairs, static_cast<int>(texts.size()) * 2) << "too few texts equal ignoring case to show anything";
}

TEST(ZEMBStringTest, Utf8Construction)
{
    struct Row {
        const char* name;
        const char* bytes;
        const char16_t* expected;
        // True when the bytes are valid UTF-8, in which case toUtf8 must give back exactly the
        // same bytes.
        bool wellFormed;
    };
    // In the malformed rows each byte becomes the unit of the same value, so nothing is dropped.
    // C0 AF would decode to '/' if overlong forms were accepted, and F4 90 80 80 to 0x110000, one
    // above the limit. For the pair, 0x1F600 - 0x10000 = 0xF600 splits into 0x3D and 0x200, giving
    // D83D and DE00.
    const Row rows[] = {
        {"ASCII", "abc", u"abc", true},
        {"two bytes", "\xC3\xA9", u"\u00E9", true},
        {"three bytes", "\xE2\x82\xAC", u"\u20AC", true},
        {"four bytes give a surrogate pair", "\xF0\x9F\x98\x80", u"\xD83D\xDE00", true},
        {"highest code point", "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF", true},
        {"lone byte read as Latin-1", "caf\xE9", u"caf\u00E9", false},
        {"truncated sequence", "\xE2\x82", u"\u00E2\u0082", false},
        {"overlong encoding", "\xC0\xAF", u"\u00C0\u00AF", false},
        {"encoded surrogate", "\xED\xA0\x80", u"\u00ED\u00A0\u0080", false},
        {"above the highest code point", "\xF4\x90\x80\x80", u"\u00F4\u0090\u0080\u0080", false},
        {"continuation byte alone", "\x80x", u"\u0080x", false},
        {"broken continuation", "\xC3(", u"\u00C3(", false},
        {"empty", "", u"", true},
    };
    for (const Row& row : rows) {
        ZEMBString text(row.bytes);
        EXPECT_EQ(std::u16string(row.expected), text.toUtf16()) << row.name;
        // Malformed input does not come back byte for byte: the lone E9 is read as é and written
        // as C3 A9.
        if (row.wellFormed) {
            EXPECT_EQ(std::string(row.bytes), text.toUtf8()) << row.name;
        }
        // Whatever was read survives a trip through UTF-8.
        EXPECT_TRUE(ZEMBString(text.toUtf8().c_str()).equals(text)) << row.name;
    }
    // The cast selects the const char* constructor, since a bare nullptr would fit more than one
    // overload. A null pointer gives an empty text.
    EXPECT_EQ(0, ZEMBString(static_cast<const char*>(nullptr)).length());
}

TEST(ZEMBStringTest, UsAsciiConstructionReplacesHighBytes)
{
    // Replacement is per byte, so the two bytes of é give two question marks.
    EXPECT_EQ(u"caf??", ZEMBString("caf\xC3\xA9", "US_ASCII").toUtf16());
    EXPECT_EQ(u"Bolt.prt", ZEMBString("Bolt.prt", "US_ASCII").toUtf16());
    // Without an encoding name the same bytes are UTF-8.
    EXPECT_EQ(u"caf\u00E9", ZEMBString("caf\xC3\xA9").toUtf16());
}

TEST(ZEMBStringTest, LoneSurrogateBecomesReplacementCharacterInUtf8)
{
    // Written as an array of units because D800 is half of a surrogate pair, here with no second
    // half after it. The closing 0 ends the text for the constructor.
    const char16_t lone[] = {u'a', 0xD800, u'b', 0};
    // The literal is split because 'b' is a hex digit and would otherwise be read as part of the
    // \xBD escape.
    EXPECT_EQ("a\xEF\xBF\xBD"
              "b",
              ZEMBString(lone).toUtf8());
}

TEST(ZEMBStringTest, UnitConstructors)
{
    // An integer is taken as one code unit, so 58 gives ":" and not "58"; ZEMBStringFromInteger is
    // the call that writes digits.
    EXPECT_EQ(u":", ZEMBString(58).toUtf16());
    EXPECT_EQ(u"A", ZEMBString(65).toUtf16());
    EXPECT_EQ(u"\u00E9", ZEMBString(u'\u00E9').toUtf16());
    EXPECT_EQ(1, ZEMBString(58).length());
}

TEST(ZEMBStringTest, ConcatenationAndUnitAccess)
{
    ZEMBString text = S("C") + ZEMBString(58) + S("\\x");
    EXPECT_EQ("C:\\x", U8(text));
    EXPECT_EQ(u':', text.charAt(1));
    // The text has units 0 to 3. Reading just past either end gives 0 instead of failing.
    EXPECT_EQ(0, text.charAt(4));
    EXPECT_EQ(0, text.charAt(-1));
    EXPECT_EQ("abc", U8(S("") + S("abc")));
    EXPECT_EQ("abc", U8(S("abc") + S("")));
    ZEMBString appended = S("a");
    appended += S("b");
    EXPECT_EQ("ab", U8(appended));
}

TEST(ZEMBStringTest, FromInteger)
{
    struct Row {
        int value;
        const char* expected;
    };
    // INT_MIN has no positive counterpart in int, so a conversion that simply negated the value
    // first would overflow on it.
    const Row rows[] = {
        {0, "0"}, {7, "7"}, {-7, "-7"}, {1000, "1000"}, {INT_MAX, "2147483647"}, {INT_MIN, "-2147483648"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.expected, U8(ZEMBStringFromInteger(row.value))) << row.expected;
    }
}

TEST(ZEMBStringTest, CopiesAreIndependentValues)
{
    ZEMBString original = S("Bolt");
    ZEMBString copy = original;
    // Appending to the copy must not show through in the original, whatever the two share inside.
    copy += S(".prt");
    EXPECT_EQ("Bolt", U8(original));
    ZEMBString moved = std::move(copy);
    EXPECT_EQ("Bolt.prt", U8(moved));
    original = moved;
    EXPECT_TRUE(original.equals(moved));
}

TEST(ZEMBStringTokenizerTest, Tokens)
{
    struct Row {
        const char* name;
        const char* text;
        std::vector<std::string> tokens;
    };
    // Every separator ends one token and begins the next, so n separators give n + 1 tokens, some
    // possibly empty: ";" gives two. The empty text is the exception and gives none.
    const Row rows[] = {
        {"empty text", "", {}},
        {"one token", "a", {"a"}},
        {"two tokens", "C:\\a;D:\\b", {"C:\\a", "D:\\b"}},
        {"adjacent separators", "a;;b", {"a", "", "b"}},
        {"leading and trailing separators", ";a;", {"", "a", ""}},
        {"separator only", ";", {"", ""}},
        {"other units kept", "a,b;c", {"a,b", "c"}},
    };
    for (const Row& row : rows) {
        ZEMBStringTokenizer tokenizer(S(row.text), u';');
        // The loop indexes the expected tokens by the tokenizer's own count, so a wrong count must
        // stop the test first.
        ASSERT_EQ(static_cast<int>(row.tokens.size()), tokenizer.GetTokenCount()) << row.name;
        for (int i = 0; i < tokenizer.GetTokenCount(); ++i) {
            // The preset value exposes a call that reports success without writing the token,
            // which matters most where an empty token is expected.
            ZEMBString token = S("unset");
            EXPECT_TRUE(tokenizer.GetToken(i, token)) << row.name;
            EXPECT_EQ(row.tokens[static_cast<std::size_t>(i)], U8(token)) << row.name << " token " << i;
        }
    }
}

TEST(ZEMBStringTokenizerTest, IndexOutOfRangeLeavesTokenUntouched)
{
    ZEMBStringTokenizer tokenizer(S("a;b"), u';');
    ZEMBString token = S("unset");
    // "a;b" has tokens 0 and 1, so 2 is the first index past the end.
    EXPECT_FALSE(tokenizer.GetToken(2, token));
    EXPECT_FALSE(tokenizer.GetToken(-1, token));
    EXPECT_EQ("unset", U8(token));
}

TEST(ZEMBStringAsciiCharUtilTest, UnitsOutsideAsciiBecomeTheReplacement)
{
    struct Row {
        const char* name;
        const char* text;
        char replacement;
        const char* expected;
    };
    // The replacement is applied per UTF-16 unit: Ö is one unit and gives one underscore, while a
    // code point stored as a surrogate pair gives two.
    const Row rows[] = {
        {"ASCII kept", "Bolt-1.prt", '_', "Bolt-1.prt"},
        {"Latin-1", "\xC3\x96lpumpe", '_', "_lpumpe"},
        {"Greek", "\xCE\x94x", '_', "_x"},
        {"surrogate pair gives one replacement per unit", "\xF0\x9F\x98\x80", '_', "__"},
        {"other replacement", "a\xC3\xA9", '#', "a#"},
        {"empty", "", '_', ""},
    };
    for (const Row& row : rows) {
        ZEMBStringAsciiCharUtil ascii(S(row.text), true, row.replacement);
        // The cast calls the conversion to a C string, and the comparison is by content. The
        // object stays in scope while its pointer is read.
        EXPECT_STREQ(row.expected, static_cast<const char*>(ascii)) << row.name;
    }
}

} // namespace
