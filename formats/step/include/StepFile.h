// An indexed ISO 10303-21 file. open() makes one pass over the bytes and
// records, for every entity instance, its id, type and the byte range of
// its text; parameters are decoded only when decode() is asked for an id.
// The product structure reads through this class; a writer that splits an
// assembly can take raw entity text, the references inside it and the
// header text from here.
#pragma once

#include "StepResult.h"
#include "StepText.h"
#include "StepValue.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What the reader saw of the bytes of 0x80 and above in a file, for a
// caller that chooses the code page of its strings.
struct StepEncodingSample {
    bool m_highBytes = false; // any at all
    bool m_utf8 = true;       // every one part of a valid UTF-8 sequence
    // The string literals holding them (without quotes), one per line, up
    // to a few hundred kilobytes.
    std::string m_strings;
    // The same for \X\hh escapes of bytes of 0x80 and above, which the
    // format reads as ISO 8859-1 and some writers use for their own code page.
    bool m_escapedHighBytes = false;
    std::string m_escapedStrings;
};

struct StepReadOptions {
    // Raw bytes in strings that are not valid UTF-8 are read in this encoding.
    StepLegacyEncoding m_legacyEncoding = StepLegacyEncoding::Latin1;
    // When set, called once while the file is read, whatever the outcome,
    // with what the file holds; its answer replaces m_legacyEncoding
    // (options() shows it) before any text, the header's included, is
    // decoded.
    std::function<StepLegacyEncoding(const StepEncodingSample& sample)> m_chooseEncoding;
    // Lists nested deeper than this are reported as an error, not followed.
    int m_maxNesting = 256;
    // Threads that index the DATA section (and take the encoding's sample
    // and read the properties). 0: as many as help, given the size of the
    // file and the processors (a file under 16 MB is read in one pass); 1:
    // one pass; more: that many chunks, whatever the size. The index, the
    // sample and the properties are the same in every case.
    int m_indexThreads = 0;
};

struct StepHeader {
    std::string m_rawText; // from "HEADER;" up to and including "ENDSEC;"
    std::vector<std::u16string> m_descriptions;
    std::u16string m_implementationLevel;
    std::u16string m_name;
    std::u16string m_timeStamp;
    std::vector<std::u16string> m_authors;
    std::vector<std::u16string> m_organizations;
    std::u16string m_preprocessorVersion;
    std::u16string m_originatingSystem;
    std::u16string m_authorization;
    std::vector<std::string> m_schemas;
};

// One entity type as it appears in the file. A complex instance has one
// type whose parts list all its partial entity names in file order.
struct StepEntityType {
    std::string m_name;               // "A" or, for complex instances, "A B C"
    std::vector<std::string> m_parts; // {"A"} or {"A", "B", "C"}
    bool m_complex = false;
};

// Which file a StepFile read, as the file system knew it when it was
// opened: for a process that must read the same file again later (a split's
// worker) and tell whether it still is the one. Unknown for memory and
// pipes.
struct StepFileIdentity {
    bool m_known = false;
    std::uint64_t m_device = 0;
    std::uint64_t m_inode = 0;
    std::uint64_t m_size = 0;
    std::int64_t m_modified = 0; // nanoseconds since the epoch
    bool operator==(const StepFileIdentity& o) const
    {
        return m_known == o.m_known && m_device == o.m_device && m_inode == o.m_inode && m_size == o.m_size &&
               m_modified == o.m_modified;
    }
    bool operator!=(const StepFileIdentity& o) const { return !(*this == o); }
};

// The identity of the file `path` names now (not known when it cannot be
// looked at).
StepFileIdentity StepIdentityOfPath(const std::string& path);

class StepFile
{
public:
    // Regular files and pipes (FIFOs, /dev/stdin, process substitution);
    // opening a FIFO never waits for a writer.
    static StepResult<StepFile> open(const std::string& path, const StepReadOptions& options = {});
    // name is used in error messages only.
    static StepResult<StepFile> fromMemory(std::string name, std::string bytes, const StepReadOptions& options = {});
    // The caller keeps bytes alive and unchanged for the life of the StepFile.
    static StepResult<StepFile> fromUnownedMemory(std::string name, std::string_view bytes,
                                                  const StepReadOptions& options = {});

    StepFile(StepFile&&) noexcept;
    StepFile& operator=(StepFile&&) noexcept;
    StepFile(const StepFile&) = delete;
    StepFile& operator=(const StepFile&) = delete;
    ~StepFile();

