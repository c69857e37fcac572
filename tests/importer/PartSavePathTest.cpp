#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ImporterTestSupport.h"

namespace
{

// Supplies both parts of the expected paths: the directory C:\out for each part, and the base name
// engine for unnamed parts and FreeParts.
const char* const kAssemblyFile = "C:\\out\\engine.asm";
// Compared as a whole with the logged message, so spacing and punctuation count.
const char* const kWarning = "Target document file name changed from Unicode to Ascii by replacing Unicode characters "
                             "with _.";

// One question to GetPartSavePath: the names the exporter answers with (null:
// not answered).
struct Call {
    const char* storageName;
    const char* definitionName;
    bool unicodeAllowed;
};

// Leaves the definition name unanswered, so a good path can only have come from the storage name.
Call Storage(const char* name)
{
    return {name, nullptr, true};
}
// Leaves the storage name unanswered, which sends the importer on to the definition name.
Call Named(const char* name, bool unicodeAllowed = true)
{
    return {nullptr, name, unicodeAllowed};
}

class PartSavePathTest : public ::testing::Test
{
protected:
    // The exporter reads from m_source while importers write for m_target, and just the target
    // gets a file path. m_source is declared before m_exporter, so it exists when the exporter is
    // built on it.
    PartSavePathTest() : m_exporter(m_source) { m_target.SetFilePath(ZEMBFilePath(S(kAssemblyFile))); }

    // Both names are reset first, so nothing is left from the previous question. A null name stays
    // unanswered, whereas an empty one is answered as empty text; that is the difference between a
    // failed query and an unnamed part. The handle 7 is arbitrary but shows up in the exporter's
    // recorded calls.
    std::string Ask(TestImporter& importer, const Call& call, ZEMBResult* result = nullptr)
    {
        m_exporter.storageName.reset();
        m_exporter.definitionName.reset();
        if (call.storageName != nullptr) {
            m_exporter.storageName = S(call.storageName);
        }
        if (call.definitionName != nullptr) {
            m_exporter.definitionName = S(call.definitionName);
        }
        ZEMBFilePath path;
        ZEMBResult answer = importer.GetPartSavePath(m_exporter, ZEMBIdentifier(7), path, call.unicodeAllowed);
        if (result != nullptr) {
            *result = answer;
        }
        return U8(path.GetPath());
    }

    // Uses one importer for the whole list, so later paths depend on earlier ones, and a new one
    // for each list, so lists do not affect each other.
    std::vector<std::string> AskAll(const std::vector<Call>& calls)
    {
        TestImporter importer(m_target);
        std::vector<std::string> paths;
        for (const Call& call : calls) {
            paths.push_back(Ask(importer, call));
        }
        return paths;
    }

