// asmrep on inputs that come from outside in unusual ways: external
// references that lead back to a file being read, files that are pipes or
// FIFOs, and files that change while they are read. Every case ends with a
// result or one error line naming the file, never a hang or a crash.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "AsmrepTestSupport.h"
#include "ZEMBTestSupport.h"

namespace
{

// One part of a generated assembly file: its product id and, when set, the
// file its definition is stored in (a DOCUMENT_FILE reference).
struct TestPart {
    std::string m_id;
    std::string m_externalFile;
};

// A small AP214 file whose root `root` holds each part once; with no parts
// the root is a part itself, stored in `rootFile` when that is set.
std::string AssemblyText(const std::string& root, const std::vector<TestPart>& parts,
                         const std::string& rootFile = std::string())
{
    std::string text = "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\n"
                       "FILE_NAME('t.stp','2026-01-01T00:00:00',(''),(''),'','','');\n"
                       "FILE_SCHEMA(('AUTOMOTIVE_DESIGN'));\nENDSEC;\nDATA;\n"
                       "#1=APPLICATION_CONTEXT('automotive design');\n"
                       "#2=PRODUCT_CONTEXT('',#1,'mechanical');\n"
                       "#3=PRODUCT_DEFINITION_CONTEXT('part definition',#1,'design');\n"
                       "#4=DOCUMENT_TYPE('geometry');\n";
    auto definition = [&text](int first, const std::string& id, const std::string& file) {
        const std::string n = std::to_string(first);
        text += "#" + n + "=PRODUCT('" + id + "','" + id + "','',(#2));\n";
        text += "#" + std::to_string(first + 1) + "=PRODUCT_DEFINITION_FORMATION('','',#" + n + ");\n";
        text += "#" + std::to_string(first + 2) + "=PRODUCT_DEFINITION('design','',#" + std::to_string(first + 1) +
                ",#3);\n";
        if (!file.empty()) {
            text += "#" + std::to_string(first + 3) + "=DOCUMENT_FILE('" + file + "','" + id + "','',#4,' ',' ');\n";
            text += "#" + std::to_string(first + 4) + "=APPLIED_DOCUMENT_REFERENCE(#" + std::to_string(first + 3) +
                    ",'',(#" + std::to_string(first + 2) + "));\n";
        }
    };
    definition(10, root, rootFile);
    int first = 20;
    for (const TestPart& part : parts) {
        definition(first, part.m_id, part.m_externalFile);
        text += "#" + std::to_string(first + 5) + "=NEXT_ASSEMBLY_USAGE_OCCURRENCE('" + part.m_id + "','" + part.m_id +
                "','',#12,#" + std::to_string(first + 2) + ",$);\n";
        first += 10;
    }
    return text + "ENDSEC;\nEND-ISO-10303-21;\n";
}

struct CycleRow {
    const char* m_name;
    std::map<std::string, std::string> m_files; // name -> content
    std::string m_top;
    std::vector<std::string> m_cycle; // file names the error must give; empty: no cycle
};

std::vector<CycleRow> CycleRows()
{
    return {
        {"a file referring to itself",
         {{"self.stp", AssemblyText("self", {{"p", "self.stp"}})}},
         "self.stp",
         {"self.stp"}},
        {"two files referring to each other",
         {{"a.stp", AssemblyText("a", {{"p", "b.stp"}})}, {"b.stp", AssemblyText("b", {{"q", "a.stp"}})}},
         "a.stp",
         {"a.stp", "b.stp"}},
        {"a cycle below the top file",
         {{"top.stp", AssemblyText("top", {{"p", "a.stp"}})},
          {"a.stp", AssemblyText("a", {{"q", "b.stp"}})},
          {"b.stp", AssemblyText("b", {{"r", "a.stp"}, {"s", ""}})}},
         "top.stp",
         {"a.stp", "b.stp"}},
        // Not cycles: a part naming its own file as its storage, and one
        // file referenced twice.
        {"a part stored in its own file", {{"solo.stp", AssemblyText("solo", {}, "solo.stp")}}, "solo.stp", {}},
        {"one file referenced twice",
         {{"top.stp", AssemblyText("top", {{"p", "leaf.stp"}, {"q", "leaf.stp"}})},
          {"leaf.stp", AssemblyText("leaf", {})}},
         "top.stp",
         {}},
    };
}

TEST(AsmrepExternalCycles, CycleIsOneErrorLineNamingItsFilesInEveryCommand)
{
    for (const CycleRow& row : CycleRows()) {
        SCOPED_TRACE(row.m_name);
        ZEMBTempDir temp;
        for (const auto& file : row.m_files) {
            temp.AddFile(file.first, file.second);
        }
        const std::string top = temp.Path() + "/" + row.m_top;
        const std::vector<std::vector<std::string>> commands = {
            {"info", top}, {"locate", top}, {"split", top, temp.Path() + "/out", "--jobs", "1"}};
        for (const std::vector<std::string>& command : commands) {
            SCOPED_TRACE(command[0]);
            // `timeout` ends a walk that would go round the cycle forever.
            std::vector<std::string> words = {"timeout", "60", ASMREP_PATH};
            words.insert(words.end(), command.begin(), command.end());
            AsmrepRun run = RunProgram(words);
            ASSERT_TRUE(run.EndedCleanly()) << run.Describe();
            if (row.m_cycle.empty()) {
                EXPECT_EQ(run.m_exitStatus, 0) << run.Describe();
                continue;
            }
            EXPECT_EQ(run.m_exitStatus, 1) << run.Describe();
            std::vector<std::string> lines = run.StderrLines();
            ASSERT_EQ(lines.size(), 1u) << run.m_stderr.substr(0, 2000);
            EXPECT_NE(lines[0].find("cycle"), std::string::npos) << lines[0];
            EXPECT_NE(lines[0].find(top), std::string::npos) << "names the file given: " << lines[0];
            for (const std::string& name : row.m_cycle) {
                EXPECT_NE(lines[0].find(name + " -> "), std::string::npos) << name << ": " << lines[0];
            }
        }
    }
}

// The same assembly through a pipe reads as from its file.
TEST(AsmrepPipes, AssemblyThroughAPipeReadsAsFromItsFile)
{
    const std::string car = ExamplesDir() + "/car/car.stp";
    AsmrepRun direct = RunAsmrep({"info", car, "--no-tree"});
    ASSERT_EQ(direct.m_exitStatus, 0) << direct.Describe();
    const std::string summary = direct.m_stdout.substr(direct.m_stdout.find('\n'));
    const std::vector<std::pair<const char*, std::string>> shells = {
        {"standard input", "cat '" + car + "' | '" + ASMREP_PATH + "' info /dev/stdin --no-tree"},
        {"process substitution", "'" + std::string(ASMREP_PATH) + "' info <(cat '" + car + "') --no-tree"},
    };
    for (const auto& shell : shells) {
        SCOPED_TRACE(shell.first);
        AsmrepRun run = RunProgram({"timeout", "60", "bash", "-c", shell.second});
        ASSERT_TRUE(run.EndedCleanly()) << run.Describe();
        EXPECT_EQ(run.m_exitStatus, 0) << run.Describe();
        ASSERT_NE(run.m_stdout.find('\n'), std::string::npos) << run.m_stdout;
        EXPECT_EQ(run.m_stdout.substr(run.m_stdout.find('\n')), summary);
    }
}

// FIFOs never make a command wait for ever: one nobody writes to as FILE,
// one as the storage of a part, and a pipe given to split (whose workers
// would have to read it again) each give one error line and status 1.
TEST(AsmrepPipes, FifosAndPipesThatCannotBeReadAreOneErrorLine)
{
    ZEMBTempDir temp;
    const std::string fifo = temp.Path() + "/part.stp";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string top = temp.AddFile("top.stp", AssemblyText("top", {{"p", "part.stp"}}));
    const std::string car = ExamplesDir() + "/car/car.stp";
    struct Row {
        const char* m_name;
        std::vector<std::string> m_words;
        const char* m_reason;
        std::string m_names;
    };
    const std::string asmrep = ASMREP_PATH;
    const std::vector<Row> rows = {
        {"a FIFO nobody writes to as FILE", {asmrep, "info", fifo}, "no process writes to this FIFO", fifo},
        {"a FIFO as an external reference: info", {asmrep, "info", top}, "not a regular file", "part.stp"},
        {"a FIFO as an external reference: locate", {asmrep, "locate", top}, "not a regular file", "part.stp"},
        {"a FIFO as an external reference: split",
         {asmrep, "split", top, temp.Path() + "/out"},
         "not a regular file",
         "part.stp"},
        {"a pipe given to split",
         {"bash", "-c", "cat '" + car + "' | '" + asmrep + "' split /dev/stdin '" + temp.Path() + "/out2'"},
         "split needs a regular file",
         "/dev/stdin"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.m_name);
        std::vector<std::string> words = {"timeout", "60"};
        words.insert(words.end(), row.m_words.begin(), row.m_words.end());
        AsmrepRun run = RunProgram(words);
        ASSERT_TRUE(run.EndedCleanly()) << run.Describe();
        EXPECT_EQ(run.m_exitStatus, 1) << run.Describe();
        std::vector<std::string> lines = run.StderrLines();
        ASSERT_EQ(lines.size(), 1u) << run.m_stderr.substr(0, 2000);
        EXPECT_NE(lines[0].find(row.m_reason), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(row.m_names), std::string::npos) << lines[0];
    }
    EXPECT_FALSE(std::filesystem::exists(temp.Path() + "/out2"));
}

// locate reads a part's file only as far as it takes to tell that it names
// no file of its own: what else such a file holds does not change where it
// is found (info, which reads it, still refuses it), and a file that does
// name one is followed wherever in its text that reference stands, around
// the end of the first piece read and far beyond it.
TEST(AsmrepLocatePartFiles, APartFileIsFoundWhateverItHoldsAndEveryReferenceIsFollowed)
{
    struct Row {
        std::string m_name;
        std::string m_part; // the text of the file top.stp refers to
        bool m_followed;    // it names leaf.stp, which locate must find too
    };
    std::vector<Row> rows = {
        {"a part's file that is not STEP", "not a STEP file at all\n", false},
        {"an empty part's file", "", false},
        {"a part's file cut short", AssemblyText("p", {}).substr(0, 150), false},
    };
    // The sub-assembly's reference moved to `at` by a comment before it.
    auto referenceAt = [](std::size_t at) {
        std::string text = AssemblyText("sub", {{"q", "leaf.stp"}});
        const std::size_t line = text.find("#23=DOCUMENT_FILE");
        const std::size_t pad = at - (line + 4) - 4;
        return text.insert(line, "/*" + std::string(pad, 'x') + "*/");
    };
    for (std::size_t at = 65520; at <= 65560; ++at) {
        rows.push_back({"the reference at byte " + std::to_string(at), referenceAt(at), true});
    }
    rows.push_back({"the reference at byte 300000", referenceAt(300000), true});

    for (const Row& row : rows) {
        SCOPED_TRACE(row.m_name);
        ZEMBTempDir temp;
        const std::string top = temp.AddFile("top.stp", AssemblyText("top", {{"p", "p.stp"}}));
        const std::string part = temp.AddFile("p.stp", row.m_part);
        const std::string leaf = temp.AddFile("leaf.stp", AssemblyText("leaf", {}));
        TestJson json;
        AsmrepRun run = RunAsmrepJson({"locate", top, "--json"}, json);
        EXPECT_EQ(run.m_exitStatus, 0) << run.Describe() << run.m_stderr;
        EXPECT_EQ(run.m_stderr, "");
        std::map<std::string, std::string> found;
        for (const TestJson& reference : json["references"].Items()) {
            found[reference["stored"].String()] = reference["found"].IsNull() ? "" : reference["found"].String();
        }
        std::map<std::string, std::string> expected = {{"p.stp", part}};
        if (row.m_followed) {
            expected["leaf.stp"] = leaf;
        }
        EXPECT_EQ(found, expected);
        if (!row.m_followed) {
            EXPECT_EQ(RunAsmrep({"info", top}).m_exitStatus, 1);
        }
    }
}

// A large file cut short while asmrep reads it, at times that vary: the
// command ends with the file's summary (it finished first), with one line
// saying the file changed (cut while it was read) or with the located
// error of a file that ends early (cut before it was opened), never with a
// signal.
TEST(AsmrepChangingInput, FileCutShortWhileReadIsOneErrorLine)
{
    ZEMBTempDir temp;
    std::string points;
    for (int i = 1; i <= 1000000; ++i) {
        points += "#" + std::to_string(1000 + i) + "=CARTESIAN_POINT('',(1.,2.," + std::to_string(i) + ".));\n";
    }
    std::string text = AssemblyText("top", {{"bolt", ""}});
    text.insert(text.find("ENDSEC;\nEND-ISO"), points);
    for (int delayMs : {0, 5, 20, 50, 100}) {
        SCOPED_TRACE("cut after " + std::to_string(delayMs) + " ms");
        const std::string path = temp.AddFile("big.stp", text);
        const auto size = std::filesystem::file_size(path);
        std::thread cut([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            std::filesystem::resize_file(path, size / 2);
        });
        AsmrepRun run = RunAsmrep({"info", path, "--no-tree"});
        cut.join();
        ASSERT_TRUE(run.EndedCleanly()) << run.Describe();
        if (run.m_exitStatus != 0) {
            EXPECT_EQ(run.m_exitStatus, 1) << run.Describe();
            std::vector<std::string> lines = run.StderrLines();
            ASSERT_EQ(lines.size(), 1u) << run.m_stderr.substr(0, 2000);
            EXPECT_EQ(lines[0].rfind("asmrep: " + path + ":", 0), 0u) << lines[0];
            const bool changed = lines[0].find(path + ": changed while being read") != std::string::npos;
            const bool cutBefore = lines[0].find("truncated") != std::string::npos;
            EXPECT_TRUE(changed || cutBefore) << lines[0];
        }
    }
}

} // namespace
