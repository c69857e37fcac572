// Shared helpers of the path finder tests: a file system that records every
// existence check and directory read (the candidates a finder tries, in
// order), and a per-case disk that is either a fresh temporary tree or, where
// an example needs drive letters, an in-memory tree.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZEMBAssemblyCompPathFinder.h"
#include "ZEMBAssemblyCompPathFinderTestAccess.h"
#include "ZEMBFileSystem.h"
#include "ZEMBTestSupport.h"

using ZEMBPathFinderAccess = ZEMBAssemblyCompPathFinderTestAccess;
using ZEMBDirReaderMap = ZEMBHashMap<ZEMBString, ZEMBDirReader*>;

class ZEMBRecordingFileSystem : public ZEMBFileSystemWrapper
{
public:
    explicit ZEMBRecordingFileSystem(ZEMBFileSystem& target) : ZEMBFileSystemWrapper(target) {}
    bool FileExists(const ZEMBString& path) override
    {
        existenceChecks.push_back(U8(path));
        return m_target.FileExists(path);
    }
    bool ListFiles(const ZEMBString& directory, std::vector<ZEMBString>& names) override
    {
        directoryReads.push_back(U8(directory));
        return m_target.ListFiles(directory, names);
    }
    void Forget()
    {
        existenceChecks.clear();
        directoryReads.clear();
    }

    std::vector<std::string> existenceChecks;
    std::vector<std::string> directoryReads;
};

// Texts in cases may hold "{tmp}", the temporary tree's POSIX path. Files
// whose text starts with it are created on disk ("\" read as "/"); any other
// file goes into the in-memory tree, which is then the file system in use.
class ZEMBPathFinderDisk
{
public:
    explicit ZEMBPathFinderDisk(bool inMemory)
        : m_recorder(inMemory ? static_cast<ZEMBFileSystem&>(m_memory) : ZEMBFileSystem::Real()), m_scope(m_recorder)
    {
    }

    std::string Expand(const std::string& text) const
    {
        static const std::string marker = "{tmp}";
        std::string result = text;
        for (std::size_t at = result.find(marker); at != std::string::npos; at = result.find(marker, at)) {
            result.replace(at, marker.size(), m_tree.Path());
            at += m_tree.Path().size();
        }
        return result;
    }
    std::vector<std::string> Expand(const std::vector<std::string>& texts) const
    {
        std::vector<std::string> result;
        for (const std::string& text : texts) {
            result.push_back(Expand(text));
        }
        return result;
    }
    ZEMBString Text(const std::string& text) const { return S(Expand(text).c_str()); }
    ZEMBFilePath Path(const std::string& text) const { return ZEMBFilePath(Text(text), false); }

    void AddFile(const std::string& text)
    {
        static const std::string marker = "{tmp}";
        if (text.compare(0, marker.size(), marker) != 0) {
            m_memory.AddFile(S(text.c_str()));
            return;
        }
        std::string relative = text.substr(marker.size());
        for (char& c : relative) {
            if (c == '\\') {
                c = '/';
            }
        }
        m_tree.AddFile(relative.substr(relative.find_first_not_of('/')));
    }
    void AddFiles(const std::vector<std::string>& texts)
    {
        for (const std::string& text : texts) {
            AddFile(text);
        }
    }

    const std::vector<std::string>& Checks() const { return m_recorder.existenceChecks; }
    const std::vector<std::string>& Reads() const { return m_recorder.directoryReads; }
    void Forget() { m_recorder.Forget(); }

private:
    ZEMBTempDir m_tree;
    ZEMBMemoryFileSystem m_memory;
    ZEMBRecordingFileSystem m_recorder;
    ZEMBScopedFileSystem m_scope;
};

inline ZEMBDynamicArray<ZEMBString> ZEMBExtensions(std::initializer_list<const char*> extensions)
{
    ZEMBDynamicArray<ZEMBString> list;
    for (const char* extension : extensions) {
        list.Add(S(extension));
    }
    return list;
}

// The reader cached for `directory` in `map`, or null.
inline ZEMBDirReader* ZEMBCachedReader(const ZEMBDirReaderMap& map, const ZEMBString& directory)
{
    int slot = map.Find(directory);
    return slot >= 0 ? map.m_values[slot] : nullptr;
}

// Clears in `map` the readers that `owner` also holds, so that releasing both
// maps destroys each shared reader once.
inline void ZEMBForgetSharedReaders(ZEMBDirReaderMap& map, const ZEMBDirReaderMap& owner)
{
    const ZEMBDirReaderMap& view = map;
    for (int i = 0; i < view.m_values.Count(); ++i) {
        for (int j = 0; j < owner.m_values.Count(); ++j) {
            if (view.m_values[i] != nullptr && view.m_values[i] == owner.m_values[j]) {
                map.m_values[i] = nullptr;
            }
        }
    }
}

// Releases the readers of the last finder of a chain.
inline void ZEMBReleaseReadersOf(ZEMBAssemblyCompPathFinder& finder)
{
    ZEMBDirReaderMap map = finder.GetUpdatedPathToDirMap();
    ZEMBReleaseDirReaders(map);
}
