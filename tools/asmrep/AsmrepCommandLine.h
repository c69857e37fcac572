// asmrep's command line, read by CLI11: the commands, their options, the
// value checks, the help and the one-line usage errors. main() builds the
// tool with AsmrepCommandLine and runs the command the user chose.
//
// Adding an option to a command: one line in that command's Add function
// (AsmrepInfo.cpp, AsmrepLocate.cpp, AsmrepSplit.cpp, AsmrepBom.cpp, AsmrepDiff.cpp, ...), bound to a member
// of the command's options struct, for instance
//     command->add_option("--depth", options->m_depth, "how deep the tree goes")
//         ->type_name("N")->check(AsmrepWholeNumber(1, 1000));
//     command->add_flag("--quiet", options->m_quiet, "no progress bar");
// Its help line, its place in the usage line, its errors, its entry in the
// man page and its bash completion follow from that (AsmrepDocs.cpp): the
// completion offers folders for a value named like "DIR", files for
// "FILE" or a name with an extension ("OUT.zip"), the words of "a|b|c" or
// of a CLI::IsMember check, and nothing for other values. An option every
// reading command takes goes into AsmrepAddFinderOptions
// (AsmrepFinderOptions.cpp) or beside it; if it changes how
// the source is read, AsmrepFinderArguments must hand it on to the `part`
// workers that split starts (and writes into --plan), so they read the
// source as split did.
//
// A command that reads assemblies one after another (info, bom, locate)
// takes FILE... and --files-from through AsmrepAddFileArguments and runs
// its one-file work through AsmrepForEachFile (AsmrepFileList.h).
//
// Adding a command: a function `void AsmrepAddNAME(CLI::App& asmrep,
// AsmrepRunner& run)` that calls AsmrepAddCommand, registers the options
// and ends with AsmrepOnChosen(*command, run, body); declare it below and
// call it from AsmrepCommandLine (AsmrepCommandLine.cpp).
//
// Errors: a value check returns its reason ("needs a whole number from 1
// to 1024, not 'x'"), which follows the option's name, or a whole message
// that names the option itself ("unknown --mode 'x'"); missing arguments,
// missing values, unknown options and excluded pairs are worded from the
// command's own options, so a new option needs no error code.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

// The chosen command's work, set while the command line is read; returns
// the exit status.
using AsmrepRunner = std::function<int()>;

// The tool with all its commands.
std::unique_ptr<CLI::App> AsmrepCommandLine(AsmrepRunner& run);

// Reads the command line into the commands' options; returns -1 when the
// chosen command is to run, or the exit status once help, the version or a
// usage error has been printed.
int AsmrepReadCommandLine(CLI::App& asmrep, int argc, char** argv);

// A new command `name` of the tool, with the house help format.
CLI::App* AsmrepAddCommand(CLI::App& asmrep, const std::string& name, const std::string& description);

// `body` becomes the work to run when the user chose `command`.
void AsmrepOnChosen(CLI::App& command, AsmrepRunner& run, AsmrepRunner body);

// The commands, in the order of the help.
void AsmrepAddInfo(CLI::App& asmrep, AsmrepRunner& run);
void AsmrepAddLocate(CLI::App& asmrep, AsmrepRunner& run);
void AsmrepAddSplit(CLI::App& asmrep, AsmrepRunner& run);
void AsmrepAddPart(CLI::App& asmrep, AsmrepRunner& run);
void AsmrepAddBom(CLI::App& asmrep, AsmrepRunner& run);
void AsmrepAddPack(CLI::App& asmrep, AsmrepRunner& run);
void AsmrepAddMerge(CLI::App& asmrep, AsmrepRunner& run);
void AsmrepAddDedupe(CLI::App& asmrep, AsmrepRunner& run);
void AsmrepAddReport(CLI::App& asmrep, AsmrepRunner& run);
void AsmrepAddDiff(CLI::App& asmrep, AsmrepRunner& run);
void AsmrepAddMesh(CLI::App& asmrep, AsmrepRunner& run);
void AsmrepAddRename(CLI::App& asmrep, AsmrepRunner& run);
// Hidden: the manual pages and the bash completion, for the build
// (AsmrepDocs.cpp).
void AsmrepAddGenerateDocs(CLI::App& asmrep, AsmrepRunner& run);

// The options of a command that runs a worker per part: --jobs (parts
// `doing` at once, as in "parts meshed at once") and --part-timeout.
void AsmrepAddWorkerOptions(CLI::App& command, const char* doing, int& jobs, double& partTimeout);
// FILE and OUT.stp of a command that reads one STEP file and writes
// another (dedupe, merge, rename).
void AsmrepAddFileAndOutput(CLI::App& command, std::string& file, std::string& output);
// --tolerance for a command's --identical flag, in millimetres.
void AsmrepAddIdenticalTolerance(CLI::App& command, CLI::Option* identical, double& tolerance);

// A count: decimal digits only (no sign, exponent or hex), from `least` to
// `most`.
CLI::Validator AsmrepWholeNumber(long long least, long long most);
// A measure such as "a length in millimetres", from `least` to `most`: a
// plain decimal number, with an exponent only where `exponent` (hex, inf and
// nan never). The refusal names the measure and both bounds as a person
// writes them ("from 1e-12 to 1000").
CLI::Validator AsmrepNumberIn(const char* measure, double least, double most, bool exponent = false);
// A value that may not be empty.
CLI::Validator AsmrepNotEmpty();
