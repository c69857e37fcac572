/*
 * Implements the test helpers that need more than a header line: result descriptions for assertion
 * messages, log counting, a temporary directory tied to its object's lifetime, and a factory that
 * records each call for the test to inspect.
 */
#include "ZEMBTestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

std::string ZEMBDescribeResult(long code)
{
    std::ostringstream out;
    out << "0x" << std::hex << code;
    // A code without a known name is printed as the hex number alone.
    if (const char* name = ZEMBResult::NameOf(code)) {
        out << " (" << name << ")";
    }
    return out.str();
}

int ZEMBLogCapture::Count(Level level) const
{
    int n = 0;
    for (const Entry& entry : m_entries) {
        n += entry.level == level ? 1 : 0;
    }
    return n;
}

ZEMBTempDir::ZEMBTempDir()
{
    std::filesystem::path base = std::filesystem::temp_directory_path();
    std::random_device device;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::filesystem::path candidate = base / ("zemb-test-" + std::to_string(device()));
        std::error_code error;
        // False when the name is already taken as well as on an error; either way another random
        // name is tried, up to 100 times.
        if (std::filesystem::create_directory(candidate, error)) {
            m_path = candidate.string();
            return;
        }
    }
    ADD_FAILURE() << "cannot create a temporary directory";
}

ZEMBTempDir::~ZEMBTempDir()
{
    // Empty when the constructor found no directory, so there is nothing to remove.
    if (!m_path.empty()) {
        std::error_code error;
        // The error_code overload reports failure without throwing, which matters in a destructor.
        std::filesystem::remove_all(m_path, error);
    }
}

std::string ZEMBTempDir::AddFile(const std::string& relative, const std::string& content)
{
    std::filesystem::path path = std::filesystem::path(m_path) / relative;
    std::filesystem::create_directories(path.parent_path());
    // Binary mode keeps line ends as given, and the temporary stream closes at the end of this
    // statement, before the path is returned.
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
}

std::string ZEMBTempDir::AddDirectory(const std::string& relative)
{
    std::filesystem::path path = std::filesystem::path(m_path) / relative;
    std::filesystem::create_directories(path);
    return path.string();
}

ZEMBResult ZEMBSampleFactory::CreateDocument(const ZEMBString& type, ZEMBConverter* converter, ZEMBDocument*& document,
                                             bool flag)
{
    ++calls;
    lastType = type;
    lastConverter = converter;
    lastFlag = flag;
    // Independent of answer, so a test can pair a failure code with a document or success with
    // null.
    document = produce ? new ZEMBSampleDocument(type) : nullptr;
    return answer;
}
