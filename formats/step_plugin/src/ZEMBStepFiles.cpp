#include "ZEMBStepFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string_view>
#include <system_error>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

const char* const ZEMBStepTemporaryArea = ".asmrep-tmp";

namespace
{

const char* const kTemporaryPrefix = ".asmrep-";
const char* const kTemporarySuffix = ".partial";

// Makes a file's contents, handing them piece by piece to `write`.
using Contents = std::function<bool(const std::function<bool(std::string_view)>& write)>;

} // namespace

bool ZEMBStepIsTemporaryName(const std::string& name)
{
    const std::string prefix = kTemporaryPrefix;
    const std::string suffix = kTemporarySuffix;
    return name.size() > prefix.size() + suffix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool ZEMBStepSameFile(const std::string& a, const std::string& b)
{
    std::error_code error;
    return std::filesystem::equivalent(a, b, error) && !error;
}

#if !defined(_WIN32)
namespace
{

bool WriteAll(int fd, std::string_view text)
{
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, data, left);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// Hands `text` the writes into fd; false once a write failed (errno tells
// why) or the contents could not be made. A large file flushed at the end
// has its writing to the disk started every few megabytes on the way, so
// that the flush finds less to wait for and the written pages do not pile
// up in memory.
bool WriteContents(int fd, const Contents& text, bool flush)
{
#if defined(__linux__)
    constexpr std::uint64_t kStartWritingEvery = std::uint64_t{8} << 20;
    std::uint64_t written = 0;
    std::uint64_t started = 0;
    return text([&](std::string_view piece) {
        if (!WriteAll(fd, piece)) {
            return false;
        }
        written += piece.size();
        if (flush && written - started >= kStartWritingEvery) {
            ::sync_file_range(fd, static_cast<off_t>(started), static_cast<off_t>(written - started),
                              SYNC_FILE_RANGE_WRITE);
            started = written;
        }
        return true;
    });
#else
    (void)flush;
    return text([fd](std::string_view piece) { return WriteAll(fd, piece); });
#endif
}

#if defined(__linux__) && defined(O_TMPFILE)
// Writes `text` as a file with no name in `folder` and gives it the name
// `path` once it is complete and on the disk. No lock of the folder is held
// while the file is made (split's workers, all writing into one folder,
// would otherwise wait for each other at the creation and at the rename),
// and the name appears only with the whole file. Unwritten is returned
// where the file system cannot make such files or a name already stands at
// `path`: the caller then writes the file its own way.
enum class Unnamed { Written, Failed, Unwritten };

Unnamed WriteUnnamedThenLink(const std::filesystem::path& folder, const std::string& path, const Contents& text,
                             bool flush, std::string& error)
{
    // A file replaced (a manifest saved again) cannot be linked over: it
    // is linked under a temporary name and renamed over the old one.
    const bool replacing = ::faccessat(AT_FDCWD, path.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0;
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) {
        return Unnamed::Unwritten;
    }
    if (!WriteContents(fd, text, flush) || (flush && ::fsync(fd) != 0)) {
        error = path + ": write failed (" + std::strerror(errno) + ")";
        ::close(fd);
        return Unnamed::Failed;
    }
    if (!flush) {
        // Not waited for, but started: the caller's flush finds less to do.
        ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    }
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    if (!replacing) {
        const bool linked = ::linkat(AT_FDCWD, self, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
        ::close(fd);
        return linked ? Unnamed::Written : Unnamed::Unwritten;
    }
    // The name lives only between the link and the rename, and the lock
    // tells a writer that clears leftovers that its owner still runs.
    ::flock(fd, LOCK_EX);
    std::random_device random;
    std::string temporary;
    bool linked = false;
    for (int attempt = 0; !linked && attempt < 100; ++attempt) {
        char tag[16];
        std::snprintf(tag, sizeof tag, "%08x", static_cast<unsigned>(random()));
        temporary = (folder / (std::string(kTemporaryPrefix) + tag + kTemporarySuffix)).string();
        linked = ::linkat(AT_FDCWD, self, AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) == 0;
        if (!linked && errno != EEXIST) {
            break;
        }
    }
    if (!linked) {
        ::close(fd);
        return Unnamed::Unwritten;
    }
    const bool renamed = ::rename(temporary.c_str(), path.c_str()) == 0;
    const int failure = errno;
    if (!renamed) {
        ::unlink(temporary.c_str());
        error = path + ": cannot write (" + std::strerror(failure) + ")";
    }
    ::close(fd);
    return renamed ? Unnamed::Written : Unnamed::Failed;
}
#endif

} // namespace
#endif

namespace
{

bool WriteAtomically(const std::string& path, const Contents& text, std::string& error, bool flush)
{
    std::filesystem::path target(path);
    std::filesystem::path folder = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
#if defined(__linux__) && defined(O_TMPFILE)
    const Unnamed unnamed = WriteUnnamedThenLink(folder, path, text, flush, error);
    if (unnamed != Unnamed::Unwritten) {
        return unnamed == Unnamed::Written;
    }
#endif
    std::error_code ignored;
    std::filesystem::path area = folder / ZEMBStepTemporaryArea;
    if (!std::filesystem::is_directory(area, ignored)) {
        area = folder;
    }
    std::random_device random;
    char tag[16];
#if !defined(_WIN32)
    // A fresh name, never an existing file: O_EXCL.
    std::filesystem::path temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        std::snprintf(tag, sizeof tag, "%08x", static_cast<unsigned>(random()));
        temporary = area / (std::string(kTemporaryPrefix) + tag + kTemporarySuffix);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
        // Locked while this process writes it (see
        // ZEMBStepRemoveLeftoverTemporaries); one removed before the lock
        // was taken is given up for another.
        struct stat st = {};
        if (fd >= 0 && (::flock(fd, LOCK_EX) != 0 || ::fstat(fd, &st) != 0 || st.st_nlink == 0)) {
            ::close(fd);
            fd = -1;
            errno = EEXIST;
        }
    }
    if (fd < 0) {
        error = path + ": cannot write (" + std::strerror(errno) + ")";
        return false;
    }
    const bool written = WriteContents(fd, text, flush);
    // The data reaches the disk before the name does.
    if (!written || (flush && ::fsync(fd) != 0)) {
        error = path + ": write failed (" + std::strerror(errno) + ")";
        ::close(fd);
        ::unlink(temporary.c_str());
        return false;
    }
    const int lock = fd;
#else
    std::snprintf(tag, sizeof tag, "%08x", static_cast<unsigned>(random()));
    std::filesystem::path temporary = area / (std::string(kTemporaryPrefix) + tag + kTemporarySuffix);
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) {
            error = path + ": cannot write (" + std::strerror(errno) + ")";
            return false;
        }
        text([&out](std::string_view piece) {
            out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
            return static_cast<bool>(out);
        });
        out.flush();
        if (!out) {
            error = path + ": write failed (" + std::strerror(errno) + ")";
            out.close();
            std::filesystem::remove(temporary, ignored);
            return false;
        }
    }
#endif
    std::error_code renamed;
    std::filesystem::rename(temporary, target, renamed);
#if !defined(_WIN32)
    // Closed only once renamed: the lock outlives the temporary's name.
    const bool closed = ::close(lock) == 0;
    if (!renamed && !closed) {
        error = path + ": write failed (" + std::strerror(errno) + ")";
        return false;
    }
#endif
    if (renamed) {
        error = path + ": cannot write (" + renamed.message() + ")";
        std::filesystem::remove(temporary, ignored);
        return false;
    }
    return true;
}

} // namespace

