// The library under the commands, called in-process: the structure it
// reads, the totals info, bom and report show of it, its diff and its bill
// of materials, as tables over our examples, fixtures and the shared files.
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Asmrep.h"
#include "AsmrepInProcess.h"
#include "AsmrepTestSupport.h"
#include "StepStructureFixtures.h"
#include "ZEMBTestSupport.h"

namespace
{

namespace fs = std::filesystem;

const std::uint64_t kMost = 18446744073709551615ull;

nlohmann::json Parsed(const std::string& text)
{
    return nlohmann::json::parse(text, nullptr, false);
}

// The data element of a report page.
nlohmann::json PageData(const std::string& page)
{
    const std::string start = "<script type=\"application/json\" id=\"report-data\">";
    const std::size_t at = page.find(start);
    if (at == std::string::npos) {
        return nlohmann::json();
    }
    const std::size_t from = at + start.size();
    return Parsed(page.substr(from, page.find("</script", from) - from));
}

// The plant example with its valve's file gone: a reference that is missing.
std::string PlantWithoutValve(ZEMBTempDir& temp)
{
    const std::string folder = temp.Path() + "/plant";
    fs::copy(ExamplesDir() + "/plant", folder, fs::copy_options::recursive);
    fs::remove(folder + "/lib/valve.stp");
    return folder + "/plant.stp";
}

// Our examples and fixtures, then every shared file.
std::vector<std::string> TableFiles(ZEMBTempDir& temp)
{
    std::vector<std::string> files{ExamplesDir() + "/car/car.stp", ExamplesDir() + "/plant/plant.stp",
                                   PlantWithoutValve(temp)};
    for (int levels : {20, 40, 70}) {
        files.push_back(temp.AddFile("diamond" + std::to_string(levels) + ".stp", step_fixtures::Diamond(levels)));
    }
    for (const std::string& file : StepDataFiles()) {
        if (!file.empty()) {
            files.push_back(StepDataDir() + "/" + file);
        }
    }
    return files;
}

// info, bom and report agree on the totals, the quantities, the exit status
// and what they say on standard error, and all show the structure's
// figures; a count held at 2^64 - 1 fails all three with one line.
TEST(AsmrepLibrary, InfoBomAndReportAgreeOnTheTotals)
{
    ZEMBTempDir temp;
    const std::string page = temp.Path() + "/page.html";
    for (const std::string& file : TableFiles(temp)) {
        SCOPED_TRACE(file);
        AsmrepStructure structure;
        std::string error;
        ASSERT_TRUE(AsmrepReadFile(file, AsmrepFinderSettings(), structure, error)) << error;
        const AsmrepStructure::Totals& totals = structure.m_totals;

        const AsmrepRun info = RunInProcess({"info", file, "--json", "--no-tree"});
        const AsmrepRun bom = RunInProcess({"bom", file, "--json"});
        fs::remove(page);
        const AsmrepRun report = RunInProcess({"report", file, "-o", page});
        const nlohmann::json infoJson = Parsed(info.m_stdout);
        const nlohmann::json bomJson = Parsed(bom.m_stdout);
        const nlohmann::json data = PageData(ReadWholeFile(page));
        ASSERT_TRUE(infoJson.is_object()) << info.m_stdout.substr(0, 300) << info.m_stderr;
        ASSERT_TRUE(bomJson.is_object()) << bom.m_stdout.substr(0, 300) << bom.m_stderr;
        ASSERT_TRUE(data.is_object()) << report.m_stderr;

        const nlohmann::json expected = {{"instances", totals.m_instances},
                                         {"unique_parts", totals.m_uniqueParts},
                                         {"sub_assemblies", totals.m_subAssemblies},
                                         {"definitions", totals.m_definitions},
                                         {"roots", totals.m_roots},
                                         {"depth", totals.m_depth},
                                         {"files", totals.m_files}};
        nlohmann::json infoTotals = infoJson["totals"];
        const nlohmann::json lowerBounds = infoTotals.value("lower_bounds", nlohmann::json::array());
        infoTotals.erase("lower_bounds");
        EXPECT_EQ(infoTotals, expected);
        EXPECT_EQ(data["totals"], expected);
        EXPECT_EQ(lowerBounds, nlohmann::json(AsmrepSaturatedCounts(totals)));

        // The flat bill of materials: the same parts and quantities.
        const nlohmann::json& rows = bomJson["rows"];
        ASSERT_EQ(rows.size(), totals.m_uniqueParts);
        ASSERT_EQ(infoJson["bom"].size(), totals.m_uniqueParts);
        std::uint64_t pieces = 0;
        bool held = false;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i]["qualifier"], infoJson["bom"][i]["qualifier"]) << i;
            EXPECT_EQ(rows[i]["quantity"], infoJson["bom"][i]["quantity"]) << i;
            const std::uint64_t quantity = rows[i]["quantity"].get<std::uint64_t>();
            held = held || quantity > kMost - pieces;
            pieces = held ? kMost : pieces + quantity;
        }
        EXPECT_LE(pieces, totals.m_instances) << "the parts are among the instances";

        const bool lacking = !structure.m_missing.empty() || totals.m_instancesSaturated;
        for (const AsmrepRun* run : {&info, &bom, &report}) {
            EXPECT_EQ(run->m_exitStatus, lacking ? 1 : 0) << run->m_stderr;
        }
        EXPECT_EQ(bom.m_stderr, info.m_stderr);
        EXPECT_EQ(report.m_stderr, info.m_stderr);
        if (totals.m_instancesSaturated) {
            ASSERT_EQ(info.StderrLines().size(), 1u) << info.m_stderr;
            EXPECT_EQ(info.StderrLines()[0], "asmrep: " + file + ": " + AsmrepSaturationMessage(totals, "shown"));
        }
    }
}

