// StepByteSource: opening, mapping, reading and draining a file, and
// dropping the pages reading is done with.

#include "StepByteSource.h"

#include "StepMappingGuard.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#if defined(STEP_HAVE_MMAP)
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace
{

#if defined(STEP_HAVE_MMAP)
// Files from this size on are mapped rather than read.
constexpr std::size_t kMapFrom = std::size_t{1} << 20;

// How long a FIFO that no process has opened for writing yet is waited for.
constexpr int kPipeWriterWaitMs = 10000;

// Reads a pipe or FIFO opened without blocking to its end. A FIFO that has
// no writer is given a while to get one; one that never does is an error,
// not a wait for ever.
std::optional<std::string> ReadPipe(int fd, std::string& bytes)
{
    char block[65536];
    bool writerSeen = false;
    int waitedMs = 0;
    for (;;) {
        const ssize_t got = ::read(fd, block, sizeof block);
        if (got > 0) {
            bytes.append(block, static_cast<std::size_t>(got));
            writerSeen = true;
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return std::string("cannot read: ") + std::strerror(errno);
        if (got == 0 && writerSeen)
            return std::nullopt; // the writers are done
        // No data yet: wait for it while a writer is there (EAGAIN), or a
        // bounded time for a first writer (0 before anything was read).
        const bool waitingForWriter = got == 0;
        if (got < 0)
            writerSeen = true;
        if (waitingForWriter && waitedMs >= kPipeWriterWaitMs)
            return std::string("no process writes to this FIFO (waited ") + std::to_string(kPipeWriterWaitMs / 1000) +
                   " s)";
        pollfd wait{fd, POLLIN, 0};
        const int slice = waitingForWriter ? 100 : -1;
        const int ready = ::poll(&wait, 1, slice);
        if (ready < 0 && errno != EINTR)
            return std::string("cannot read: ") + std::strerror(errno);
        if (ready == 0)
            waitedMs += slice;
        else if (ready > 0 && (wait.revents & POLLIN) == 0 && (wait.revents & POLLHUP) != 0)
            writerSeen = true; // a writer came and went: the next read gives the end
    }
}

long StepModifiedNanoseconds(const struct stat& st)
{
#if defined(__APPLE__)
    return st.st_mtimespec.tv_nsec;
#else
    return st.st_mtim.tv_nsec;
#endif
}

StepOpenedStat OpenedStatOf(const struct stat& st)
{
    StepOpenedStat opened;
    opened.m_known = true;
    opened.m_device = static_cast<std::uint64_t>(st.st_dev);
    opened.m_inode = static_cast<std::uint64_t>(st.st_ino);
    opened.m_size = static_cast<std::uint64_t>(st.st_size);
    opened.m_modified = static_cast<std::int64_t>(st.st_mtime) * 1000000000 + StepModifiedNanoseconds(st);
    return opened;
}
// Every decode faults in a few pages (and the kernel maps neighbours with
// them); dropping them now and then keeps scattered decoding of a large
// file from making the whole file resident. Each drop goes over the whole
// mapping and interrupts every processor the reader's threads run on, and
// what other threads still read is faulted in again: not too often.
constexpr std::uint32_t kDecodesPerRelease = 4096;
#endif

} // namespace

#if defined(STEP_HAVE_MMAP)
StepOpenedStat StepStatOfPath(const std::string& path)
{
    struct stat st {
    };
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return StepOpenedStat();
    return OpenedStatOf(st);
}
#else
StepOpenedStat StepStatOfPath(const std::string&)
{
    return StepOpenedStat();
}
#endif

StepByteSource::~StepByteSource()
{
#if defined(STEP_HAVE_MMAP)
    StepUnguardMapping(m_guard);
    if (m_map != nullptr)
        munmap(m_map, m_mapSize);
    if (m_fd >= 0)
        ::close(m_fd);
#endif
}

void StepByteSource::adopt(std::string bytes)
{
    m_owned = std::move(bytes);
    m_data = m_owned.data();
    m_size = m_owned.size();
}

void StepByteSource::borrow(std::string_view bytes)
{
    m_data = bytes.data();
    m_size = bytes.size();
    if (m_data == nullptr)
        m_data = m_owned.data();
}

std::optional<std::string> StepByteSource::open(const std::string& path)
{
#if defined(STEP_HAVE_MMAP)
    // Without O_NONBLOCK opening a FIFO waits for a writer, for ever if
    // there is none; the flag is cleared again for the reads.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::string("cannot open: ") + std::strerror(errno);
    struct stat st {
    };
    if (fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        return std::string("cannot stat: ") + std::strerror(error);
    }
    std::optional<std::string> failed;
    if (S_ISDIR(st.st_mode)) {
        failed = "is a directory, not a STEP file";
    } else if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode)) {
        failed = "not a regular file or a pipe";
    } else if (S_ISFIFO(st.st_mode)) {
        failed = ReadPipe(fd, m_owned);
        m_data = m_owned.data();
        m_size = m_owned.size();
    } else {
        m_fd = fd;
        m_openedSize = static_cast<long long>(st.st_size);
        m_openedSeconds = static_cast<long long>(st.st_mtime);
        m_openedNanoseconds = StepModifiedNanoseconds(st);
        m_opened = OpenedStatOf(st);
        return readRegular(fd, static_cast<std::size_t>(st.st_size));
    }
    ::close(fd);
    return failed;
