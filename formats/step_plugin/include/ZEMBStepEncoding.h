// The code page of the raw 8-bit names in STEP files. ISO 10303-21 asks
// for \X2\ escapes, but many writers store names in their own code page.
// The commands choose it with --encoding: a name iconv knows, or "auto",
// which detects it from the file's non-ASCII string bytes (uchardet). The
// model records, per file, which encoding was used.
#pragma once

#include <functional>
#include <string>

#include "StepFile.h"

using ZEMBStepEncodingChooser = std::function<StepLegacyEncoding(const StepEncodingSample& sample)>;

// The chooser for `name`: "auto", or a code page such as "utf-8",
// "latin-1", "windows-1251", "windows-1252", "gbk", "shift_jis", "euc-kr"
// or any other name the system's iconv knows. A named code page reads the
// bytes of \X\hh escapes too, unless escapesToo is false (a worker handed
// the code page auto detected, which reads them as ISO 8859-1); "auto"
// always reads them as ISO 8859-1, as the format says. False, with a
// one-line message, for a name iconv does not know.
bool ZEMBStepEncodingChooserFor(const std::string& name, ZEMBStepEncodingChooser& chooser, std::string& error,
                                bool escapesToo = true);
// True when `name` is one ZEMBStepEncodingChooserFor takes; otherwise
// false, with its message: for the command lines, which hand the name on
// to the model's options (ZEMBStepModelOptions::m_encoding).
bool ZEMBStepEncodingKnown(const std::string& name, std::string& error);

// What a file's strings were read as, for reports: empty when the file is
// plain ASCII or valid UTF-8, otherwise the code page's name.
std::string ZEMBStepEncodingReported(const StepEncodingSample& sample, const StepLegacyEncoding& used);
// What its \X\hh escapes of bytes of 0x80 and above were read as: empty
// when it has none, "latin-1" unless a code page was named for them.
std::string ZEMBStepEscapesReported(const StepEncodingSample& sample, const StepLegacyEncoding& used);
// The code page those escapes look like, when they were read as ISO 8859-1
// only because none was named and they decode as valid, plausible text of
// another one ("gb18030", "shift_jis", "windows-1251", "utf-8"); empty
// otherwise.
std::string ZEMBStepEscapesDetected(const StepEncodingSample& sample, const StepLegacyEncoding& used);
