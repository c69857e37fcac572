#include "AsmrepOutputFolder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "ZEMBStepFiles.h"

namespace fs = std::filesystem;

AsmrepOutputFolder::~AsmrepOutputFolder()
{
    if (m_area.empty()) {
        return;
    }
    std::error_code ignored;
    fs::remove_all(m_area, ignored);
#if !defined(_WIN32)
    if (m_lock >= 0) {
        ::close(m_lock);
    }
#endif
    if (m_made) {
        // A run that failed before writing anything leaves no folder
        // behind; one that wrote a file leaves it, as the file needs it.
        fs::remove(m_folder, ignored);
    }
}

bool AsmrepOutputFolder::Take(const std::string& folder, std::string& error)
{
    std::error_code made;
    const bool existed = fs::exists(fs::symlink_status(folder, made));
    fs::create_directories(folder, made);
    if (made || !fs::is_directory(folder, made)) {
        error = folder + ": cannot create the output folder (" + (made ? made.message() : "not a directory") + ")";
        return false;
    }
    const std::string area = (fs::path(folder) / ZEMBStepTemporaryArea).string();
#if !defined(_WIN32)
    // The area is also the run's lock. A run that ends removes it while it
    // holds it, so the area that was locked must still be the one there.
    for (int attempt = 0; m_lock < 0; ++attempt) {
        if (::mkdir(area.c_str(), 0777) != 0 && errno != EEXIST) {
            error = folder + ": cannot write into the output folder (" + std::strerror(errno) + ")";
            return false;
        }
        int fd = ::open(area.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT && attempt < 100) {
                continue;
            }
            error = folder + ": cannot write into the output folder (" + std::strerror(errno) + ")";
            return false;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK) {
                ::close(fd);
                error = folder + ": another asmrep split is writing into this folder";
                return false;
            }
            // A file system without locks (some network mounts): the run
            // goes on, unguarded against a second split.
            m_lock = fd;
            break;
        }
        struct stat locked = {};
        struct stat there = {};
        if (::fstat(fd, &locked) == 0 && ::stat(area.c_str(), &there) == 0 && locked.st_dev == there.st_dev &&
            locked.st_ino == there.st_ino) {
            m_lock = fd;
        } else {
            ::close(fd);
            if (attempt >= 100) {
                error = folder + ": cannot lock the output folder (it keeps changing)";
                return false;
            }
        }
    }
#else
    std::error_code created;
    fs::create_directories(area, created);
    if (created) {
        error = folder + ": cannot write into the output folder (" + created.message() + ")";
        return false;
    }
#endif
    m_folder = folder;
    m_area = area;
    m_made = !existed;
    RemoveLeftovers();
    return true;
}

void AsmrepOutputFolder::RemoveLeftovers()
{
    // Whatever is here now was left by runs that were killed: this run
    // holds the folder, and no other run can.
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(m_area, ignored)) {
        fs::remove_all(entry.path(), ignored);
    }
    ZEMBStepRemoveLeftoverTemporaries(m_folder);
}

std::string AsmrepOutputFolder::NewTemporary(const std::string& label, std::string& error)
{
#if !defined(_WIN32)
    std::string path = (fs::path(m_area) / (label + "-XXXXXX")).string();
    // mkstemp creates the file and replaces the X characters in place, so `path` holds the real
    // name afterwards.
    int fd = ::mkstemp(&path[0]);
    if (fd < 0) {
        error = path + ": cannot write (" + std::strerror(errno) + ")";
        return std::string();
    }
    ::close(fd);
    return path;
#else
    (void)error;
    static int counter = 0;
    return (fs::path(m_area) / (label + "-" + std::to_string(++counter))).string();
#endif
}

// Returns the input as spelled in the list, so a message can name it.
std::string AsmrepInputAt(const std::string& output, const std::vector<std::string>& inputs)
{
    for (const std::string& input : inputs) {
        if (ZEMBStepSameFile(output, input)) {
            return input;
        }
    }
    return std::string();
}
