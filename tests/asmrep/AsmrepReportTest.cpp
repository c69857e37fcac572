// asmrep report without a browser: the data the page carries (escaped so
// that no name ends its script element, totals and quantities as info and
// bom give them), the files it refuses to write over, and what a missing
// or unreadable file gives. tests/browser/report_test.py drives the page.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "AsmrepTestSupport.h"
#include "ZEMBTestSupport.h"

namespace
{

namespace fs = std::filesystem;

// Runs asmrep report, cuts the JSON out of the page it wrote and checks it against the expected
// names or against what info prints for the same source. Report is the way in for the tests that
// expect a page: it runs the command, takes the data element with DataText and parses it, and
// leaves the exit status to the caller. Tests that expect no page call RunAsmrep directly. Sources
// are the examples, shared data where present, and small files written on the spot.
const char* const kDataStart = "<script type=\"application/json\" id=\"report-data\">";

// The text of the page's data element as an HTML parser finds it: up to
// the first "</script" after its start tag.
std::string DataText(const std::string& page)
{
    const std::size_t start = page.find(kDataStart);
    if (start == std::string::npos) {
        // An empty text is not valid JSON, so a page without the data element, or no page at all,
        // ends up as a failed parse in Report.
        return std::string();
    }
    const std::size_t from = start + std::string(kDataStart).size();
    // When no end tag follows, find gives npos and the length becomes huge; substr cuts it to what
    // is left, so the whole rest of the page is returned.
    return page.substr(from, page.find("</script", from) - from);
}

// Runs report on `source` into `page` and reads the page's data; a page
// that is missing or whose data is not JSON fails the test.
AsmrepRun Report(const std::string& source, const std::string& page, nlohmann::json& data,
                 const std::vector<std::string>& more = {})
{
    std::vector<std::string> args{"report", source, "-o", page};
    args.insert(args.end(), more.begin(), more.end());
    AsmrepRun run = RunAsmrep(args);
    const std::string text = DataText(ReadWholeFile(page));
    // With exceptions switched off a bad text gives a discarded value, which the next check turns
    // into a readable failure with the start of the text.
    data = nlohmann::json::parse(text, nullptr, false);
    // A non-zero exit status is not a failure here, because report writes a page for missing or
    // unreadable files too; callers check the status themselves.
    EXPECT_FALSE(data.is_discarded()) << "the page's data is not JSON: " << text.substr(0, 300) << "\n"
                                      << run.Describe() << " " << run.m_stderr;
    return run;
}

// A file whose top assembly holds one instance of a part named by each of
// `names` (STEP strings, quotes doubled), the instance named the same.
std::string NamedParts(const std::vector<std::string>& names)
{
    // The fixed part uses the numbers up to 12, with #12 as the definition of the top assembly
    // that each usage below refers to.
    std::string text = "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\n"
                       "FILE_NAME('names.stp','',(''),(''),'','','');\nFILE_SCHEMA(('AUTOMOTIVE_DESIGN'));\n"
                       "ENDSEC;\nDATA;\n#1=APPLICATION_CONTEXT('');\n#2=PRODUCT_CONTEXT('',#1,'mechanical');\n"
                       "#3=PRODUCT_DEFINITION_CONTEXT('part definition',#1,'design');\n"
                       "#10=PRODUCT('top','Top','',(#2));\n#11=PRODUCT_DEFINITION_FORMATION('','',#10);\n"
                       "#12=PRODUCT_DEFINITION('design','',#11,#3);\n";
    std::string usages;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Three numbers for each part: the third one (i = 2) gets #26, #27 and #28. Usages start
        // at 1000, so the scheme holds for up to 326 names; the next part's definition would be
        // #1000 as well.
        const std::string product = std::to_string(20 + 3 * i);
        const std::string formation = std::to_string(21 + 3 * i);
        const std::string definition = std::to_string(22 + 3 * i);
        text += "#" + product + "=PRODUCT('p" + std::to_string(i) + "','" + names[i] + "','',(#2));\n";
        text += "#" + formation + "=PRODUCT_DEFINITION_FORMATION('','',#" + product + ");\n";
        text += "#" + definition + "=PRODUCT_DEFINITION('design','',#" + formation + ",#3);\n";
        // The name is written to the usage as well as to the product, so a test can check both
        // ways by which it reaches the page.
        usages += "#" + std::to_string(1000 + i) + "=NEXT_ASSEMBLY_USAGE_OCCURRENCE('u" + std::to_string(i) + "','" +
                  names[i] + "','',#12,#" + definition + ",$);\n";
    }
    return text + usages + "ENDSEC;\nEND-ISO-10303-21;\n";
}

