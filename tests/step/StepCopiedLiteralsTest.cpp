// The part and merge writers copy entity text from their sources. A name
// stored as raw bytes of the source's code page must read back from the
// written file as the source read it, in a reader that knows nothing of that
// code page, and however leniently the source delimited the literal.
#include <StepFile.h>
#include <StepMergeWriter.h>
#include <StepPartWriter.h>
#include <StepProductStructure.h>
#include <StepText.h>

#include "StepTestSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace
{

struct NameCase {
    const char* m_row;
    std::string m_raw; // the product name's bytes between the quotes
};

const NameCase kNames[] = {
    {"code page bytes", "\xC4\xE5\xF2\xE0\xEB\xFC"},
    {"doubled quote between code page bytes", "\xC4''\xE5"},
    // The reader keeps a quote that no delimiter follows; the bytes before
    // it alone would pass for UTF-8 (U+0375) and those after it not.
    {"undoubled quote after bytes that alone are UTF-8", std::string("ab\xCD\xB5'\0``\0x\xFF", 11)},
    // Text that looks like a reference, after a quote the reader keeps.
    {"undoubled quote before a reference-like text", "O'Neil #5 \xC4"},
    {"comment opener inside the name", "\xC4/* #5 \xE5"},
};

std::string Source(const std::string& name)
{
    return "#1=APPLICATION_CONTEXT('automotive design');\n"
           "#3=PRODUCT_CONTEXT('',#1,'mechanical');\n"
           "#4=PRODUCT_DEFINITION_CONTEXT('part definition',#1,'design');\n"
           "#5=PRODUCT('asm','Assembly','',(#3));\n"
           "#6=PRODUCT_DEFINITION_FORMATION('','',#5);\n"
           "#7=PRODUCT_DEFINITION('design','',#6,#4);\n"
           "#20=PRODUCT('p','" +
           name +
           "','',(#3));\n"
           "#21=PRODUCT_DEFINITION_FORMATION('','',#20);\n"
           "#22=PRODUCT_DEFINITION('design','',#21,#4);\n"
           "#30=NEXT_ASSEMBLY_USAGE_OCCURRENCE('1','c','',#7,#22,$);\n";
}

struct Read {
    std::optional<StepFile> m_file;
    std::optional<StepProductStructure> m_structure;
};

::testing::AssertionResult ReadText(const std::string& text, const StepReadOptions& options, Read& out)
{
    auto file = StepFile::fromMemory("t.stp", text, options);
    if (!file)
        return ::testing::AssertionFailure() << file.error().message();
    out.m_file.emplace(std::move(file).value());
    auto structure = StepProductStructure::build(*out.m_file);
    if (!structure)
        return ::testing::AssertionFailure() << structure.error().message();
    out.m_structure.emplace(std::move(structure).value());
    return ::testing::AssertionSuccess();
}

std::u16string NameOf(const Read& read, const std::string& id)
{
    for (const StepProduct& product : read.m_structure->products()) {
        if (product.m_id == asciiToUtf16(id))
            return product.m_name;
    }
    return u"<no product " + asciiToUtf16(id) + u">";
}

TEST(StepCopiedLiterals, NamesReadBackAsTheSourceReadThem)
{
    StepReadOptions cyrillic;
    cyrillic.m_legacyEncoding = StepLegacyEncoding::Windows1251;
    for (const NameCase& row : kNames) {
        SCOPED_TRACE(row.m_row);
        Read source;
        ASSERT_TRUE(ReadText(steptest::wrapData(Source(row.m_raw)), cyrillic, source));
        const std::u16string expected = NameOf(source, "p");

        auto writer = StepPartWriter::create(*source.m_file, *source.m_structure);
        ASSERT_TRUE(writer) << writer.error().message();
        StepPartWriteOptions options;
        options.m_fileName = u"p.stp";
        auto part = writer.value().write(22, options);
        ASSERT_TRUE(part) << part.error().message();
        Read partBack;
        ASSERT_TRUE(ReadText(part.value(), {}, partBack)) << part.value();
        EXPECT_EQ(utf16ToUtf8(NameOf(partBack, "p")), utf16ToUtf8(expected)) << part.value();

        std::size_t entities = 0;
        auto merged = StepMergeWriter::write({{&*source.m_file, &*source.m_structure}}, {}, entities);
        ASSERT_TRUE(merged) << merged.error().message();
        Read mergedBack;
        ASSERT_TRUE(ReadText(merged.value(), {}, mergedBack)) << merged.value();
        EXPECT_EQ(utf16ToUtf8(NameOf(mergedBack, "p")), utf16ToUtf8(expected)) << merged.value();
        EXPECT_EQ(mergedBack.m_file->entityCount(), source.m_file->entityCount());
    }
}

} // namespace
