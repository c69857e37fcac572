// Export macro of the ZEMBVelkan host library.
#pragma once

#if defined(_WIN32)
#if defined(ZEMB_VELKAN_BUILDING)
#define ZEMB_VELKAN_API __declspec(dllexport)
#else
#define ZEMB_VELKAN_API __declspec(dllimport)
#endif
#else
#define ZEMB_VELKAN_API __attribute__((visibility("default")))
#endif