// The data files of the shared folder and the examples that are there.
std::vector<std::string> SampleFiles()
{
    std::vector<std::string> files{ExamplesDir() + "/car/car.stp", ExamplesDir() + "/plant/plant.stp"};
    for (const char* relative :
         {"cax-if-occt-import-js/as1-oc-214.stp", "cax-if-occt-import-js/s1-c5-214/s1-c5-214.stp",
          "occt-dataset/as1_motor.step", "occt-dataset/xr1-pe-214-parts-missing/trj4_xr1-pe-214.stp",
          "occt-dataset/bug31670_russian.stp", "large/Sheetmetal_9mm_AWD_X-axis_Stealthchanger_compl.step"}) {
        const std::string path = StepDataDir() + "/" + relative;
        // Without the shared data the list shrinks to the two examples, and the tests still have
        // something to run on.
        if (fs::exists(path)) {
            files.push_back(path);
        }
    }
    return files;
}

} // namespace

TEST(AsmrepReport, NamesCannotEndTheDataOrBecomeMarkup)
{
    // STEP strings: '' is one quote, \X2\2028\X0\ the line separator.
    struct Row {
        const char* m_step;
        const char* m_name;
    };
    // Each row pairs the spelling in the STEP file with the decoded name. The row with the @ marks
    // looks like places to be filled in a template; such a name has to come out as plain text and
    // not be replaced by data or title.
    const Row rows[] = {
        {"</script><script>alert(1)</script>", "</script><script>alert(1)</script>"},
        {"</SCRIPT >", "</SCRIPT >"},
        {"<!-- <script>", "<!-- <script>"},
        {"a & b > c", "a & b > c"},
        {"\"quoted\" ''apostrophe''", "\"quoted\" 'apostrophe'"},
        {"line\\X2\\2028\\X0\\para\\X2\\2029\\X0\\end", "line\u2028para\u2029end"},
        {"@ASMREP_DATA@ @ASMREP_TITLE@", "@ASMREP_DATA@ @ASMREP_TITLE@"},
    };
    std::vector<std::string> names;
    for (const Row& row : rows) {
        names.push_back(row.m_step);
    }
    ZEMBTempDir temp;
    // The file name holds markup too, since the page shows the path in its title.
    const std::string source = temp.AddFile("<b>names</b>.stp", NamedParts(names));
    nlohmann::json data;
    AsmrepRun run = Report(source, temp.Path() + "/names.html", data);
    ASSERT_EQ(run.m_exitStatus, 0) << run.Describe() << " " << run.m_stderr;
    const std::string text = DataText(ReadWholeFile(temp.Path() + "/names.html"));
    // Checked on the raw text, before JSON decoding. The characters may only appear as escapes
    // there, and the parsed names further down show that the escapes still give back the original
    // characters.
    EXPECT_EQ(text.find_first_of("<>&"), std::string::npos) << text;
    // The UTF-8 bytes of U+2028, and of U+2029 in the next line. Older JavaScript takes both for
    // line ends inside a string, so they have to be escaped as well.
    EXPECT_EQ(text.find("\xE2\x80\xA8"), std::string::npos);
    EXPECT_EQ(text.find("\xE2\x80\xA9"), std::string::npos);
    // Only the parts are counted. The top assembly has no entry here, and its instances are listed
    // under roots.
    ASSERT_EQ(data["definitions"].size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_EQ(data["definitions"][i]["name"], rows[i].m_name) << rows[i].m_step;
        // The first element of a root entry is the name of the instance, which comes from the
        // usage and not from the product as in the line above.
        EXPECT_EQ(data["roots"][i][0], rows[i].m_name) << rows[i].m_step;
    }
    // The title is text too.
    const std::string page = ReadWholeFile(temp.Path() + "/names.html");
    EXPECT_NE(page.find("<title>" + temp.Path() + "/&lt;b&gt;names&lt;/b&gt;.stp - assembly report</title>"),
              std::string::npos);
}

