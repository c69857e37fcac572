// The part index of a split assembly: for every part to be written, where
// in the source files the entity instances of its part file lie. The
// splitter writes it once, beside its manifest; each worker that writes one
// part reads its own entry, copies those byte ranges out of the source and
// decodes only them, so that a worker costs the size of its part, not of
// the source. A worker on another machine reads only its ranges from the
// shared file system.
//
// Each source file is recorded with its size, modification time and a
// checksum of its header; a source that no longer matches, or a range that
// does not hold what the index says, makes readSlice() fail with the
// reason, and the worker reads the whole source instead.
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
    std::vector<StepPartIndexRun> m_runs;
};

// What a worker reads for one part: a small ISO 10303-21 text made of the
// source's header and the part's instances, as they stand in the source.
struct StepPartSlice {
    std::string m_source; // the source file the ranges come from
    std::uint64_t m_definition = 0;
    std::uint64_t m_entityCount = 0; // instances the ranges hold
    std::string m_text;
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
        std::uint64_t m_size = 0;
        std::int64_t m_modified = 0; // file clock ticks
        std::uint64_t m_headerEnd = 0;
        std::uint64_t m_headerChecksum = 0;
    };

private:
    std::vector<FileRecord> m_files;
    std::vector<StepPartIndexEntry> m_parts;
};
