#include <StepFile.h>
#include <StepText.h>

#include "StepTestSupport.h"

#include <gtest/gtest.h>

namespace
{

struct DecodeCase {
    const char* m_name;
    std::string m_raw;
    std::u16string m_expected;
    // Decides what bytes that are not valid UTF-8 mean. C4 E5 F2 gives three Latin-1 letters by
    // default and three Cyrillic ones with Windows1251, while D0 94 is read as UTF-8 although the
    // default is Latin1.
    StepLegacyEncoding m_fallback = StepLegacyEncoding::Latin1;
};

TEST(StepText, DecodesEveryEncodingOfTheExchangeFormat)
{
    const DecodeCase cases[] = {
        {"plain", "abc", u"abc"},
        {"doubled quote", "it''s", u"it's"},
        {"backslash", "a\\\\b", u"a\\b"},
        {"x2 upper hex", "\\X2\\03B103B2\\X0\\", u"\u03B1\u03B2"},
        {"x2 lower hex", "\\X2\\03b1\\X0\\x", u"\u03B1x"},
        {"x2 then backslash", "\\X2\\03B1\\X0\\\\\\\\X2\\03B3\\X0\\", u"\u03B1\\\u03B3"},
        {"x2 three-digit groups", "\\X2\\3B13B23B3\\X0\\", u"\u03B1\u03B2\u03B3"},
        {"x2 unterminated at end", "a\\X2\\03B3", u"a\u03B3"},
        {"x4 supplementary", "\\X4\\0001F7CA\\X0\\", u"\U0001F7CA"},
        {"x4 lower hex two chars", "\\X4\\0001f80a0001f637\\X0\\", u"\U0001F80A\U0001F637"},
        {"x hh latin1 byte", "see \\X\\A7 4.1", u"see \u00A7 4.1"},
        {"x hh control", "a\\X\\0Ab", u"a\nb"},
        {"s plus 128", "h\\S\\ttel", u"h\u00F4tel"},
        {"p a then s", "\\PA\\\\S\\D", u"\u00C4"},
        {"p e cyrillic", "\\PE\\\\S\\*", u"\u040A"},
        {"p other page does not fail", "\\PC\\\\S\\w", u"\u00F7"},
        {"raw utf8", "\xD0\x94\xD0\xB5\xD1\x82", u"\u0414\u0435\u0442"},
        {"raw latin1", "Dr\xE4ger", u"Dr\u00E4ger"},
        {"raw cp1251 as latin1", "\xC4\xE5\xF2", u"\u00C4\u00E5\u00F2"},
        {"raw cp1251 when asked", "\xC4\xE5\xF2", u"\u0414\u0435\u0442", StepLegacyEncoding::Windows1251},
        {"lone backslash kept", "a\\b", u"a\\b"},
        {"line end where the writer wrapped the string", "model \r\n20240402 v5", u"model 20240402 v5"},
        {"bare line feed wrap", "ab\ncd", u"abcd"},
        {"escaped line feed stays", "a\\X\\0Ab", u"a\nb"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decodeStepString(c.m_raw, c.m_fallback), c.m_expected) << c.m_name;
    }
}

// \X\hh runs in a code page named for them; the format's ISO 8859-1
// otherwise. The table encodings stand in for iconv's here.
TEST(StepText, EscapedRunsFollowAnEncodingNamedForThem)
{
    const StepLegacyEncoding cp1251 = StepLegacyEncoding::Windows1251.withEscapes();
    // A two-byte code page of its own: 0x81 and 0x82 lead a character whose
    // trail byte is any of 0x40..0x7E ("\x81A" is U+4E00, "\x82\\" U+4E8C).
    const StepLegacyEncoding pairs =
        StepLegacyEncoding::converting("pairs", [](std::string_view raw, std::string& utf8) {
            utf8.clear();
            for (std::size_t i = 0; i < raw.size(); ++i) {
                const auto b = static_cast<unsigned char>(raw[i]);
                if (b < 0x80) {
                    utf8.push_back(raw[i]);
                } else if ((b == 0x81 || b == 0x82) && i + 1 < raw.size() && raw[i + 1] >= 0x40 && raw[i + 1] <= 0x7E) {
                    utf8 += b == 0x81 ? "\xE4\xB8\x80" : "\xE4\xBA\x8C";
                    ++i;
                } else {
                    return false;
                }
            }
            return true;
        }).withEscapes();
    const DecodeCase cases[] = {
        {"format reading by default", "\\X\\C4\\X\\E5\\X\\F2", u"\u00C4\u00E5\u00F2"},
        {"a table encoding not named for escapes", "\\X\\C4\\X\\E5\\X\\F2", u"\u00C4\u00E5\u00F2",
         StepLegacyEncoding::Windows1251},
        {"a table encoding named for escapes", "\\X\\C4\\X\\E5\\X\\F21", u"\u0414\u0435\u04421", cp1251},
        {"low escapes stay themselves", "a\\X\\0Ab", u"a\nb", cp1251},
        {"pair escaped whole", "\\X\\81\\X\\41", u"\u4E00", pairs},
        {"trail byte left as ASCII", "\\X\\81A:1", u"\u4E00:1", pairs},
        {"trail byte a doubled backslash", "\\X\\82\\\\x", u"\u4E8Cx", pairs},
        {"plain text after a whole pair stays", "\\X\\81AA", u"\u4E00A", pairs},
        {"not text of the code page", "\\X\\E9t\\X\\E9", u"\u00E9t\u00E9", pairs},
        {"next to an extended run", "\\X\\81A\\X2\\03B1\\X0\\", u"\u4E00\u03B1", pairs},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decodeStepString(c.m_raw, c.m_fallback), c.m_expected) << c.m_name;
    }
    EXPECT_TRUE(stepHasEscapedHighBytes("SOP8_\\X\\CB\\X\\DC"));
    EXPECT_FALSE(stepHasEscapedHighBytes("a\\X\\0Ab\\X2\\00E9\\X0\\"));
    EXPECT_EQ(stepEscapedBytes("it''s \\X\\CB\\X\\DC\\X2\\03B1\\X0\\\\\\"), "it's \xCB\xDC \\");
}

