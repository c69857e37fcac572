// The bytes of a STEP file being read: mapped when large, read when small,
// drained when a pipe or FIFO, or memory a caller hands over. StepFile owns
// one, indexes and decodes through it, and has it drop the pages reading
// has passed, so that a large file never becomes resident as a whole.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#if defined(__unix__) || defined(__APPLE__)
#define STEP_HAVE_MMAP 1
#endif

// What the file system said of a file when it was opened: the file's
// identity, which later readers compare with what they open.
struct StepOpenedStat {
    bool m_known = false;
    std::uint64_t m_device = 0;
    std::uint64_t m_inode = 0;
    std::uint64_t m_size = 0;
    std::int64_t m_modified = 0; // nanoseconds since the epoch
};

// The same of the file `path` names now; not known when it names no
// regular file.
StepOpenedStat StepStatOfPath(const std::string& path);

class StepByteSource
{
public:
    StepByteSource() = default;
    StepByteSource(const StepByteSource&) = delete;
    StepByteSource& operator=(const StepByteSource&) = delete;
    ~StepByteSource();

    // The source owns bytes from now on.
    void adopt(std::string bytes);
    // Bytes the caller keeps alive and unchanged; the source does not own them.
    void borrow(std::string_view bytes);
    // A regular file (mapped from 1 MB on, read below) or a pipe or FIFO,
    // drained to its end. On failure the reason, as "cannot open: ...".
    // A regular file stays open until confirmUnchanged().
    std::optional<std::string> open(const std::string& path);
    // "changed while being read" when the file opened was cut short, grown
    // or rewritten since open(): what was read then is not the file. Closes it.
    std::optional<std::string> confirmUnchanged();
    // Reading from now on jumps about the file rather than going through it.
    void startRandomAccess();
    // Whether pages of the mapping were lost since it was made (the file
    // was cut short): they read as zeros. A loss seen before letGo() stays.
    bool mappingLost() const;

    // Frees the bytes of a regular file open() read or mapped, once
    // confirmUnchanged() closed it: for a reader that holds many indexed
    // files and needs their text one at a time. data() is then empty until
    // takeBack(). Bytes handed over or drained from a pipe cannot be read
    // again and stay (false).
    bool letGo();
    // Reads or maps the file at `path` again, when it is still the file
    // open() opened (device, inode, size and time of change); otherwise
    // the reason, and the bytes stay let go of.
    std::optional<std::string> takeBack(const std::string& path);
    bool held() const { return !m_letGo; }

    // Of the file or FIFO open() opened; not known for bytes handed over.
    const StepOpenedStat& opened() const { return m_opened; }

    const char* data() const { return m_data; }
    std::size_t size() const { return m_size; }

    // Pages already scanned are dropped from the mapping so that the
    // resident size stays bounded; they come back from the page cache when
    // an entity is decoded later. Each indexing thread keeps its own mark,
    // releasedUpTo, and drops what lies before p once it is step past it.
    void releaseBefore(const char* p, std::size_t& releasedUpTo, std::size_t step) const
    {
        if (m_map == nullptr)
            return;
        const auto pos = static_cast<std::size_t>(p - m_data);
        if (pos < releasedUpTo + step)
            return;
        releaseUpTo(pos, releasedUpTo);
    }
    // Counts a decode; every so often the pages of a large mapping go.
    void releaseAfterDecode() const;
    // Faults in the pages of bytes [from, to) of a mapping in one go.
    void preparePages(std::uint64_t from, std::uint64_t to) const;
    // Drops the pages wholly inside bytes [from, to) of a mapping.
    void releasePages(std::uint64_t from, std::uint64_t to) const;

private:
    void releaseUpTo(std::size_t pos, std::size_t& releasedUpTo) const;
#if defined(STEP_HAVE_MMAP)
    std::optional<std::string> readRegular(int fd, std::size_t size);
#endif

    std::string m_owned;
    const char* m_data = nullptr;
    std::size_t m_size = 0;
    void* m_map = nullptr;
    std::size_t m_mapSize = 0;
    int m_guard = -1; // see StepMappingGuard.h
    int m_fd = -1;    // a regular file until confirmUnchanged()
    long long m_openedSize = 0;
    long long m_openedSeconds = 0;
    long m_openedNanoseconds = 0;
    StepOpenedStat m_opened;
    bool m_letGo = false;
    bool m_lostEarlier = false; // a mapping let go of had lost pages
    mutable std::atomic<std::uint32_t> m_decodes{0};
};
