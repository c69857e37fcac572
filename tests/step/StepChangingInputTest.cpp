// Files that are not plain files at rest: cut short while they are read,
// and pipes. A file cut short must never end the process (a mapped page
// past the new end would raise SIGBUS); the reader reports it instead.
#include <StepFile.h>

#include "StepTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

namespace
{

// A file of `count` points, large enough to be mapped rather than read.
std::filesystem::path WritePoints(std::size_t count)
{
    const auto path =
        std::filesystem::temp_directory_path() / ("step_changing_" + std::to_string(std::random_device{}()) + ".stp");
    std::string data;
    data.reserve(count * 40);
    for (std::size_t i = 1; i <= count; ++i)
        data += "#" + std::to_string(i) + "=CARTESIAN_POINT('',(1.,2.," + std::to_string(i) + ".));\n";
    std::ofstream(path, std::ios::binary) << steptest::wrapData(data);
    return path;
}

TEST(StepChangingInput, FileCutShortAfterOpenReadsAsZerosAndIsReported)
{
    const std::size_t count = 200000; // about 8 MB
    const auto path = WritePoints(count);
    auto file = StepFile::open(path.string());
    ASSERT_TRUE(file) << file.error().message();
    EXPECT_FALSE(file.value().changedWhileRead());
    std::filesystem::resize_file(path, 4096);
    // Past the new end: the pages are gone from the file.
    std::string_view body = file.value().entityBody(count);
    ASSERT_FALSE(body.empty());
    EXPECT_EQ(body[0], '\0');
    (void)file.value().decode(count - 1);
    EXPECT_TRUE(file.value().changedWhileRead());
    // A file read before the cut is still whole.
    EXPECT_EQ(file.value().entityBody(1).substr(0, 15), "CARTESIAN_POINT");
    std::filesystem::remove(path);
}

// Cut while it is being indexed, at a time that varies: the open fails with
// the reason, or ends before the cut and gives the whole file, or begins
// after it and reads the short file; the process lives on in every case.
TEST(StepChangingInput, FileCutShortWhileIndexedIsAnError)
{
    for (int delayMs : {0, 2, 5, 10, 20, 40}) {
        SCOPED_TRACE("cut after " + std::to_string(delayMs) + " ms");
        const auto path = WritePoints(1000000); // about 40 MB
        const auto size = std::filesystem::file_size(path);
        std::thread cut([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            std::filesystem::resize_file(path, size / 3);
        });
        auto file = StepFile::open(path.string());
        cut.join();
        if (!file) {
            EXPECT_EQ(file.error().m_file, path.string());
            // Cut before the open began, the file read is the short one,
            // whole: its own error is the right answer then.
            auto cutFile = StepFile::open(path.string());
            const bool readTheCutFile = !cutFile && cutFile.error().message() == file.error().message();
            EXPECT_TRUE(readTheCutFile || file.error().message().find("changed while being read") != std::string::npos)
                << file.error().message();
        }
        std::filesystem::remove(path);
    }
}

TEST(StepChangingInput, PipeIsReadAsAStream)
{
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const std::string text = steptest::wrapData("#1=CARTESIAN_POINT('',(1.,2.,3.));\n");
    std::thread writer([&] {
        ASSERT_EQ(write(ends[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(ends[1]);
    });
    auto file = StepFile::open("/dev/fd/" + std::to_string(ends[0]));
    writer.join();
    close(ends[0]);
    ASSERT_TRUE(file) << file.error().message();
    EXPECT_EQ(file.value().entityCount(), 1u);
}

TEST(StepChangingInput, FifoWithoutWriterIsAnErrorNotAWait)
{
    const auto path =
        std::filesystem::temp_directory_path() / ("step_fifo_" + std::to_string(std::random_device{}()) + ".stp");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    auto file = StepFile::open(path.string());
    std::filesystem::remove(path);
    ASSERT_FALSE(file);
    EXPECT_NE(file.error().m_reason.find("no process writes to this FIFO"), std::string::npos)
        << file.error().message();
}

TEST(StepChangingInput, FifoWhoseWriterComesLaterIsRead)
{
    const auto path =
        std::filesystem::temp_directory_path() / ("step_fifo_" + std::to_string(std::random_device{}()) + ".stp");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    const std::string text = steptest::wrapData("#1=CARTESIAN_POINT('',(1.,2.,3.));\n");
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::ofstream(path, std::ios::binary) << text;
    });
    auto file = StepFile::open(path.string());
    writer.join();
    std::filesystem::remove(path);
    ASSERT_TRUE(file) << file.error().message();
    EXPECT_EQ(file.value().entityCount(), 1u);
}

} // namespace
