// asmrep on malformed input and on wrong command lines: exit status 1 with
// one located line on standard error for bad data, 2 with a usage line for
// a bad command line, and never a crash.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <regex>

#include "AsmrepTestSupport.h"
#include "ZEMBTestSupport.h"

namespace
{

namespace fs = std::filesystem;

const char* const kHeader = "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(('malformed'),'2;1');\n"
                            "FILE_NAME('bad.stp','2026-01-01T00:00:00',(''),(''),'','','');\n"
                            "FILE_SCHEMA(('AUTOMOTIVE_DESIGN'));\nENDSEC;\nDATA;\n";
const char* const kTrailer = "ENDSEC;\nEND-ISO-10303-21;\n";

// Binary mode hands back the bytes unchanged, line ends included, which the line and column
// arithmetic in MalformedRows relies on. A file that cannot be opened yields an empty string, not
// an error.
std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Car()
{
    return ReadText(ExamplesDir() + "/car/car.stp");
}

// car.stp cut just after the first occurrence of `marker`.
std::string CarCutAfter(const std::string& marker)
{
    std::string car = Car();
    std::size_t at = car.find(marker);
    // An absent marker gives an empty string. asmrep is expected to call an empty file "not a STEP
    // file", so such a row fails on its "truncated" keyword instead of passing unnoticed.
    return at == std::string::npos ? std::string() : car.substr(0, at + marker.size());
}

// The n-th (0-based) NEXT_ASSEMBLY_USAGE_OCCURRENCE of car.stp with its
// parent and child replaced.
std::string CarWithUsage(int n, const std::string& parent, const std::string& child)
{
    std::string car = Car();
    // Group 1 keeps the three quoted strings with their commas, group 2 is the parent id and group
    // 3 the child id. The pattern is static, so it is compiled once and not on each call.
    static const std::regex kUsage("NEXT_ASSEMBLY_USAGE_OCCURRENCE\\(('[^']*','[^']*','[^']*',)(#\\d+),(#\\d+)");
    std::sregex_iterator it(car.begin(), car.end(), kUsage);
    for (int i = 0; i < n && it != std::sregex_iterator(); ++i) {
        ++it;
    }
    // With n or fewer usages in the file the walk stops at the end iterator, which must not be
    // dereferenced; the caller gets an empty text.
    if (it == std::sregex_iterator()) {
        return std::string();
    }
    // The match holds iterators into `car`, so `car` has to stay alive and unmodified until the
    // result is put together.
    const std::smatch& match = *it;
    // An empty argument keeps the id from the file: CarWithUsage(3, "", "#99999") changes only the
    // child of the fourth usage. The match ends right after the child id, so the rest of the
    // entity follows unchanged.
    std::string replaced = "NEXT_ASSEMBLY_USAGE_OCCURRENCE(" + match[1].str() +
                           (parent.empty() ? match[2].str() : parent) + "," + (child.empty() ? match[3].str() : child);
    return car.substr(0, static_cast<std::size_t>(match.position(0))) + replaced +
           car.substr(static_cast<std::size_t>(match.position(0) + match.length(0)));
}

// The definition ids car.stp uses for the car and the engine: the parent of
// the first usage and the child of the sixth (wheel 1..4 come before it).
std::string CarDefinition(int usage, int group)
{
    std::string car = Car();
    // The strings are not captured here, so `group` 1 is the parent and 2 the child, one lower
    // than the group numbers in CarWithUsage.
    static const std::regex kUsage("NEXT_ASSEMBLY_USAGE_OCCURRENCE\\('[^']*','[^']*','[^']*',(#\\d+),(#\\d+)");
    std::sregex_iterator it(car.begin(), car.end(), kUsage);
    for (int i = 0; i < usage && it != std::sregex_iterator(); ++i) {
        ++it;
    }
    return it == std::sregex_iterator() ? std::string() : (*it)[group].str();
}

std::string Garbage(std::size_t size, unsigned seed)
{
    // The standard fixes the output of mt19937 for a given seed, so a seed stands for the same
    // bytes on every run and platform, and a failure can be repeated.
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(random() & 0xFF);
    }
    return bytes;
}

// A row carries a recipe, not a file: m_make runs only when the test reaches the row, inside a
// temporary directory made for that row alone.
struct MalformedRow {
    const char* m_name;
    // Writes the input into the temporary directory and returns the path
    // to hand to asmrep.
    std::function<std::string(ZEMBTempDir&)> m_make;
    // Text that must occur somewhere in the error line; it tells the expected reason from any
    // other failure with status 1.
    std::string m_keyword;
    // "line:column" the message must give; empty when the reader gives
    // no place (missing file) or the place is not fixed by the input.
    std::string m_place;
    bool m_located; // a line:column is expected at all
};

