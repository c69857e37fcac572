// Inputs on which the path finder's fuzz target once found a broken
// invariant, replayed with the target's own checks.
#include "FuzzRegressionReplay.h"

namespace
{

// A search path of only separators walks the root "\". The in-memory file
// system listed the current directory for it, so the listing way returned
// \bolt.prt, which does not exist, for a bolt.prt of the current directory.
TEST(PathFinderFuzzRegressions, EveryCommittedInputKeepsTheInvariants)
{
    ReplayFuzzRegressions("path_finder");
}

} // namespace