TEST(AsmrepReport, TotalsAndQuantitiesAreInfosAndBoms)
{
    for (const std::string& source : SampleFiles()) {
        ZEMBTempDir temp;
        nlohmann::json data;
        AsmrepRun run = Report(source, temp.Path() + "/page.html", data);
        ASSERT_TRUE(run.EndedCleanly()) << source << " " << run.Describe();
        const AsmrepRun info = RunAsmrep({"info", source, "--json", "--no-tree"});
        const nlohmann::json expected = nlohmann::json::parse(info.m_stdout, nullptr, false);
        ASSERT_FALSE(expected.is_discarded()) << source;
        // Compared with the status of info and not with 0, because a sample may refer to files
        // that are not there.
        EXPECT_EQ(run.m_exitStatus, info.m_exitStatus) << source;
        EXPECT_EQ(data["totals"], expected["totals"]) << source;
        EXPECT_EQ(data["unit"], expected["unit"]) << source;
        // info leaves the key out when there is nothing to say about the encoding, while the page
        // carries an empty string then.
        EXPECT_EQ(data["encoding"], expected.value("encoding", std::string())) << source;
        std::vector<std::pair<std::string, std::uint64_t>> parts;
        for (const nlohmann::json& definition : data["definitions"]) {
            if (definition["kind"] == "part") {
                parts.push_back({definition["qualifier"], definition["quantity"]});
            }
        }
        std::vector<std::pair<std::string, std::uint64_t>> bom;
        for (const nlohmann::json& line : expected["bom"]) {
            bom.push_back({line["qualifier"], line["quantity"]});
        }
        // Compares the order as well: the parts among the definitions must stand in the order of
        // the bill of materials.
        EXPECT_EQ(parts, bom) << source;
        // Each component names a definition of the graph.
        std::size_t components = data["roots"].size();
        for (const nlohmann::json& definition : data["definitions"]) {
            for (const nlohmann::json& component : definition["components"]) {
                // The third element is an index into definitions. One past the end would leave the
                // page pointing at nothing.
                ASSERT_LT(component[2].get<std::size_t>(), data["definitions"].size()) << source;
            }
            components += definition["components"].size();
        }
        EXPECT_LE(components, data["totals"]["instances"].get<std::size_t>()) << source;
        // Holds in both directions: a page lists problems when info misses files or names an
        // encoding, and none otherwise.
        EXPECT_EQ(data["problems"].size() > 0, !expected["missing"].empty() || expected.contains("encoding")) << source;
    }
}

// The placement of each component in the page's graph, walked alongside
// info's expanded tree: the identity where the page leaves it out.
void ExpectPlacementsOfInfo(const nlohmann::json& data, const nlohmann::json& components, const nlohmann::json& tree,
                            const std::string& where)
{
    ASSERT_EQ(components.size(), tree.size()) << where;
    const nlohmann::json identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (std::size_t i = 0; i < tree.size(); ++i) {
        const nlohmann::json& component = components[i];
        const std::string at = where + "/" + std::to_string(i);
        EXPECT_EQ(component.size() > 3 ? component[3] : identity, tree[i]["transform"]) << at;
        EXPECT_NE(component.size() > 3 ? component[3] : nlohmann::json(), identity) << at << ": identity written";
        const nlohmann::json& definition = data["definitions"][component[2].get<std::size_t>()];
        EXPECT_EQ(definition["qualifier"], tree[i]["qualifier"]) << at;
        ExpectPlacementsOfInfo(data, definition["components"], tree[i].value("children", nlohmann::json::array()), at);
    }
}

TEST(AsmrepReport, PlacementsAreInfosAndFilesAreFromTheAssemblysFolder)
{
    for (const std::string& source : SampleFiles()) {
        ZEMBTempDir temp;
        nlohmann::json data;
        AsmrepRun run = Report(source, temp.Path() + "/page.html", data);
        ASSERT_TRUE(run.EndedCleanly()) << source << " " << run.Describe();
        const AsmrepRun info = RunAsmrep({"info", source, "--json", "--expand"});
        const nlohmann::json expected = nlohmann::json::parse(info.m_stdout, nullptr, false);
        ASSERT_FALSE(expected.is_discarded()) << source;
        ExpectPlacementsOfInfo(data, data["roots"], expected["tree"], source);
        const fs::path folder = fs::path(source).parent_path();
        for (const nlohmann::json& definition : data["definitions"]) {
            const std::string relative = definition["relative_file"];
            if (definition.value("missing", false)) {
                EXPECT_EQ(relative, definition["file"]) << source;
                continue;
            }
            EXPECT_TRUE(fs::path(relative).is_relative()) << source << ": " << relative;
            EXPECT_TRUE(fs::equivalent(folder / relative, definition["file"].get<std::string>()))
                << source << ": " << relative << " for " << definition["file"];
        }
    }
}