#else
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::string("cannot open");
    in.seekg(0, std::ios::end);
    const auto len = static_cast<std::size_t>(in.tellg());
    in.seekg(0);
    m_owned.resize(len);
    if (len > 0 && !in.read(m_owned.data(), static_cast<std::streamsize>(len)))
        return std::string("cannot read");
    m_data = m_owned.data();
    m_size = len;
    return std::nullopt;
#endif
}

#if defined(STEP_HAVE_MMAP)
std::optional<std::string> StepByteSource::readRegular(int fd, std::size_t size)
{
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return std::string("cannot read: ") + std::strerror(errno);
    // Small files are read: as fast, and nothing is left mapped.
    if (size >= kMapFrom) {
        void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (map != MAP_FAILED) {
            const int guard = StepGuardMapping(map, size);
            if (guard >= 0) {
                madvise(map, size, MADV_SEQUENTIAL);
                m_map = map;
                m_mapSize = size;
                m_guard = guard;
                m_data = static_cast<const char*>(map);
                m_size = size;
            } else {
                munmap(map, size);
            }
        }
    }
    if (m_map == nullptr) {
        m_owned.resize(size);
        std::size_t done = 0;
        while (done < size) {
            const ssize_t got = ::read(fd, m_owned.data() + done, size - done);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return std::string("cannot read: ") + std::strerror(errno);
            if (got == 0)
                break;
            done += static_cast<std::size_t>(got);
        }
        if (done < size)
            return std::string("changed while being read");
        m_data = m_owned.data();
        m_size = size;
    }
    return std::nullopt;
}
#endif

std::optional<std::string> StepByteSource::confirmUnchanged()
{
#if defined(STEP_HAVE_MMAP)
    if (m_fd < 0)
        return std::nullopt;
    struct stat after {
    };
    const bool changed = StepMappingLost(m_guard) || fstat(m_fd, &after) != 0 ||
                         static_cast<long long>(after.st_size) != m_openedSize ||
                         static_cast<long long>(after.st_mtime) != m_openedSeconds ||
                         StepModifiedNanoseconds(after) != m_openedNanoseconds;
    ::close(m_fd);
    m_fd = -1;
    if (changed)
        return std::string("changed while being read");
#endif
    return std::nullopt;
}

void StepByteSource::startRandomAccess()
{
#if defined(STEP_HAVE_MMAP)
    if (m_map != nullptr)
        madvise(m_map, m_mapSize, MADV_RANDOM);
#endif
}

