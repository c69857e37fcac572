// asmrep on inputs that come from outside in unusual ways: external
// references that lead back to a file being read, files that are pipes or
// FIFOs, and files that change while they are read. Every case ends with a
// result or one error line naming the file, never a hang or a crash.
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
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

} // namespace