bool ZEMBStepWriteFileAtomically(const std::string& path, const std::string& text, std::string& error, bool flush)
{
    return WriteAtomically(
        path, [&text](const std::function<bool(std::string_view)>& write) { return write(text); }, error, flush);
}

bool ZEMBStepWriteFileAtomically(const std::string& path,
                                 const std::function<bool(const std::function<bool(std::string_view)>& write)>& produce,
                                 std::string& error, bool flush)
{
    return WriteAtomically(path, produce, error, flush);
}

void ZEMBStepRemoveLeftoverTemporaries(const std::string& folder)
{
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder.empty() ? "." : folder, ignored)) {
        const std::string name = entry.path().filename().string();
        if (!ZEMBStepIsTemporaryName(name) || entry.is_directory(ignored)) {
            continue;
        }
#if !defined(_WIN32)
        // A temporary whose writer still runs is locked by it; the lock of
        // a killed writer went with it.
        const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) {
            continue;
        }
        struct stat held = {};
        struct stat there = {};
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0 &&
            ::lstat(entry.path().c_str(), &there) == 0 && held.st_dev == there.st_dev && held.st_ino == there.st_ino) {
            ::unlink(entry.path().c_str());
        }
        ::close(fd);
#else
        std::filesystem::remove(entry.path(), ignored);
#endif
    }
}

namespace
{

// The longest file name the folder takes, in bytes.
std::size_t NameLimit(const std::filesystem::path& folder)
{
#if !defined(_WIN32)
    long limit = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    if (limit > 0) {
        return static_cast<std::size_t>(limit);
    }
#else
    (void)folder;
#endif
    return 255;
}

// `name` cut to fit `limit` bytes with its extension: the start of the
// name, whole UTF-8 characters only, then "~" and a hash of the whole name,
// so that names that share a long start stay apart.
std::string Shortened(const std::string& stem, const std::string& extension, std::size_t limit)
{
    std::uint32_t hash = 2166136261u;
    for (unsigned char c : stem) {
        hash = (hash ^ c) * 16777619u;
    }
    char tail[16];
    std::snprintf(tail, sizeof tail, "~%08x", hash);
    std::size_t keep = limit > extension.size() + 9 ? limit - extension.size() - 9 : 1;
    keep = std::min(keep, stem.size());
    while (keep > 0 && (static_cast<unsigned char>(stem[keep]) & 0xC0) == 0x80) {
        --keep;
    }
    return stem.substr(0, keep) + tail + extension;
}

} // namespace

std::string ZEMBStepFittingFileName(const std::string& folder, const std::string& stem, const std::string& extension)
{
    const std::size_t limit = NameLimit(folder);
    return stem.size() + extension.size() > limit ? Shortened(stem, extension, limit) : stem + extension;
}

std::string ZEMBStepFlushFileSystem(const std::string& folder)
{
#if defined(__linux__)
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return std::strerror(errno);
    }
    const int flushed = ::syncfs(fd);
    const int failure = errno;
    ::close(fd);
    return flushed == 0 ? std::string() : std::strerror(failure);
#elif !defined(_WIN32)
    (void)folder;
    ::sync();
    return std::string();
#else
    (void)folder;
    return std::string();
#endif
}
