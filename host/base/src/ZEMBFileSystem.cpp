/*
 * Answers whether a file exists and which files a directory holds, from the platform or from a set
 * kept in memory. Callers go through Current, which gives the object installed by SetCurrent or
 * else the real file system. The memory version reduces paths to keys; AddFile fills both the key
 * set that FileExists asks and the listings by directory that ListFiles returns.
 */
#include "ZEMBFileSystem.h"

#include <algorithm>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dirent.h>
#include <sys/stat.h>
#endif

ZEMBFileSystem::~ZEMBFileSystem() = default;

namespace
{

#if defined(_WIN32)
std::wstring Native(const ZEMBString& path)
{
    // wchar_t has 16 bits on Windows, so the units can be taken over as they stand.
    return std::wstring(reinterpret_cast<const wchar_t*>(path.data()), static_cast<std::size_t>(path.length()));
}
#else
std::string Native(const ZEMBString& path)
{
    // A backslash is an ordinary name character on POSIX systems, so it must be turned into a
    // slash before a system call sees the path.
    std::string text = path.replace(u'\\', u'/').toUtf8();
    return text;
}
#endif

class RealFileSystem : public ZEMBFileSystem
{
public:
    bool FileExists(const ZEMBString& path) override
    {
        if (path.length() == 0) {
            return false;
        }
#if defined(_WIN32)
        DWORD attributes = GetFileAttributesW(Native(path).c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
#else
        struct stat info;
        // stat follows symbolic links, so a link to a file counts as a file and a link to a
        // directory does not.
        return stat(Native(path).c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
#endif
    }

    bool ListFiles(const ZEMBString& directory, std::vector<ZEMBString>& names) override
    {
        names.clear();
#if defined(_WIN32)
        std::wstring pattern = Native(directory);
        // FindFirstFileW takes a search pattern: "D:\b" becomes "D:\b\*", and an empty directory
        // becomes "*", which searches the current one.
        if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') {
            pattern += L'\\';
        }
        pattern += L'*';
        WIN32_FIND_DATAW data;
        HANDLE find = FindFirstFileW(pattern.c_str(), &data);
        if (find == INVALID_HANDLE_VALUE) {
            return false;
        }
        // FindFirstFileW has already filled `data` with the first entry, so that entry is handled
        // before the next is requested.
        do {
            if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                names.push_back(ZEMBString(reinterpret_cast<const char16_t*>(data.cFileName)));
            }
        } while (FindNextFileW(find, &data));
        FindClose(find);
        return true;
#else
        std::string path = Native(directory);
        // opendir fails on an empty path; "." makes it mean the current directory, as the pattern
        // does on Windows.
        if (path.empty()) {
            path = ".";
        }
        DIR* dir = opendir(path.c_str());
        if (dir == nullptr) {
            return false;
        }
        // Needed so that entry names can be appended for stat, which would otherwise look them up
        // in the working directory.
        if (path.back() != '/') {
            path += '/';
        }
        while (dirent* entry = readdir(dir)) {
            bool regular = false;
#if defined(_DIRENT_HAVE_D_TYPE) || defined(DT_REG)
            // Some file systems do not report a type, and a link says nothing about its target;
            // both cases ask stat. Subdirectories, "." and ".." are dropped without that extra
            // call.
            if (entry->d_type == DT_REG) {
                regular = true;
            } else if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
                struct stat info;
                regular = stat((path + entry->d_name).c_str(), &info) == 0 && S_ISREG(info.st_mode);
            }
#else
            struct stat info;
            regular = stat((path + entry->d_name).c_str(), &info) == 0 && S_ISREG(info.st_mode);
#endif
            if (regular) {
                names.push_back(ZEMBString(entry->d_name));
            }
        }
        closedir(dir);
        return true;
#endif
    }
};

ZEMBFileSystem* g_current = nullptr;

} // namespace

ZEMBFileSystem& ZEMBFileSystem::Real()
{
    // Built on first use, so it is ready even when called during the static initialisation of
    // another source file.
    static RealFileSystem real;
    return real;
}

