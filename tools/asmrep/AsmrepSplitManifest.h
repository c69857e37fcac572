// The manifest of asmrep split: a JSON file beside the assembly that lists
// every part, its file and its status ("written", "failed", "timed out",
// "planned", "missing"), with a summary. A split writes it, saves it while
// its workers run, and reads it back on a rerun (to skip the parts already
// written) and for --finish.
#pragma once

#include <chrono>
#include <cstddef>
#include <future>
#include <string>
#include <vector>

#include "AsmrepJson.h"
#include "ZEMBStepAssemblyWriter.h"

// One part of a split and how far it has come.
struct AsmrepPartState {
    ZEMBStepSplitPart m_part;
    std::string m_status = "pending"; // written, failed, timed out, planned, missing
    std::string m_error;
};

// The manifest of the split of `source` into `assembly` with `parts`.
AsmrepJson AsmrepManifest(const std::string& source, const std::string& assembly,
                          const std::vector<AsmrepPartState>& parts);

// Reads the manifest at `path`; its part files are taken to lie beside it.
// False with a one-line `error` naming the file when it is not one.
bool AsmrepReadManifest(const std::string& path, std::string& source, std::string& assembly,
                        std::vector<AsmrepPartState>& parts, std::string& error);

// The manifest kept up to date while the workers run (at most once a
// second), so that a split that is killed leaves a record of the parts it
// finished and a rerun skips them. A save after the first flushes the
// parts it records to the disk first. Saves run beside the workers, so
// that a slow disk does not hold their slots; while one runs, the next
// waits for its turn. The parts are read when a save starts; they must
// outlive the object.
class AsmrepManifestSaves
{
public:
    AsmrepManifestSaves(std::string file, std::string folder, std::string source, std::string assembly,
                        const std::vector<AsmrepPartState>& parts);
    // Waits for a save under way.
    ~AsmrepManifestSaves();
    AsmrepManifestSaves(const AsmrepManifestSaves&) = delete;
    AsmrepManifestSaves& operator=(const AsmrepManifestSaves&) = delete;

    // Starts a save of the parts as they are, `done` of them over; none
    // while the last is still under way.
    void Save(std::size_t done);
    // Saves when more parts are over than the last save recorded and it is
    // more than a second old.
    void Follow(std::size_t done);
    // Returns once the last save is over.
    void Wait();

private:
    std::string m_file;
    std::string m_folder;
    std::string m_source;
    std::string m_assembly;
    const std::vector<AsmrepPartState>& m_parts;
    std::chrono::steady_clock::time_point m_saved;
    std::size_t m_savedDone = 0;
    std::future<void> m_saving;
};
