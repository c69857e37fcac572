// info, bom and locate over several files, run in-process: each file's
// output is the one it gives alone, framed as its format frames several
// (a line naming the file, JSON Lines, one table with an assembly column),
// a file that is missing or no STEP file is said on standard error (and in
// JSON Lines as an error line) without stopping the others, and the exit
// status is the worst of the files'.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "AsmrepInProcess.h"
#include "AsmrepTestSupport.h"
#include "ZEMBTestSupport.h"

namespace
{

enum class Framing { kHeaders, kJsonLines, kCsv, kTsv, kMarkdown, kNone };

struct Case {
    const char* m_name;
    std::vector<std::string> m_args; // the command and its options, FILE... follow
    Framing m_framing;
};

const Case kCases[] = {
    {"info", {"info"}, Framing::kHeaders},
    {"info --no-tree", {"info", "--no-tree"}, Framing::kHeaders},
    {"info --json", {"info", "--json"}, Framing::kJsonLines},
    {"info --format json", {"info", "--format", "json"}, Framing::kJsonLines},
    {"info --format dot", {"info", "--format", "dot"}, Framing::kNone},
    {"bom", {"bom"}, Framing::kCsv},
    {"bom --levels --columns", {"bom", "--levels", "--columns", "level,name,quantity"}, Framing::kCsv},
    {"bom --format tsv", {"bom", "--format", "tsv"}, Framing::kTsv},
    {"bom --format markdown", {"bom", "--format", "markdown"}, Framing::kMarkdown},
    {"bom --json", {"bom", "--json"}, Framing::kJsonLines},
    {"locate", {"locate"}, Framing::kHeaders},
    {"locate --trace", {"locate", "--trace"}, Framing::kHeaders},
    {"locate --json", {"locate", "--json"}, Framing::kJsonLines},
};

std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& files)
{
    args.insert(args.end(), files.begin(), files.end());
    return args;
}

// `text` cut after each `end`, the ends kept.
std::vector<std::string> Records(const std::string& text, const std::string& end)
{
    std::vector<std::string> records;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t stop = text.find(end, start);
        stop = stop == std::string::npos ? text.size() : stop + end.size();
        records.push_back(text.substr(start, stop - start));
        start = stop;
    }
    return records;
}

// `file` as a cell of the bom table: CSV quotes a field with a comma, a
// quote or blanks at its ends; Markdown escapes its own characters.
std::string Cell(Framing framing, const std::string& file)
{
    std::string cell;
    if (framing == Framing::kMarkdown) {
        for (char c : file) {
            if (std::string("|\\`*_[]<").find(c) != std::string::npos) {
                cell += '\\';
            }
            cell += c;
        }
        return cell;
    }
    if (framing == Framing::kCsv &&
        (file.find_first_of(",\"") != std::string::npos || file.front() == ' ' || file.back() == ' ')) {
        for (char c : file) {
            cell += c == '"' ? "\"\"" : std::string(1, c);
        }
        return "\"" + cell + "\"";
    }
    return file;
}

// What the run over `files` must print, made of each file's output alone
// (`alone`, empty for a file that failed).
std::string Expected(Framing framing, const std::vector<std::string>& files, const std::vector<AsmrepRun>& alone)
{
    std::string out;
    bool first = true;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string& text = alone[i].m_stdout;
        if (text.empty()) {
            if (framing == Framing::kJsonLines) {
                // The message as standard error has it, without "asmrep: ".
                std::string message = alone[i].m_stderr.substr(8);
                message.pop_back();
                out += nlohmann::ordered_json({{"file", files[i]}, {"error", message}}).dump() + "\n";
            }
            continue;
        }
        switch (framing) {
        case Framing::kHeaders: out += (first ? "" : "\n") + ("==> " + files[i] + " <==\n") + text; break;
        case Framing::kJsonLines:
        case Framing::kNone: out += text; break;
        case Framing::kCsv:
        case Framing::kTsv:
        case Framing::kMarkdown: {
            const bool markdown = framing == Framing::kMarkdown;
            const std::string separator = framing == Framing::kCsv ? "," : framing == Framing::kTsv ? "\t" : " | ";
            std::vector<std::string> lines = Records(text, framing == Framing::kCsv ? "\r\n" : "\n");
            const std::size_t header = markdown ? 2 : 1;
            for (std::size_t line = 0; line < lines.size(); ++line) {
                if (line < header && !first) {
                    continue;
                }
                const std::string cell = line == 0               ? "assembly"
                                         : line == 1 && markdown ? "---"
                                                                 : Cell(framing, files[i]);
                out += markdown ? "| " + cell + " | " + lines[line].substr(2) : cell + separator + lines[line];
            }
            break;
        }
        }
        first = false;
    }
    return out;
}

class AsmrepSeveralFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_missing = m_temp.Path() + "/no-such.stp";
        m_broken = m_temp.AddFile("broken.stp", "ISO-10303-21;\nHEADER;\nthis is no header\n");
        // A part file missing from the plant: its assembly is still shown,
        // with exit 1.
        const std::string plant = m_temp.Path() + "/plant";
        std::filesystem::copy(ExamplesDir() + "/plant", plant, std::filesystem::copy_options::recursive);
        std::filesystem::remove(plant + "/lib/valve.stp");
        m_incomplete = plant + "/plant.stp";
    }

    // The files of a run: our examples, the failing ones among them, and
    // two of the shared files when they are there.
    std::vector<std::string> Files() const
    {
        std::vector<std::string> files{ExamplesDir() + "/car/car.stp", m_missing, ExamplesDir() + "/plant/plant.stp",
                                       m_broken, m_incomplete};
        for (const std::string& file : StepDataFiles()) {
            if (!file.empty() && files.size() < 7) {
                files.push_back(StepDataDir() + "/" + file);
            }
        }
        return files;
    }

    ZEMBTempDir m_temp;
    std::string m_missing;
    std::string m_broken;
    std::string m_incomplete;
};

// Every command over the files at once prints what each prints alone, in
// order and framed, says on standard error what each says alone, and exits
// with the worst status; the good files alone exit 0.
TEST_F(AsmrepSeveralFiles, EachFileAsAloneFramedWithTheWorstStatus)
{
    const std::vector<std::string> files = Files();
    for (const Case& row : kCases) {
        SCOPED_TRACE(row.m_name);
        std::vector<AsmrepRun> alone;
        int worst = 0;
        for (const std::string& file : files) {
            alone.push_back(RunInProcess(With(row.m_args, {file})));
            worst = std::max(worst, alone.back().m_exitStatus);
            if (file == m_missing || file == m_broken) {
                EXPECT_EQ(alone.back().m_exitStatus, 1) << file;
                EXPECT_EQ(alone.back().m_stdout, "") << file;
            }
        }
        const AsmrepRun all = RunInProcess(With(row.m_args, files));
        EXPECT_EQ(all.m_exitStatus, worst);
        EXPECT_EQ(all.m_exitStatus, 1);
        EXPECT_EQ(all.m_stdout, Expected(row.m_framing, files, alone));
        std::string stderrs;
        for (const AsmrepRun& run : alone) {
            stderrs += run.m_stderr;
        }
        EXPECT_EQ(all.m_stderr, stderrs);
        if (row.m_framing == Framing::kJsonLines) {
            const std::vector<std::string> lines = all.StdoutLines();
            ASSERT_EQ(lines.size(), files.size());
            for (std::size_t i = 0; i < files.size(); ++i) {
                const nlohmann::json line = nlohmann::json::parse(lines[i], nullptr, false);
                EXPECT_EQ(line.value("file", ""), files[i]);
                EXPECT_EQ(line.contains("error"), files[i] == m_missing || files[i] == m_broken) << lines[i];
            }
        }

        const std::vector<std::string> good{ExamplesDir() + "/car/car.stp", ExamplesDir() + "/plant/plant.stp"};
        const AsmrepRun ok = RunInProcess(With(row.m_args, good));
        EXPECT_EQ(ok.m_exitStatus, 0) << ok.Describe();
        EXPECT_EQ(ok.m_stdout,
                  Expected(row.m_framing, good,
                           {RunInProcess(With(row.m_args, {good[0]})), RunInProcess(With(row.m_args, {good[1]}))}));
    }
}