bool StepByteSource::mappingLost() const
{
    return m_lostEarlier || StepMappingLost(m_guard);
}

bool StepByteSource::letGo()
{
#if defined(STEP_HAVE_MMAP)
    if (m_letGo)
        return true;
    if (!m_opened.m_known || m_fd >= 0)
        return false;
    m_lostEarlier = mappingLost();
    StepUnguardMapping(m_guard);
    m_guard = -1;
    if (m_map != nullptr)
        munmap(m_map, m_mapSize);
    m_map = nullptr;
    m_mapSize = 0;
    std::string().swap(m_owned);
    m_data = m_owned.data();
    m_size = 0;
    m_letGo = true;
    return true;
#else
    return false;
#endif
}

std::optional<std::string> StepByteSource::takeBack(const std::string& path)
{
#if defined(STEP_HAVE_MMAP)
    if (!m_letGo)
        return std::nullopt;
    // Compared before a byte is read: a FIFO put in the file's place is
    // not drained, another file not read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::string("cannot open again: ") + std::strerror(errno);
    struct stat st {
    };
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::string("changed since it was read");
    }
    const StepOpenedStat now = OpenedStatOf(st);
    if (now.m_device != m_opened.m_device || now.m_inode != m_opened.m_inode || now.m_size != m_opened.m_size ||
        now.m_modified != m_opened.m_modified) {
        ::close(fd);
        return std::string("changed since it was read");
    }
    m_letGo = false;
    m_fd = fd;
    if (auto failed = readRegular(fd, static_cast<std::size_t>(st.st_size))) {
        ::close(m_fd);
        m_fd = -1;
        letGo();
        return failed;
    }
    if (auto changed = confirmUnchanged()) {
        letGo();
        return changed;
    }
    return std::nullopt;
#else
    (void)path;
    return std::nullopt;
#endif
}

void StepByteSource::releaseUpTo(std::size_t pos, std::size_t& releasedUpTo) const
{
#if defined(STEP_HAVE_MMAP)
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t from = releasedUpTo / page * page;
    const std::size_t upTo = pos / page * page;
    if (upTo > from)
        madvise(static_cast<char*>(m_map) + from, upTo - from, MADV_DONTNEED);
    releasedUpTo = upTo;
#else
    (void)pos;
    (void)releasedUpTo;
#endif
}

void StepByteSource::releaseAfterDecode() const
{
#if defined(STEP_HAVE_MMAP)
    if (m_map != nullptr && m_mapSize > (std::size_t{64} << 20) && ++m_decodes % kDecodesPerRelease == 0) {
        // Decoded values own their text, and views into the file stay
        // valid: dropped pages are read back from the page cache.
        madvise(m_map, m_mapSize, MADV_DONTNEED);
    }
#endif
}

void StepByteSource::preparePages(std::uint64_t from, std::uint64_t to) const
{
#if defined(STEP_HAVE_MMAP)
    if (m_map == nullptr)
        return;
    const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    const std::uint64_t begin = from / page * page;
    const std::uint64_t end = std::min<std::uint64_t>(to, m_mapSize);
    if (end <= begin)
        return;
#if defined(MADV_POPULATE_READ)
    if (madvise(static_cast<char*>(m_map) + begin, end - begin, MADV_POPULATE_READ) == 0)
        return;
#endif
    madvise(static_cast<char*>(m_map) + begin, end - begin, MADV_WILLNEED);
#else
    (void)from;
    (void)to;
#endif
}

void StepByteSource::releasePages(std::uint64_t from, std::uint64_t to) const
{
#if defined(STEP_HAVE_MMAP)
    if (m_map == nullptr)
        return;
    const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    const std::uint64_t begin = (from + page - 1) / page * page;
    const std::uint64_t end = std::min<std::uint64_t>(to, m_mapSize) / page * page;
    if (end > begin)
        madvise(static_cast<char*>(m_map) + begin, end - begin, MADV_DONTNEED);
#else
    (void)from;
    (void)to;
#endif
}
