#include "AsmrepFinder.h"

#include <filesystem>
#include <set>

#include "ZEMBStepEncoding.h"
#include "ZEMBString.h"

namespace
{

std::string ParentDirectory(const std::string& file)
{
    std::string parent = std::filesystem::path(file).parent_path().string();
    return parent.empty() ? std::string(".") : parent;
}

std::string ExtensionOf(const std::string& stored)
{
    std::string name = AsmrepUtf8(ZEMBFilePath(ZEMBString(stored.c_str())).GetName());
    std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

} // namespace

bool AsmrepFinder::Tracing::FileExists(const ZEMBString& path)
{
    m_tried.push_back(path.toUtf8());
    return m_target.FileExists(path);
}

bool AsmrepFinder::Tracing::ListFiles(const ZEMBString& directory, std::vector<ZEMBString>& names)
{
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
    if (!ZEMBStepEncodingChooserFor(m_settings.m_encoding, options.m_read.m_chooseEncoding, error)) {
        return false;
    }
    return AsmrepOpen(path, options, assembly, error);
}

std::string AsmrepFinder::Resolve(const std::string& referencingFile, const std::string& stored)
{
    for (const Reference& known : m_references) {
        if (known.m_referencingFile == referencingFile && known.m_stored == stored) {
            return known.m_found;
        }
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
    ZEMBString searchPath(AsmrepFinderPath(m_settings.m_searchPath).c_str());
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

    if (m_settings.m_listing) {
        std::string extension = ExtensionOf(stored);
        if (!extension.empty() && m_extensionSet.insert(extension).second) {
            m_extensions.Add(ZEMBString(extension.c_str()));
        }
    }
    const bool listing = m_settings.m_listing && m_extensions.Count() > 0;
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
    m_references.push_back(reference);
    return reference.m_found;
}
