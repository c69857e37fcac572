// The file helpers every writer of the plug-in and of asmrep shares: a file
// written whole or not at all, the temporary area those writes use, file
// names that the folder can hold, the test whether two paths name one file,
// and the flush of a folder's file system. None of them knows STEP; they
// live here so that a writer includes them without a translation's
// importer.
#pragma once

#include <functional>
#include <string>
#include <string_view>

// Writes `text` to `path` so that the file appears complete or not at all:
// where the file system can, as a file without a name that is given its
// name once complete (nothing of the folder is locked meanwhile, so that
// many processes write into one folder side by side); else into a
// temporary file that is then renamed. The temporary lies in the folder's
// temporary area (ZEMBStepTemporaryArea) when the folder has one, else
// beside the file; its name is short whatever the length of `path`, is
// never taken over an existing file, and has the form
// ZEMBStepIsTemporaryName recognises, which no part file (".stp") has.
// A failed write removes its temporary; a killed one may leave it (where
// the file system makes files without a name, only one killed between
// naming the finished file and renaming it over an older one), and
// ZEMBStepRemoveLeftoverTemporaries() removes it. The data
// reaches the disk before the name does, unless `flush` is false: the
// caller then flushes the file system itself before it relies on the file
// (asmrep split does so for its workers' parts, once for all of them).
bool ZEMBStepWriteFileAtomically(const std::string& path, const std::string& text, std::string& error,
                                 bool flush = true);
// The same for a text made while it is written, so that it is never held
// whole: `produce` hands it piece by piece to `write`, which answers false
// once a write failed. When either gives up, no file is made; `error`
// tells of a failed write, and a `produce` that failed for reasons of its
// own reports them itself.
bool ZEMBStepWriteFileAtomically(const std::string& path,
                                 const std::function<bool(const std::function<bool(std::string_view)>& write)>& produce,
                                 std::string& error, bool flush = true);

// The name of a folder's temporary area: a sub-folder that asmrep split
// makes in its output folder for the time of a run.
extern const char* const ZEMBStepTemporaryArea;
// True for the names of the temporaries ZEMBStepWriteFileAtomically makes.
bool ZEMBStepIsTemporaryName(const std::string& name);

// Removes from `folder` the temporaries that killed writers left: those no
// running writer holds (each holds a lock on its own). Every command that
// writes into a folder calls it first, so that a rerun leaves nothing of a
// killed run behind.
void ZEMBStepRemoveLeftoverTemporaries(const std::string& folder);

// `stem` + `extension` as a file name that `folder` can hold: unchanged
// when it fits, else the start of `stem` (whole UTF-8 characters), "~" and
// eight hex digits of a hash of the whole stem, then `extension`.
std::string ZEMBStepFittingFileName(const std::string& folder, const std::string& stem, const std::string& extension);

// True when both paths name one existing file (the same device and file
// number), however they are spelt: hard links and symbolic links included.
bool ZEMBStepSameFile(const std::string& a, const std::string& b);

// Flushes what was written into the file system of `folder` to the disk,
// for the writes made with `flush` false. Empty, or why it failed.
std::string ZEMBStepFlushFileSystem(const std::string& folder);