TEST(AsmrepReport, RefusesToWriteOverWhatItReads)
{
    ZEMBTempDir temp;
    fs::copy(ExamplesDir() + "/plant", temp.Path() + "/plant", fs::copy_options::recursive);
    const std::string source = temp.Path() + "/plant/plant.stp";
    const std::string part = temp.Path() + "/plant/parts/pump.stp";
    // If the example lost this part, the row below would name a new file and test nothing.
    ASSERT_TRUE(fs::exists(part));
    // Ends in .html and looks like a proper page, but writing through it would reach the source.
    fs::create_symlink(source, temp.Path() + "/link.html");
    struct Row {
        const char* m_name;
        std::vector<std::string> m_args;
    };
    // The last row has a good place for the page and a bad one for the graph, so both outputs must
    // be checked before either is written; the check after the loop looks for that page.
    const Row rows[] = {
        {"the file itself", {"-o", source}},
        {"a link to it", {"-o", temp.Path() + "/link.html"}},
        {"a referenced part", {"-o", part}},
        {"the graph over the file", {"-o", temp.Path() + "/page.html", "--dot", source}},
    };
    // Whole contents are kept, since an overwritten file would still exist and only its bytes
    // tell.
    const std::string before = ReadWholeFile(source);
    const std::string partBefore = ReadWholeFile(part);
    for (const Row& row : rows) {
        std::vector<std::string> args{"report", source};
        args.insert(args.end(), row.m_args.begin(), row.m_args.end());
        const AsmrepRun run = RunAsmrep(args);
        EXPECT_EQ(run.m_exitStatus, 1) << row.m_name << " " << run.m_stderr;
        EXPECT_NE(run.m_stderr.find("refusing to write"), std::string::npos) << row.m_name << " " << run.m_stderr;
        EXPECT_EQ(ReadWholeFile(source), before) << row.m_name;
        EXPECT_EQ(ReadWholeFile(part), partBefore) << row.m_name;
    }
    EXPECT_FALSE(fs::exists(temp.Path() + "/page.html"));
    // Two outputs in one file contradict each other on the command line, so the status is 2 and
    // not the 1 of the refusals above.
    const AsmrepRun same =
        RunAsmrep({"report", source, "-o", temp.Path() + "/a.html", "--dot", temp.Path() + "/a.html"});
    EXPECT_EQ(same.m_exitStatus, 2) << same.m_stderr;
    const AsmrepRun noOutput = RunAsmrep({"report", source});
    EXPECT_EQ(noOutput.m_exitStatus, 2) << noOutput.m_stderr;
    EXPECT_NE(noOutput.m_stderr.find("--output"), std::string::npos) << noOutput.m_stderr;
}

TEST(AsmrepReport, DotBesideThePageIsInfosGraph)
{
    ZEMBTempDir temp;
    const std::string source = ExamplesDir() + "/plant/plant.stp";
    nlohmann::json data;
    const AsmrepRun run = Report(source, temp.Path() + "/plant.html", data, {"--dot", temp.Path() + "/plant.dot"});
    EXPECT_EQ(run.m_exitStatus, 0) << run.m_stderr;
    const AsmrepRun info = RunAsmrep({"info", source, "--format", "dot"});
    // The same bytes as info prints, so the graph beside the page cannot drift away from the one
    // users get on its own.
    EXPECT_EQ(ReadWholeFile(temp.Path() + "/plant.dot"), info.m_stdout);
}

