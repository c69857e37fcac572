// The tool's JSON objects as Python objects (dict, list, str, int, float,
// bool, None), members in the tool's order, for the module's calls that
// answer what a --json option writes.
#pragma once

#include <pybind11/pybind11.h>

#include "AsmrepJson.h"

// A Python object of `json`. Text that is not UTF-8 shows U+FFFD where the
// tool's --json output does, so that both compare equal. Needs the GIL.
pybind11::object AsmrepPyFromJson(const AsmrepJson& json);

// `text` as a Python str, bytes that are not UTF-8 as U+FFFD.
pybind11::str AsmrepPyText(const std::string& text);
// `path` as a Python str the way os.fsdecode gives it: bytes that are not
// UTF-8 as surrogates, so the str names the same file.
pybind11::str AsmrepPyPath(const std::string& path);
