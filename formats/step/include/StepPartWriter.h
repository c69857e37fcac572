// Writes one definition of an assembly file as a STEP file of its own:
// its product chain and contexts, its shape representations with all they
// reference, and the presentation that belongs to them (styled items,
// layers and similar assignments, their lists cut down to what the part
// holds), renumbered from #1 in source order. The assembly splitter calls
// it once per unique part.
//
// create() indexes the file once (who refers to whom, and which entities
// belong to which definition); every write() then costs about the size of
// the part it writes. A writer keeps per-call scratch space, so one writer
// serves one thread at a time; the StepFile and StepProductStructure must
// outlive it.
#pragma once

#include "StepFile.h"
#include "StepProductStructure.h"
#include "StepResult.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct StepPartWriteOptions {
    // Name written in FILE_NAME, usually the name of the file being written.
    std::u16string m_fileName;
    // Empty: the source's FILE_DESCRIPTION texts are kept.
    std::u16string m_description;
    // Empty: the source's time stamp is kept, so that writing the same part
    // twice gives the same bytes.
    std::u16string m_timeStamp;
    // Empty: the source's preprocessor version is kept.
    std::u16string m_preprocessorVersion;
    // The definition is an assembly written for the geometry it carries
    // itself: the geometric validation properties of its definition and
    // its shape describe it with its components and stay out. Those of
    // aspects of its shape are kept.
    bool m_ownShapeOfAssembly = false;
};

class StepPartWriter
{
public:
    static StepResult<StepPartWriter> create(const StepFile& file, const StepProductStructure& structure);

    StepPartWriter(StepPartWriter&&) noexcept;
    StepPartWriter& operator=(StepPartWriter&&) noexcept;
    StepPartWriter(const StepPartWriter&) = delete;
    StepPartWriter& operator=(const StepPartWriter&) = delete;
    ~StepPartWriter();

    // The text of a complete ISO 10303-21 file holding the definition whose
    // PRODUCT_DEFINITION entity is productDefinition. Its shape stays where
    // its own definition puts it: no assembly placement is applied.
    StepResult<std::string> write(std::uint64_t productDefinition, const StepPartWriteOptions& options = {});

    // The ids of the entity instances write() puts in the part file of
    // productDefinition, in increasing order: what a worker that writes
    // that part needs of the source (see StepPartIndex.h). Of the options
    // only m_ownShapeOfAssembly matters here.
    StepResult<std::vector<std::uint64_t>> closure(std::uint64_t productDefinition,
                                                   const StepPartWriteOptions& options = {});
    // closure() of each definition (with its m_ownShapeOfAssembly),
    // collected on `threads` threads (0: as many as help); the writer is
    // not used otherwise meanwhile.
    std::vector<StepResult<std::vector<std::uint64_t>>>
    closures(const std::vector<std::pair<std::uint64_t, bool>>& productDefinitions, int threads = 0) const;
    // The same, each closure (or why there is none) handed to `found`
    // with its position in productDefinitions, on the thread that
    // collected it; none is held.
    using ClosureFound = std::function<void(std::size_t, const StepResult<std::vector<std::uint64_t>>&)>;
    void closures(const std::vector<std::pair<std::uint64_t, bool>>& productDefinitions, int threads,
                  const ClosureFound& found) const;

    // Every entity of the file, renumbered, each list that write() cuts
    // down kept to the entities present: for a file that holds exactly the
    // closure() of one part, the text write() gives from the whole source.
    StepResult<std::string> writeAll(const StepPartWriteOptions& options = {});

    // Number of entity instances in the text of the last successful write().
    std::size_t lastEntityCount() const;

    struct Impl;

private:
    explicit StepPartWriter(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};
