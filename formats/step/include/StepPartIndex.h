// The part index of a split assembly: for every part to be written, where
// in the source files the entity instances of its part file lie. The
// splitter writes it once, beside its manifest; each worker that writes one
// part reads its own entry, copies those byte ranges out of the source and
// decodes only them, so that a worker costs the size of its part, not of
// the source. A worker on another machine reads only its ranges from the
// shared file system.
//
// Each source file is recorded as the splitter read it: its device, file
// number, size, modification time, a checksum of its header and one of the
// whole file, and every part with a checksum of its instances' bytes. A
// source that no longer matches makes readSlice() fail as changed: the
// worker must not read another version of it instead. A range that does
// not hold what the index says makes it fail with the reason, and the
// worker reads the whole source, which it holds against the file's record
// (sameAsRecorded()).
#pragma once

#include "StepFile.h"
#include "StepPartWriter.h"
#include "StepProductStructure.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct StepPartIndexRun {
    std::uint64_t m_offset = 0; // of the '#' of the first instance
    std::uint64_t m_length = 0; // up to and including the last ';'
    std::uint32_t m_firstId = 0;
    std::uint32_t m_count = 0; // instances in the run
};

struct StepPartIndexEntry {
    std::string m_key;              // what the worker asks for (the part's qualifier)
    std::uint32_t m_file = 0;       // index into the index's files
    std::uint64_t m_definition = 0; // PRODUCT_DEFINITION entity id of the part
    std::uint64_t m_checksum = 0;   // of the runs' bytes, in file order
    std::vector<StepPartIndexRun> m_runs;
};

// What a worker reads for one part: a small ISO 10303-21 text made of the
// source's header and the part's instances, as they stand in the source.
struct StepPartSlice {
    std::string m_source; // the source file the ranges come from (set on failure too)
    std::uint64_t m_definition = 0;
    std::uint64_t m_entityCount = 0; // instances the ranges hold
    std::string m_text;
    // Set when readSlice() failed because the source is no longer the file
    // the index was made from.
    bool m_sourceChanged = false;
};

class StepPartIndex
{
public:
    struct Request {
        std::string m_key;                 // what the worker asks for
        std::uint64_t m_definition = 0;    // its PRODUCT_DEFINITION
        bool m_ownShapeOfAssembly = false; // see StepPartWriteOptions
    };
    // Adds the parts of one source file from what StepPartWriter writes for
    // each; the work runs on a few threads. A part that cannot be described
    // (an instance that cannot be copied verbatim, a definition the writer
    // refuses) is left out, and its worker reads the source. Returns the
    // parts added.
    std::size_t addParts(const StepFile& file, const StepProductStructure& structure,
                         const std::vector<Request>& parts);
    // The same with the part writer of `file` made beforehand: making it
    // (the table of who refers to whom) is most of the cost, and a caller
    // can have it made on another thread while it does other work.
    std::size_t addParts(const StepFile& file, const StepPartWriter& writer, const std::vector<Request>& parts);
    std::size_t partCount() const { return m_parts.size(); }
    // The parts added, in the order they were.
    const std::vector<StepPartIndexEntry>& parts() const { return m_parts; }
    // Records `file` without parts, for a worker that reads it whole (a
    // file another part's file references); addParts() records its file
    // itself. Once per file.
    void addFile(const StepFile& file);

    // Writes the index to path (complete or not at all); false with a
    // one-line message naming the file.
    bool write(const std::string& path, std::string& error) const;

    // Reads the slice of the part `key` from the index at indexPath. False
    // with the reason (no index, no such part, a source changed since the
    // index was made, a range that does not hold its instances).
    static bool readSlice(const std::string& indexPath, const std::string& key, StepPartSlice& slice,
                          std::string& reason);

    struct FileRecord {
        std::string m_path;
        std::uint64_t m_device = 0;
        std::uint64_t m_inode = 0;
        std::uint64_t m_size = 0;
        std::int64_t m_modified = 0; // nanoseconds since the epoch
        std::uint64_t m_headerEnd = 0;
        std::uint64_t m_headerChecksum = 0;
        std::uint64_t m_checksum = 0; // of the whole file
    };

    // The files the index at indexPath records. False with the reason.
    static bool readFiles(const std::string& indexPath, std::vector<FileRecord>& files, std::string& reason);
    // Whether `file`, opened by a worker, holds the bytes of the file
    // `record` describes: the same file, unchanged, with the same checksum.
    static bool sameAsRecorded(const StepFile& file, const FileRecord& record);
    // The absolute path under which the index records a file.
    static std::string recordedPath(const std::string& path);

private:
    std::uint32_t fileNumber(const StepFile& file);

    std::vector<FileRecord> m_files;
    std::vector<StepPartIndexEntry> m_parts;
};
