// Results, option values and sets, representation type lists, placements and
// the log: the small value types every operation of the library passes
// around.
#include <string>
#include <vector>

#include "ZEMBAssemblyComponentTransform.h"
#include "ZEMBLog.h"
#include "ZEMBRepType.h"
#include "ZEMBResult.h"
#include "ZEMBTestSupport.h"
#include "ZEMBValue.h"

namespace
{

// Checks the small value types on their own, without reading or writing a document. Tables of rows
// drive the result, conversion and type list tests, while the others walk one object through a
// series of calls. Two rules recur: a failed read leaves the caller's output as it was, which is
// why outputs are preset, and a copied set or list can be changed without affecting its source.
// The log test replaces a global sink and checks that the former one is back afterwards.
TEST(ZEMBResultTest, MergeKeepsTheFirstFailure)
{
    struct Row {
        const char* name;
        std::vector<long> codes;
        long expected;
    };
    const Row rows[] = {
        {"all succeed", {ZEMB_S_OK, ZEMB_S_OK}, ZEMB_S_OK},
        {"failure after success", {ZEMB_S_OK, ZEMB_E_FAIL}, ZEMB_E_FAIL},
        {"success does not hide a failure", {ZEMB_E_NOT_IMPLEMENTED, ZEMB_S_OK}, ZEMB_E_NOT_IMPLEMENTED},
        {"first of two failures", {ZEMB_S_OK, ZEMB_E_NO_DOCUMENT, ZEMB_E_FAIL, ZEMB_S_OK}, ZEMB_E_NO_DOCUMENT},
    };
    for (const Row& row : rows) {
        ZEMBResult result = ZEMB_S_OK;
        for (long code : row.codes) {
            // The left side wins once it has failed, so the order of merging decides which code is
            // reported. In the last row the result goes from success to ZEMB_E_NO_DOCUMENT, and
            // the later ZEMB_E_FAIL and ZEMB_S_OK do not change it.
            result &= ZEMBResult(code);
        }
        EXPECT_ZEMB_RESULT(row.expected, result) << row.name;
    }
}

TEST(ZEMBResultTest, CodesAndNames)
{
    EXPECT_TRUE(ZEMBResult().IsSuccess());
    EXPECT_FALSE(ZEMBResult(ZEMB_E_NOT_IMPLEMENTED).IsSuccess());
    ZEMBResult assigned;
    assigned = ZEMB_E_NO_DOCUMENT;
    EXPECT_EQ(0x100000A, static_cast<long>(assigned));
    EXPECT_STREQ("ZEMB_E_FAIL", ZEMBResult::NameOf(0x1000001));
    EXPECT_STREQ("ZEMB_E_NOT_IMPLEMENTED", ZEMBResult::NameOf(0x1000005));
    // An unknown code has no name and gives null, so a caller must check before printing it.
    EXPECT_EQ(nullptr, ZEMBResult::NameOf(0x7));
}

TEST(ZEMBValueTest, Conversions)
{
    struct Row {
        const char* name;
        ZEMBValue value;
        bool boolOk;
        bool boolValue;
        bool doubleOk;
        double doubleValue;
        bool textOk;
        const char* text;
    };
    // An int converts to bool, a double does not, and of the texts here just "TRUE" and "0" do. A
    // text is a number just when the whole of it parses, so "2.5mm" fails. A double is written
    // with six decimals, 2.5 becoming "2.500000", and an empty value has no text at all, unlike
    // the empty text.
    const Row rows[] = {
        {"bool", ZEMBValue(true), true, true, false, 0, true, "true"},
        {"int", ZEMBValue(3), true, true, true, 3.0, true, "3"},
        {"int zero", ZEMBValue(0), true, false, true, 0.0, true, "0"},
        {"double", ZEMBValue(2.5), false, false, true, 2.5, true, "2.500000"},
        {"text true any case", ZEMBValue("TRUE"), true, true, false, 0, true, "TRUE"},
        {"text 0", ZEMBValue("0"), true, false, true, 0.0, true, "0"},
        {"text number", ZEMBValue("2.5"), false, false, true, 2.5, true, "2.5"},
        {"text with trailing garbage", ZEMBValue("2.5mm"), false, false, false, 0, true, "2.5mm"},
        {"text yes is no bool", ZEMBValue("yes"), false, false, false, 0, true, "yes"},
        {"empty text", ZEMBValue(""), false, false, false, 0, true, ""},
        {"none", ZEMBValue(), false, false, false, 0, false, "untouched"},
    };
    for (const Row& row : rows) {
        // Preset outputs show that a failed conversion leaves them alone.
        bool flag = !row.boolValue;
        EXPECT_EQ(row.boolOk, row.value.GetBool(flag) == ZEMB_S_OK) << row.name;
        EXPECT_EQ(row.boolOk ? row.boolValue : !row.boolValue, flag) << row.name;
        // No row expects -1, so the value tells a failed conversion from one that wrote 0.
        double number = -1.0;
        EXPECT_EQ(row.doubleOk, row.value.GetDouble(number) == ZEMB_S_OK) << row.name;
        EXPECT_EQ(row.doubleOk ? row.doubleValue : -1.0, number) << row.name;
        ZEMBString text = S("untouched");
        EXPECT_EQ(row.textOk, row.value.GetText(text) == ZEMB_S_OK) << row.name;
        EXPECT_EQ(row.text, U8(text)) << row.name;
    }
}

std::vector<std::string> Names(ZEMBOptions& options)
{
    std::vector<std::string> names;
    // Reads by index, so the result also shows the order in which the set keeps its options.
    for (int i = 0; i < options.Size(); ++i) {
        ZEMBString name;
        options.Get(i)->GetName(name);
        names.push_back(U8(name));
    }
    return names;
}

TEST(ZEMBOptionsTest, GetNextCyclesThroughTheOptions)
{
    ZEMBOptions options;
    ZEMBOption sentinel(S("sentinel"), ZEMBValue());
    // Points to a real option at first, so the null found after the call proves that GetNext
    // clears the pointer when the set is empty.
    ZEMBOption* option = &sentinel;
    EXPECT_ZEMB_RESULT(ZEMB_E_FAIL, options.GetNext(option));
    EXPECT_EQ(nullptr, option);

    options.AddOption(S("A"), true);
    options.AddOption(S("B"), ZEMBValue(2));
    options.AddOption(S("C"), ZEMBValue("three"));
    std::vector<std::string> seen;
    // Seven calls on three options wrap round twice. GetNext goes on succeeding after the last
    // option, so a loop over the set has to be bounded by Size().
    for (int i = 0; i < 7; ++i) {
        ASSERT_ZEMB_OK(options.GetNext(option));
        ZEMBString name;
        option->GetName(name);
        seen.push_back(U8(name));
    }
    EXPECT_EQ((std::vector<std::string>{"A", "B", "C", "A", "B", "C", "A"}), seen);
}

TEST(ZEMBOptionsTest, AddOptionReplacesAValueInPlace)
{
    ZEMBOptions options;
    options.AddOption(S("Binary"), false);
    options.AddOption(S("Type"), ZEMBValue("STEP"));
    // The name is already present, so the value is replaced where it stands: the size stays 2 and
    // "Binary" remains before "Type".
    EXPECT_ZEMB_OK(options.AddOption(S("Binary"), true));
    EXPECT_EQ(2, options.Size());
    EXPECT_EQ((std::vector<std::string>{"Binary", "Type"}), Names(options));
    bool binary = false;
    EXPECT_ZEMB_OK(options.Find(S("Binary"))->GetValue(binary));
    EXPECT_TRUE(binary);
    // Names are exact.
    EXPECT_EQ(nullptr, options.Find(S("binary")));
    // An option without a name is refused and the set keeps its size.
    EXPECT_ZEMB_RESULT(ZEMB_E_FAIL, options.AddOption(S(""), true));
    EXPECT_EQ(2, options.Size());
}

TEST(ZEMBOptionsTest, CopiesAreIndependent)
{
    ZEMBOptions options;
    options.AddOption(S("A"), true);
    ZEMBOptions copy(options);
    copy.AddOption(S("A"), false);
    copy.AddOption(S("B"), true);
    ZEMBOptions assigned;
    // Taken after the copy was changed, so it starts with A and B. Adding C then gives sizes 1, 2
    // and 3, and a set that shared its content would break one of them.
    assigned = copy;
    assigned.AddOption(S("C"), true);
    bool a = false;
    options.Find(S("A"))->GetValue(a);
    EXPECT_TRUE(a);
    EXPECT_EQ(1, options.Size());
    EXPECT_EQ(2, copy.Size());
    EXPECT_EQ(3, assigned.Size());
}

TEST(ZEMBOptionsTest, OptionValueReadBack)
{
    ZEMBOption option(S(ZEMBOptionName::QualificationName), ZEMBValue("Bolt#2"));
    ZEMBString name;
    ZEMBString text;
    ZEMBValue value;
    EXPECT_ZEMB_OK(option.GetName(name));
    // The type of the output argument picks the overload: a ZEMBString receives the text, a
    // ZEMBValue the value together with its kind.
    EXPECT_ZEMB_OK(option.GetValue(text));
    EXPECT_ZEMB_OK(option.GetValue(value));
    EXPECT_EQ("QualificationName", U8(name));
    EXPECT_EQ("Bolt#2", U8(text));
    EXPECT_EQ(ZEMBValue::Text, value.GetKind());
    // Options are found by exact name, so if these two names were equal, setting one option would
    // overwrite the other.
    EXPECT_STRNE(ZEMBOptionName::QualificationName, ZEMBOptionName::UseQualificationName);
}

std::vector<std::string> TypeNames(const ZEMBRepTypes& types)
{
    std::vector<std::string> names;
    for (int i = 0; i < types.GetRepresentationTypeCount(); ++i) {
        ZEMBRepType type;
        EXPECT_ZEMB_OK(types.GetRepresentationType(i, type));
        names.push_back(type.GetName());
    }
    return names;
}

TEST(ZEMBRepTypesTest, TextForm)
{
    struct Row {
        const char* text;
        std::vector<std::string> names;
        const char* written;
    };
    // Both "," and ";" separate names, blanks and tabs around a name are cut, and empty pieces and
    // repeats are dropped. Thus " , ;BRep,,BRep " leaves one "BRep". The written form uses a comma
    // without a blank.
    const Row rows[] = {
        {"BRep, Mesh", {"BRep", "Mesh"}, "BRep,Mesh"},
        {"Assembly;PMI,Manufacturing", {"Assembly", "PMI", "Manufacturing"}, "Assembly,PMI,Manufacturing"},
        {" , ;BRep,,BRep ", {"BRep"}, "BRep"},
        {"\tHeader\t", {"Header"}, "Header"},
        {"", {}, ""},
    };
    for (const Row& row : rows) {
        ZEMBRepTypes types(S(row.text));
        EXPECT_EQ(row.names, TypeNames(types)) << row.text;
        EXPECT_EQ(row.written, U8(types.ToString())) << row.text;
        // Parsing the written form again must give the same names, so a list survives being stored
        // as text.
        EXPECT_EQ(row.names, TypeNames(ZEMBRepTypes(types.ToString()))) << row.text << ": written form reread";
    }
}

TEST(ZEMBRepTypesTest, AddRemoveContain)
{
    ZEMBRepTypes types(S("BRep, Mesh"));
    // Adding a type that is already there succeeds without a second entry, whereas removing a
    // missing one, further down, is a failure.
    EXPECT_ZEMB_OK(types.Add(ZEMBRepType("Mesh")));
    EXPECT_EQ(2, types.GetRepresentationTypeCount());
    EXPECT_ZEMB_OK(types.Add(ZEMBRepType("Assembly")));
    EXPECT_TRUE(types.DoesContain(ZEMBRepType("Assembly")));
    EXPECT_FALSE(types.DoesContain(ZEMBRepType("assembly"))) << "type names are exact";
    EXPECT_ZEMB_OK(types.Remove(ZEMBRepType("BRep")));
    EXPECT_ZEMB_RESULT(ZEMB_E_FAIL, types.Remove(ZEMBRepType("BRep")));
    EXPECT_EQ((std::vector<std::string>{"Mesh", "Assembly"}), TypeNames(types));

    ZEMBRepType untouched("PMI");
    // Two types are left, so the valid indexes are 0 and 1. Both 2 and -1 must fail and leave the
    // output at "PMI".
    EXPECT_ZEMB_RESULT(ZEMB_E_FAIL, types.GetRepresentationType(2, untouched));
    EXPECT_ZEMB_RESULT(ZEMB_E_FAIL, types.GetRepresentationType(-1, untouched));
    EXPECT_STREQ("PMI", untouched.GetName());

    ZEMBRepTypes assigned;
    assigned = types;
    assigned.Remove(ZEMBRepType("Mesh"));
    EXPECT_EQ(2, types.GetRepresentationTypeCount());
    EXPECT_EQ(ZEMBRepType("Mesh"), ZEMBRepType("Mesh"));
    EXPECT_NE(ZEMBRepType("Mesh"), ZEMBRepType("BRep"));
    // A null name is turned into an empty text, so GetName can be used as a string here.
    EXPECT_STREQ("", ZEMBRepType(nullptr).GetName());
}

TEST(ZEMBAssemblyComponentTransformTest, TranslationIsTheLastColumn)
{
    ZEMBAssemblyComponentTransform identity;
    // Preset to nines, so the zero sum below can come just from values the call has written.
    double translation[3] = {9, 9, 9};
    ASSERT_ZEMB_OK(identity.GetTranslation(translation));
    EXPECT_EQ(0.0, translation[0] + translation[1] + translation[2]);
    // Entries 0, 5, 10 and 15 are the diagonal of the 4 by 4 matrix; their product is 1 for the
    // identity.
    EXPECT_EQ(1.0,
              identity.GetMatrix()[0] * identity.GetMatrix()[5] * identity.GetMatrix()[10] * identity.GetMatrix()[15]);

    const double moved[3] = {1.5, -2.0, 30.0};
    ASSERT_ZEMB_OK(identity.SetTranslation(moved));
    // The matrix is stored row by row, so the last column lies at 3, 7 and 11. Code that expects
    // the translation at 12, 13 and 14 would have to transpose it first.
    EXPECT_EQ(1.5, identity.GetMatrix()[3]);
    EXPECT_EQ(-2.0, identity.GetMatrix()[7]);
    EXPECT_EQ(30.0, identity.GetMatrix()[11]);
    ASSERT_ZEMB_OK(identity.GetTranslation(translation));
    EXPECT_EQ(30.0, translation[2]);
    EXPECT_EQ(1.0, identity.GetMatrix()[0]) << "setting the translation touched the rotation";
    EXPECT_ZEMB_RESULT(ZEMB_E_FAIL, identity.GetTranslation(nullptr));
    EXPECT_ZEMB_RESULT(ZEMB_E_FAIL, identity.SetTranslation(nullptr));
}

TEST(ZEMBLogTest, CaptureReceivesFormattedMessagesAndRestoresTheSink)
{
    // SetSink returns the sink it replaces, so setting null and then putting the old one back is a
    // way to learn the current sink.
    ZEMBLogSink* before = ZEMBLog::SetSink(nullptr);
    ZEMBLog::SetSink(before);
    {
        // Becomes the sink when constructed and gives the place back when destroyed, so captures
        // have to be nested like scopes.
        ZEMBLogCapture capture;
        ZEMBWarning::Printf("Target %s changed %d", "name", 2);
        ZEMBError::Printf("Part with QualificationName %s is not found in MP Process.", "Bolt#2");
        ASSERT_EQ(2u, capture.Entries().size());
        EXPECT_EQ(ZEMBLogSink::Warning, capture.Entries()[0].level);
        EXPECT_EQ("Target name changed 2", capture.Entries()[0].message);
        EXPECT_EQ(ZEMBLogSink::Error, capture.Entries()[1].level);
        EXPECT_EQ("Part with QualificationName Bolt#2 is not found in MP Process.", capture.Entries()[1].message);
        {
            ZEMBLogCapture inner;
            ZEMBWarning::Printf("inner");
            EXPECT_EQ(1u, inner.Entries().size());
        }
        ZEMBWarning::Printf("outer again");
        // Counts "Target name changed 2" and "outer again". The message sent while the inner
        // capture was active is not among them, so captures do not pass messages on.
        EXPECT_EQ(2, capture.Count(ZEMBLogSink::Warning));
    }
    // The value returned is the sink in place after the capture ended, so equality proves that it
    // was restored; passing the same sink leaves the setting unchanged.
    EXPECT_EQ(before, ZEMBLog::SetSink(before));
}

} // namespace
