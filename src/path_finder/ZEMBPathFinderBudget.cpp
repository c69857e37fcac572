#include "ZEMBPathFinderBudget.h"

namespace
{

// An ordinary lookup tries a few dozen candidates of a few hundred units.
constexpr long long kFloorUnits = 1LL << 20;
constexpr long long kUnitsPerInputUnit = 64;

// Per thread: a finder is used by one thread at a time, and lookups on
// other threads have budgets of their own.
thread_local bool t_open = false;
thread_local long long t_left = 0;

} // namespace

ZEMBPathFinderBudget::ZEMBPathFinderBudget(long long inputUnits) : m_outermost(!t_open)
{
    if (m_outermost) {
        t_open = true;
        t_left = kFloorUnits + kUnitsPerInputUnit * (inputUnits > 0 ? inputUnits : 0);
    }
}

ZEMBPathFinderBudget::~ZEMBPathFinderBudget()
{
    if (m_outermost) {
        t_open = false;
        t_left = 0;
    }
}

bool ZEMBPathFinderBudget::Spend(long long units)
{
    if (!t_open) {
        return true;
    }
    if (units > t_left) {
        t_left = 0;
        return false;
    }
    t_left -= units;
    return true;
}
