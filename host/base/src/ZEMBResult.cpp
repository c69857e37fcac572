/*
 * Maps the known result codes to their names, and any other code to null.
 */
#include "ZEMBResult.h"

const char* ZEMBResult::NameOf(long code)
{
    switch (code) {
    case ZEMB_S_OK: return "ZEMB_S_OK";
    case ZEMB_E_FAIL: return "ZEMB_E_FAIL";
    case ZEMB_E_NOT_IMPLEMENTED: return "ZEMB_E_NOT_IMPLEMENTED";
    case ZEMB_E_NO_DOCUMENT: return "ZEMB_E_NO_DOCUMENT";
    default: return nullptr;
    }
}
