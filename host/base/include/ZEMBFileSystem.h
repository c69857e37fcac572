// The one door to the file system for file paths and directory readers.
// The real file system is the default; tests install an in-memory tree
// (ZEMBMemoryFileSystem) or a ZEMBFileSystemWrapper that overrides a single
// operation, for instance to count existence checks. Paths follow Windows
// rules: "\" and "/" both separate; on POSIX the real file system maps "\"
// to "/" before asking the operating system.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "ZEMBBaseExport.h"
#include "ZEMBString.h"

class ZEMB_BASE_API ZEMBFileSystem
{
public:
    virtual ~ZEMBFileSystem();
    // True when `path` names an existing file that is not a directory.
    virtual bool FileExists(const ZEMBString& path) = 0;
    // The names of the regular files directly in `directory`; false when it
    // cannot be read.
    virtual bool ListFiles(const ZEMBString& directory, std::vector<ZEMBString>& names) = 0;

    // The file system in use; never null.
    static ZEMBFileSystem& Current();
    // Installs `fileSystem` (null: the real one) and returns the previous.
    // Not owned.
    static ZEMBFileSystem* SetCurrent(ZEMBFileSystem* fileSystem);
    // The operating system's file system.
    static ZEMBFileSystem& Real();
};

// Forwards every operation to another file system.
class ZEMB_BASE_API ZEMBFileSystemWrapper : public ZEMBFileSystem
{
public:
    explicit ZEMBFileSystemWrapper(ZEMBFileSystem& target) : m_target(target) {}
    bool FileExists(const ZEMBString& path) override { return m_target.FileExists(path); }
    bool ListFiles(const ZEMBString& directory, std::vector<ZEMBString>& names) override
    {
        return m_target.ListFiles(directory, names);
    }

protected:
    ZEMBFileSystem& m_target;
};

// An in-memory tree with Windows semantics: names compare ignoring case,
// "\" and "/" both separate, repeated separators count as one, and drive
// letters or shares are plain first components.
class ZEMB_BASE_API ZEMBMemoryFileSystem : public ZEMBFileSystem
{
public:
    void AddFile(const ZEMBString& path);
    bool FileExists(const ZEMBString& path) override;
    bool ListFiles(const ZEMBString& directory, std::vector<ZEMBString>& names) override;

private:
    static std::string Key(const ZEMBString& path);
    // Normalised key of each file, and per directory key the files' names.
    std::set<std::string> m_files;
    std::map<std::string, std::vector<ZEMBString>> m_listings;
};

// Installs a file system for the life of a scope.
class ZEMBScopedFileSystem
{
public:
    explicit ZEMBScopedFileSystem(ZEMBFileSystem& fileSystem) : m_previous(ZEMBFileSystem::SetCurrent(&fileSystem)) {}
    ~ZEMBScopedFileSystem() { ZEMBFileSystem::SetCurrent(m_previous); }
    ZEMBScopedFileSystem(const ZEMBScopedFileSystem&) = delete;
    ZEMBScopedFileSystem& operator=(const ZEMBScopedFileSystem&) = delete;

private:
    ZEMBFileSystem* m_previous;
};