TEST(StepText, Utf8RoundTripOfSurrogatePairs)
{
    // U+1F7CA is the pair D83D DFCA in UTF-16 and must come out as one four-byte sequence;
    // converting each half by itself would give six bytes.
    EXPECT_EQ(utf16ToUtf8(u"a\u00E9\U0001F7CA"), "a\xC3\xA9\xF0\x9F\x9F\x8A");
}

struct ParseCase {
    const char* m_name;
    std::string m_entity; // body text of #1
    // Returns void because the ASSERT macros used in some checks leave their function with a plain
    // return.
    std::function<void(const StepEntityInstance&)> m_check;
};

TEST(StepLexer, DecodesParameterForms)
{
    const ParseCase cases[] = {
        {"unset and derived", "A($,*)",
         [](const StepEntityInstance& e) {
             EXPECT_EQ(e.parameters().at(0).kind(), StepValueKind::Unset);
             EXPECT_EQ(e.parameters().at(1).kind(), StepValueKind::Derived);
         }},
        {"numbers", "A(1.E-05,-0.5,42,-7,+3.,2.5E3)",
         [](const StepEntityInstance& e) {
             const auto& p = e.parameters();
             // The decimal point makes a number Real even with no digit after it, as in 1.E-05; 42
             // without one is Integer.
             EXPECT_EQ(p.at(0).kind(), StepValueKind::Real);
             EXPECT_DOUBLE_EQ(p.at(0).number(), 1e-5);
             EXPECT_DOUBLE_EQ(p.at(1).number(), -0.5);
             EXPECT_EQ(p.at(2).kind(), StepValueKind::Integer);
             EXPECT_EQ(p.at(2).integer(), 42);
             EXPECT_EQ(p.at(3).integer(), -7);
             EXPECT_DOUBLE_EQ(p.at(4).number(), 3.0);
             EXPECT_DOUBLE_EQ(p.at(5).number(), 2500.0);
         }},
        {"enumeration binary reference", "A(.T.,\"0FF\",#12)",
         [](const StepEntityInstance& e) {
             const auto& p = e.parameters();
             EXPECT_EQ(p.at(0).kind(), StepValueKind::Enumeration);
             // text() drops the delimiters: the dots of an enumeration here, the double quotes of
             // a binary below, whose leading 0 is kept.
             EXPECT_EQ(p.at(0).text(), "T");
             EXPECT_EQ(p.at(1).kind(), StepValueKind::Binary);
             EXPECT_EQ(p.at(1).text(), "0FF");
             EXPECT_EQ(p.at(2).reference(), 12u);
         }},
        {"typed and nested lists", "A(LENGTH_MEASURE(25.4),((1,2),(3)),())",
         [](const StepEntityInstance& e) {
             const auto& p = e.parameters();
             EXPECT_EQ(p.at(0).kind(), StepValueKind::Typed);
             EXPECT_EQ(p.at(0).text(), "LENGTH_MEASURE");
             // number() on a typed value reaches through to the value it wraps.
             EXPECT_DOUBLE_EQ(p.at(0).number(), 25.4);
             ASSERT_EQ(p.at(1).items().size(), 2u);
             EXPECT_EQ(p.at(1).items()[0].items()[1].integer(), 2);
             EXPECT_TRUE(p.at(2).items().empty());
         }},
        {"comments inside parameters", "A(/* a; 'b' */ 'x' /*c*/, /**/ #2)",
         [](const StepEntityInstance& e) {
             EXPECT_EQ(e.parameters().at(0).decodedString(), u"x");
             EXPECT_EQ(e.parameters().at(1).reference(), 2u);
         }},
        {"string with semicolon and doubled quote", "A('a;b''c')",
         [](const StepEntityInstance& e) { EXPECT_EQ(e.parameters().at(0).decodedString(), u"a;b'c"); }},
        {"undoubled apostrophe inside a name", "A('l'h\\S\\ttel','x')",
         [](const StepEntityInstance& e) {
             // The apostrophe after l is followed by h, not by a comma or parenthesis, so it
             // belongs to the text. Two parameters show that the string ended at the right one.
             ASSERT_EQ(e.parameters().size(), 2u);
             EXPECT_EQ(e.parameters().at(0).decodedString(), u"l'h\u00F4tel");
         }},
        {"complex instance", "( LENGTH_UNIT() NAMED_UNIT(*) SI_UNIT(.MILLI.,.METRE.) )",
         [](const StepEntityInstance& e) {
             EXPECT_TRUE(e.m_complex);
             ASSERT_EQ(e.m_parts.size(), 3u);
             ASSERT_NE(e.part("SI_UNIT"), nullptr);
             EXPECT_EQ(e.part("SI_UNIT")->m_parameters.at(1).text(), "METRE");
             EXPECT_EQ(e.part("NAMED_UNIT")->m_parameters.at(0).kind(), StepValueKind::Derived);
         }},
    };
    for (const auto& c : cases) {
        auto file = StepFile::fromMemory("t.stp", steptest::wrapData("#1=" + c.m_entity + ";\n"));
        ASSERT_TRUE(file) << c.m_name << ": " << file.error().message();
        auto inst = file.value().decode(1);
        ASSERT_TRUE(inst) << c.m_name << ": " << inst.error().message();
        // Names the row in failures raised inside m_check. A failed ASSERT there leaves just the
        // lambda, so later rows still run, whereas one in this loop ends the test.
        SCOPED_TRACE(c.m_name);
        c.m_check(inst.value());
    }
}

