// What memory allows for one pass over a file in the page cache: newlines
// counted by N threads in contiguous slices, the file mapped (as the STEP
// reader maps it), mapped with the pages dropped behind each thread every
// 2 MB (as the reader drops them), or read with pread into a buffer per
// thread (as wc -l reads, on one thread). Not part of the build:
//
//   g++ -O3 -mavx2 -std=c++17 -pthread bench/step/mapped_count.cpp -o mapped_count
//   mapped_count FILE THREADS MODE     MODE: 0 mapped, 1 mapped and dropped, 2 pread
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

std::size_t CountNewlines(const char* p, std::size_t n)
{
    std::size_t c = 0;
    for (std::size_t i = 0; i < n; ++i)
        c += p[i] == '\n';
    return c;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: mapped_count FILE THREADS MODE\n");
        return 2;
    }
    const int threads = std::max(1, std::atoi(argv[2]));
    const int mode = std::atoi(argv[3]);
    const auto start = std::chrono::steady_clock::now();
    const int fd = open(argv[1], O_RDONLY);
    struct stat st {
    };
    if (fd < 0 || fstat(fd, &st) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    const char* map = nullptr;
    if (mode < 2) {
        void* m = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (m == MAP_FAILED) {
            std::perror("mmap");
            return 1;
        }
        map = static_cast<const char*>(m);
    }
    std::atomic<std::size_t> total{0};
    std::vector<std::thread> pool;
    for (int k = 0; k < threads; ++k) {
        pool.emplace_back([&, k] {
            const std::size_t begin = size / threads * k;
            const std::size_t end = k + 1 == threads ? size : size / threads * (k + 1);
            constexpr std::size_t kStep = std::size_t{2} << 20;
            std::size_t count = 0;
            if (mode < 2) {
                for (std::size_t at = begin; at < end; at += kStep) {
                    const std::size_t n = std::min(kStep, end - at);
                    count += CountNewlines(map + at, n);
                    const std::size_t from = (at + 4095) / 4096 * 4096;
                    const std::size_t to = (at + n) / 4096 * 4096;
                    if (mode == 1 && to > from)
                        madvise(const_cast<char*>(map) + from, to - from, MADV_DONTNEED);
                }
            } else {
                std::vector<char> buffer(std::size_t{1} << 20);
                for (std::size_t at = begin; at < end;) {
                    const ssize_t got = pread(fd, buffer.data(), std::min(buffer.size(), end - at), at);
                    if (got <= 0)
                        break;
                    count += CountNewlines(buffer.data(), static_cast<std::size_t>(got));
                    at += static_cast<std::size_t>(got);
                }
            }
            total += count;
        });
    }
    for (auto& t : pool)
        t.join();
    if (map != nullptr)
        munmap(const_cast<char*>(map), size);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%d threads, mode %d: %zu lines, %.1f ms, %.0f MB/s\n", threads, mode, total.load(), seconds * 1e3,
                static_cast<double>(size) / seconds / 1e6);
    return 0;
}
