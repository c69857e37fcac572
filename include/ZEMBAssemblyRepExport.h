// Export macro of the assembly representation plug-in. Symbols are hidden by
// default; only what carries this macro is visible to the framework and to
// format plug-ins.
#pragma once

#if defined(_WIN32)
#if defined(ZEMB_ASSEMBLYREP_BUILDING)
#define ZEMB_ASSEMBLYREP_API __declspec(dllexport)
#else
#define ZEMB_ASSEMBLYREP_API __declspec(dllimport)
#endif
#else
#define ZEMB_ASSEMBLYREP_API __attribute__((visibility("default")))
#endif
