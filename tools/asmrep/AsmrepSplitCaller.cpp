#include "AsmrepSplitCaller.h"

namespace
{

thread_local const AsmrepSplitSettings* t_caller = nullptr;

} // namespace

const AsmrepSplitSettings* AsmrepSplitCaller()
{
    return t_caller;
}

AsmrepSplitCallerScope::AsmrepSplitCallerScope(const AsmrepSplitSettings& settings) : m_previous(t_caller)
{
    t_caller = &settings;
}

AsmrepSplitCallerScope::~AsmrepSplitCallerScope()
{
    t_caller = m_previous;
}
