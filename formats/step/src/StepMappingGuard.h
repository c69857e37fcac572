// Keeps a memory-mapped input from killing the process when the file is
// cut short while it is mapped. Touching a page past the new end of a file
// raises SIGBUS; for a guarded mapping the handler puts zero-filled pages
// in place of the lost ones and marks the mapping, so the read goes on over
// zeros and the reader reports the file as changed instead of dying.
// StepFile guards every file it maps; signals for other addresses go to the
// handler that was installed before.
#pragma once

#include <cstddef>

// A guard for the mapping [begin, begin + size), or -1 when none is left
// (the caller then reads the file instead of mapping it).
int StepGuardMapping(const void* begin, std::size_t size);
// Whether pages of the guarded mapping were lost since it was guarded.
bool StepMappingLost(int guard);
// Ends the guard; call before unmapping.
void StepUnguardMapping(int guard);
