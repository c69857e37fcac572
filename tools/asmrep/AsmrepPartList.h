// The lists of parts that split and mesh hand their workers, so that a
// part of a few kilobytes does not cost a process start of its own: how
// the parts are cut into lists, the list file a worker reads, and the
// --written file in which it tells the parts it finished. asmrep split,
// asmrep part, asmrep mesh and asmrep-mesh use it.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

// Parts 0 to `parts` - 1 in lists of neighbours, one worker per list:
// about four lists per worker, so that the workers stay busy to the end
// and none holds up the rest for long.
std::vector<std::vector<std::size_t>> AsmrepPartLists(std::size_t parts, int jobs);

// A list file: "LENGTH:QUALIFIER" then "LENGTH:OUTPUT" for each part, the
// lengths in bytes, so that any byte may stand in either.
std::string AsmrepPartListText(const std::vector<std::pair<std::string, std::string>>& parts);

// The parts of a list file's `text`; false when it is not of that form.
bool AsmrepReadPartList(const std::string& text, std::vector<std::pair<std::string, std::string>>& parts);

// Which of a list's `parts` its worker's --written file (one number a
// line, each line ended) tells finished; none when it cannot be read.
std::vector<bool> AsmrepWrittenOf(const std::string& file, std::size_t parts);
