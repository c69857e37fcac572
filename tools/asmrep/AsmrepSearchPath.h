// The search path as the user writes it, made into the one the library's
// path finder walks: an entry `DIR/**` stands for DIR and its subfolders,
// which the finder itself does not look into. AsmrepFinder expands its
// search path once, on the first reference that needs it; each folder's
// listing is read once, and only for its subfolders.
#pragma once

#include <string>
#include <vector>

struct AsmrepSearchPath {
    // The ";"-separated text for the path finder: a plain entry as it was
    // (the finder walks it and its parents); for `DIR/**`, DIR and each
    // subfolder as a level of its own, then DIR's parents as the plain
    // entry DIR would have them. A level written with "/" only is tried as
    // it stands: the finder walks up at "\" alone.
    std::string m_finderText;
    // The folders a user named, each as the finder keys it, in order: the
    // plain entries and DIR and the subfolders of each `DIR/**` (not the
    // parents the finder walks to), for the report of duplicates.
    std::vector<std::string> m_folders;
    // One line each (without the tool's prefix): a bound that cut a tree.
    std::vector<std::string> m_warnings;
};

// Where a `DIR/**` entry stops, for the help texts.
constexpr int kAsmrepSearchDepth = 16;
constexpr int kAsmrepSearchFolders = 10000;

// `searchPath` as given (";"-separated, "/" or "\" separators). Subfolders
// are taken in name order, each before its own subfolders, down to `depth`
// levels below DIR and at most `folders` folders for one entry; a folder
// met again (through a link) is skipped, so a link loop ends.
AsmrepSearchPath AsmrepExpandSearchPath(const std::string& searchPath, int depth, int folders);
// Whether `entry` asks for DIR and its subfolders.
bool AsmrepIsRecursiveEntry(const std::string& entry);