// What the reader counts over the graph of known structures.
TEST(AsmrepLibrary, StructureOfKnownAssemblies)
{
    ZEMBTempDir temp;
    struct Row {
        std::string m_name;
        std::string m_file;
        std::uint64_t m_instances;
        int m_depth;
        std::size_t m_definitions;
        std::uint64_t m_leafQuantity; // of the last definition met
        std::vector<std::string> m_saturated;
        std::size_t m_missing;
    };
    const Row rows[] = {
        {"chain of 3", temp.AddFile("chain3.stp", step_fixtures::Chain(3)), 3, 3, 3, 1, {}, 0},
        {"diamond of 20",
         temp.AddFile("d20.stp", step_fixtures::Diamond(20)),
         (1ull << 21) - 2,
         20,
         20,
         1ull << 20,
         {},
         0},
        {"diamond of 63", temp.AddFile("d63.stp", step_fixtures::Diamond(63)), kMost - 1, 63, 63, 1ull << 63, {}, 0},
        // 2^65 - 2 instances, but the part's 2^64 uses are the first to
        // pass the limit.
        {"diamond of 64",
         temp.AddFile("d64.stp", step_fixtures::Diamond(64)),
         kMost,
         64,
         64,
         kMost,
         {"instances", "quantity"},
         0},
        {"diamond of 70",
         temp.AddFile("d70.stp", step_fixtures::Diamond(70)),
         kMost,
         70,
         70,
         kMost,
         {"instances", "quantity"},
         0},
        {"plant", ExamplesDir() + "/plant/plant.stp", 16, 2, 7, 3, {}, 0},
        {"plant without its valve", PlantWithoutValve(temp), 16, 2, 7, 3, {}, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.m_name);
        AsmrepStructure structure;
        std::string error;
        ASSERT_TRUE(AsmrepReadFile(row.m_file, AsmrepFinderSettings(), structure, error)) << error;
        const AsmrepStructure::Totals& totals = structure.m_totals;
        EXPECT_EQ(totals.m_instances, row.m_instances);
        EXPECT_EQ(totals.m_depth, row.m_depth);
        EXPECT_EQ(totals.m_definitions, row.m_definitions);
        EXPECT_EQ(AsmrepSaturatedCounts(totals), row.m_saturated);
        EXPECT_EQ(structure.m_missing.size(), row.m_missing);
        ASSERT_FALSE(structure.m_definitions.empty());
        EXPECT_EQ(structure.m_definitions.back().m_quantity, row.m_leafQuantity);
        // Each definition's instances and levels below it follow from what
        // it uses.
        std::uint64_t parts = 0;
        for (const AsmrepStructure::Definition& d : structure.m_definitions) {
            parts += d.m_subAssembly ? 0 : 1;
            int levels = 0;
            // x86's long double holds every 64-bit count exactly.
            long double below = 0;
            for (const AsmrepStructure::Use& use : d.m_uses) {
                const AsmrepStructure::Definition& child = structure.m_definitions[std::size_t(use.m_definition)];
                levels = std::max(levels, 1 + child.m_levelsBelow);
                below +=
                    static_cast<long double>(use.m_count) * (1.0L + static_cast<long double>(child.m_instancesBelow));
            }
            EXPECT_EQ(d.m_levelsBelow, levels) << d.m_name;
            EXPECT_EQ(d.m_instancesBelow, below >= 18446744073709551615.0L ? kMost : static_cast<std::uint64_t>(below))
                << d.m_name;
        }
        EXPECT_EQ(totals.m_uniqueParts, parts);
        EXPECT_EQ(totals.m_subAssemblies, structure.m_definitions.size() - parts);
    }
    // The missing valve stands in as a part whose file is missing.
    AsmrepStructure plant;
    std::string error;
    ASSERT_TRUE(AsmrepReadFile(temp.Path() + "/plant/plant.stp", AsmrepFinderSettings(), plant, error)) << error;
    std::size_t missing = 0;
    for (const AsmrepStructure::Definition& d : plant.m_definitions) {
        missing += d.m_fileMissing ? 1 : 0;
    }
    EXPECT_EQ(missing, 1u);
    ASSERT_EQ(plant.m_missing.size(), 1u);
    EXPECT_EQ(plant.m_missing[0].m_stored, "lib\\valve.stp");
}

