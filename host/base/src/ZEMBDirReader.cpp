/*
 * Lists the files of a directory, filtered by extension, and looks names up in that list ignoring
 * case. SetValidExtension has to come before readDir, which applies the filter while reading, and
 * sortEntries after it, since readDir resets the sorted state. findFile works in both states, by
 * binary search once sorted and by a full scan otherwise.
 */
#include "ZEMBDirReader.h"

#include <algorithm>
#include <vector>

#include "ZEMBFileSystem.h"

ZEMBDirReader::ZEMBDirReader() : m_sorted(false)
{
}

ZEMBDirReader::~ZEMBDirReader() = default;

void ZEMBDirReader::SetValidExtension(const ZEMBDynamicArray<ZEMBString>& extensions)
{
    m_extensions.Clear();
    for (int i = 0; i < extensions.Count(); ++i) {
        ZEMBString extension = extensions[i];
        // Stored without the dot, because HasValidExtension compares only what follows the dot of
        // a name.
        if (extension.charAt(0) == u'.') {
            extension = extension.substring(1);
        }
        m_extensions.Add(extension);
    }
}

bool ZEMBDirReader::HasValidExtension(const ZEMBString& name) const
{
    if (m_extensions.Count() == 0) {
        return true;
    }
    // Only the last extension counts: "bolt.prt.1" has the extension "1" and fails a filter of
    // "prt".
    int dot = name.lastIndexOf(ZEMBString(u"."), 0);
    if (dot < 0) {
        return false;
    }
    ZEMBString extension = name.substring(dot + 1);
    for (int i = 0; i < m_extensions.Count(); ++i) {
        if (extension.compareToIgnoreCase(m_extensions[i]) == 0) {
            return true;
        }
    }
    return false;
}

bool ZEMBDirReader::readDir(const ZEMBString& directory)
{
    // Cleared before listing, so a directory that cannot be read leaves an empty list and not the
    // previous one.
    m_entries.Clear();
    m_sorted = false;
    std::vector<ZEMBString> names;
    if (!ZEMBFileSystem::Current().ListFiles(directory, names)) {
        return false;
    }
    for (const ZEMBString& name : names) {
        if (HasValidExtension(name)) {
            m_entries.Add(name);
        }
    }
    return true;
}

void ZEMBDirReader::sortEntries()
{
    std::vector<ZEMBString> names;
    names.reserve(static_cast<std::size_t>(m_entries.Count()));
    for (int i = 0; i < m_entries.Count(); ++i) {
        names.push_back(m_entries[i]);
    }
    std::sort(names.begin(), names.end(), [](const ZEMBString& a, const ZEMBString& b) {
        // Names equal ignoring case are ordered by their exact units, which makes the result
        // independent of the listing order.
        int folded = a.compareToIgnoreCase(b);
        return folded != 0 ? folded < 0 : a.compareTo(b) < 0;
    });
    m_entries.Clear();
    for (const ZEMBString& name : names) {
        m_entries.Add(name);
    }
    m_sorted = true;
}

ZEMBDynamicArray<ZEMBString> ZEMBDirReader::findFile(const ZEMBString& name, int& count) const
{
    ZEMBDynamicArray<ZEMBString> matches;
    int n = m_entries.Count();
    const ZEMBString* entries = m_entries.ConstData();
    if (m_sorted) {
        // Equal names ignoring case are adjacent once sorted.
        int low = 0;
        int high = n;
        // Finds the first entry that does not sort before `name`: for a, B, b, c and the name "b",
        // `low` ends at 1 and the loop below takes entries 1 and 2.
        while (low < high) {
            int middle = low + (high - low) / 2;
            if (entries[middle].compareToIgnoreCase(name) < 0) {
                low = middle + 1;
            } else {
                high = middle;
            }
        }
        for (int i = low; i < n && entries[i].compareToIgnoreCase(name) == 0; ++i) {
            matches.Add(entries[i]);
        }
    } else {
        for (int i = 0; i < n; ++i) {
            if (entries[i].compareToIgnoreCase(name) == 0) {
                matches.Add(entries[i]);
            }
        }
    }
    count = matches.Count();
    return matches;
}
