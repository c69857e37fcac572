// The tests' JSON reader: the forms asmrep writes, and the errors a
// broken output must give rather than a wrong value.
#include "AsmrepTestJson.h"

#include <gtest/gtest.h>

namespace
{

TEST(AsmrepTestJson, ReadsValuesAndEscapes)
{
    TestJson json;
    std::string error;
    ASSERT_TRUE(TestJson::Parse(" {\"a\": [1, -2.5e2, 0.125], \"s\": \"q\\\"\\\\\\/\\n\\u00d8\\ud83d\\ude37\", "
                                "\"t\": true, \"f\": false, \"n\": null, \"o\": {}, \"e\": []}\n",
                                json, error))
        << error;
    EXPECT_EQ(json["a"].Size(), 3u);
    EXPECT_EQ(json["a"][0].Integer(), 1);
    EXPECT_DOUBLE_EQ(json["a"][1].Number(), -250);
    EXPECT_DOUBLE_EQ(json["a"][2].Number(), 0.125);
    EXPECT_EQ(json["s"].String(), "q\"\\/\n\u00D8\U0001F637");
    EXPECT_TRUE(json["t"].Bool());
    EXPECT_EQ(json["f"].GetKind(), TestJson::Kind::Bool);
    EXPECT_FALSE(json["f"].Bool());
    EXPECT_TRUE(json["n"].IsNull());
    EXPECT_EQ(json["o"].GetKind(), TestJson::Kind::Object);
    EXPECT_EQ(json["e"].GetKind(), TestJson::Kind::Array);
    // The first lookup finds no member and gives the shared null, which answers the second lookup
    // with null as well.
    EXPECT_TRUE(json["absent"]["deeper"].IsNull());
}

TEST(AsmrepTestJson, RejectsBrokenText)
{
    // The duplicate member is well-formed to nlohmann-json and is refused by the key check in
    // Parse; the other rows fail in the library's parser.
    const struct {
        const char* m_name;
        const char* m_text;
    } rows[] = {
        {"empty", ""},
        {"unterminated string", "\"abc"},
        {"trailing comma", "[1,]"},
        {"missing colon", "{\"a\" 1}"},
        {"text after the value", "{} {}"},
        {"leading zero", "01"},
        {"bare dot", "1."},
        {"lone surrogate", "\"\\ud800\""},
        {"unknown escape", "\"\\q\""},
        {"raw newline in a string", "\"a\nb\""},
        {"duplicate member", "{\"a\":1,\"a\":2}"},
        {"truncated", "{\"a\":[1,2"},
    };
    for (const auto& row : rows) {
        // Fresh objects for each row, so a message left by one row cannot satisfy the check of the
        // next.
        TestJson json;
        std::string error;
        EXPECT_FALSE(TestJson::Parse(row.m_text, json, error)) << row.m_name;
        EXPECT_FALSE(error.empty()) << row.m_name;
    }
}

} // namespace