    // Declared first and therefore destroyed last, after the documents and the exporter. Moving it
    // down would end it while they still exist.
    ZEMBLeakCheck m_leakCheck;
    ZEMBLogCapture m_log;
    SampleDocument m_source;
    SampleDocument m_target;
    SampleAssemblyExporter m_exporter;
};

TEST_F(PartSavePathTest, PathsHandedOutByOneImporter)
{
    struct Row {
        const char* name;
        std::vector<Call> calls;
        std::vector<std::string> expected;
        int warnings;
    };
    // A row's calls share one importer. In the row with the numbered name first, the second Bolt
    // finds Bolt and Bolt_1 both taken and so becomes Bolt_2. The row with unnamed parts shows
    // that a named part in between does not use up a number. In the ASCII row the single character
    // Ø becomes a single underscore, although it takes two bytes in UTF-8.
    const Row rows[] = {
        {"storage name with directories", {Storage("C:\\src\\parts\\Bolt.prt")}, {"C:\\out\\Bolt"}, 0},
        {"storage name loses its last extension", {Storage("Bolt.rev2.prt")}, {"C:\\out\\Bolt.rev2"}, 0},
        {"definition name keeps its dots", {Named("Bolt.rev2")}, {"C:\\out\\Bolt.rev2"}, 0},
        {"separators in a definition name", {Named("Sub/Asm\\Bolt")}, {"C:\\out\\Sub_Asm_Bolt"}, 0},
        {"FreeParts twice",
         {Named("FreeParts"), Named("FreeParts")},
         {"C:\\out\\engine-FreeParts", "C:\\out\\engine-FreeParts_1"},
         0},
        {"FreeParts compared with case", {Named("freeparts")}, {"C:\\out\\freeparts"}, 0},
        {"unnamed parts are numbered",
         {Named(""), Named("Nut"), Named("")},
         {"C:\\out\\engine-prt0", "C:\\out\\Nut", "C:\\out\\engine-prt1"},
         0},
        {"same name three times",
         {Named("Bolt"), Named("Bolt"), Named("Bolt")},
         {"C:\\out\\Bolt", "C:\\out\\Bolt_1", "C:\\out\\Bolt_2"},
         0},
        {"numbered name taken first",
         {Named("Bolt_1"), Named("Bolt"), Named("Bolt")},
         {"C:\\out\\Bolt_1", "C:\\out\\Bolt", "C:\\out\\Bolt_2"},
         0},
        {"non-ASCII name, ASCII wanted", {Named("Bolt-Ø8", false)}, {"C:\\out\\Bolt-_8"}, 1},
        {"non-ASCII name, Unicode allowed", {Named("Bolt-Ø8", true)}, {"C:\\out\\Bolt-Ø8"}, 0},
        {"ASCII name, ASCII wanted", {Named("Bolt-8", false)}, {"C:\\out\\Bolt-8"}, 0},
    };
    for (const Row& row : rows) {
        // One capture per row keeps a warning of one row out of the count of the next.
        ZEMBLogCapture log;
        EXPECT_EQ(row.expected, AskAll(row.calls)) << row.name;
        EXPECT_EQ(row.warnings, log.Count(ZEMBLogSink::Warning)) << row.name;
        EXPECT_EQ(0, log.Count(ZEMBLogSink::Error)) << row.name;
    }
}

TEST_F(PartSavePathTest, WarningTextIsPrintedAsItStands)
{
    TestImporter importer(m_target);
    Ask(importer, Named("Ø", false));
    ASSERT_EQ(1u, m_log.Entries().size());
    EXPECT_EQ(kWarning, m_log.Entries()[0].message);
}

TEST_F(PartSavePathTest, ResultReportsTheNameQueries)
{
    TestImporter importer(m_target);
    ZEMBResult result;

    Ask(importer, Storage("Bolt.prt"), &result);
    EXPECT_ZEMB_OK(result);
    // An answered storage name ends the search: the definition name is not asked for.
    EXPECT_EQ((std::vector<std::string>{"GetDefinitionStorageName(7)"}), m_exporter.calls);

    // The exporter adds to its list on each question, so it must be emptied before the next exact
    // comparison.
    m_exporter.calls.clear();
    Ask(importer, Named("Nut"), &result);
    EXPECT_ZEMB_OK(result);
    EXPECT_EQ((std::vector<std::string>{"GetDefinitionStorageName(7)", "GetDefinitionName(7)"}), m_exporter.calls);

    // With both names unset, the definition name query now fails outright. A path is still handed
    // out, but the result carries the failure. It is prt0 because Bolt and Nut had names and left
    // the counter at 0.
    m_exporter.definitionNameFailure = ZEMB_E_FAIL;
    EXPECT_EQ("C:\\out\\engine-prt0", Ask(importer, Call{nullptr, nullptr, true}, &result));
    EXPECT_ZEMB_RESULT(ZEMB_E_FAIL, result);
}

TEST_F(PartSavePathTest, SecondImporterStartsAgain)
{
    TestImporter first(m_target);
    Ask(first, Named("Bolt"));
    Ask(first, Named(""));
    TestImporter second(m_target);
    EXPECT_EQ("C:\\out\\Bolt", Ask(second, Named("Bolt")));
    EXPECT_EQ("C:\\out\\engine-prt0", Ask(second, Named("")));
    // The second importer's Bolt did not touch the first one's record, where Bolt was used once,
    // so the next is Bolt_1. Used paths and the counter belong to the importer, not to the target
    // document they share.
    EXPECT_EQ("C:\\out\\Bolt_1", Ask(first, Named("Bolt")));
}

TEST_F(PartSavePathTest, MissingAssemblyFilePath)
{
    // Without a file path the directory and the base name are both empty, so just the suffix
    // remains: "-prt0" instead of "C:\out\engine-prt0".
    SampleDocument unsaved;
    TestImporter importer(unsaved);
    ZEMBResult result;
    EXPECT_EQ("-prt0", Ask(importer, Named(""), &result));
    EXPECT_ZEMB_OK(result);
    EXPECT_EQ("-prt1", Ask(importer, Named("")));
    EXPECT_EQ("-FreeParts", Ask(importer, Named("FreeParts")));
    EXPECT_EQ("Bolt", Ask(importer, Named("Bolt")));
}

TEST_F(PartSavePathTest, NoDocumentChangesNothing)
{
    TestImporter importer(m_target);
    Ask(importer, Named(""));
    importer.withoutDocument = true;
    // Filled beforehand so that any write to the output would show.
    ZEMBFilePath path(S("C:\\kept"));

    EXPECT_ZEMB_RESULT(ZEMB_E_NO_DOCUMENT, importer.GetPartSavePath(m_exporter, ZEMBIdentifier(7), path, true));
    EXPECT_EQ("C:\\kept", U8(path.GetPath()));
    // Both counts are 1 from the one successful question; the refused one added neither a number
    // nor a used path.
    EXPECT_EQ(1, importer.m_unnamedPartCounter);
    EXPECT_EQ(1, importer.m_usedSavePaths.m_count);

    importer.withoutDocument = false;
    // The numbering continues with 1, not 2, once the document is back.
    EXPECT_EQ("C:\\out\\engine-prt1", Ask(importer, Named("")));
}

// Names that would leave the target directory, fail to save, open a device
// or collide once Windows has trimmed them come out as one plain file name.
TEST_F(PartSavePathTest, UnsafeNamesBecomeSafeFileNames)
{
    struct Row {
        const char* name;
        Call call;
        const char* expected;
    };
    const Row rows[] = {
        {"dot", Named("."), "C:\\out\\_"},
        {"dot dot", Named(".."), "C:\\out\\__"},
        {"dots and spaces only", Named(". . "), "C:\\out\\____"},
        {"space", Named(" "), "C:\\out\\_"},
        {"parent through separators", Named("..\\..\\etc"), "C:\\out\\.._.._etc"},
        {"drive-relative", Named("D:evil"), "C:\\out\\D_evil"},
        {"alternate stream", Named("a:b"), "C:\\out\\a_b"},
        {"refused characters", Named("x<y>z\"q|r?s*t"), "C:\\out\\x_y_z_q_r_s_t"},
        {"control characters", Named("tab\there\x1f\x7f"), "C:\\out\\tab_here__"},
        // "Bolt\u202Etxt.exe" would show as "Boltexe.txt".
        {"separators and bidirectional controls",
         Named("Bolt\u2028\u2029\u202Etxt\u200E\u200F\u202A\u202B\u202C\u202D\u2066\u2067\u2068\u2069\u061C.exe"),
         "C:\\out\\Bolt___txt___________.exe"},
        {"their neighbours kept", Named("a\u2027\u202F\u2065\u206A\u200Db"),
         "C:\\out\\a\u2027\u202F\u2065\u206A\u200Db"},
        {"trailing dot", Named("Bolt."), "C:\\out\\Bolt_"},
        {"trailing dots and spaces", Named("Bolt. ."), "C:\\out\\Bolt___"},
        {"inner dots and spaces kept", Named("M8 x 1.25 bolt"), "C:\\out\\M8 x 1.25 bolt"},
        {"device", Named("CON"), "C:\\out\\CON_"},
        {"device in lower case", Named("nul"), "C:\\out\\nul_"},
        {"device with extension", Named("aux.prt"), "C:\\out\\aux_.prt"},
        {"device with extensions", Named("aux.tar.gz"), "C:\\out\\aux_.tar.gz"},
        {"device with spaces before the extension", Named("PRN .txt"), "C:\\out\\PRN _.txt"},
        {"numbered devices", Named("COM1"), "C:\\out\\COM1_"},
        {"last numbered device", Named("Lpt9"), "C:\\out\\Lpt9_"},
        {"superscript device", Named("COM¹"), "C:\\out\\COM¹_"},
        {"not a device: COM0", Named("COM0"), "C:\\out\\COM0"},
        {"not a device: COM10", Named("COM10"), "C:\\out\\COM10"},
        {"not a device: CONSOLE", Named("CONSOLE"), "C:\\out\\CONSOLE"},
        {"not a device: prefix", Named("my.CON"), "C:\\out\\my.CON"},
        {"storage name of dots", Storage("C:\\parts\\..prt"), "C:\\out\\_"},
        {"storage name of a device", Storage("\\\\server\\share\\CON.prt"), "C:\\out\\CON_"},
        {"drive-relative storage name", Storage("D:evil.prt"), "C:\\out\\evil"},
        {"device made ASCII", Named("LPT²", false), "C:\\out\\LPT__"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(std::vector<std::string>{row.expected}, AskAll({row.call})) << row.name;
    }
}

TEST_F(PartSavePathTest, EmbeddedZeroUnitIsReplaced)
{
    TestImporter importer(m_target);
    // The length is given explicitly, since text read up to a terminator would end after the a.
    // Ask takes such terminated text, so this test fills the exporter itself.
    m_exporter.definitionName = ZEMBString(std::u16string(u"a\0b", 3));
    ZEMBFilePath path;
    importer.GetPartSavePath(m_exporter, ZEMBIdentifier(7), path, false);
    EXPECT_EQ("C:\\out\\a_b", U8(path.GetPath()));
}

// Folds unit by unit and keeps the length. Two paths that differ just in case give the same key,
// which is what the sets of seen and taken paths rely on.
std::u16string Folded(const ZEMBString& text)
{
    std::u16string folded = text.toUtf16();
    for (char16_t& unit : folded) {
        unit = ZEMBString::foldCase(unit);
    }
    return folded;
}

bool IsSafeFileName(const std::u16string& name, std::string& why)
{
    if (name.empty()) {
        why = "empty";
        return false;
    }
    bool onlyDotsAndSpaces = true;
    for (char16_t unit : name) {
        if (unit < 0x20 || unit == 0x7F || std::u16string(u"\\/:<>\"|?*").find(unit) != std::u16string::npos ||
            std::u16string(u"\u2028\u2029\u202A\u202B\u202C\u202D\u202E\u200E\u200F\u2066\u2067\u2068\u2069\u061C")
                    .find(unit) != std::u16string::npos) {
            why = "unit " + std::to_string(unit);
            return false;
        }
        onlyDotsAndSpaces = onlyDotsAndSpaces && (unit == u'.' || unit == u' ');
    }
    if (onlyDotsAndSpaces) {
        why = "only dots and spaces";
        return false;
    }
    if (name.back() == u'.' || name.back() == u' ') {
        why = "trailing dot or space";
        return false;
    }
    std::u16string stem = name.substr(0, name.find(u'.'));
    while (!stem.empty() && stem.back() == u' ') {
        stem.pop_back();
    }
    for (char16_t& unit : stem) {
        if (unit >= u'a' && unit <= u'z') {
            unit = static_cast<char16_t>(unit - u'a' + u'A');
        }
    }
    static const std::set<std::u16string> devices = {
        u"CON",  u"PRN",  u"AUX",  u"NUL",  u"COM1", u"COM2", u"COM3", u"COM4", u"COM5", u"COM6", u"COM7",
        u"COM8", u"COM9", u"LPT1", u"LPT2", u"LPT3", u"LPT4", u"LPT5", u"LPT6", u"LPT7", u"LPT8", u"LPT9"};
    if (devices.count(stem) != 0) {
        why = "device";
        return false;
    }
    return true;
}

// Random names of every kind, through both name queries, into one importer:
// every path lies directly in the assembly's directory, is a safe name, and
// differs from every other ignoring case.
TEST_F(PartSavePathTest, RandomNamesStayInTheAssemblyDirectoryAndUnique)
{
    static const char16_t* const pieces[] = {
        u".",    u"..", u" ",    u":", u"\\", u"/",         u"C:", u"CON", u"nul",    u"Com3",   u"lpt1",  u"Bolt",
        u"bolt", u"_1", u".prt", u"*", u"?",  u"FreeParts", u"Ø",  u"\t",  u"\u00B9", u"\u202E", u"\u2028"};
    std::mt19937 random(20240611);
    TestImporter importer(m_target);
    ZEMBLogCapture quiet;
    std::set<std::u16string> seen;
    const ZEMBString directory = ZEMBFilePath(S(kAssemblyFile)).GetDirectory();
    for (int i = 0; i < 3000; ++i) {
        std::u16string name;
        int length = static_cast<int>(random() % 6);
        for (int j = 0; j < length; ++j) {
            if (random() % 4 == 0) {
                name.push_back(static_cast<char16_t>(random() % 0x10000));
            } else {
                name += pieces[random() % (sizeof(pieces) / sizeof(pieces[0]))];
            }
        }
        m_exporter.storageName.reset();
        m_exporter.definitionName.reset();
        if (random() % 2 == 0) {
            m_exporter.storageName = ZEMBString(name);
        } else {
            m_exporter.definitionName = ZEMBString(name);
        }
        ZEMBFilePath path;
        importer.GetPartSavePath(m_exporter, ZEMBIdentifier(7), path, random() % 3 != 0);

        ZEMBFilePath handedOut(path.GetPath());
        std::string why;
        EXPECT_TRUE(handedOut.GetDirectory().equals(directory)) << "name " << i << ": " << U8(path.GetPath());
        EXPECT_TRUE(IsSafeFileName(handedOut.GetName().toUtf16(), why))
            << "name " << i << ": " << U8(path.GetPath()) << " (" << why << ")";
        EXPECT_TRUE(seen.insert(Folded(path.GetPath())).second) << "name " << i << ": " << U8(path.GetPath());
    }
}

// The rule as first written: every trial from _1 again, each checked against
// all paths handed out so far, ignoring case.
class NaiveSavePaths
{
public:
    // Models just the choice of number: it replaces no characters and knows no devices, so it fits
    // plain names only. If Bolt and Bolt_1 are taken, Bolt fails, _1 fails and _2 is returned. The
    // loop ends because the set of taken paths is finite.
    std::string Next(const std::string& name)
    {
        ZEMBString candidate = S("C:\\out\\") + S(name.c_str());
        if (m_taken.count(Folded(candidate)) != 0) {
            ZEMBString text = candidate;
            for (int k = 1;; ++k) {
                candidate = text + S("_") + ZEMBStringFromInteger(k);
                if (m_taken.count(Folded(candidate)) == 0) {
                    break;
                }
            }
        }
        // The path finally chosen is recorded, not the name asked for, so a later Bolt_1 collides
        // with a number given to Bolt.
        m_taken.insert(Folded(candidate));
        return U8(candidate);
    }

private:
    std::set<std::u16string> m_taken;
};

TEST_F(PartSavePathTest, MixedNamesGetTheNaiveRulesPaths)
{
    struct Row {
        const char* name;
        std::vector<const char*> names;
        std::vector<std::string> expected;
    };
    // In the first row, bolt finds Bolt and Bolt_1 taken and becomes bolt_2; that in turn blocks
    // _2 for the last Bolt, which becomes Bolt_3. In the second, Bolt_1 is itself a base name and
    // gets a number of its own: Bolt_1_1.
    const Row rows[] = {
        {"case variants and a numbered name",
         {"Bolt", "Bolt_1", "bolt", "Bolt"},
         {"C:\\out\\Bolt", "C:\\out\\Bolt_1", "C:\\out\\bolt_2", "C:\\out\\Bolt_3"}},
        {"numbered names after their base",
         {"Bolt", "Bolt", "Bolt_2", "Bolt", "Bolt_1"},
         {"C:\\out\\Bolt", "C:\\out\\Bolt_1", "C:\\out\\Bolt_2", "C:\\out\\Bolt_3", "C:\\out\\Bolt_1_1"}},
        {"a numbered name's own numbers",
         {"Bolt_1", "Bolt_1", "Bolt", "Bolt"},
         {"C:\\out\\Bolt_1", "C:\\out\\Bolt_1_1", "C:\\out\\Bolt", "C:\\out\\Bolt_2"}},
    };
    for (const Row& row : rows) {
        std::vector<Call> calls;
        NaiveSavePaths naive;
        std::vector<std::string> modelled;
        for (const char* name : row.names) {
            calls.push_back(Named(name));
            modelled.push_back(naive.Next(name));
        }
        // The model is checked against the written-out paths too, which supports its use as the
        // measure in the random test.
        EXPECT_EQ(row.expected, modelled) << row.name;
        EXPECT_EQ(row.expected, AskAll(calls)) << row.name;
    }
}

TEST_F(PartSavePathTest, RandomSequencesGetTheNaiveRulesPaths)
{
    // Mixes base names, names that look already numbered and case variants, including Ø and ø, so
    // that folding beyond ASCII matters.
    static const char* const vocabulary[] = {"Bolt",     "bolt", "BOLT",  "Bolt_1",  "bolt_2", "Bolt_3",
                                             "Bolt_1_1", "Nut",  "nut_1", "Bolt_10", "Ølring", "ølRING"};
    for (unsigned seed = 1; seed <= 20; ++seed) {
        std::mt19937 random(seed);
        // Importer and model start empty together for each seed and must be given the same names
        // in the same order.
        TestImporter importer(m_target);
        NaiveSavePaths naive;
        for (int i = 0; i < 300; ++i) {
            const char* name = vocabulary[random() % (sizeof(vocabulary) / sizeof(vocabulary[0]))];
            std::string expected = naive.Next(name);
            // Stops at the first difference, since the two records would differ from then on and
            // later mismatches would say little.
            ASSERT_EQ(expected, Ask(importer, Named(name))) << "seed " << seed << ", call " << i << ", " << name;
        }
    }
}

TEST_F(PartSavePathTest, ManyPartsOfOneNameLeakNothing)
{
    {
        // Lives in an inner block, so its record of used paths is destroyed within the test body,
        // before the fixture's members are.
        TestImporter importer(m_target);
        for (int i = 0; i < 200; ++i) {
            Ask(importer, Named(i % 2 == 0 ? "Bolt" : "bolt"));
        }
        // The 200 calls above gave the bare name and _1 to _199, whatever their case, so this one
        // gets _200 and the record holds 201 paths.
        EXPECT_EQ("C:\\out\\bolt_200", Ask(importer, Named("bolt")));
        EXPECT_EQ(201, importer.m_usedSavePaths.m_count);
    }
}

} // namespace
