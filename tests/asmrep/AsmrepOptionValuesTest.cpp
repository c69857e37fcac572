// asmrep with option values and output paths it cannot use: a usage error
// (status 2) names the option, a path that cannot be used fails with status
// 1 and one line that names it, and neither leaves anything behind.
#include <filesystem>
#include <string>
#include <vector>

#include "AsmrepTestSupport.h"
#include "ZEMBTestSupport.h"

namespace
{

namespace fs = std::filesystem;

// Runs asmrep with arguments it must refuse and checks the exit status, the first line of standard
// error and what is left on disk. The first test walks a table of OptionRow entries whose paths
// are placeholders; Expand fills them in from a temporary folder made anew for each row. The
// second test needs the paths themselves in its expectations, so it builds one temporary folder
// first and writes real paths into its table. There the first line must hold both the path and the
// reason.
struct OptionRow {
    const char* m_name;
    // "{out}" stands for a fresh folder path that does not exist yet,
    // "{file}" for an existing regular file.
    std::vector<std::string> m_args;
    // Compared exactly, so a usage error that turns into a run-time failure, or the other way
    // round, fails the row.
    int m_status;
    // The first line of standard error starts with this.
    const char* m_firstLine;
};

// Fills the placeholders of one row. Within an argument the first place of each token is replaced,
// so "{file}/sub" becomes the path of plain.txt followed by "/sub", and an argument without a
// token passes through as it is, the empty string included.
std::vector<std::string> Expand(const std::vector<std::string>& args, const std::string& out, const std::string& file)
{
    std::vector<std::string> expanded;
    // Taken by value on purpose: the replacement below edits the copy, and the row keeps its
    // placeholders.
    for (std::string arg : args) {
        // The first pair spells out its type because the list takes its element type from there; a
        // bare braced pair gives the compiler nothing to deduce.
        for (const auto& [token, value] : {std::pair<std::string, std::string>{"{out}", out}, {"{file}", file}}) {
            std::size_t at = arg.find(token);
            if (at != std::string::npos) {
                arg.replace(at, token.size(), value);
            }
        }
        expanded.push_back(arg);
    }
    return expanded;
}

TEST(AsmrepOptionValues, UnusableValuesAreRefusedBeforeAnythingIsWritten)
{
    const std::string car = ExamplesDir() + "/car/car.stp";
    const OptionRow rows[] = {
        {"--jobs 0", {"split", car, "{out}", "--jobs", "0"}, 2, "asmrep split: --jobs needs a whole number"},
        {"--jobs negative", {"split", car, "{out}", "--jobs", "-1"}, 2, "asmrep split: --jobs needs a whole number"},
        {"--jobs not a number",
         {"split", car, "{out}", "--jobs", "abc"},
         2,
         "asmrep split: --jobs needs a whole number"},
        {"--jobs trailing text",
         {"split", car, "{out}", "--jobs", "2x"},
         2,
         "asmrep split: --jobs needs a whole number"},
        {"--jobs beyond int",
         {"split", car, "{out}", "--jobs", "99999999999"},
         2,
         "asmrep split: --jobs needs a whole number"},
        {"--jobs empty", {"split", car, "{out}", "--jobs", ""}, 2, "asmrep split: --jobs needs a whole number"},
        {"--jobs with an exponent",
         {"split", car, "{out}", "--jobs", "1e3"},
         2,
         "asmrep split: --jobs needs a whole number from 1 to 1024, not '1e3'"},
        {"--jobs in hex",
         {"split", car, "{out}", "--jobs", "0x10"},
         2,
         "asmrep split: --jobs needs a whole number from 1 to 1024, not '0x10'"},
        {"--jobs with a plus", {"split", car, "{out}", "--jobs", "+2"}, 2, "asmrep split: --jobs needs a whole number"},
        {"--jobs with a fraction",
         {"split", car, "{out}", "--jobs", "2.0"},
         2,
         "asmrep split: --jobs needs a whole number"},
        {"--jobs beyond 1024",
         {"split", car, "{out}", "--jobs", "1025"},
         2,
         "asmrep split: --jobs needs a whole number"},
        {"a bad --jobs before a good one",
         {"split", car, "{out}", "--jobs", "0", "--jobs", "2"},
         2,
         "asmrep split: --jobs needs a whole number"},
        {"--jobs=0 in one word", {"split", car, "{out}", "--jobs=0"}, 2, "asmrep split: --jobs needs a whole number"},
        {"--part-timeout far too short",
         {"split", car, "{out}", "--part-timeout", "1e-300"},
         2,
         "asmrep split: --part-timeout needs a positive number of seconds from 0.01 to 1000000, not '1e-300'"},
        {"--part-timeout with an exponent",
         {"split", car, "{out}", "--part-timeout", "1e3"},
         2,
         "asmrep split: --part-timeout needs a positive number"},
        {"--part-timeout below 10 ms",
         {"split", car, "{out}", "--part-timeout", "0.001"},
         2,
         "asmrep split: --part-timeout needs a positive number"},
        {"--part-timeout beyond 1000000 s",
         {"split", car, "{out}", "--part-timeout", "1000001"},
         2,
         "asmrep split: --part-timeout needs a positive number"},
        {"--part-timeout inf",
         {"split", car, "{out}", "--part-timeout", "inf"},
         2,
         "asmrep split: --part-timeout needs a positive number"},
        {"--part-timeout nan",
         {"split", car, "{out}", "--part-timeout", "nan"},
         2,
         "asmrep split: --part-timeout needs a positive number"},
        {"--part-timeout in hex",
         {"split", car, "{out}", "--part-timeout", "0x1p3"},
         2,
         "asmrep split: --part-timeout needs a positive number"},
        {"--tolerance below its least",
         {"info", car, "--identical", "--tolerance", "1e-13"},
         2,
         "asmrep info: --tolerance needs a length in millimetres from 1e-12 to 1000, not '1e-13'"},
        {"--tolerance beyond its most",
         {"dedupe", car, "{out}/d.stp", "--tolerance", "1001"},
         2,
         "asmrep dedupe: --tolerance needs a length in millimetres from 1e-12 to 1000, not '1001'"},
        {"--tolerance nan",
         {"dedupe", car, "{out}/d.stp", "--tolerance", "nan"},
         2,
         "asmrep dedupe: --tolerance needs"},
        {"--angular-deflection below 1 degree",
         {"mesh", car, "{out}/car.glb", "--angular-deflection", "0.5"},
         2,
         "asmrep mesh: --angular-deflection needs an angle in degrees from 1 to 90, not '0.5'"},
        {"--plan and --finish",
         {"split", car, "{out}", "--plan", "{out}/jobs.txt", "--finish"},
         2,
         "asmrep split: --plan and --finish exclude each other"},
        {"empty --plan", {"split", car, "{out}", "--plan", ""}, 2, "asmrep split: --plan is empty"},
        {"--part-timeout 0",
         {"split", car, "{out}", "--part-timeout", "0"},
         2,
         "asmrep split: --part-timeout needs a positive number"},
        {"--part-timeout negative",
         {"split", car, "{out}", "--part-timeout", "-5"},
         2,
         "asmrep split: --part-timeout needs a positive number"},
        {"--part-timeout not a number",
         {"split", car, "{out}", "--part-timeout", "soon"},
         2,
         "asmrep split: --part-timeout needs a positive number"},
        {"--plan without its value", {"split", car, "{out}", "--plan"}, 2, "asmrep split: option --plan needs a value"},
        {"split without OUTDIR", {"split", car}, 2, "asmrep split: expected FILE and OUTDIR"},
        {"empty --search-path", {"locate", car, "--search-path", ""}, 2, "asmrep locate: --search-path is empty"},
        {"empty --mode", {"locate", car, "--mode", ""}, 2, "asmrep locate: unknown --mode"},
        {"--mode in upper case", {"locate", car, "--mode", "ROOT-ONLY"}, 2, "asmrep locate: unknown --mode"},
        {"option of another command", {"info", car, "--jobs", "2"}, 2, "asmrep info: unknown option --jobs"},
        {"part without --qualification-name",
         {"part", car, "--output", "{out}/p.stp"},
         2,
         "asmrep part: expected FILE, --qualification-name and --output"},
        {"part of an unknown name",
         {"part", car, "--qualification-name", "no such part", "--output", "{out}/p.stp"},
         1,
         "asmrep: "},
        {"OUTDIR is a file", {"split", car, "{file}"}, 1, "asmrep: "},
        {"OUTDIR below a file", {"split", car, "{file}/sub"}, 1, "asmrep: "},
        {"--finish without a manifest", {"split", car, "{file}.d", "--finish"}, 1, "asmrep: "},
    };
    for (const OptionRow& row : rows) {
        SCOPED_TRACE(row.m_name);
        ZEMBTempDir temp;
        const std::string out = temp.Path() + "/out";
        const std::string file = temp.AddFile("plain.txt", "not a folder\n");
        if (std::string(row.m_name) == "--finish without a manifest") {
            temp.AddDirectory("plain.txt.d");
        }
        AsmrepRun run = RunAsmrep(Expand(row.m_args, out, file));
        ASSERT_TRUE(run.EndedCleanly()) << run.Describe();
        EXPECT_EQ(run.m_exitStatus, row.m_status) << run.Describe() << "\n" << run.m_stderr;
        std::vector<std::string> lines = run.StderrLines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0].rfind(row.m_firstLine, 0), 0u) << lines[0];
        EXPECT_TRUE(run.m_stdout.empty()) << run.m_stdout;
        EXPECT_FALSE(fs::exists(out)) << "nothing may be written for a refused command";
        EXPECT_EQ(fs::file_size(file), 13u) << "the file given as a folder is left alone";
    }
}

