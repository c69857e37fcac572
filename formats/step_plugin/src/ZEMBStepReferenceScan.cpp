#include "ZEMBStepReferenceScan.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#if defined(_WIN32)
#include <filesystem>
#include <fstream>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace
{

constexpr std::string_view kDocumentFile = "DOCUMENT_FILE";
// A part's file is a few hundred bytes to many megabytes: pieces of this
// size read the small ones at once and keep a large one's memory bounded.
constexpr std::size_t kPiece = 64 * 1024;

// Looks through a file piece by piece; a name cut between two pieces is
// found in the bytes kept from the one before.
class Scan
{
public:
    // Room for `size` bytes at most, the file's size where it is known: a
    // small part's file does not pay for a piece it does not fill.
    explicit Scan(unsigned long long size = kPiece)
        : m_size(static_cast<std::size_t>(std::min<unsigned long long>(size, kPiece)) + kDocumentFile.size()),
          m_buffer(new char[m_size])
    {
    }
    char* Room() { return m_buffer.get() + m_kept; }
    std::size_t RoomSize() const { return m_size - m_kept; }
    // Takes the `count` bytes just read into Room(); true when the name is
    // among the bytes seen so far.
    bool Took(std::size_t count)
    {
        const std::string_view seen(m_buffer.get(), m_kept + count);
        if (seen.find(kDocumentFile) != std::string_view::npos) {
            return true;
        }
        m_kept = std::min(seen.size(), kDocumentFile.size() - 1);
        std::memmove(m_buffer.get(), seen.data() + seen.size() - m_kept, m_kept);
        return false;
    }

private:
    std::size_t m_size;
    std::unique_ptr<char[]> m_buffer;
    std::size_t m_kept = 0;
};

} // namespace

#if defined(_WIN32)

bool ZEMBStepMayReferenceFiles(const std::string& path)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error) || error) {
        return true;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return true;
    }
    Scan scan;
    while (in) {
        in.read(scan.Room(), static_cast<std::streamsize>(scan.RoomSize()));
        if (scan.Took(static_cast<std::size_t>(in.gcount()))) {
            return true;
        }
    }
    return !in.eof();
}

#else

bool ZEMBStepMayReferenceFiles(const std::string& path)
{
    // Without O_NONBLOCK opening a FIFO would wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return true;
    }
    struct stat status;
    bool may = true;
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        // Read up to the size it had when opened: one read for a small
        // file, none to learn that it ends there.
        const auto size = static_cast<unsigned long long>(status.st_size);
        unsigned long long done = 0;
        Scan scan(size);
        may = false;
        while (done < size) {
            const ssize_t got = ::read(fd, scan.Room(), scan.RoomSize());
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                may = true;
                break;
            }
            if (got == 0) {
                break;
            }
            done += static_cast<unsigned long long>(got);
            if (scan.Took(static_cast<std::size_t>(got))) {
                may = true;
                break;
            }
        }
    }
    ::close(fd);
    return may;
}

#endif
