// How asmrep finds the files of externally referenced components: through
// the library's component path finder, one finder per reference, with the
// directory-listing cache handed from each finder to the next when asked.
// info, locate, split and part all read assemblies this way, so a moved
// assembly reads the same everywhere. The options that fill the settings
// are registered by the command layer (AsmrepFinderOptions.h).
#pragma once

#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "AsmrepCommon.h"
#include "AsmrepSearchPath.h"
#include "ZEMBAssemblyCompPathFinder.h"
#include "ZEMBFileSystem.h"

struct AsmrepFinderSettings {
    std::string m_searchPath;                   // ";"-separated, as given; DIR/** entries take subfolders
    int m_searchDepth = kAsmrepSearchDepth;     // levels below DIR of a DIR/** entry
    int m_searchFolders = kAsmrepSearchFolders; // folders of one DIR/** entry
    std::string m_oldRoot;
    std::string m_root; // empty: the referencing file's folder
    int m_mode = ZEMBAssemblyCompPathFinder::ZEMB_COMP_PATH_RELATIVE_THEN_RUNTIME_ROOT;
    bool m_listing = false;
    // Every candidate of a found reference in the trace too (always for a
    // missing one); not passed on to workers.
    bool m_traceCandidates = false;
    std::string m_encoding = "auto"; // code page of raw 8-bit names
    // A named m_encoding leaves \X\hh escapes to ISO 8859-1: for split's
    // workers, handed the code page its own auto reading detected.
    bool m_latin1Escapes = false;
};

class AsmrepFinder
{
public:
    struct Reference {
        std::string m_referencingFile;
        std::string m_stored;
        std::string m_found; // empty: missing
        std::vector<std::string> m_tried;
    };

    explicit AsmrepFinder(const AsmrepFinderSettings& settings);
    // Releases the cached directory readers.
    ~AsmrepFinder();
    AsmrepFinder(const AsmrepFinder&) = delete;
    AsmrepFinder& operator=(const AsmrepFinder&) = delete;

    // Opens `path` as AsmrepOpen does, following its references through
    // this finder; on failure `error` holds the one-line message. A file
    // whose \X\hh escapes look like another code page than the one they
    // were read in draws one warning line that names the option for it.
    bool Open(const std::string& path, ZEMBStepModelOptions options, AsmrepAssembly& assembly, std::string& error);
    const std::vector<Reference>& References() const { return m_references; }
    // The other search-path directories that hold a file of the name that
    // was found for `reference`, in the search path's order, as the user
    // sees them: the first that holds the name wins, and the user should
    // hear about the rest. With the listing cache the cached listings
    // answer, so no component file is named to the disk.
    std::vector<std::string> AlsoFoundIn(const Reference& reference);
    const AsmrepFinderSettings& Settings() const { return m_settings; }

private:
    // Records the candidates the finders try.
    class Tracing : public ZEMBFileSystemWrapper
    {
    public:
        Tracing() : ZEMBFileSystemWrapper(ZEMBFileSystem::Real()) {}
        bool FileExists(const ZEMBString& path) override;
        bool ListFiles(const ZEMBString& directory, std::vector<ZEMBString>& names) override;
        std::vector<std::string> m_tried;
    };

    // Replays a lookup of the listing way as the existence way, without
    // touching the disk: each candidate is recorded, and only the one the
    // listings answered with exists. Both ways try the same candidates in
    // the same order, so this names what the listings were asked.
    class Replay : public ZEMBFileSystemWrapper
    {
    public:
        explicit Replay(const ZEMBString& found) : ZEMBFileSystemWrapper(ZEMBFileSystem::Real()), m_found(found) {}
        bool FileExists(const ZEMBString& path) override;
        bool ListFiles(const ZEMBString&, std::vector<ZEMBString>&) override { return false; }
        std::vector<std::string> m_tried;

    private:
        ZEMBString m_found;
    };

    std::string Resolve(const std::string& referencingFile, const std::string& stored);
    // The cached listing of search directory `directory` (as the search
    // path gives it); a directory not yet listed is read and cached. Null
    // when no reader could be made.
    const ZEMBDirReader* ListingOf(const ZEMBString& directory);
    // The search folders whose listings hold each name: every listing read
    // once for all references, not asked once per reference and folder.
    struct Holder {
        std::size_t m_folder; // index into SearchPath().m_folders
        ZEMBString m_entry;   // as listed
    };
    struct FoldedHash {
        std::size_t operator()(const ZEMBString& name) const { return name.hashCode(); }
    };
    struct FoldedEqual {
        bool operator()(const ZEMBString& a, const ZEMBString& b) const { return a.compareToIgnoreCase(b) == 0; }
    };
    using Holders = std::unordered_map<ZEMBString, std::vector<Holder>, FoldedHash, FoldedEqual>;
    const Holders& ListingHolders();
    // The search path as the finder walks it, expanded on first use; the
    // warnings of the expansion are told then, once.
    const AsmrepSearchPath& SearchPath();
    // `folder` with links and dots resolved, asked of the disk once.
    const std::string& CanonicalFolder(const std::string& folder);

    AsmrepFinderSettings m_settings;
    Tracing m_tracing;
    ZEMBHashMap<ZEMBString, ZEMBDirReader*> m_listings;
    ZEMBDynamicArray<ZEMBString> m_extensions;
    std::set<std::string> m_extensionSet; // lower case
    std::map<std::string, std::string> m_canonicalFolders;
    // Made from the listings as they are; dropped with them when a new
    // extension makes them be read again.
    Holders m_holders;
    bool m_holdersMade = false;
    AsmrepSearchPath m_searchPath;
    bool m_searchPathExpanded = false;
    std::vector<Reference> m_references;
    // Index into m_references by referencing file and stored path.
    std::map<std::pair<std::string, std::string>, std::size_t> m_resolved;
};
