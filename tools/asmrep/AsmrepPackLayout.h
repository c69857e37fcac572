// Where the files of an assembly go when they are written into one folder
// together: the assembly at the top, a referenced file at its place
// relative to the assembly when that place stays inside the folder, in
// parts/ otherwise, named by the library's save-path rules; and the stored
// references of each copy, rewritten to the new relative paths. asmrep pack
// lays out its folder and archive with it, asmrep rename --recursive the
// folder of its output.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "AsmrepCommon.h"
#include "StepReferenceRewrite.h"

struct AsmrepPackedFile {
    std::string m_source;           // canonical
    std::filesystem::path m_packed; // relative to the top
    int m_file = -1;                // index into the model's files
    std::size_t m_rewritten = 0;    // references rewritten in m_text
    std::string m_text;             // the copy's bytes, once made
};

struct AsmrepPackLayout {
    // Every file the model read, once by identity; the assembly first.
    std::vector<AsmrepPackedFile> m_files;
    // For each of the model's files, its entry in m_files.
    std::vector<std::size_t> m_fileOf;
    // Canonical path -> entry in m_files.
    std::map<std::string, std::size_t> m_byCanonical;
    // The names at the top, folded as the save-path rules fold them.
    std::set<std::string> m_taken;
};

// Lays out the files `assembly` was read from with the assembly named
// `assemblyName` at the top; that name gives way (name_1.stp, ...) to a
// referenced file that keeps the same place.
void AsmrepLayOutPack(const AsmrepAssembly& assembly, const std::string& assemblyName, AsmrepPackLayout& layout);

// The reference changes that make the copy of `layout.m_files[packed]`
// point at where its referenced files went, and the model's file whose text
// the copy is made from.
std::vector<StepReferenceChange> AsmrepPackReferenceChanges(const AsmrepAssembly& assembly,
                                                            const AsmrepPackLayout& layout, std::size_t packed,
                                                            int& modelFile);

// A name that stays below the top wherever the folder is opened: no piece
// empty, "." or "..", and none holding "\", which separates names in stored
// references and for archive readers on Windows.
bool AsmrepIsSafePackedName(const std::filesystem::path& relative);

// The first existing symbolic link on the way from `outdir` to
// `destination`'s folder that leads out of `outdir` (its target in
// `target`), or an empty path: nothing is written through such a link. A
// link that stays inside is followed as any folder would be.
std::filesystem::path AsmrepLinkLeavingFolder(const std::filesystem::path& outdir,
                                              const std::filesystem::path& destination, std::filesystem::path& target);
// `text` in lower case, as the save-path rules compare names.
std::string AsmrepFoldedName(const std::string& text);
// `stem` + `extension`, or, when that is taken (ignoring case), the first
// free `stem`_N + `extension`.
std::string AsmrepFreeName(const std::string& stem, const std::string& extension, const std::set<std::string>& taken);