std::string Write(ZEMBTempDir& temp, const std::string& name, const std::string& content)
{
    return temp.AddFile(name, content);
}

// A 100 MB entity on one line, followed on the same line by a string that
// is never closed: the column of its quote is beyond 100 million.
std::string HundredMegabyteLine(ZEMBTempDir& temp, std::string& place)
{
    const std::string path = temp.Path() + "/long.stp";
    std::ofstream out(path, std::ios::binary);
    out << kHeader;
    std::string line = "#1=DESCRIPTIVE_REPRESENTATION_ITEM('big',(";
    const std::string point = "0.25,1.,";
    // 100u << 20 is 104857600 bytes; at 8 bytes for each piece that makes 13107200 pieces.
    const std::size_t points = (100u << 20) / point.size();
    line.reserve(points * point.size() + 64);
    for (std::size_t i = 0; i < points; ++i) {
        line += point;
    }
    line += "0.));#2=PRODUCT(";
    // Taken before the open string is appended, so size() + 1 is the 1-based column of its quote.
    // The text before the pieces has 42 bytes and the text after them 16, which gives 8:104857659.
    place = "8:" + std::to_string(line.size() + 1);
    line += "'never closed";
    out << line;
    // The stream is closed when the function returns, so the whole line is on disk before the
    // caller starts asmrep.
    return path;
}