TEST(StepLexer, IndexesTypesRangesAndReferences)
{
    // Puts separators where they must not count: a semicolon in a string, a lone apostrophe in a
    // comment and a reference in a comment. Blanks surround the first equals sign and precede its
    // semicolon.
    const std::string data = "/* before */ #10 = PRODUCT('p;1','n','',(#2)) ; /* between; 'x */\n"
                             "#2=PRODUCT_CONTEXT('',#3,'mechanical');\n"
                             "#3=(GEOMETRIC_REPRESENTATION_CONTEXT(3) REPRESENTATION_CONTEXT('a','b'));\n"
                             "#4=SHAPE_REPRESENTATION('',(#10,#2 /* #99 */),#3);\n";
    auto file = StepFile::fromMemory("t.stp", steptest::wrapData(data));
    ASSERT_TRUE(file) << file.error().message();
    const StepFile& f = file.value();
    EXPECT_EQ(f.entityCount(), 4u);
    EXPECT_EQ(f.type(f.typeIndexOf(10)).m_name, "PRODUCT");
    const auto& complex = f.type(f.typeIndexOf(3));
    EXPECT_TRUE(complex.m_complex);
    EXPECT_EQ(complex.m_parts,
              (std::vector<std::string>{"GEOMETRIC_REPRESENTATION_CONTEXT", "REPRESENTATION_CONTEXT"}));
    // The body excludes the id, the equals sign, the semicolon and the blanks around them;
    // entityText() below keeps id and semicolon.
    EXPECT_EQ(f.entityBody(10), "PRODUCT('p;1','n','',(#2))");
    EXPECT_EQ(f.entityText(2), "#2=PRODUCT_CONTEXT('',#3,'mechanical');");
    // References come in order of appearance, without the entity's own id and without the #99 in
    // the comment.
    EXPECT_EQ(f.references(4), (std::vector<std::uint64_t>{10, 2, 3}));
    EXPECT_FALSE(f.contains(99));
    EXPECT_EQ(f.typeIndexOf(99), StepFile::kNoType);
}

