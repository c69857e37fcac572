// Result of every framework operation: a signed 32-bit code, 0 meaning
// success. `&=` merges a further result into a running one; the first
// failure is kept so that a later success cannot hide it.
#pragma once

#include <cstdint>

#include "ZEMBBaseExport.h"

constexpr long ZEMB_S_OK = 0;
constexpr long ZEMB_E_FAIL = 0x1000001;
constexpr long ZEMB_E_NOT_IMPLEMENTED = 0x1000005;
constexpr long ZEMB_E_NO_DOCUMENT = 0x100000A;

class ZEMBResult
{
public:
    ZEMBResult(long code = ZEMB_S_OK) : m_code(static_cast<std::int32_t>(code)) {}
    ZEMBResult& operator=(long code)
    {
        m_code = static_cast<std::int32_t>(code);
        return *this;
    }
    operator long() const { return m_code; }
    bool IsSuccess() const { return m_code == 0; }
    ZEMBResult& operator&=(const ZEMBResult& other)
    {
        if (m_code == 0) {
            m_code = other.m_code;
        }
        return *this;
    }
    // Name of a known code ("ZEMB_E_FAIL"), or null; for messages and tests.
    ZEMB_BASE_API static const char* NameOf(long code);

private:
    std::int32_t m_code;
};
