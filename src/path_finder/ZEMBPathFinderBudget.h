// What one public lookup of ZEMBAssemblyCompPathFinder may spend on
// candidates. Each candidate is bounded in length, but a long search-path
// token times a long stored directory still gives a number of candidates
// that grows with the square of their lengths; the budget caps the units of
// all candidates of one lookup at a fixed multiple of the lookup's input
// (plus a floor no ordinary lookup comes near). A lookup that spends it
// finds nothing more. The outermost public call opens the budget; the
// strategies it runs, and the lookups it makes itself, draw on the same one.
#pragma once

class ZEMBPathFinderBudget
{
public:
    // `inputUnits`: the lengths of the stored path, the roots and the
    // search path of the lookup.
    explicit ZEMBPathFinderBudget(long long inputUnits);
    ~ZEMBPathFinderBudget();
    ZEMBPathFinderBudget(const ZEMBPathFinderBudget&) = delete;
    ZEMBPathFinderBudget& operator=(const ZEMBPathFinderBudget&) = delete;

    // Takes a candidate of `units` units from the open budget: false when
    // what is left does not cover it. Without an open budget, true.
    static bool Spend(long long units);

private:
    bool m_outermost;
};