TEST(StepLexer, KeepsHeaderWithTwoSchemas)
{
    const std::string text = "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(('first','second'),'2;1');\n"
                             "FILE_NAME('\\X2\\03A9\\X0\\.stp','2024-01-01',('me'),('us'),'pre','sys','');\n"
                             "FILE_SCHEMA(('AUTOMOTIVE_DESIGN { 1 0 10303 214 1 1 1 1 "
                             "}','AP242_MANAGED_MODEL_BASED_3D_ENGINEERING_MIM_LF'));\n"
                             "ENDSEC;\nDATA;\n#1=A();\nENDSEC;\nEND-ISO-10303-21;\n";
    auto file = StepFile::fromMemory("t.stp", text);
    ASSERT_TRUE(file) << file.error().message();
    const StepHeader& h = file.value().header();
    EXPECT_EQ(h.m_descriptions, (std::vector<std::u16string>{u"first", u"second"}));
    EXPECT_EQ(h.m_implementationLevel, u"2;1");
    EXPECT_EQ(h.m_name, u"\u03A9.stp");
    EXPECT_EQ(h.m_originatingSystem, u"sys");
    ASSERT_EQ(h.m_schemas.size(), 2u);
    EXPECT_EQ(h.m_schemas[1], "AP242_MANAGED_MODEL_BASED_3D_ENGINEERING_MIM_LF");
    // Both markers are seven characters long, so these two checks pin the raw text to the
    // section's first and last keyword, semicolon included.
    EXPECT_EQ(h.m_rawText.substr(0, 7), "HEADER;");
    EXPECT_EQ(h.m_rawText.substr(h.m_rawText.size() - 7), "ENDSEC;");
}

TEST(StepLexer, OutOfOrderIdsAreFoundByLookup)
{
    // Ids that fall, rise and leave gaps: neither an entity's position nor a search that presumes
    // ascending ids in the file would find 1 and 5.
    auto file = StepFile::fromMemory("t.stp", steptest::wrapData("#3=C();\n#1=A();\n#2=B();\n#7=D();\n#5=E();\n"));
    ASSERT_TRUE(file) << file.error().message();
    EXPECT_EQ(file.value().entityBody(1), "A()");
    EXPECT_EQ(file.value().entityBody(5), "E()");
    EXPECT_EQ(file.value().entityBody(7), "D()");
}

} // namespace