ZEMBFileSystem& ZEMBFileSystem::Current()
{
    return g_current != nullptr ? *g_current : Real();
}

ZEMBFileSystem* ZEMBFileSystem::SetCurrent(ZEMBFileSystem* fileSystem)
{
    // Handed back and not deleted, so the caller can restore it later; ownership stays outside.
    ZEMBFileSystem* previous = g_current;
    g_current = fileSystem;
    return previous;
}

// Paths that differ only in case, in the kind or repetition of separators, or by a separator at
// the end get the same key. "D:\B\\" and "d:/b" both become d, colon, backslash, b, at two bytes
// per unit.
std::string ZEMBMemoryFileSystem::Key(const ZEMBString& path)
{
    std::string key;
    bool lastWasSeparator = false;
    int n = path.length();
    for (int i = 0; i < n; ++i) {
        char16_t u = path.charAt(i);
        if (u == u'\\' || u == u'/') {
            if (!lastWasSeparator) {
                key.push_back('\\');
                key.push_back('\0');
            }
            lastWasSeparator = true;
            continue;
        }
        lastWasSeparator = false;
        char16_t folded = ZEMBString::foldCase(u);
        // Two bytes per unit, so units never straddle a separator.
        key.push_back(static_cast<char>(folded & 0xFF));
        key.push_back(static_cast<char>(folded >> 8));
    }
    // A lone separator is the root, which must not become the current
    // directory's empty key.
    if (key.size() > 2 && key[key.size() - 2] == '\\' && key.back() == '\0') {
        key.resize(key.size() - 2);
    }
    return key;
}

void ZEMBMemoryFileSystem::AddFile(const ZEMBString& path)
{
    // Separators at the end name no further component: D:\b\bolt.prt\ is
    // the file D:\b\bolt.prt, in the listing of D:\b like any other; a
    // path of separators only names no file.
    int end = path.length();
    while (end > 0 && (path.charAt(end - 1) == u'\\' || path.charAt(end - 1) == u'/')) {
        --end;
    }
    if (end == 0) {
        return;
    }
    ZEMBString text = path.substring(0, end);
    std::string key = Key(text);
    // Adding the same file again stops here, or its name would be listed twice; the first spelling
    // is the one kept.
    if (!m_files.insert(key).second) {
        return;
    }
    int cut = -1;
    for (int i = text.length() - 1; i >= 0; --i) {
        if (text.charAt(i) == u'\\' || text.charAt(i) == u'/') {
            cut = i;
            break;
        }
    }
    // A file directly below the root, such as \bolt.prt, lies in the root.
    ZEMBString directory = cut > 0 ? text.substring(0, cut) : cut == 0 ? text.substring(0, 1) : ZEMBString();
    // Without a separator `cut` is -1, so the name starts at 0 and goes into the listing of the
    // empty directory. Names keep their spelling; only keys are folded.
    ZEMBString name = text.substring(cut + 1);
    std::string directoryKey = Key(directory);
    m_listings[directoryKey].push_back(name);
    // Every directory above the file exists too, and can be listed.
    for (std::size_t i = 0; i < directoryKey.size(); i += 2) {
        if (directoryKey[i] == '\\' && directoryKey[i + 1] == '\0') {
            // For the directory D:\a\b the separators lie at bytes 4 and 8 of the key, which adds
            // D: and D:\a. emplace leaves a listing that already exists alone, and a separator at
            // byte 0 adds the root itself.
            m_listings.emplace(directoryKey.substr(0, i == 0 ? 2 : i), std::vector<ZEMBString>());
        }
    }
}

bool ZEMBMemoryFileSystem::FileExists(const ZEMBString& path)
{
    return path.length() > 0 && m_files.count(Key(path)) != 0;
}

bool ZEMBMemoryFileSystem::ListFiles(const ZEMBString& directory, std::vector<ZEMBString>& names)
{
    names.clear();
    auto found = m_listings.find(Key(directory));
    // An unknown directory fails, while one known only as the parent of others succeeds with no
    // names.
    if (found == m_listings.end()) {
        return false;
    }
    names = found->second;
    return true;
}