std::vector<MalformedRow> MalformedRows()
{
    std::vector<MalformedRow> rows;
    rows.push_back({"truncated inside a complex instance's type name",
                    [](ZEMBTempDir& t) { return Write(t, "cut1.stp", CarCutAfter("( NAMED_U")); }, "truncated", "",
                    true});
    rows.push_back({"truncated inside an entity id",
                    [](ZEMBTempDir& t) { return Write(t, "cut2.stp", CarCutAfter("\n#1")); }, "truncated", "", true});
    rows.push_back({"truncated after '#'", [](ZEMBTempDir& t) { return Write(t, "cut3.stp", CarCutAfter("\n#")); },
                    "truncated", "", true});
    rows.push_back({"truncated inside a parameter list",
                    [](ZEMBTempDir& t) { return Write(t, "cut4.stp", CarCutAfter("CARTESIAN_POINT('',(0.,")); },
                    "truncated", "", true});
    // Every entity up to the cut is complete and only the closing lines are absent, so this row
    // checks that a missing end is itself an error.
    rows.push_back(
        {"truncated after an entity",
         [](ZEMBTempDir& t) { return Write(t, "cut5.stp", CarCutAfter("PRODUCT_DEFINITION_SHAPE('','',#13);\n")); },
         "truncated", "", true});
    // The quote before "never" is the 16th character of "#1=PRODUCT('p','never", on the first line
    // after the header. The place is where the string opens, not where the input runs out.
    rows.push_back({"unterminated string",
                    [](ZEMBTempDir& t) {
                        return Write(t, "string.stp",
                                     std::string(kHeader) + "#1=PRODUCT('p','never closed,$,(#2));\n" + kTrailer);
                    },
                    "unterminated string", "8:16", true});
    {
        // A quote lost mid-file: the string runs on over the next lines
        // and the reading fails further down; the error names the string.
        const std::string car = Car();
        const std::string point = "#15=CARTESIAN_POINT(''";
        // `point` ends in two quotes, so stepping back 2 from its end lands on the first of them,
        // the one that stays and opens the string.
        const std::size_t at = car.find(point) + point.size() - 2;
        const std::size_t line = static_cast<std::size_t>(std::count(car.begin(), car.begin() + at, '\n')) + 1;
        // The newline before the entity counts as column 0, which makes the result 1-based: if #15
        // starts its line, its quote is at column 21.
        const std::size_t column = at - car.rfind('\n', at);
        std::string cut = car;
        // Removes the closing quote of the empty string, so the string now runs to the next quote
        // further down.
        cut.erase(at + 1, 1);
        // The line:column at the front of the message belongs to the later failure and is left
        // open; the position of the string itself is checked through the keyword.
        rows.push_back(
            {"a quote left open mid-file", [cut](ZEMBTempDir& t) { return Write(t, "quote.stp", cut); },
             "after the string at " + std::to_string(line) + ":" + std::to_string(column) + ", which runs on into #",
             "", true});
    }
    // The value is 10^20 - 1, beyond even an unsigned 64-bit integer (about 1.8 * 10^19), so a
    // parser that accumulates digits before checking would wrap around.
    rows.push_back({"a 20-digit id in a reference",
                    [](ZEMBTempDir& t) { return Write(t, "digits.stp", CarWithUsage(3, "", "#99999999999999999999")); },
                    "entity id too large", "", true});
    // 4294967296 is 2^32, the first value that no longer fits: cut to 32 bits it would become #0.
    rows.push_back({"a reference id above 32 bits",
                    [](ZEMBTempDir& t) { return Write(t, "wide.stp", CarWithUsage(3, "", "#4294967296")); },
                    "entity id too large", "", true});
    // This id is small enough to be accepted as a number, so the failure has to come from looking
    // it up.
    rows.push_back({"unknown # reference in the product structure",
                    [](ZEMBTempDir& t) { return Write(t, "unknown.stp", CarWithUsage(3, "", "#99999")); },
                    "unknown entity #99999", "", true});
    rows.push_back({"an assembly containing itself",
                    [](ZEMBTempDir& t) {
                        const std::string car = CarDefinition(0, 1);
                        return Write(t, "self.stp", CarWithUsage(0, car, car));
                    },
                    "cycle", "", true});
    rows.push_back({"an assembly containing itself through a sub-assembly",
                    [](ZEMBTempDir& t) {
                        // the wheel's rim usage becomes the engine placing the car
                        const std::string car = CarDefinition(0, 1);
                        const std::string engine = CarDefinition(5, 2);
                        // Usage 5 still places the engine in the car; usage 6 now places the car
                        // in the engine, which closes the loop over two definitions.
                        return Write(t, "cycle.stp", CarWithUsage(6, engine, car));
                    },
                    "cycle", "", true});
    rows.push_back({"binary garbage", [](ZEMBTempDir& t) { return Write(t, "garbage.stp", Garbage(4096, 7)); },
                    "not a STEP file", "1:1", true});
    rows.push_back({"binary garbage in the DATA section",
                    [](ZEMBTempDir& t) {
                        // The NUL is built with a count because a "\0" literal would convert to an
                        // empty string. It follows one complete line after the header, hence 9:1,
                        // and it is met before any random byte.
                        return Write(t, "data.stp",
                                     std::string(kHeader) + "#1=PRODUCT('p','p','',());\n" + std::string(1, '\0') +
                                         Garbage(4096, 11) + kTrailer);
                    },
                    "unexpected byte 0x00", "9:1", true});
    rows.push_back(
        {"empty file", [](ZEMBTempDir& t) { return Write(t, "empty.stp", ""); }, "not a STEP file", "1:1", true});
    rows.push_back(
        {"missing file", [](ZEMBTempDir& t) { return t.Path() + "/absent.stp"; }, "No such file", "", false});
    rows.push_back({"a directory given as FILE", [](ZEMBTempDir& t) { return t.AddDirectory("folder.stp"); },
                    "directory", "", false});
    return rows;
}

TEST(AsmrepMalformed, EachInputGivesOneLocatedErrorLineAndStatusOne)
{
    for (const MalformedRow& row : MalformedRows()) {
        SCOPED_TRACE(row.m_name);
        ZEMBTempDir temp;
        const std::string path = row.m_make(temp);
        const std::string outdir = temp.Path() + "/out";
        for (const char* command : {"info", "locate", "split", "bom"}) {
            SCOPED_TRACE(command);
            // `command` is a plain pointer; wrapping the other side in std::string compares
            // characters instead of addresses. Only split takes an output directory.
            AsmrepRun run =
                command == std::string("split") ? RunAsmrep({command, path, outdir}) : RunAsmrep({command, path});
            // Checked after each command, so split must find the input unreadable before it
            // creates anything.
            EXPECT_FALSE(std::filesystem::exists(outdir)) << "split made OUTDIR for a source it cannot read";
            ASSERT_TRUE(run.EndedCleanly()) << run.Describe();
            EXPECT_EQ(run.m_exitStatus, 1) << run.Describe();
            std::vector<std::string> lines = run.StderrLines();
            // Fatal, because lines[0] is read next. A fatal failure also leaves the test, so the
            // remaining rows do not run.
            ASSERT_EQ(lines.size(), 1u) << run.m_stderr;
            const std::string& line = lines[0];
            EXPECT_NE(line.find(path), std::string::npos) << "names the file: " << line;
            EXPECT_NE(line.find(row.m_keyword), std::string::npos) << "says why: " << line;
            if (row.m_located) {
                std::smatch place;
                // The path goes into a pattern, so its special characters are escaped first:
                // "/cut1.stp" becomes "/cut1\.stp". The single group captures line:column, and
                // ".+" demands a reason after it.
                ASSERT_TRUE(std::regex_search(
                    line, place,
                    std::regex(std::regex_replace(path, std::regex("[.^$|()\\[\\]{}*+?\\\\]"), "\\$&") +
                               ":(\\d+:\\d+): .+")))
                    << "file:line:column: reason expected: " << line;
                if (!row.m_place.empty()) {
                    EXPECT_EQ(place[1].str(), row.m_place) << line;
                }
            }
        }
    }
}