// Failures that concern a path name the path, on one line each.
TEST(AsmrepOptionValues, UnusablePathsAreNamedInTheError)
{
    const std::string car = ExamplesDir() + "/car/car.stp";
    // One folder serves all rows here, because the table below holds finished paths and the folder
    // must exist before they can be written down.
    ZEMBTempDir temp;
    const std::string file = temp.AddFile("plain.txt", "not a folder\n");
    // m_named is the path the error has to show, and it need not be the output: for the unknown
    // part it is the assembly that was searched. In the second row it is the full path with
    // "/sub", so an error that names only the plain file above it does not pass.
    const struct {
        const char* m_name;
        std::vector<std::string> m_args;
        std::string m_named;
        const char* m_reason;
    } rows[] = {
        {"OUTDIR is a file", {"split", car, file}, file, "cannot create the output folder"},
        {"OUTDIR below a file", {"split", car, file + "/sub"}, file + "/sub", "cannot create the output folder"},
        {"unknown part",
         {"part", car, "--qualification-name", "nosuch", "--output", temp.Path() + "/p.stp"},
         car,
         "Part with QualificationName nosuch is not found in MP Process."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.m_name);
        AsmrepRun run = RunAsmrep(row.m_args);
        ASSERT_TRUE(run.EndedCleanly()) << run.Describe();
        EXPECT_EQ(run.m_exitStatus, 1) << run.Describe();
        std::vector<std::string> lines = run.StderrLines();
        ASSERT_FALSE(lines.empty());
        // Path and reason are looked for anywhere in the line, so the words around them may
        // change, but both must stand in the first line and not be spread over two.
        EXPECT_NE(lines[0].find(row.m_named), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(row.m_reason), std::string::npos) << lines[0];
    }
    // Checked once after the loop, as only the last row names this output.
    EXPECT_FALSE(fs::exists(temp.Path() + "/p.stp")) << "no output for a part that was not found";
}

} // namespace
