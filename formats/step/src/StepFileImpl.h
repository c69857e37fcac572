// What a StepFile holds, shared by the files that read it: the bytes, the
// header, the entity index and the type table, and the cursor the readers
// of the file's sections walk with. StepFile.cpp opens and answers lookups;
// StepFileHeader.cpp reads the HEADER section, StepEntityScanner.cpp and
// StepParallelIndex.cpp index the DATA section, StepEncodingSample.cpp
// samples the text for the code-page choice.
#pragma once

#include "StepByteSource.h"
#include "StepEncodingSample.h"
#include "StepEntityIndex.h"
#include "StepFile.h"
#include "StepLexer.h"
#include "StepTypeTable.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Walks the sections of a file between entity bodies.
class StepCursor
{
public:
    StepCursor(const char* p, const char* end) : m_p(p), m_end(end) {}
    const char*& p() { return m_p; }
    const char* end() const { return m_end; }

    // Returns the start of an unterminated comment, or nullptr when fine.
    const char* skipSpace() { return steplex::skipSpace(m_p, m_end); }

    // Section keywords contain '-' (END-ISO-10303-21); entity names do not.
    std::string_view keyword(bool allowDash)
    {
        const char* start = m_p;
        const char* q = m_p;
        if (q < m_end && steplex::isKeywordStart(*q)) {
            while (q < m_end && (steplex::isKeywordChar(*q) || (allowDash && *q == '-')))
                ++q;
        }
        m_p = q;
        return std::string_view(start, static_cast<std::size_t>(q - start));
    }

private:
    const char* m_p;
    const char* m_end;
};

struct StepFile::Impl {
    std::string m_fileName;
    StepReadOptions m_options;
    StepByteSource m_bytes;
    StepFileIdentity m_identity;    // of the file opened, when it was opened
    std::size_t m_releasedUpTo = 0; // of the serial scan, across DATA sections
    StepHeader m_header;
    std::uint64_t m_headerEnd = 0;
    StepEntityIndex m_index{0}; // sized for the file in index()
    StepTypeTable m_typeTable;
    // The first string that holds the start of an entity, and that start.
    const char* m_suspectString = nullptr;
    const char* m_suspectEntity = nullptr;
    // The same as offsets while the text is let go of.
    std::uint64_t m_suspectStringAt = 0;
    std::uint64_t m_suspectEntityAt = 0;
    // Where the header starts, to read it again in the encoding chosen.
    std::uint64_t m_headerStart = 0;
    // Set while the index's threads take the code-page sample of their
    // chunks as they go; the slices they searched, in file order, when
    // the file was indexed in chunks.
    bool m_sampleWhileIndexing = false;
    std::vector<StepHighByteSlice> m_sampleSlices;

    // Body of the entity, or null.
    const char* body(std::uint64_t id, std::size_t& length) const
    {
        const std::size_t at = m_index.find(id);
        if (at == StepEntityIndex::npos)
            return nullptr;
        length = static_cast<std::size_t>(m_index.length(at));
        return m_bytes.data() + m_index.offset(at);
    }

    StepError errorAt(std::uint64_t offset, std::string reason) const;
    StepError errorAt(const char* at, std::string reason) const
    {
        return errorAt(static_cast<std::uint64_t>(at - m_bytes.data()), std::move(reason));
    }
    // An error after a string that holds the start of an entity names that
    // string: it is where a closing quote would be missing.
    void nameSuspect(StepError& e) const;
    StepError locate(std::uint64_t offset, std::string reason) const;

    // Past spaces and comments, the ';' that ends the section keyword `after`.
    std::optional<StepError> expectSemicolon(StepCursor& cur, const char* after) const;

    // Reads the file through: its magic, the header, the DATA sections;
    // with a code-page chooser, the sample is taken on the way and the
    // header read again in the encoding chosen.
    std::optional<StepError> index();
    std::optional<StepError> readSections();
    StepEncodingSample sampleHighBytes() const;
    std::optional<StepError> readHeader(const char*& p);
    std::optional<StepError> readData(const char*& p);

    // What one scan of entities fills and learns.
    struct Chunk {
        StepTypeTable* m_types = nullptr;
        StepEntityIndex* m_index = nullptr;
        std::uint32_t m_lastId = 0;
        bool m_sorted = true;
        bool m_sawEndsec = false;
        std::size_t m_releasedUpTo = 0;
        std::size_t m_releaseStep = 0;
        // The first string that holds the start of an entity, and that start.
        const char* m_suspectString = nullptr;
        const char* m_suspectEntity = nullptr;
    };
    static const char* entityStartInside(const char* open, const char* close);
    static void noteSwallowing(Chunk& chunk, const char* open, const char* close);
    // Indexes entities up to the ENDSEC, or up to the first one at or after
    // stopAt when that is given.
    std::optional<StepError> scanEntities(StepCursor& cur, const char* stopAt, Chunk& chunk) const;
    bool scanInParallel(StepCursor& cur, bool& sorted, std::uint32_t& lastId);
};