std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// Revisions compared in-process, over the graph: a diamond of 40 levels
// costs what its 41 definitions cost.
TEST(AsmrepLibrary, DiffOfRevisions)
{
    ZEMBTempDir temp;
    const std::string diamond = step_fixtures::Diamond(40);
    const std::string car = ReadWholeFile(ExamplesDir() + "/car/car.stp");
    struct Row {
        std::string m_name;
        std::string m_a;
        std::string m_b;
        std::size_t m_added, m_removed, m_renamed, m_quantities, m_contents, m_moved;
    };
    const Row rows[] = {
        {"the same diamond", diamond, diamond, 0, 0, 0, 0, 0, 0},
        {"the part renamed", diamond, Replaced(diamond, "PRODUCT('leaf','leaf'", "PRODUCT('leaf','Leaf'"), 0, 0, 1, 0,
         0, 0},
        {"half the uses at the bottom", diamond, step_fixtures::NestedAssembly(40, 1), 0, 0, 0, 1, 40, 0},
        {"a wheel moved", car,
         Replaced(car, "#144=CARTESIAN_POINT('',(600.,0.,330.));", "#144=CARTESIAN_POINT('',(600.,0.,340.));"), 0, 0, 0,
         0, 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.m_name);
        AsmrepStructure a;
        AsmrepStructure b;
        std::string error;
        ASSERT_TRUE(AsmrepReadFile(temp.AddFile("a.stp", row.m_a), AsmrepFinderSettings(), a, error)) << error;
        ASSERT_TRUE(AsmrepReadFile(temp.AddFile("b.stp", row.m_b), AsmrepFinderSettings(), b, error)) << error;
        AsmrepStructureDiff diff;
        AsmrepCompareStructures(a, b, AsmrepDiffSettings(), diff);
        EXPECT_EQ(diff.m_added.size(), row.m_added);
        EXPECT_EQ(diff.m_removed.size(), row.m_removed);
        EXPECT_EQ(diff.m_renamed.size(), row.m_renamed);
        EXPECT_EQ(diff.m_quantities.size(), row.m_quantities);
        EXPECT_EQ(diff.m_contents.size(), row.m_contents);
        EXPECT_EQ(diff.m_moved.size(), row.m_moved);
    }
}

