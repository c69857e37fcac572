// Writes one self-contained STEP file from the files of an assembly whose
// parts are stored in files of their own: every file's entities once,
// renumbered from #1, with each external reference replaced by the product
// it points to. The stand-in definition of a referenced part (its product,
// formation, shape and the document reference) is dropped, and the usages
// and placements that named it name the referenced file's root product and
// its shape instead, so a part used by several files is written once.
// asmrep merge calls it with the files the STEP plug-in's model read (their
// text let go of) and streams the text into its output file.
#pragma once

#include "StepFile.h"
#include "StepProductStructure.h"
#include "StepResult.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct StepMergeSource {
    const StepFile* m_file = nullptr;
    const StepProductStructure* m_structure = nullptr;
};

// The definition `m_stub` of file `m_file` stands for definition `m_target`
// of file `m_targetFile` (PRODUCT_DEFINITION entity ids). A link whose
// target is 0 only drops the documents `m_stub` names: an assembly whose
// contents are in its own file and which also names a file for itself.
struct StepMergeLink {
    std::size_t m_file = 0;
    std::uint64_t m_stub = 0;
    std::size_t m_targetFile = 0;
    std::uint64_t m_target = 0;
};

// Takes the merged text piece by piece, in order; false stops the merge
// (the output could not be written).
using StepMergeSink = std::function<bool(std::string_view text)>;

class StepMergeWriter
{
public:
    // The merged text, the header of the first file kept; `entities` counts
    // the instances written. An error names the file and entity that cannot
    // be merged.
    static StepResult<std::string> write(const std::vector<StepMergeSource>& sources,
                                         const std::vector<StepMergeLink>& links, std::size_t& entities);
    // The same text handed to `sink` as it is made, a file after the other,
    // so that neither the text nor a table of every entity is held: what is
    // kept is in proportion to the references replaced. A source whose text
    // was let go of (StepFile::letGoOfText) is taken back while it is worked
    // on and let go of again. Sources of 32 MB and more are made on a few
    // threads, a few MB ahead; `sink` is called on this thread only. An
    // error, or a sink that gives up, stops it part way ("the merged text
    // could not be written" for the sink).
    static StepResult<std::size_t> write(const std::vector<StepMergeSource>& sources,
                                         const std::vector<StepMergeLink>& links, const StepMergeSink& sink);
};
