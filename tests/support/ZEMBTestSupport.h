// Helpers shared by the test suites: an assertion that prints a result's
// code and name, log capture, temporary directories, and a sample document
// type that tests register with a document factory.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ZEMBConverter.h"
#include "ZEMBDocument.h"
#include "ZEMBLog.h"
#include "ZEMBMemoryManager.h"
#include "ZEMBResult.h"
#include "ZEMBString.h"

std::string ZEMBDescribeResult(long code);

inline ::testing::AssertionResult ZEMBResultIs(const char* expectedText, const char* actualText, long expected,
                                               long actual)
{
    if (expected == actual) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << actualText << " is " << ZEMBDescribeResult(actual) << ", expected "
                                         << expectedText << " = " << ZEMBDescribeResult(expected);
}

#define EXPECT_ZEMB_RESULT(expected, actual) EXPECT_PRED_FORMAT2(ZEMBResultIs, expected, static_cast<long>(actual))
#define ASSERT_ZEMB_RESULT(expected, actual) ASSERT_PRED_FORMAT2(ZEMBResultIs, expected, static_cast<long>(actual))
#define EXPECT_ZEMB_OK(actual) EXPECT_ZEMB_RESULT(ZEMB_S_OK, actual)
#define ASSERT_ZEMB_OK(actual) ASSERT_ZEMB_RESULT(ZEMB_S_OK, actual)

// UTF-8 literal to ZEMBString and back, for short test code.
inline ZEMBString S(const char* text)
{
    return ZEMBString(text);
}
inline std::string U8(const ZEMBString& text)
{
    return text.toUtf8();
}

inline void PrintTo(const ZEMBString& text, std::ostream* out)
{
    *out << '"' << text.toUtf8() << '"';
}

// Collects the framework log for the life of the object.
class ZEMBLogCapture : public ZEMBLogSink
{
public:
    struct Entry {
        Level level;
        std::string message;
    };
    ZEMBLogCapture() : m_previous(ZEMBLog::SetSink(this)) {}
    ~ZEMBLogCapture() override { ZEMBLog::SetSink(m_previous); }
    void Write(Level level, const std::string& message) override { m_entries.push_back({level, message}); }
    const std::vector<Entry>& Entries() const { return m_entries; }
    int Count(Level level) const;

private:
    ZEMBLogSink* m_previous;
    std::vector<Entry> m_entries;
};

// A fresh directory under the system's temporary directory, removed with
// everything in it at the end of the scope.
class ZEMBTempDir
{
public:
    ZEMBTempDir();
    ~ZEMBTempDir();
    ZEMBTempDir(const ZEMBTempDir&) = delete;
    ZEMBTempDir& operator=(const ZEMBTempDir&) = delete;

    // The directory's path, POSIX style, without a trailing separator.
    const std::string& Path() const { return m_path; }
    // Creates a file (and its directories) at `relative`, "/" separated.
    std::string AddFile(const std::string& relative, const std::string& content = "x");
    std::string AddDirectory(const std::string& relative);

private:
    std::string m_path;
};

// Fails the test if the scope leaves blocks of ZEMBMemoryManager behind.
class ZEMBLeakCheck
{
public:
    ZEMBLeakCheck() : m_before(ZEMBMemoryManager::LiveBlocks()) {}
    ~ZEMBLeakCheck() { EXPECT_EQ(m_before, ZEMBMemoryManager::LiveBlocks()) << "blocks of ZEMBMemoryManager leaked"; }

private:
    long m_before;
};

// A plain document of a type tests choose, that the sample factory creates.
class ZEMBSampleDocument : public ZEMBDocument
{
public:
    explicit ZEMBSampleDocument(const ZEMBString& type) : ZEMBDocument(type) {}
};

// Creates ZEMBSampleDocuments for any type and counts the calls.
class ZEMBSampleFactory : public ZEMBDocumentFactory
{
public:
    ZEMBResult CreateDocument(const ZEMBString& type, ZEMBConverter* converter, ZEMBDocument*& document,
                              bool flag) override;
    int calls = 0;
    ZEMBString lastType;
    ZEMBConverter* lastConverter = nullptr;
    bool lastFlag = false;
    // When set, the factory answers this code (and still makes a document).
    long answer = ZEMB_S_OK;
    bool produce = true;
};