TEST(AsmrepReport, MissingAndUnreadableFilesStillGiveAPageThatSaysSo)
{
    ZEMBTempDir temp;
    fs::copy(ExamplesDir() + "/plant", temp.Path() + "/plant", fs::copy_options::recursive);
    fs::remove(temp.Path() + "/plant/parts/pump.stp");
    nlohmann::json data;
    AsmrepRun run = Report(temp.Path() + "/plant/plant.stp", temp.Path() + "/missing.html", data);
    EXPECT_EQ(run.m_exitStatus, 1) << run.m_stderr;
    EXPECT_NE(run.m_stderr.find("pump.stp is missing"), std::string::npos) << run.m_stderr;
    // One problem for the missing file, however many times the part is used.
    ASSERT_EQ(data["problems"].size(), 1u) << data["problems"].dump();
    const nlohmann::json& problem = data["problems"][0];
    EXPECT_EQ(problem["kind"], "missing-file");
    EXPECT_NE(problem["stored"].get<std::string>().find("pump.stp"), std::string::npos);
    ASSERT_EQ(problem["definitions"].size(), 1u);
    // A problem lists the definitions it concerns as indices, so the first one leads to the entry
    // that stands in for the lost part.
    const nlohmann::json& stand = data["definitions"][problem["definitions"][0].get<std::size_t>()];
    EXPECT_EQ(stand["missing"], true);
    EXPECT_EQ(stand["quantity"], 2);

    const std::string broken = temp.AddFile("broken.stp", "ISO-10303-21;\nHEADER;\nnot STEP at all\n");
    run = Report(broken, temp.Path() + "/broken.html", data);
    EXPECT_EQ(run.m_exitStatus, 1);
    ASSERT_EQ(run.StderrLines().size(), 1u) << run.m_stderr;
    ASSERT_EQ(data["problems"].size(), 1u);
    EXPECT_EQ(data["problems"][0]["kind"], "read-error");
    // The page repeats the error without the program's name in front, so the prefix is added back
    // before comparing.
    EXPECT_EQ("asmrep: " + data["problems"][0]["message"].get<std::string>(), run.StderrLines()[0]);
    EXPECT_TRUE(data["definitions"].empty());
    // A name that names no file is a typing error, not a file to report on.
    const AsmrepRun absent = RunAsmrep({"report", temp.Path() + "/absent.stp", "-o", temp.Path() + "/absent.html"});
    EXPECT_EQ(absent.m_exitStatus, 1);
    EXPECT_FALSE(fs::exists(temp.Path() + "/absent.html"));
}

TEST(AsmrepReport, FindsMovedFilesAndReadsCodePagesAsInfoDoes)
{
    ZEMBTempDir temp;
    fs::copy(ExamplesDir() + "/plant", temp.Path() + "/plant", fs::copy_options::recursive);
    fs::create_directories(temp.Path() + "/moved");
    // Moved and not deleted, so the same source first misses its parts and then finds them again
    // through the search path.
    fs::rename(temp.Path() + "/plant/parts", temp.Path() + "/moved/parts");
    const std::string source = temp.Path() + "/plant/plant.stp";
    nlohmann::json data;
    AsmrepRun run = Report(source, temp.Path() + "/lost.html", data);
    EXPECT_EQ(run.m_exitStatus, 1) << run.m_stderr;
    // One problem for each of the two files that went away with the folder.
    EXPECT_EQ(data["problems"].size(), 2u) << data["problems"].dump();
    run = Report(source, temp.Path() + "/found.html", data, {"--search-path", temp.Path() + "/moved"});
    EXPECT_EQ(run.m_exitStatus, 0) << run.m_stderr;
    EXPECT_TRUE(data["problems"].empty()) << data["problems"].dump();
    // The plant file and the five files it refers to, directly or through others.
    EXPECT_EQ(data["totals"]["files"], 6);

    const std::string russian = StepDataDir() + "/occt-dataset/bug31670_russian.stp";
    if (!fs::exists(russian)) {
        // Comes after the first half on purpose: the moved files are checked without the shared
        // data too, and a failure there still counts.
        GTEST_SKIP() << russian << " is not there";
    }
    // Detected, the code page is a warning; named, it is what the user said.
    Report(russian, temp.Path() + "/detected.html", data);
    EXPECT_EQ(data["encoding"], "windows-1251");
    ASSERT_EQ(data["problems"].size(), 1u) << data["problems"].dump();
    EXPECT_EQ(data["problems"][0]["kind"], "encoding");
    Report(russian, temp.Path() + "/named.html", data, {"--encoding", "windows-1251"});
    EXPECT_EQ(data["encoding"], "windows-1251");
    EXPECT_TRUE(data["problems"].empty()) << data["problems"].dump();
}

TEST(AsmrepReport, SourceDateEpochMakesThePageAgainByteForByte)
{
    ZEMBTempDir temp;
    const std::string source = ExamplesDir() + "/car/car.stp";
    // Set in the test's own process and inherited by the asmrep runs. 86400 seconds are one day,
    // hence the second of January 1970 expected below.
    setenv("SOURCE_DATE_EPOCH", "86400", 1);
    nlohmann::json data;
    Report(source, temp.Path() + "/first.html", data);
    Report(source, temp.Path() + "/second.html", data);
    // Unset before the checks, so that a failing one cannot leave the fixed time to later tests.
    unsetenv("SOURCE_DATE_EPOCH");
    EXPECT_EQ(data["generated"], "1970-01-02T00:00:00Z");
    // The two pages have different names, so equal bytes also show that a page does not contain
    // its own path.
    EXPECT_EQ(ReadWholeFile(temp.Path() + "/first.html"), ReadWholeFile(temp.Path() + "/second.html"));
    EXPECT_NE(data["file_changed"], "");
}
