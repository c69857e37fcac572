// One search-path walk of a finder in the listing way, for
// GetActualStoragePathUsingSearchPath. A translation walks the same levels
// for thousands of components, so the work that does not depend on the level
// (the component's name, the tails of its stored directory) is done once per
// walk, and each level forms its directory key once. The runtime root's
// repeated lookup at each level can only give the answer its cached listing
// gave a moment before, so it spends its share of the budget and is not asked
// again. Candidates, their order, the budget spent and what `out` holds at the
// end are those of running the strategies one after another.
#pragma once

#include <optional>
#include <string>

#include "ZEMBAssemblyCompPathFinder.h"

class ZEMBAssemblyCompPathFinder::SearchPathListingWalk
{
public:
    explicit SearchPathListingWalk(ZEMBAssemblyCompPathFinder& finder);
    SearchPathListingWalk(const SearchPathListingWalk&) = delete;
    SearchPathListingWalk& operator=(const SearchPathListingWalk&) = delete;

    // Runs the mode's strategies with the `length` units at `level` as the
    // runtime root. True when the component is found, its path in `out`.
    bool TryLevel(const char16_t* level, int length, ZEMBFilePath& out);
    // After a walk that found nothing: `out` receives the last relative
    // candidate tried, as the strategies would have left it.
    void Finish(ZEMBFilePath& out);

private:
    // The relative strategy at one level; false with the candidate noted.
    bool TryRelative(const char16_t* level, int length, ZEMBFilePath& out);
    bool TryRelativeCandidate(const ZEMBString& directory, ZEMBFilePath& out);
    // The level's directory key: its text with one backslash at the end.
    ZEMBString LevelKey(const char16_t* level, int length);
    // A relative candidate's directory: the level, a backslash and, when
    // `tail` is given, the tail and another backslash.
    ZEMBString RelativeDirectory(const char16_t* level, int length, const ZEMBString* tail);
    // The index-th tail for a missing absolute root, shortest first; false
    // when the stored directory has no more. `length` is what the tail will
    // hold; the text itself is formed by TailText once its candidate is
    // allowed.
    bool TailLength(int index, int& length);
    const ZEMBString& TailText(int index);
    void PrepareRelative();

    ZEMBAssemblyCompPathFinder& m_finder;
    const ZEMBString m_name;
    std::u16string m_scratch;
    // The last relative candidate formed: `out` holds it when nothing is
    // found, since listing lookups that fail leave `out` as it is.
    ZEMBString m_pendingCandidate;
    bool m_hasPendingCandidate;

    bool m_relativeReady;
    // Absolute root known: one re-based candidate per level.
    bool m_rebased;
    ZEMBString m_rebasedTail;
    // Absolute root missing: the stored directory's tokens, read from the
    // last as the tails grow.
    ZEMBString m_directory;
    std::optional<ZEMBStringTokenizer> m_tokens;
    int m_nextToken;
    int m_lowestToken;
    ZEMBDynamicArray<ZEMBString> m_tailTokens;
    ZEMBDynamicArray<ZEMBString> m_tails;
};
