// The reader's passes on several threads: what a job throws, on this
// thread or another, reaches the caller after every job has run, and the
// process goes on.

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <stdexcept>
#include <vector>

#include "StepThreads.h"

namespace
{

TEST(StepThreads, AJobThatThrowsIsRethrownHereOnceEveryJobHasRun)
{
    struct Case {
        const char* m_what;
        std::vector<std::size_t> m_throwing;
    };
    const std::vector<Case> cases = {
        {"this thread's job", {0}},
        {"another thread's job", {5}},
        {"several jobs", {1, 2, 7}},
    };
    constexpr std::size_t kJobs = 8;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_what);
        std::vector<std::atomic<int>> ran(kJobs);
        auto job = [&](std::size_t k) {
            ++ran[k];
            for (const std::size_t t : c.m_throwing) {
                if (t == k)
                    throw std::bad_alloc();
            }
        };
        EXPECT_THROW(stepRunJobs(kJobs, job), std::bad_alloc);
        for (std::size_t k = 0; k < kJobs; ++k)
            EXPECT_EQ(ran[k].load(), 1) << "job " << k;
    }
}

TEST(StepThreads, WorkSharedByCounterIsDoneOnceAndItsFailureReported)
{
    std::vector<std::atomic<int>> done(1000);
    std::atomic<std::size_t> next{0};
    auto work = [&]() {
        for (std::size_t k = next++; k < done.size(); k = next++) {
            ++done[k];
            if (k == 600)
                throw std::runtime_error("job 600");
        }
    };
    try {
        stepRunOnThreads(4, work);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "job 600");
    }
    for (std::size_t k = 0; k < done.size(); ++k)
        EXPECT_LE(done[k].load(), 1) << "job " << k;
}

} // namespace
