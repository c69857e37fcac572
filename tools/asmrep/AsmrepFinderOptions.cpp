#include "AsmrepFinderOptions.h"

#include "ZEMBStepEncoding.h"

const char* const kAsmrepFinderOrder =
    "where a referenced file is looked for, in order (the first file that exists wins):\n"
    "  1. the stored path as written, relative to the folder of the file that refers to it\n"
    "  2. the root, --root DIR or else that same folder: the stored path re-based from\n"
    "     --old-root onto it, then the file's name directly in it\n"
    "  3. each --search-path directory in turn, and its parent folders, as a root; an entry DIR/**\n"
    "     is DIR, then each of its subfolders (in name order, each before its own subfolders),\n"
    "     then DIR's parent folders: down to --search-depth levels (16) and at most\n"
    "     --search-folders folders (10000) for each such entry; a bound that cuts is a warning\n"
    "  --mode root-then-relative looks in the root (its name there) before 1 and 2;\n"
    "  --mode root-only skips 1 and the re-basing: the name in the root, then the search path\n";

namespace
{

// The path finder's mode of a --mode name, or -1.
int ModeOf(const std::string& name)
{
    if (name == "relative-then-root") {
        return ZEMBAssemblyCompPathFinder::ZEMB_COMP_PATH_RELATIVE_THEN_RUNTIME_ROOT;
    }
    if (name == "root-only") {
        return ZEMBAssemblyCompPathFinder::ZEMB_COMP_PATH_RUNTIME_ROOT_ONLY;
    }
    if (name == "root-then-relative") {
        return ZEMBAssemblyCompPathFinder::ZEMB_COMP_PATH_RUNTIME_ROOT_THEN_RELATIVE;
    }
    return -1;
}

const char* ModeName(int mode)
{
    switch (mode) {
    case ZEMBAssemblyCompPathFinder::ZEMB_COMP_PATH_RUNTIME_ROOT_ONLY: return "root-only";
    case ZEMBAssemblyCompPathFinder::ZEMB_COMP_PATH_RUNTIME_ROOT_THEN_RELATIVE: return "root-then-relative";
    default: return "relative-then-root";
    }
}

} // namespace

int AsmrepFinderModeOf(const std::string& name)
{
    return ModeOf(name);
}

void AsmrepAddFinderOptions(CLI::App& command, AsmrepFinderSettings& settings)
{
    const std::string finding = "Finding referenced files";
    command
        .add_option("--search-path", settings.m_searchPath,
                    "\";\"-separated folders to look in for moved files; DIR/** for DIR and its subfolders")
        ->type_name("\"DIR;DIR/**\"")
        ->check(AsmrepNotEmpty())
        ->group(finding);
    command
        .add_option("--search-depth", settings.m_searchDepth,
                    "how many levels of subfolders a DIR/** entry looks into, 0 to 1000 (default: " +
                        std::to_string(kAsmrepSearchDepth) + ")")
        ->type_name("N")
        ->check(AsmrepWholeNumber(0, 1000))
        ->group(finding);
    command
        .add_option("--search-folders", settings.m_searchFolders,
                    "at most N folders for each DIR/** entry, 1 to 1000000 (default: " +
                        std::to_string(kAsmrepSearchFolders) + ")")
        ->type_name("N")
        ->check(AsmrepWholeNumber(1, 1000000))
        ->group(finding);
    command
        .add_option_function<std::string>(
            "--mode", [&settings](const std::string& name) { settings.m_mode = ModeOf(name); },
            "where to look first: beside the referencing file (relative-then-root, the default), under --root only, "
            "or under --root first")
        ->type_name("relative-then-root|root-only|root-then-relative")
        ->check(CLI::Validator(
            [](std::string& name) { return ModeOf(name) < 0 ? "unknown --mode '" + name + "'" : std::string(); }, ""))
        ->group(finding);
    command.add_option("--old-root", settings.m_oldRoot, "the folder the stored paths were written under")
        ->type_name("DIR")
        ->group(finding);
    command
        .add_option("--root", settings.m_root,
                    "the folder the assembly lives under now (default: the referencing file's folder)")
        ->type_name("DIR")
        ->group(finding);
    command
        .add_flag("--listing-cache", settings.m_listing,
                  "read each folder's listing once and hand it from reference to reference")
        ->group(finding);
    command
        .add_option("--encoding", settings.m_encoding,
                    "code page of names stored as raw 8-bit bytes: auto (detected from the file, the default), "
                    "utf-8, latin-1, windows-1251, windows-1252, gbk, shift_jis, euc-kr or any name iconv knows")
        ->type_name("NAME")
        ->check(CLI::Validator(
            [](std::string& name) {
                std::string error;
                return ZEMBStepEncodingKnown(name, error) ? std::string() : error;
            },
            ""))
        ->group("Reading");
    command
        .add_flag("--latin-1-escapes", settings.m_latin1Escapes,
                  "read \\X\\ escapes as ISO 8859-1 whatever --encoding says")
        ->group("");
    command.footer(std::string(kAsmrepFinderOrder) + "\n" + command.get_footer());
}

std::vector<std::string> AsmrepFinderArguments(const AsmrepFinderSettings& settings)
{
    std::vector<std::string> args;
    if (settings.m_encoding != "auto") {
        args.insert(args.end(), {"--encoding", settings.m_encoding});
    }
    if (settings.m_latin1Escapes) {
        args.push_back("--latin-1-escapes");
    }
    if (!settings.m_searchPath.empty()) {
        args.insert(args.end(), {"--search-path", settings.m_searchPath});
    }
    if (settings.m_searchDepth != kAsmrepSearchDepth) {
        args.insert(args.end(), {"--search-depth", std::to_string(settings.m_searchDepth)});
    }
    if (settings.m_searchFolders != kAsmrepSearchFolders) {
        args.insert(args.end(), {"--search-folders", std::to_string(settings.m_searchFolders)});
    }
    if (!settings.m_oldRoot.empty()) {
        args.insert(args.end(), {"--old-root", settings.m_oldRoot});
    }
    if (!settings.m_root.empty()) {
        args.insert(args.end(), {"--root", settings.m_root});
    }
    if (settings.m_mode != ZEMBAssemblyCompPathFinder::ZEMB_COMP_PATH_RELATIVE_THEN_RUNTIME_ROOT) {
        args.insert(args.end(), {"--mode", ModeName(settings.m_mode)});
    }
    if (settings.m_listing) {
        args.push_back("--listing-cache");
    }
    return args;
}

std::vector<std::string> AsmrepWorkerFinderArguments(const AsmrepFinderSettings& settings,
                                                     const AsmrepAssembly& assembly)
{
    AsmrepFinderSettings workerSettings = settings;
    const ZEMBStepAssemblyModel* model = assembly.Document()->Model();
    if (workerSettings.m_encoding == "auto" && model != nullptr && !model->Files().empty() &&
        !model->Files()[0].m_encoding.empty()) {
        workerSettings.m_encoding = model->Files()[0].m_encoding;
        workerSettings.m_latin1Escapes = true;
    }
    return AsmrepFinderArguments(workerSettings);
}