TEST(AsmrepMalformed, HundredMegabyteLine)
{
    ZEMBTempDir temp;
    std::string place;
    const std::string path = HundredMegabyteLine(temp, place);
    AsmrepRun run = RunAsmrep({"info", path});
    ASSERT_TRUE(run.EndedCleanly()) << run.Describe();
    EXPECT_EQ(run.m_exitStatus, 1) << run.Describe();
    std::vector<std::string> lines = run.StderrLines();
    // Only the first 2000 characters are printed, so a message that echoes the input cannot flood
    // the log with 100 MB.
    ASSERT_EQ(lines.size(), 1u) << run.m_stderr.substr(0, 2000);
    EXPECT_NE(lines[0].find(path + ":" + place + ": "), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("unterminated string"), std::string::npos) << lines[0];
}

struct UsageRow {
    const char* m_name;
    std::vector<std::string> m_args;
    int m_status;
    // The other stream must stay empty: help that was asked for goes to standard output,
    // complaints to standard error.
    bool m_onStdout; // where the text must be
    const char* m_text;
};

TEST(AsmrepUsage, BadCommandLinesExitTwoWithAUsageLine)
{
    const std::string car = ExamplesDir() + "/car/car.stp";
    const UsageRow rows[] = {
        {"no arguments", {}, 2, false, "usage: asmrep"},
        {"unknown command", {"inspect", car}, 2, false, "usage: asmrep"},
        {"unknown option of info", {"info", car, "--colour"}, 2, false, "usage: asmrep info"},
        {"unknown short option", {"info", "-x", car}, 2, false, "usage: asmrep info"},
        {"info without FILE", {"info"}, 2, false, "usage: asmrep info"},
        {"diff with three files", {"diff", car, car, car}, 2, false, "usage: asmrep diff"},
        {"locate without FILE", {"locate", "--json"}, 2, false, "usage: asmrep locate"},
        {"unknown mode", {"locate", car, "--mode", "bogus"}, 2, false, "usage: asmrep locate"},
        {"option value missing", {"locate", car, "--search-path"}, 2, false, "usage: asmrep locate"},
        {"--help", {"--help"}, 0, true, "usage: asmrep"},
        {"info --help", {"info", "--help"}, 0, true, "usage: asmrep info FILE"},
        {"split -h", {"split", "-h"}, 0, true, "usage: asmrep split FILE OUTDIR"},
        {"help part", {"help", "part"}, 0, true, "usage: asmrep part FILE --qualification-name Q --output FILE"},
        {"help of an unknown command", {"help", "inspect"}, 2, false, "asmrep help: unknown command 'inspect'"},
        {"unknown option before the command", {"--colour", "info", car}, 2, false, "asmrep: unknown option --colour"},
        {"--version", {"--version"}, 0, true, "asmrep "},
        {"unknown bom format", {"bom", car, "--format", "xls"}, 2, false, "usage: asmrep bom"},
        {"bom --json beside --format", {"bom", car, "--json", "--format", "csv"}, 2, false, "usage: asmrep bom"},
        {"unknown bom column", {"bom", car, "--columns", "name,qty"}, 2, false, "asmrep bom: unknown column 'qty'"},
        {"bom level column of a flat table",
         {"bom", car, "--columns", "level,name"},
         2,
         false,
         "asmrep bom: --columns level needs --levels"},
    };
    for (const UsageRow& row : rows) {
        SCOPED_TRACE(row.m_name);
        AsmrepRun run = RunAsmrep(row.m_args);
        ASSERT_TRUE(run.EndedCleanly()) << run.Describe();
        EXPECT_EQ(run.m_exitStatus, row.m_status) << run.Describe();
        const std::string& stream = row.m_onStdout ? run.m_stdout : run.m_stderr;
        const std::string& quiet = row.m_onStdout ? run.m_stderr : run.m_stdout;
        EXPECT_TRUE(quiet.empty()) << quiet;
        bool lineStarts = false;
        std::size_t at = 0;
        while (!lineStarts && (at = stream.find(row.m_text, at)) != std::string::npos) {
            lineStarts = at == 0 || stream[at - 1] == '\n';
            ++at;
        }
        EXPECT_TRUE(lineStarts) << "a line starting with '" << row.m_text << "' expected in: " << stream;
    }
    AsmrepRun version = RunAsmrep({"--version"});
    EXPECT_TRUE(std::regex_search(version.m_stdout, std::regex("^asmrep [0-9]+\\.[0-9]+"))) << version.m_stdout;
}

