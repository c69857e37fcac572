// Whether a STEP file can name a file of its own, told from its bytes
// without reading it as STEP: an external reference needs a DOCUMENT_FILE
// entity, whose name the text then holds. The assembly model asks it of a
// referenced file when its caller wants only where the files are (asmrep
// locate), so that a part's file is read no further than that.
#pragma once

#include <string>

// False only when `path` is a regular file that was read to its end without
// meeting "DOCUMENT_FILE". True at the first one, and for anything that is
// not plainly such a file (it cannot be opened or read, it is a directory, a
// FIFO or a device): the caller reads it as STEP then, and tells the user
// what is wrong with it as it always does. Reads the file once, in pieces;
// never waits for a FIFO's writer.
bool ZEMBStepMayReferenceFiles(const std::string& path);
