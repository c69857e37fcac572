#include "AsmrepFinder.h"

#include <cstdio>
#include <filesystem>
#include <set>

#include "ZEMBString.h"
#include "AsmrepMessages.h"

namespace
{

// A bare name such as "a.stp" has an empty parent, which becomes "." so that later joins and the
// default root have a folder to work with.
std::string ParentDirectory(const std::string& file)
{
    std::string parent = std::filesystem::path(file).parent_path().string();
    return parent.empty() ? std::string(".") : parent;
}

std::string NameOf(const std::string& path)
{
    return AsmrepUtf8(ZEMBFilePath(ZEMBString(path.c_str())).GetName());
}

std::string ExtensionOf(const std::string& stored)
{
    std::string name = NameOf(stored);
    std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

std::string Lowered(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

} // namespace

bool AsmrepFinder::Tracing::FileExists(const ZEMBString& path)
{
    // Noted before the question is passed on, so candidates that turn out not to exist are in the
    // trace as well.
    m_tried.push_back(path.toUtf8());
    return m_target.FileExists(path);
}

bool AsmrepFinder::Tracing::ListFiles(const ZEMBString& directory, std::vector<ZEMBString>& names)
{
    // Resolve recognises these entries by the "listing of " prefix and leaves their text alone;
    // change the prefix in both places together.
    m_tried.push_back("listing of " + directory.toUtf8());
    return m_target.ListFiles(directory, names);
}

namespace
{
// A candidate's text with each run of backslashes made one, as the listing
// way keys its directories.
std::u16string Collapsed(const ZEMBString& path)
{
    std::u16string text = path.toUtf16();
    std::u16string collapsed;
    for (char16_t unit : text) {
        // A backslash is dropped when the last unit kept is one too, so \\srv\\a becomes \srv\a.
        // The leading pair of a share shrinks as well, which makes the result fit for comparing
        // but not for opening.
        if (unit != u'\\' || collapsed.empty() || collapsed.back() != u'\\') {
            collapsed += unit;
        }
    }
    return collapsed;
}
} // namespace

bool AsmrepFinder::Replay::FileExists(const ZEMBString& path)
{
    m_tried.push_back(path.toUtf8());
    // Both sides are collapsed and compared without case, since the two ways may spell the same
    // file differently. With an empty m_found nothing exists, so the replayed lookup runs through
    // to its last candidate.
    return m_found.length() > 0 && ZEMBString(Collapsed(path)).compareToIgnoreCase(ZEMBString(Collapsed(m_found))) == 0;
}

AsmrepFinder::AsmrepFinder(const AsmrepFinderSettings& settings) : m_settings(settings), m_listings(12)
{
}

AsmrepFinder::~AsmrepFinder()
{
    // The readers are ours once no finder needs them.
    ZEMBReleaseDirReaders(m_listings);
}

bool AsmrepFinder::Open(const std::string& path, ZEMBStepModelOptions options, AsmrepAssembly& assembly,
                        std::string& error)
{
    options.m_resolver = [this](const std::string& referencingFile, const std::string& stored) {
        return Resolve(referencingFile, stored);
    };
    options.m_encoding = m_settings.m_encoding;
    options.m_latin1Escapes = m_settings.m_latin1Escapes;
    if (!AsmrepOpen(path, options, assembly, error)) {
        return false;
    }
    const ZEMBStepAssemblyModel* model = assembly.Document()->Model();
    for (std::size_t i = 0; model != nullptr && i < model->Files().size(); ++i) {
        const ZEMBStepAssemblyModel::File& file = model->Files()[i];
        if (!file.m_escapesDetected.empty()) {
            AsmrepWarning(file.m_path,
                          "names written as \\X\\ escapes were read as ISO 8859-1, as the format says, but look like "
                          "%s text; --encoding %s reads them so",
                          file.m_escapesDetected.c_str(), file.m_escapesDetected.c_str());
        }
    }
    return true;
}

std::string AsmrepFinder::Resolve(const std::string& referencingFile, const std::string& stored)
{
    auto known = m_resolved.find({referencingFile, stored});
    if (known != m_resolved.end()) {
        return m_references[known->second].m_found;
    }
    Reference reference;
    reference.m_referencingFile = referencingFile;
    reference.m_stored = stored;
    ZEMBScopedFileSystem scope(m_tracing);
    m_tracing.m_tried.clear();
    const std::string folder = ParentDirectory(referencingFile);
    ZEMBFilePath componentPath{ZEMBString(stored.c_str())};
    ZEMBFilePath oldRoot{ZEMBString(AsmrepFinderPath(m_settings.m_oldRoot).c_str())};
    ZEMBFilePath runtimeRoot{
        ZEMBString(AsmrepFinderPath(m_settings.m_root.empty() ? folder : m_settings.m_root).c_str())};
    ZEMBFilePath found;

    // Each lookup below works in the listing way (`listing`: every candidate
    // answered from the cached directory listings) or the existence way.
    //
    // Where the reference points, as written: relative to the referring
    // file's folder unless it is absolute.
    auto asWritten = [&](bool listing) {
        // A path of another system (a drive letter, a share) cannot be
        // opened as written; the roots re-base it.
        if (stored.size() >= 2 && (stored[1] == ':' || (stored[0] == '\\' && stored[1] == '\\'))) {
            return false;
        }
        std::filesystem::path written = std::filesystem::path(AsmrepDisplayPath(stored));
        std::string candidate = (written.is_absolute() ? written : std::filesystem::path(folder) / written).string();
        ZEMBString text(AsmrepFinderPath(candidate).c_str());
        if (listing) {
            ZEMBFilePath path(text);
            ZEMBAssemblyCompPathFinder finder(ZEMBFilePath(), ZEMBFilePath(path.GetDirectory()), path,
                                              ZEMBAssemblyCompPathFinder::ZEMB_COMP_PATH_RUNTIME_ROOT_ONLY, m_listings,
                                              m_extensions);
            ZEMBResult result = finder.GetActualStoragePath(found);
            m_listings = finder.GetUpdatedPathToDirMap();
            return result == ZEMB_S_OK;
        }
        if (!ZEMBFileSystem::Current().FileExists(text)) {
            return false;
        }
        found = ZEMBFilePath(text);
        return true;
    };
    // The roots: --old-root re-bases the stored path onto --root (or the
    // referring file's folder), in the order `mode` gives.
    auto roots = [&](bool listing, int mode) {
        if (listing) {
            ZEMBAssemblyCompPathFinder finder(oldRoot, runtimeRoot, componentPath, mode, m_listings, m_extensions);
            ZEMBResult result = finder.GetActualStoragePath(found);
            m_listings = finder.GetUpdatedPathToDirMap();
            return result == ZEMB_S_OK;
        }
        ZEMBAssemblyCompPathFinder finder(oldRoot, runtimeRoot, componentPath, mode);
        return finder.GetActualStoragePath(found) == ZEMB_S_OK;
    };
    auto alongSearchPath = [&](bool listing) {
        ZEMBString searchPath(SearchPath().m_finderText.c_str());
        if (searchPath.length() == 0) {
            return false;
        }
        ZEMBResult result = ZEMB_E_FAIL;
        if (listing) {
            ZEMBAssemblyCompPathFinder finder(oldRoot, runtimeRoot, componentPath, m_settings.m_mode, m_listings,
                                              m_extensions);
            result = finder.GetActualStoragePathUsingSearchPath(searchPath, found);
            m_listings = finder.GetUpdatedPathToDirMap();
        } else {
            ZEMBAssemblyCompPathFinder finder(oldRoot, runtimeRoot, componentPath, m_settings.m_mode);
            result = finder.GetActualStoragePathUsingSearchPath(searchPath, found);
        }
        return result == ZEMB_S_OK;
    };
    auto lookUp = [&](bool listing) {
        switch (m_settings.m_mode) {
        case ZEMBAssemblyCompPathFinder::ZEMB_COMP_PATH_RUNTIME_ROOT_ONLY:
            return roots(listing, m_settings.m_mode) || alongSearchPath(listing);
        case ZEMBAssemblyCompPathFinder::ZEMB_COMP_PATH_RUNTIME_ROOT_THEN_RELATIVE:
            return roots(listing, ZEMBAssemblyCompPathFinder::ZEMB_COMP_PATH_RUNTIME_ROOT_ONLY) || asWritten(listing) ||
                   roots(listing, m_settings.m_mode) || alongSearchPath(listing);
        default: return asWritten(listing) || roots(listing, m_settings.m_mode) || alongSearchPath(listing);
        }
    };

    // The listings keep only the files of the extensions asked for, so a
    // name without one is looked for the existence way.
    const std::string extension = ExtensionOf(stored);
    const bool listing = m_settings.m_listing && !extension.empty();
    if (listing && m_extensionSet.insert(Lowered(extension)).second) {
        m_extensions.Add(ZEMBString(extension.c_str()));
        // A listing keeps the extensions known when it was read: one read
        // before this extension came up would not show its files.
        ZEMBReleaseDirReaders(m_listings);
        m_holders.clear();
        m_holdersMade = false;
    }
    const bool ok = lookUp(listing);
    if (listing && (!ok || m_settings.m_traceCandidates)) {
        // The listings were asked without a file being named to the disk.
        Replay replay(ok ? found.GetPath() : ZEMBString());
        ZEMBFilePath kept = found;
        {
            ZEMBScopedFileSystem replaying(replay);
            lookUp(false);
        }
        found = kept;
        m_tracing.m_tried.insert(m_tracing.m_tried.end(), replay.m_tried.begin(), replay.m_tried.end());
    }
    // A candidate may come up more than once (the finder asks the runtime
    // root again at each level); the user is told of each once.
    std::set<std::string> seen;
    for (const std::string& tried : m_tracing.m_tried) {
        std::string shown = tried.rfind("listing of ", 0) == 0 ? tried : AsmrepDisplayPath(tried);
        if (seen.insert(shown).second) {
            reference.m_tried.push_back(shown);
        }
    }
    if (ok) {
        reference.m_found = AsmrepDisplayPath(AsmrepUtf8(found.GetPath()));
    }
    m_resolved.emplace(std::make_pair(referencingFile, stored), m_references.size());
    m_references.push_back(reference);
    return reference.m_found;
}

std::vector<std::string> AsmrepFinder::AlsoFoundIn(const Reference& reference)
{
    std::vector<std::string> also;
    if (reference.m_found.empty()) {
        return also;
    }
    const std::string name = NameOf(reference.m_found);
    // Answered as the reference was found: from the listings when it was.
    const bool listing = m_settings.m_listing && !ExtensionOf(reference.m_stored).empty();
    const std::string foundFolder = ParentDirectory(reference.m_found);
    const std::vector<std::string>& folders = SearchPath().m_folders;
    auto candidate = [&](std::size_t folder) {
        return (std::filesystem::path(AsmrepDisplayPath(folders[folder])) / name).lexically_normal().string();
    };
    if (listing) {
        const Holders& holders = ListingHolders();
        const auto held = holders.find(ZEMBString(name.c_str()));
        if (held == holders.end()) {
            return also;
        }
        std::size_t told = folders.size();
        for (const Holder& holder : held->second) {
#if !defined(_WIN32)
            // The listing matches ignoring case; the file system here does not.
            if (AsmrepUtf8(holder.m_entry) != name) {
                continue;
            }
#endif
            // A folder listing the name twice (in two cases) is told once;
            // the same name in the same folder is the found file itself.
            const std::string directory = AsmrepDisplayPath(folders[holder.m_folder]);
            if (holder.m_folder != told && CanonicalFolder(directory) != CanonicalFolder(foundFolder)) {
                also.push_back(candidate(holder.m_folder));
                told = holder.m_folder;
            }
        }
        return also;
    }
    for (std::size_t folder = 0; folder < folders.size(); ++folder) {
        const std::string path = candidate(folder);
        std::error_code status;
        if (std::filesystem::is_regular_file(path, status) &&
            !std::filesystem::equivalent(path, reference.m_found, status)) {
            also.push_back(path);
        }
    }
    return also;
}

const AsmrepFinder::Holders& AsmrepFinder::ListingHolders()
{
    if (m_holdersMade) {
        return m_holders;
    }
    m_holdersMade = true;
    const std::vector<std::string>& folders = SearchPath().m_folders;
    for (std::size_t folder = 0; folder < folders.size(); ++folder) {
        const ZEMBDirReader* reader = ListingOf(ZEMBString(folders[folder].c_str()));
        if (reader == nullptr) {
            continue;
        }
        for (int i = 0; i < reader->GetEntryCount(); ++i) {
            m_holders[reader->GetEntry(i)].push_back({folder, reader->GetEntry(i)});
        }
    }
    return m_holders;
}

const ZEMBDirReader* AsmrepFinder::ListingOf(const ZEMBString& directory)
{
    // The key the search-path walk gives the directory's level.
    ZEMBString key = directory;
    if (!key.endsWith(ZEMBString(u"\\"))) {
        key += ZEMBString(u"\\");
    }
    const ZEMBHashMap<ZEMBString, ZEMBDirReader*>& view = m_listings;
    const int slot = view.Find(key);
    ZEMBDirReader* reader = slot >= 0 ? view.m_values[slot] : nullptr;
    if (reader != nullptr) {
        return reader;
    }
    reader = new ZEMBDirReader();
    if (reader == nullptr) {
        return nullptr;
    }
    reader->SetValidExtension(m_extensions);
    reader->readDir(key);
    reader->sortEntries();
    if (slot >= 0) {
        m_listings.m_values[slot] = reader;
    } else if (!m_listings.Add(key, reader)) {
        delete reader;
        return nullptr;
    }
    return reader;
}

const AsmrepSearchPath& AsmrepFinder::SearchPath()
{
    if (!m_searchPathExpanded) {
        m_searchPathExpanded = true;
        m_searchPath =
            AsmrepExpandSearchPath(m_settings.m_searchPath, m_settings.m_searchDepth, m_settings.m_searchFolders);
        for (const std::string& warning : m_searchPath.m_warnings) {
            AsmrepWarning(warning);
        }
    }
    return m_searchPath;
}

const std::string& AsmrepFinder::CanonicalFolder(const std::string& folder)
{
    auto known = m_canonicalFolders.find(folder);
    if (known == m_canonicalFolders.end()) {
        known = m_canonicalFolders.emplace(folder, AsmrepCanonicalPath(folder)).first;
    }
    return known->second;
}
