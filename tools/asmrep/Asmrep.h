// asmrep as a library: what its commands do, for the commands themselves,
// for the tests and for other front ends that call it in-process. Open an
// assembly with the finder's options, read its structure once, and render
// it (AsmrepInfoOutput.h, AsmrepDotGraph.h), compare two structures, write
// a bill of materials, split a file into one file per part, pack it, merge
// it or write its report page.
//
// Nothing here prints; a failure comes back as false with a one-line
// message, except the split, pack, merge and report, which are the
// commands themselves: their errors and warnings go to standard error as
// the commands write them.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "AsmrepBomTable.h"
#include "AsmrepCommon.h"
#include "AsmrepFinder.h"
#include "AsmrepStructure.h"
#include "AsmrepStructureDiff.h"

// An opened assembly with the finder that followed its references; the
// finder keeps what it looked for (AsmrepReadStructure names the files it
// did not find). Both are released with the object.
struct AsmrepOpened {
    explicit AsmrepOpened(const AsmrepFinderSettings& settings) : m_finder(settings) {}
    AsmrepFinder m_finder;
    AsmrepAssembly m_assembly;
};

// Opens `path` through `opened`'s finder. On failure `error` holds the
// message, which names the file, and m_assembly holds no exporter.
bool AsmrepOpenAssembly(const std::string& path, AsmrepOpened& opened, std::string& error);

// Opens `path` through `opened`'s finder and reads its structure; the
// opened assembly stays for what else is asked of it. On failure `error`
// holds the message, which names the file.
bool AsmrepReadOpened(const std::string& path, AsmrepOpened& opened, AsmrepStructure& structure, std::string& error);

// Opens `path` and reads its structure. On failure `error` holds the
// message, which names the file.
bool AsmrepReadFile(const std::string& path, const AsmrepFinderSettings& settings, AsmrepStructure& structure,
                    std::string& error);

// asmrep split FILE OUTDIR with these settings: writes the assembly and one
// STEP file per unique part, or with m_plan the workers' commands; returns
// the command's exit status. Its workers are separate processes started as
// `PROGRAM part ...`, PROGRAM being m_workerProgram or, when that is
// empty, the running program: a front end that is not asmrep itself (an
// interpreter) names the asmrep program there.
struct AsmrepSplitSettings {
    std::string m_file;
    std::string m_outdir;
    bool m_asciiNames = false;
    int m_jobs = 0; // 0: one per processor
    double m_partTimeout = 0;
    bool m_json = false;
    bool m_links = false;
    std::string m_plan;
    bool m_finish = false;
    AsmrepFinderSettings m_finder;
    std::string m_workerProgram;
    // Called on the split's own thread, at least once a second while the
    // workers run, with the parts done and the parts to convert.
    std::function<void(std::size_t done, std::size_t total)> m_progress;
    // Nothing on standard output (the summary, --json's manifest, --links):
    // an in-process caller reads the manifest file. Errors still go to
    // standard error.
    bool m_quiet = false;
};
int AsmrepRunSplit(const AsmrepSplitSettings& settings);

// What pack, merge and report give an in-process caller: the exit status,
// what the command wrote on standard output (pack's and merge's --json
// object, report's summary line), which is not printed, and its error
// lines without "asmrep: ".
struct AsmrepCommandOutcome {
    int m_status = 0;
    std::string m_output;
    std::vector<std::string> m_errors;
};

// asmrep pack FILE [OUTDIR] [--zip OUT.zip] [--allow-missing] --json: one
// of m_outdir and m_zip, or both.
struct AsmrepPackSettings {
    std::string m_file;
    std::string m_outdir;
    std::string m_zip;
    bool m_allowMissing = false;
    AsmrepFinderSettings m_finder;
};
AsmrepCommandOutcome AsmrepRunPack(const AsmrepPackSettings& settings);

// asmrep merge FILE OUT.stp --json.
struct AsmrepMergeSettings {
    std::string m_file;
    std::string m_output;
    AsmrepFinderSettings m_finder;
};
AsmrepCommandOutcome AsmrepRunMerge(const AsmrepMergeSettings& settings);

// asmrep report FILE -o OUTPUT [--dot DOT].
struct AsmrepReportSettings {
    std::string m_file;
    std::string m_output;
    std::string m_dot;
    // The 3D view: `m_view` meshes the assembly for it (at
    // `m_linearDeflection` when not empty), `m_glb` shows a GLB made before.
    bool m_view = false;
    std::string m_glb;
    std::string m_linearDeflection;
    // A mesh run's manifest, for the triangles column.
    std::string m_mesh;
    AsmrepFinderSettings m_finder;
    // The asmrep program whose mesh run makes the view's GLB (its
    // asmrep-mesh beside it); empty for this process's own.
    std::string m_workerProgram;
};
AsmrepCommandOutcome AsmrepRunReport(const AsmrepReportSettings& settings);
