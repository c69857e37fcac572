// Export macro of the ZEMBBase host library.
#pragma once

#if defined(_WIN32)
#if defined(ZEMB_BASE_BUILDING)
#define ZEMB_BASE_API __declspec(dllexport)
#else
#define ZEMB_BASE_API __declspec(dllimport)
#endif
#else
#define ZEMB_BASE_API __attribute__((visibility("default")))
#endif
