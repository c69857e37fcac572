// The part index asmrep split leaves for its workers: for every part a
// worker will write, where its instances lie in the source, so that the
// worker (`asmrep part --part-index`) reads only those. The part writers it
// is made from are made on a thread of their own while the split converts
// the assembly: making them is most of the index's cost, and they only
// read the files.
#pragma once

#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "AsmrepSplitManifest.h"
#include "StepPartWriter.h"
#include "ZEMBStepAssemblyModel.h"

// The part writers of a model's files, made on a thread of their own. The
// model must outlive the object, which waits for the thread.
class AsmrepPartWriters
{
public:
    explicit AsmrepPartWriters(const ZEMBStepAssemblyModel* model);
    ~AsmrepPartWriters();
    AsmrepPartWriters(const AsmrepPartWriters&) = delete;
    AsmrepPartWriters& operator=(const AsmrepPartWriters&) = delete;

    // The writer of the model's file `file`, or null when it could not be
    // made (or the file was opened after the thread started).
    const StepPartWriter* Of(int file);

private:
    std::future<std::vector<std::optional<StepPartWriter>>> m_made;
    std::vector<std::optional<StepPartWriter>> m_writers;
};

// Writes the index of the parts `todo` of `model` to `path`, with the
// record of every file of `model` as it was read. Parts it cannot describe
// are left out; their workers read the source and hold it against the
// record. False with
// `error` when the index cannot be written. With `bytes`, the size of
// each of `todo`'s instances in the source (0 for a part left out), for a
// caller that starts the largest parts first.
bool AsmrepWritePartIndex(const ZEMBStepAssemblyModel& model, AsmrepPartWriters& writers,
                          const std::vector<AsmrepPartState*>& todo, const std::string& path, std::string& error,
                          std::vector<std::uint64_t>* bytes = nullptr);