// A file name that is not UTF-8 is refused, never read as the file whose
// UTF-8 name its bytes spell in Latin-1: here that file exists, and holds
// another assembly.
TEST(AsmrepUsage, AFileNameThatIsNotUtf8IsRefusedNotTakenForAnother)
{
    ZEMBTempDir temp;
    // In Latin-1 the byte FF is U+00FF, whose UTF-8 form is C3 BF, the spelling in `twin`. The hex
    // escape ends at "r"; a following hex digit would be taken into it.
    const std::string raw = temp.Path() + "/c\xFFr.stp";
    const std::string twin = temp.Path() + "/c\xC3\xBFr.stp";
    fs::copy_file(ExamplesDir() + "/car/car.stp", raw);
    fs::copy_file(ExamplesDir() + "/plant/plant.stp", twin);
    const std::vector<std::vector<std::string>> commands = {
        {"info", raw},
        {"bom", raw},
        {"locate", raw},
        {"split", raw, temp.Path() + "/out"},
        {"report", raw, "-o", temp.Path() + "/page.html"},
        {"info", ExamplesDir() + "/car/car.stp", "--search-path", temp.Path() + "/\xFF"},
    };
    for (const std::vector<std::string>& args : commands) {
        SCOPED_TRACE(args[0] + " " + args.back());
        AsmrepRun run = RunAsmrep(args);
        EXPECT_EQ(run.m_exitStatus, 2) << run.Describe();
        EXPECT_TRUE(run.m_stdout.empty()) << run.m_stdout;
        // rfind with position 0 can match only at the start, so this is a test for a prefix. The
        // next check expects the bad byte spelled out as the four characters \xFF.
        EXPECT_EQ(run.m_stderr.rfind("asmrep: argument '", 0), 0u) << run.m_stderr;
        EXPECT_NE(run.m_stderr.find("\\xFF"), std::string::npos) << run.m_stderr;
        EXPECT_NE(run.m_stderr.find("' is not UTF-8"), std::string::npos) << run.m_stderr;
    }
    EXPECT_FALSE(fs::exists(temp.Path() + "/out"));
    EXPECT_FALSE(fs::exists(temp.Path() + "/page.html"));
}

// Each command's help names every option it takes, the path finder's
// included, in its usage line and with a line of its own.
TEST(AsmrepUsage, CommandHelpListsAllItsOptions)
{
    const std::vector<std::string> finder = {"--search-path", "--mode", "--old-root", "--root", "--listing-cache"};
    const struct {
        const char* m_command;
        std::vector<std::string> m_own;
    } rows[] = {
        {"info", {"--json", "--no-tree"}},
        {"locate", {"--trace", "--json"}},
        {"split", {"--ascii-names", "--jobs", "--part-timeout", "--json", "--links", "--plan", "--finish"}},
        {"part", {"--qualification-name", "--output"}},
        {"bom", {"--format", "--json", "--levels", "--columns"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.m_command);
        AsmrepRun run = RunAsmrep({row.m_command, "--help"});
        ASSERT_TRUE(run.EndedCleanly()) << run.Describe();
        EXPECT_EQ(run.m_exitStatus, 0);
        std::vector<std::string> options = row.m_own;
        options.insert(options.end(), finder.begin(), finder.end());
        const std::string usage = run.m_stdout.substr(0, run.m_stdout.find('\n', run.m_stdout.find("usage: ")));
        for (const std::string& option : options) {
            EXPECT_TRUE(usage.find(" [" + option) != std::string::npos ||
                        usage.find(" " + option + " ") != std::string::npos)
                << option << " in " << usage;
            EXPECT_TRUE(std::regex_search(run.m_stdout, std::regex("\n  (-[a-z],)?" + option + "[ \n]"))) << option;
        }
    }
}

} // namespace
