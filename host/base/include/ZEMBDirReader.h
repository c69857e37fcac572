// A listing of the regular files of one directory, read once and then
// searched by name ignoring case, so that a component stored as PISTON.PRT is
// found as piston.prt on a case-sensitive disk. The component path finder
// caches one reader per directory.
#pragma once

#include "ZEMBBaseExport.h"
#include "ZEMBDynamicArray.h"
#include "ZEMBMemoryManager.h"
#include "ZEMBString.h"

class ZEMB_BASE_API ZEMBDirReader
{
public:
    ZEMB_MEMORY_OPERATORS

    ZEMBDirReader();
    virtual ~ZEMBDirReader();
    ZEMBDirReader(const ZEMBDirReader&) = delete;
    ZEMBDirReader& operator=(const ZEMBDirReader&) = delete;

    // Keep only entries whose extension ("prt" or ".prt") is in the list,
    // compared ignoring case; an empty list keeps every entry. Applies to
    // the next readDir.
    void SetValidExtension(const ZEMBDynamicArray<ZEMBString>& extensions);
    // Replaces the listing with the regular files of `directory`; false
    // (and an empty listing) when it cannot be read.
    bool readDir(const ZEMBString& directory);
    // Sorts the listing ignoring case (exact order between equal names).
    void sortEntries();
    // The entries equal to `name` ignoring case, in listing order; `count`
    // receives their number.
    ZEMBDynamicArray<ZEMBString> findFile(const ZEMBString& name, int& count) const;

    int GetEntryCount() const { return m_entries.Count(); }
    const ZEMBString& GetEntry(int index) const { return m_entries[index]; }

private:
    bool HasValidExtension(const ZEMBString& name) const;
    ZEMBDynamicArray<ZEMBString> m_extensions;
    ZEMBDynamicArray<ZEMBString> m_entries;
    bool m_sorted;
};