// The bill of materials of the plant in each format, flat and by levels.
TEST(AsmrepLibrary, BomTables)
{
    AsmrepStructure plant;
    std::string error;
    const std::string file = ExamplesDir() + "/plant/plant.stp";
    ASSERT_TRUE(AsmrepReadFile(file, AsmrepFinderSettings(), plant, error)) << error;
    struct Row {
        const char* m_format;
        bool m_levels;
        const char* m_columns;
        std::string m_expected;
    };
    const Row rows[] = {
        {"csv", false, "qualifier,quantity",
         "qualifier,quantity\r\nframe,1\r\npump,2\r\nmotor,2\r\nvalve,3\r\nelbow,4\r\nstraight,3\r\n"},
        {"tsv", true, "level,qualifier,quantity",
         "level\tqualifier\tquantity\n1\tframe\t1\n1\tpump\t2\n1\tmotor\t2\n1\tvalve\t3\n1\tpipes\t1\n2\telbow\t4\n"
         "2\tstraight\t3\n"},
        {"markdown", true, "level,name",
         "| level | name |\n| ---: | --- |\n| 1 | Base frame |\n| 1 | Pump P-200 |\n| 1 | Motor 7.5 kW |\n"
         "| 1 | Gate valve DN100 |\n| 1 | Pipe set |\n| 2 | \xC2\xA0\xC2\xA0"
         "Elbow 90 DN100 |\n"
         "| 2 | \xC2\xA0\xC2\xA0Straight pipe DN100 |\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.m_format);
        AsmrepBomSettings settings;
        settings.m_format = row.m_format;
        settings.m_levels = row.m_levels;
        settings.m_columns = row.m_columns;
        std::vector<AsmrepBomColumn> columns;
        ASSERT_TRUE(AsmrepBomColumns(settings, columns, error)) << error;
        EXPECT_EQ(AsmrepBomTable(plant, file, settings, columns), row.m_expected);
    }
    AsmrepBomSettings json;
    json.m_format = "json";
    std::vector<AsmrepBomColumn> columns;
    ASSERT_TRUE(AsmrepBomColumns(json, columns, error)) << error;
    const nlohmann::json table = Parsed(AsmrepBomTable(plant, file, json, columns));
    ASSERT_EQ(table["rows"].size(), 6u);
    EXPECT_EQ(table["rows"][4]["quantity"], 4);
    EXPECT_EQ(table["length_unit"], "millimetre");

    const struct {
        const char* m_columns;
        bool m_levels;
        const char* m_error;
    } refused[] = {
        {"qualifier,size", false, "unknown column 'size'"},
        {"level,name", false, "--columns level needs --levels"},
        {"name,", false, "unknown column ''"},
    };
    for (const auto& row : refused) {
        AsmrepBomSettings settings;
        settings.m_columns = row.m_columns;
        settings.m_levels = row.m_levels;
        EXPECT_FALSE(AsmrepBomColumns(settings, columns, error)) << row.m_columns;
        EXPECT_NE(error.find(row.m_error), std::string::npos) << error;
    }
}

// The split planned through the library: the assembly written and one
// worker command per unique part, each naming the running program.
TEST(AsmrepLibrary, SplitIsPlanned)
{
    ZEMBTempDir temp;
    AsmrepSplitSettings settings;
    settings.m_file = ExamplesDir() + "/car/car.stp";
    settings.m_outdir = temp.Path() + "/out";
    settings.m_plan = temp.Path() + "/jobs.txt";
    ASSERT_EQ(AsmrepRunSplit(settings), 0);
    EXPECT_TRUE(fs::is_regular_file(settings.m_outdir + "/car.stp"));
    std::istringstream jobs(ReadWholeFile(settings.m_plan));
    std::vector<std::string> lines;
    for (std::string line; std::getline(jobs, line);) {
        lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 6u);
    for (const std::string& line : lines) {
        EXPECT_NE(line.find("' part '" + settings.m_file + "' --qualification-name '"), std::string::npos) << line;
    }
}

// pack, merge and report as calls: the command's own work, what it prints
// kept for the caller, its errors as lines.
TEST(AsmrepLibrary, PackMergeAndReportAsCalls)
{
    ZEMBTempDir temp;
    const std::string car = ExamplesDir() + "/car/car.stp";
    const fs::path here = fs::current_path();
    fs::current_path(temp.Path());
    AsmrepMergeSettings merge;
    merge.m_file = car;
    merge.m_output = "-merged.stp"; // a name that looks like an option
    const AsmrepCommandOutcome merged = AsmrepRunMerge(merge);
    fs::current_path(here);
    ASSERT_EQ(merged.m_status, 0) << merged.m_errors.size();
    EXPECT_TRUE(merged.m_errors.empty());
    EXPECT_EQ(Parsed(merged.m_output).value("output", ""), "./-merged.stp") << merged.m_output;
    const AsmrepRun command = RunInProcess({"merge", car, temp.Path() + "/command.stp"});
    ASSERT_EQ(command.m_exitStatus, 0) << command.m_stderr;
    EXPECT_EQ(ReadWholeFile(temp.Path() + "/-merged.stp"), ReadWholeFile(temp.Path() + "/command.stp"));

    AsmrepPackSettings pack;
    pack.m_file = car;
    pack.m_zip = temp.Path() + "/car.zip";
    const AsmrepCommandOutcome packed = AsmrepRunPack(pack);
    ASSERT_EQ(packed.m_status, 0);
    EXPECT_EQ(Parsed(packed.m_output).value("assembly", ""), "car.stp") << packed.m_output;
    EXPECT_TRUE(fs::is_regular_file(pack.m_zip));

    // Each output is the file read: refused, with the command's message.
    merge.m_output = car;
    pack.m_zip = car;
    AsmrepReportSettings report;
    report.m_file = car;
    report.m_output = car;
    const std::string before = ReadWholeFile(car);
    for (const AsmrepCommandOutcome& refused : {AsmrepRunMerge(merge), AsmrepRunPack(pack), AsmrepRunReport(report)}) {
        EXPECT_EQ(refused.m_status, 1);
        ASSERT_EQ(refused.m_errors.size(), 1u);
        EXPECT_EQ(refused.m_errors[0].rfind(car + ": ", 0), 0u) << refused.m_errors[0];
        EXPECT_TRUE(refused.m_output.empty()) << refused.m_output;
    }
    EXPECT_EQ(ReadWholeFile(car), before);
}

} // namespace
