#include "ZEMBSearchPathListingWalk.h"

#include <cassert>

#include "ZEMBPathFinderBudget.h"

namespace
{

// The test every strategy makes before it forms a candidate of `units`
// units: no longer than any system opens, and covered by the lookup's budget.
bool MayTry(int units)
{
    return units <= ZEMBAssemblyCompPathFinder::ZEMB_COMP_PATH_MAX_CANDIDATE_LENGTH &&
           ZEMBPathFinderBudget::Spend(units);
}

const ZEMBString& DriveMark()
{
    static const ZEMBString text(u":");
    return text;
}

const ZEMBString& Backslash()
{
    static const ZEMBString text(u"\\");
    return text;
}

} // namespace

ZEMBAssemblyCompPathFinder::SearchPathListingWalk::SearchPathListingWalk(ZEMBAssemblyCompPathFinder& finder)
    : m_finder(finder), m_name(finder.m_componentPath.GetName()), m_hasPendingCandidate(false), m_relativeReady(false),
      m_rebased(false), m_nextToken(-1), m_lowestToken(0)
{
}

bool ZEMBAssemblyCompPathFinder::SearchPathListingWalk::TryLevel(const char16_t* level, int length, ZEMBFilePath& out)
{
    const ZEMBString key = LevelKey(level, length);
    const int rootUnits = key.length() + m_name.length();
    bool cached = true;
    if (MayTry(rootUnits) && m_finder.FindInListing(key, m_name, out, cached)) {
        return true;
    }
    // The mode's own runtime-root lookup, after the walk's: the listing it
    // would search is the one just searched, unless the map had no room to
    // keep it.
    auto repeat = [&]() { return MayTry(rootUnits) && !cached && m_finder.FindInListing(key, m_name, out, cached); };
    switch (m_finder.m_mode) {
    case ZEMB_COMP_PATH_RELATIVE_THEN_RUNTIME_ROOT: return TryRelative(level, length, out) || repeat();
    case ZEMB_COMP_PATH_RUNTIME_ROOT_ONLY: return repeat();
    case ZEMB_COMP_PATH_RUNTIME_ROOT_THEN_RELATIVE: return repeat() || TryRelative(level, length, out);
    default: return false;
    }
}

void ZEMBAssemblyCompPathFinder::SearchPathListingWalk::Finish(ZEMBFilePath& out)
{
    if (m_hasPendingCandidate) {
        out = ZEMBFilePath(m_pendingCandidate + m_name, false);
    }
}

bool ZEMBAssemblyCompPathFinder::SearchPathListingWalk::TryRelative(const char16_t* level, int length,
                                                                    ZEMBFilePath& out)
{
    if (!m_finder.m_listRelativeCandidates) {
        // Finders of the constructor without roots and mode test the
        // relative candidates' existence; those strategies read the level
        // from the runtime root and leave their candidates in `out`.
        m_finder.m_runtimeRootPath = ZEMBFilePath(ZEMBString(level, length), false);
        return static_cast<long>(m_finder.GetRelativeFilePath(out)) == ZEMB_S_OK;
    }
    PrepareRelative();
    if (m_rebased) {
        const ZEMBString directory =
            RelativeDirectory(level, length, m_rebasedTail.length() > 0 ? &m_rebasedTail : nullptr);
        if (!MayTry(directory.length() + m_name.length())) {
            m_pendingCandidate = directory;
            m_hasPendingCandidate = true;
            return false;
        }
        return TryRelativeCandidate(directory, out);
    }
    // Every further candidate holds this one: once one is too long or over
    // the budget, the rest are too.
    const int fixedLength = length + 2 + m_name.length();
    int tailLength = 0;
    for (int index = 0; TailLength(index, tailLength); ++index) {
        if (!MayTry(fixedLength + tailLength)) {
            break;
        }
        if (TryRelativeCandidate(RelativeDirectory(level, length, &TailText(index)), out)) {
            return true;
        }
    }
    return false;
}