// Usage errors come before any file is read and outrank the files'
// failures; a command without FILE or list says what it needs.
TEST_F(AsmrepSeveralFiles, UsageErrorsComeFirst)
{
    struct Row {
        const char* m_name;
        std::vector<std::string> m_args;
        const char* m_message;
    };
    const Row rows[] = {
        {"bom, unknown column", With({"bom", "--columns", "nosuch"}, Files()), "asmrep bom: unknown column 'nosuch'"},
        {"info, no FILE", {"info", "--json"}, "asmrep info: expected FILE or --files-from LIST\n"},
        {"locate, no FILE", {"locate"}, "asmrep locate: expected FILE or --files-from LIST\n"},
        {"bom, --files-from without value", {"bom", "--files-from"}, "asmrep bom: option --files-from needs a value\n"},
        {"info, --null without a list",
         {"info", "--null", ExamplesDir() + "/car/car.stp"},
         "asmrep info: --null requires --files-from\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.m_name);
        const AsmrepRun run = RunInProcess(row.m_args);
        EXPECT_EQ(run.m_exitStatus, 2);
        EXPECT_EQ(run.m_stdout, "");
        EXPECT_EQ(run.m_stderr.rfind(row.m_message, 0), 0u) << run.m_stderr;
    }
}

// A list names the files as FILE arguments do, after them; the output is
// framed even for one file, so that a script reads every list alike.
TEST_F(AsmrepSeveralFiles, FilesFromAList)
{
    const std::string car = ExamplesDir() + "/car/car.stp";
    const std::string plant = ExamplesDir() + "/plant/plant.stp";
    struct Row {
        const char* m_name;
        std::string m_list;
        std::vector<std::string> m_options;
        std::vector<std::string> m_before; // FILE arguments
        std::vector<std::string> m_files;  // what the run reads
    };
    const Row rows[] = {
        {"lines", car + "\n" + m_missing + "\n" + plant + "\n", {}, {}, {car, m_missing, plant}},
        {"no last line break, blank lines", "\n" + car + "\n\n" + plant, {}, {}, {car, plant}},
        {"NUL-separated", car + '\0' + plant + '\0', {"--null"}, {}, {car, plant}},
        {"after FILE arguments", plant + "\n", {}, {car}, {car, plant}},
        {"one file", car + "\n", {}, {}, {car}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.m_name);
        const std::string list = m_temp.AddFile("list.txt", row.m_list);
        std::vector<std::string> args{"bom", "--files-from", list};
        args.insert(args.end(), row.m_options.begin(), row.m_options.end());
        args.insert(args.end(), row.m_before.begin(), row.m_before.end());
        std::vector<AsmrepRun> alone;
        for (const std::string& file : row.m_files) {
            alone.push_back(RunInProcess({"bom", file}));
        }
        const AsmrepRun run = RunInProcess(args);
        EXPECT_EQ(run.m_stdout, Expected(Framing::kCsv, row.m_files, alone));
        EXPECT_EQ(run.m_exitStatus, row.m_files.size() == 3 ? 1 : 0) << run.Describe();
    }

    // With --null a line break is part of a name.
    const std::string odd = m_temp.Path() + "/two\nlines.stp";
    std::filesystem::copy_file(car, odd);
    const AsmrepRun nul = RunInProcess(
        {"locate", "--json", "--null", "--files-from", m_temp.AddFile("nul.txt", odd + '\0' + car + '\0')});
    EXPECT_EQ(nul.m_exitStatus, 0) << nul.Describe();
    ASSERT_EQ(nul.StdoutLines().size(), 2u) << nul.m_stdout;
    EXPECT_EQ(nlohmann::json::parse(nul.StdoutLines()[0]).value("file", ""), odd);

    // An empty list reads nothing, which is no failure.
    const AsmrepRun empty = RunInProcess({"info", "--files-from", m_temp.AddFile("empty.txt", "")});
    EXPECT_EQ(empty.m_exitStatus, 0) << empty.Describe();
    EXPECT_EQ(empty.m_stdout, "");

    // A list that cannot be read, or that names a file in another code
    // page, stops the run before any file is read.
    const AsmrepRun unread = RunInProcess({"locate", car, "--files-from", m_temp.Path() + "/no-list.txt"});
    EXPECT_EQ(unread.m_exitStatus, 1);
    EXPECT_EQ(unread.m_stdout, "");
    EXPECT_EQ(unread.m_stderr,
              "asmrep locate: cannot read --files-from " + m_temp.Path() + "/no-list.txt: No such file or directory\n");
    const AsmrepRun latin1 =
        RunInProcess({"locate", car, "--files-from", m_temp.AddFile("latin1.txt", car + "\nc\xFFr.stp\n")});
    EXPECT_EQ(latin1.m_exitStatus, 2);
    EXPECT_EQ(latin1.m_stdout, "");
    EXPECT_NE(latin1.m_stderr.find("name 2, 'c\\xFFr.stp', is not UTF-8"), std::string::npos) << latin1.m_stderr;
}

} // namespace
