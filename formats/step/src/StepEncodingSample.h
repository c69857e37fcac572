// The search for bytes of 0x80 and above (raw or as \X\hh escapes) behind
// the code-page sample of StepFile::Impl::sampleHighBytes: slices of the
// file searched on several threads, by the index's threads as they index
// their chunks or on their own, then taken in file order as one pass
// takes them (StepEncodingSample.cpp).
#pragma once

#include "StepByteSource.h"
#include "StepFile.h"

#include <cstddef>
#include <vector>

// One byte of 0x80 or above, or the start of a \X\hh escape of one, and the
// literal around it: from the quote before it to the one after, within reach.
struct StepHighByteFind {
    std::size_t m_at = 0;
    std::size_t m_from = 0;
    std::size_t m_to = 0;
    bool m_escaped = false;
    bool m_utf8 = true; // of the literal, for a raw byte
};

// What a search found in the slice [m_begin, m_end), searching from
// m_begin as a single pass would, each search going on past the literal
// of the find before. No byte between two finds of the chain, or between
// m_begin and the first, is a find, except inside the literals passed.
struct StepHighByteSlice {
    std::size_t m_begin = 0;
    std::size_t m_end = 0;
    std::vector<StepHighByteFind> m_finds;
    // Where the chain stopped for having kept as many finds as a slice
    // keeps; m_end when it did not. A slice never searched: m_begin, so
    // that the pass in order searches it.
    std::size_t m_stoppedAt = 0;
    std::size_t m_next = 0; // where the search goes on
    bool m_started = false;
};

// Searches the slice on from where it stopped up to upTo (at most its end).
// Drops no pages.
void stepSearchSlice(const StepByteSource& bytes, StepHighByteSlice& slice, std::size_t upTo);
// The sample of the file from slices that cover it in order; `release`
// drops the pages the pass in order goes over itself.
StepEncodingSample stepSampleOfSlices(const StepByteSource& bytes, const std::vector<StepHighByteSlice>& slices,
                                      bool release);