    const std::string& fileName() const;
    const StepHeader& header() const;
    const StepReadOptions& options() const;

    std::size_t entityCount() const;
    bool contains(std::uint64_t id) const;
    // Where the id stands among the ids in increasing order (0 for the
    // smallest), kNoPosition when absent: for a writer that renumbers a
    // file's entities in that order without a table of its own.
    std::size_t positionOf(std::uint64_t id) const;
    static constexpr std::size_t kNoPosition = static_cast<std::size_t>(-1);
    // Ids in increasing order with their type index; stops when f returns false.
    void forEachEntity(const std::function<bool(std::uint64_t id, std::uint32_t typeIndex)>& f) const;
    // Ids in increasing order of the entities whose type index t has
    // wanted[t] != 0: for callers that want a few types out of millions of
    // entities. A large index is searched on a few threads.
    std::vector<std::uint64_t> entitiesOfTypes(const std::vector<std::uint8_t>& wanted) const;
    std::uint32_t typeIndexOf(std::uint64_t id) const; // kNoType when absent
    const StepEntityType& type(std::uint32_t typeIndex) const;
    std::size_t typeCount() const;
    static constexpr std::uint32_t kNoType = 0xFFFFFFFFu;

    // Body text "TYPE(...)" or "(A(...) B(...))" without "#id=" and ";".
    std::string_view entityBody(std::uint64_t id) const;
    // The same body for a reader that visits many entities in place (see
    // StepAttributeScan.h): counted like decode(), so that the pages of a
    // large mapped file are dropped now and then and the resident size
    // stays bounded.
    std::string_view scanBody(std::uint64_t id) const;
    // Drops the pages holding bytes [from, to) of a mapped file; they come
    // back from the page cache when touched again, so views stay valid. For
    // readers that sweep over the file with entityBody() in order and keep
    // the resident size bounded themselves. Nothing happens for a file in
    // memory.
    void releasePages(std::uint64_t from, std::uint64_t to) const;
    // Maps the pages holding bytes [from, to) of a mapped file in one go,
    // for a reader about to visit all of them (faulting pages one by one
    // costs more than reading them).
    void preparePages(std::uint64_t from, std::uint64_t to) const;
    // Ids in increasing order and their type indices, in one go.
    void entityIdsAndTypes(std::vector<std::uint32_t>& ids, std::vector<std::uint32_t>& types) const;
    // "#id=" + body + ";", for writers.
    std::string entityText(std::uint64_t id) const;
    std::uint64_t entityOffset(std::uint64_t id) const; // byte offset of the body
    // Byte range of the whole instance "#id=...;" as it stands in the file,
    // so that it can be copied verbatim. False when the id is absent or a
    // comment sits inside "#id =" or before the ";".
    bool entityExtent(std::uint64_t id, std::uint64_t& begin, std::uint64_t& end) const;
    // Byte offset just after the ENDSEC of the HEADER section.
    std::uint64_t headerEnd() const;
    // Every #id inside the parameters, in text order, duplicates kept.
    std::vector<std::uint64_t> references(std::uint64_t id) const;

    StepResult<StepEntityInstance> decode(std::uint64_t id) const;

    // Lets go of the text of a file open() read, keeping what was learnt
    // of it (index, types, header): for a program that holds the index of
    // many files and needs their text one at a time. Until takeBackText(),
    // nothing may look at the text (entityBody(), decode(), references(),
    // bytes() and the like; errorAt() gives no line). A file read from
    // memory or a pipe keeps its text (false). Neither call may run while
    // another thread reads this file.
    bool letGoOfText() const;
    // Reads the text again when the file is still the one indexed; an
    // error, and no text, when it was changed or replaced since.
    std::optional<StepError> takeBackText() const;
    bool holdsText() const;

    // Whether a mapped file was cut short after open() returned: the bytes
    // it lost read as zeros since then, so what was taken from the file
    // since is not to be trusted. open() itself reports a file that changed
    // while it was indexed.
    bool changedWhileRead() const;
    // The regular file opened, as it was when open() read it.
    const StepFileIdentity& identity() const;

    // The whole file; pages are brought in on demand when it is mapped.
    std::string_view bytes() const;

    // Error located at a byte offset of the file.
    StepError errorAt(std::uint64_t offset, std::string reason) const;
    // Byte offset of "#ref" inside the body of entity id, or of the body.
    std::uint64_t referenceOffset(std::uint64_t id, std::uint64_t ref) const;

    struct Impl;

private:
    explicit StepFile(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};