bool ZEMBAssemblyCompPathFinder::SearchPathListingWalk::TryRelativeCandidate(const ZEMBString& directory,
                                                                             ZEMBFilePath& out)
{
    m_pendingCandidate = directory;
    m_hasPendingCandidate = true;
    // The key ends with one backslash, as the runtime root's does: a level
    // given with its own backslash must not make a second key, and a second
    // read, of the same directory.
    const char16_t* units = directory.data();
    int end = directory.length();
    while (end >= 2 && units[end - 1] == u'\\' && units[end - 2] == u'\\') {
        --end;
    }
    bool cached = true;
    const bool found = end == directory.length()
                           ? m_finder.FindInListing(directory, m_name, out, cached)
                           : m_finder.FindInListing(directory.substring(0, end), m_name, out, cached);
    if (found) {
        m_hasPendingCandidate = false;
    }
    return found;
}

ZEMBString ZEMBAssemblyCompPathFinder::SearchPathListingWalk::LevelKey(const char16_t* level, int length)
{
    m_scratch.assign(level, static_cast<std::size_t>(length));
    if (level[length - 1] != u'\\') {
        m_scratch.push_back(u'\\');
    }
    return ZEMBString(m_scratch.data(), static_cast<int>(m_scratch.size()));
}

ZEMBString ZEMBAssemblyCompPathFinder::SearchPathListingWalk::RelativeDirectory(const char16_t* level, int length,
                                                                                const ZEMBString* tail)
{
    m_scratch.assign(level, static_cast<std::size_t>(length));
    m_scratch.push_back(u'\\');
    if (tail != nullptr) {
        m_scratch.append(tail->data(), static_cast<std::size_t>(tail->length()));
        m_scratch.push_back(u'\\');
    }
    return ZEMBString(m_scratch.data(), static_cast<int>(m_scratch.size()));
}

void ZEMBAssemblyCompPathFinder::SearchPathListingWalk::PrepareRelative()
{
    if (m_relativeReady) {
        return;
    }
    m_relativeReady = true;
    ZEMBString directory = m_finder.m_componentPath.GetDirectory();
    m_rebased = m_finder.m_absoluteRootPath.IsValid();
    if (m_rebased) {
        // Cut by the root's length alone, as GetRelativePath does.
        m_rebasedTail = directory.substring(m_finder.m_absoluteRootPath.GetPath().length() + 1);
        return;
    }
    // As GetRelativePathAbsoluteRootPathMissing: a network share's server
    // never stands for a directory below the root.
    if (directory.charAt(0) == u'\\') {
        directory = directory.substring(1, directory.length());
        if (directory.charAt(0) == u'\\') {
            directory = directory.substring(1, directory.length());
            m_lowestToken = 1;
        }
    }
    m_directory = directory;
    m_tokens.emplace(m_directory, u'\\');
    m_nextToken = m_tokens->GetTokenCount() - 1;
}

bool ZEMBAssemblyCompPathFinder::SearchPathListingWalk::TailLength(int index, int& length)
{
    // Drive tokens are left out of every tail, wherever they stand.
    while (m_tailTokens.Count() <= index && m_nextToken >= m_lowestToken) {
        ZEMBString token;
        m_tokens->GetToken(m_nextToken--, token);
        if (token.lastIndexOf(DriveMark(), 0) == -1) {
            m_tailTokens.Add(token);
        }
    }
    if (m_tailTokens.Count() <= index) {
        return false;
    }
    const int tokenLength = m_tailTokens[index].length();
    if (index == 0) {
        length = tokenLength;
        return true;
    }
    // A candidate is formed only after every shorter one was: the tail
    // before this one is there.
    assert(m_tails.Count() >= index && "tails formed out of order");
    const int previous = m_tails[index - 1].length();
    length = previous == 0 ? tokenLength : tokenLength + 1 + previous;
    return true;
}

const ZEMBString& ZEMBAssemblyCompPathFinder::SearchPathListingWalk::TailText(int index)
{
    if (m_tails.Count() == index) {
        const ZEMBString& token = m_tailTokens[index];
        if (index == 0 || m_tails[index - 1].length() == 0) {
            m_tails.Add(token);
        } else {
            m_tails.Add(token + Backslash() + m_tails[index - 1]);
        }
    }
    return m_tails[index];
}
