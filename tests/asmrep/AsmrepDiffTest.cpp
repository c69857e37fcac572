// asmrep diff on revisions made from our examples: a part added, removed,
// moved, turned, renamed (which of its id, name and description), a
// quantity changed, a reference to another
// place, the same file in another entity order or unit; shared
// sub-assemblies compared over the graph; read failures kept apart from
// differences; and every shared file equal to itself.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "AsmrepTestSupport.h"
#include "StepStructureFixtures.h"
#include "ZEMBTestSupport.h"

namespace
{

namespace fs = std::filesystem;

// Gives the unedited text that the revisions are made from. The edits change copies of it in
// memory, and the tests pass the example's own path, or a copy in a temporary folder, as revision
// A.
std::string CarText()
{
    return ReadWholeFile(ExamplesDir() + "/car/car.stp");
}

// `text` with its one `from` replaced; a revision whose edit finds nothing
// would compare equal for the wrong reason.
std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    // EXPECT is used because gtest's ASSERT macros need a function returning void. The code after
    // a failed expectation still runs, so it has to cope with `at` being npos.
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << "no " << from;
    // The second search starts one character on, so it also catches an overlapping match. When the
    // first search failed, npos + 1 wraps to 0, the whole text is searched again without a match,
    // and this check stays quiet.
    EXPECT_EQ(text.find(from, at + 1), std::string::npos) << "more than one " << from;
    // std::string::replace throws std::out_of_range at npos, so the text goes back unchanged when
    // there was nothing to replace.
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// `text` without the entities #first to #last.
std::string WithoutEntities(const std::string& text, int first, int last)
{
    // Works line by line, so an entity must stand whole on one line. The other entities keep their
    // numbers and references; the caller must choose ranges that leave no reference to a removed
    // entity behind.
    std::istringstream in(text);
    std::string line;
    std::string out;
    while (std::getline(in, line)) {
        int id = 0;
        // sscanf returns 1 once the number is read. Lines such as "ENDSEC;" give 0 and are kept
        // whatever the range is.
        if (std::sscanf(line.c_str(), "#%d=", &id) == 1 && id >= first && id <= last) {
            continue;
        }
        // getline drops the line break, so it is put back. The edits that look for "ENDSEC;" and
        // the end line joined by "\n" rely on it.
        out += line + "\n";
    }
    return out;
}

// The same model with its entities written in reverse order and numbered
// anew: 7 + 3 * (the highest number - n) for #n.
std::string Reordered(const std::string& text)
{
    // Splits the text into what precedes the first entity, the entities, and the other lines after
    // it, then joins them again with the middle part reversed. Like WithoutEntities it needs one
    // entity to a line: a continuation line would end up in the tail.
    std::istringstream in(text);
    std::string line;
    std::string head;
    std::string tail;
    std::vector<std::string> entities;
    int highest = 0;
    while (std::getline(in, line)) {
        int id = 0;
        if (std::sscanf(line.c_str(), "#%d=", &id) == 1) {
            entities.push_back(line);
            // The highest number is complete only after the last line, so renumbering has to wait
            // for a second pass.
            highest = std::max(highest, id);
        } else if (entities.empty()) {
            head += line + "\n";
        } else {
            tail += line + "\n";
        }
    }
    std::reverse(entities.begin(), entities.end());
    // Matches the number an entity defines as well as those it refers to, so both go through the
    // same mapping and references still meet their targets.
    const std::regex reference("#([0-9]+)");
    std::string out = head;
    for (const std::string& entity : entities) {
        std::string renumbered;
        // `last` marks the end of the text already copied. Each round adds the stretch up to the
        // next number, then the new number, and moves `last` past the old one.
        auto last = entity.cbegin();
        for (std::sregex_iterator it(entity.begin(), entity.end(), reference), end; it != end; ++it) {
            renumbered.append(last, (*it)[0].first);
            // Different numbers stay different, so no two entities merge. With a highest number of
            // 5, #5 becomes #7, #4 becomes #10 and #1 becomes #19.
            renumbered += "#" + std::to_string(7 + 3 * (highest - std::stoi((*it)[1].str())));
            last = (*it)[0].second;
        }
        // Copies what follows the last number; for an entity without a match, that would be all of
        // it.
        renumbered.append(last, entity.cend());
        out += renumbered + "\n";
    }
    return out + tail;
}

// The same model in metres: the unit and every point's coordinates.
std::string InMetres(const std::string& text)
{
    // Replaced also checks that the text has exactly one such unit. With a second one, scaling all
    // the points by the same factor would not be right.
    std::string out = Replaced(text, "SI_UNIT(.MILLI.,.METRE.)", "SI_UNIT($,.METRE.)");
    // Captures the coordinate list of points whose name is empty; a named point would keep its
    // millimetre values. DIRECTION entities are left alone, since a direction has no length unit.
    const std::regex point(R"(CARTESIAN_POINT\('',\(([^)]*)\)\))");
    std::string converted;
    // `last` and the regex matches point into `out`, so `out` must not change during the loop. The
    // result grows in a string of its own.
    auto last = out.cbegin();
    for (std::sregex_iterator it(out.begin(), out.end(), point), end; it != end; ++it) {
        converted.append(last, (*it)[0].first);
        std::string coordinates;
        std::istringstream list((*it)[1].str());
        std::string value;
        while (std::getline(list, value, ',')) {
            char number[64];
            // Fifteen significant digits leave out the binary rounding noise of the division: 330.
            // is written as 0.33 and 600.0005 as 0.6000005.
            std::snprintf(number, sizeof number, "%.15g", std::stod(value) / 1000.0);
            std::string written = number;
            // A STEP real needs its decimal point, which %g drops from whole numbers: 0 becomes
            // "0." and 1000 mm, printed as "1", becomes "1.".
            if (written.find('.') == std::string::npos) {
                written += ".";
            }
            coordinates += (coordinates.empty() ? "" : ",") + written;
        }
        converted += "CARTESIAN_POINT('',(" + coordinates + "))";
        last = (*it)[0].second;
    }
    converted.append(last, out.cend());
    return converted;
}

// A part "Jack" placed at the car's top level.
std::string WithJack(const std::string& text)
{
    return Replaced(text, "ENDSEC;\nEND-ISO-10303-21;",
                    "#1900=PRODUCT('jack','Jack','',(#8));\n"
                    "#1901=PRODUCT_DEFINITION_FORMATION('','',#1900);\n"
                    "#1902=PRODUCT_DEFINITION('design','',#1901,#9);\n"
                    "#1903=PRODUCT_DEFINITION_SHAPE('','',#1902);\n"
                    "#1904=SHAPE_REPRESENTATION('',(#18),#1);\n"
                    "#1905=SHAPE_DEFINITION_REPRESENTATION(#1903,#1904);\n"
                    "#1906=NEXT_ASSEMBLY_USAGE_OCCURRENCE('NAUO90','jack','',#13,#1902,$);\n"
                    "ENDSEC;\nEND-ISO-10303-21;");
}

// The rows fill this by position, so the order of the fields matters: {1, 0, 0, 0, 1, 0, 0} is one
// part added and one assembly's contents changed. The report's summary line has the same order.
struct Counts {
    int m_added, m_removed, m_renamed, m_quantity, m_contents, m_moved, m_file;
};

// Checks every count, and then that the list of the same name has that many entries, so the totals
// and the details of a report cannot drift apart.
void ExpectCounts(const nlohmann::json& json, const Counts& expected)
{
    const nlohmann::json& counts = json["counts"];
    EXPECT_EQ(counts["added"], expected.m_added);
    EXPECT_EQ(counts["removed"], expected.m_removed);
    EXPECT_EQ(counts["renamed"], expected.m_renamed);
    EXPECT_EQ(counts["quantity_changed"], expected.m_quantity);
    EXPECT_EQ(counts["contents_changed"], expected.m_contents);
    EXPECT_EQ(counts["moved"], expected.m_moved);
    EXPECT_EQ(counts["file_changed"], expected.m_file);
    for (const char* group :
         {"added", "removed", "renamed", "quantity_changed", "contents_changed", "moved", "file_changed"}) {
        EXPECT_EQ(json[group].size(), counts[group].get<std::size_t>()) << group;
    }
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Revisions of the car, each compared with the car as it is: what the
// report must say in JSON (counts) and as text (lines it must hold).
TEST(AsmrepDiff, RevisionsOfTheCarGiveTheirReport)
{
    struct Row {
        const char* m_name;
        std::string m_revision;
        std::vector<std::string> m_options;
        Counts m_counts;
        std::vector<std::string> m_lines;
    };
    const std::string car = CarText();
    const std::string wheel1 = "#144=CARTESIAN_POINT('',(600.,0.,330.));";
    const std::vector<Row> rows = {
        {"the same entities in reverse order, renumbered", Reordered(car), {}, {0, 0, 0, 0, 0, 0, 0}, {}},
        {"the same in metres", InMetres(car), {}, {0, 0, 0, 0, 0, 0, 0}, {}},
        {"instance ids renumbered", std::regex_replace(car, std::regex("'NAUO"), "'ID"), {}, {0, 0, 0, 0, 0, 0, 0}, {}},
        {"a part added",
         WithJack(car),
         {},
         {1, 0, 0, 0, 1, 0, 0},
         {"Added (1)", "  + Jack (jack)  [part], quantity 1", "Contents changed (1)", "  top level",
          "    Jack (jack): 0 -> 1"}},
        {"a part removed",
         WithoutEntities(WithoutEntities(car, 250, 258), 103, 117),
         {},
         {0, 1, 0, 0, 1, 0, 0},
         {"Removed (1)", "  - Engine block (block)  [part], quantity 1", "  Engine (engine)",
          "    Engine block (block): 1 -> 0"}},
        {"a wheel moved",
         Replaced(car, wheel1, "#144=CARTESIAN_POINT('',(600.,0.,340.));"),
         {},
         {0, 0, 0, 0, 0, 1, 0},
         {"Moved (1)", "  top level / wheel 1 : Wheel  moved 10 mm"}},
        {"a wheel moved, in a file in metres",
         InMetres(Replaced(car, wheel1, "#144=CARTESIAN_POINT('',(600.,0.,340.));")),
         {},
         {0, 0, 0, 0, 0, 1, 0},
         {"  top level / wheel 1 : Wheel  moved 10 mm"}},
        {"a bolt turned about its axis",
         Replaced(car, "#209=DIRECTION('',(1.,0.,0.));", "#209=DIRECTION('',(0.,1.,0.));"),
         {},
         {0, 0, 0, 0, 0, 1, 0},
         {"  Wheel / wheel bolt 1 : Bolt M12  turned 90 degrees"}},
        {"moved within the tolerance",
         Replaced(car, wheel1, "#144=CARTESIAN_POINT('',(600.0005,0.,330.));"),
         {},
         {0, 0, 0, 0, 0, 0, 0},
         {}},
        {"moved beyond a finer tolerance",
         Replaced(car, wheel1, "#144=CARTESIAN_POINT('',(600.0005,0.,330.));"),
         {"--tolerance", "0.0001"},
         {0, 0, 0, 0, 0, 1, 0},
         {"  top level / wheel 1 : Wheel  moved 0.0005 mm"}},
        {"moved, bills of materials only",
         Replaced(car, wheel1, "#144=CARTESIAN_POINT('',(600.,0.,340.));"),
         {"--only", "bom"},
         {0, 0, 0, 0, 0, 0, 0},
         {}},
        {"a part renamed",
         Replaced(car, "PRODUCT('wheel','Wheel'", "PRODUCT('wheel','Road wheel'"),
         {},
         {0, 0, 1, 0, 0, 0, 0},
         {"Renamed (1)", "  Road wheel (wheel): name \"Wheel\" -> \"Road wheel\""}},
        {"the root renamed",
         Replaced(car, "PRODUCT('car','Car'", "PRODUCT('car','Car 2027'"),
         {},
         {0, 0, 1, 0, 0, 0, 0},
         {"  top level: Car 2027 (car): name \"Car\" -> \"Car 2027\""}},
        {"a component renamed",
         Replaced(car, "'NAUO2','wheel 1'", "'NAUO2','front left wheel'"),
         {},
         {0, 0, 1, 0, 0, 0, 0},
         {"  component of top level: wheel 1 -> front left wheel : Wheel"}},
        {"a quantity changed",
         WithoutEntities(car, 241, 249),
         {},
         {0, 0, 0, 1, 1, 0, 0},
         {"Quantity changed (1)", "  Bolt M12 (bolt): 28 -> 24", "  Wheel (wheel)", "    Bolt M12 (bolt): 5 -> 4",
          "2 differences: 0 added, 0 removed, 0 renamed, 1 quantities, 1 contents, 0 moved, 0 files"}},
        {"a quantity changed, bills of materials only",
         WithoutEntities(car, 241, 249),
         {"--only", "bom"},
         {0, 0, 0, 1, 0, 0, 0},
         {"  Bolt M12 (bolt): 28 -> 24"}},
    };
    ZEMBTempDir temp;
    const std::string a = ExamplesDir() + "/car/car.stp";
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.m_name);
        const std::string b = temp.AddFile("revision" + std::to_string(n++) + "/car.stp", row.m_revision);
        // The revision is read whole: a malformed edit is not a difference.
        AsmrepRun info = RunAsmrep({"info", b, "--no-tree"});
        ASSERT_EQ(info.m_exitStatus, 0) << info.Describe() << info.m_stderr;

        std::vector<std::string> args = {"diff", a, b, "--json"};
        args.insert(args.end(), row.m_options.begin(), row.m_options.end());
        AsmrepRun run = RunAsmrep(args);
        const int differences = row.m_counts.m_added + row.m_counts.m_removed + row.m_counts.m_renamed +
                                row.m_counts.m_quantity + row.m_counts.m_contents + row.m_counts.m_moved +
                                row.m_counts.m_file;
        ASSERT_EQ(run.m_exitStatus, differences > 0 ? 1 : 0) << run.Describe() << run.m_stdout << run.m_stderr;
        EXPECT_EQ(run.m_stderr, "");
        const nlohmann::json json = nlohmann::json::parse(run.m_stdout);
        EXPECT_EQ(json["equal"], differences == 0);
        ExpectCounts(json, row.m_counts);

        args.erase(std::find(args.begin(), args.end(), "--json"));
        AsmrepRun text = RunAsmrep(args);
        EXPECT_EQ(text.m_exitStatus, run.m_exitStatus) << text.Describe();
        if (differences == 0) {
            EXPECT_EQ(text.m_stdout, "") << "equal files print nothing, as diff(1)";
            continue;
        }
        const std::vector<std::string> lines = text.StdoutLines();
        ASSERT_GE(lines.size(), 2u) << text.m_stdout;
        EXPECT_EQ(lines[0], "--- " + a);
        EXPECT_EQ(lines[1], "+++ " + b);
        for (const std::string& line : row.m_lines) {
            EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << "no line \"" << line << "\" in\n"
                                                                                << text.m_stdout;
        }
    }
}

// A product's id, name or description changed, alone or together: the
// text names each attribute with both values, the JSON lists them.
TEST(AsmrepDiff, EachChangedAttributeOfAProductIsNamed)
{
    struct Row {
        const char* m_name;
        std::string m_from;
        std::string m_to;
        std::string m_what; // "definition" or "root"
        std::string m_line;
        const char* m_changed;
    };
    const Row rows[] = {
        {"name", "PRODUCT('wheel','Wheel',''", "PRODUCT('wheel','Road wheel',''", "definition",
         "  Road wheel (wheel): name \"Wheel\" -> \"Road wheel\"",
         R"([{"attribute":"name","a":"Wheel","b":"Road wheel"}])"},
        {"id", "PRODUCT('tire','Tire',''", "PRODUCT('tire-205','Tire',''", "definition",
         "  Tire (tire-205): id \"tire\" -> \"tire-205\"", R"([{"attribute":"id","a":"tire","b":"tire-205"}])"},
        {"description", "PRODUCT('rim','Rim',''", "PRODUCT('rim','Rim','aluminium, 17 in'", "definition",
         "  Rim (rim): description \"\" -> \"aluminium, 17 in\"",
         R"([{"attribute":"description","a":"","b":"aluminium, 17 in"}])"},
        // The name shown for a product without one is its id; the change is
        // of the name as stored.
        {"name emptied", "PRODUCT('bolt','Bolt M12',''", "PRODUCT('bolt','',''", "definition",
         "  bolt (bolt): name \"Bolt M12\" -> \"\"", R"([{"attribute":"name","a":"Bolt M12","b":""}])"},
        {"id and description", "PRODUCT('block','Engine block',''", "PRODUCT('block-2','Engine block','cast iron'",
         "definition", "  Engine block (block-2): id \"block\" -> \"block-2\", description \"\" -> \"cast iron\"",
         R"([{"attribute":"id","a":"block","b":"block-2"},{"attribute":"description","a":"","b":"cast iron"}])"},
        {"the root's description", "PRODUCT('car','Car',''", "PRODUCT('car','Car','2027 model'", "root",
         "  top level: Car (car): description \"\" -> \"2027 model\"",
         R"([{"attribute":"description","a":"","b":"2027 model"}])"},
    };
    ZEMBTempDir temp;
    const std::string a = ExamplesDir() + "/car/car.stp";
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.m_name);
        const std::string b =
            temp.AddFile("revision" + std::to_string(n++) + "/car.stp", Replaced(CarText(), row.m_from, row.m_to));
        AsmrepRun run = RunAsmrep({"diff", a, b, "--json"});
        ASSERT_EQ(run.m_exitStatus, 1) << run.Describe() << run.m_stderr;
        const nlohmann::json json = nlohmann::json::parse(run.m_stdout);
        ExpectCounts(json, {0, 0, 1, 0, 0, 0, 0});
        ASSERT_EQ(json["renamed"].size(), 1u);
        EXPECT_EQ(json["renamed"][0]["what"], row.m_what);
        EXPECT_EQ(json["renamed"][0]["changed"], nlohmann::json::parse(row.m_changed));

        AsmrepRun text = RunAsmrep({"diff", a, b});
        const std::vector<std::string> lines = text.StdoutLines();
        EXPECT_NE(std::find(lines.begin(), lines.end(), row.m_line), lines.end())
            << "no line \"" << row.m_line << "\" in\n"
            << text.m_stdout;
    }
}

// What the JSON says of each kind, member by member, for scripts.
TEST(AsmrepDiff, JsonNamesBothSidesOfEachChange)
{
    ZEMBTempDir temp;
    std::string revision =
        Replaced(CarText(), "#144=CARTESIAN_POINT('',(600.,0.,330.));", "#144=CARTESIAN_POINT('',(600.,3.,334.));");
    revision = Replaced(revision, "PRODUCT('rim','Rim'", "PRODUCT('rim','Rim 17\"'");
    revision = WithoutEntities(revision, 241, 249);
    const std::string a = ExamplesDir() + "/car/car.stp";
    const std::string b = temp.AddFile("car.stp", InMetres(revision));
    AsmrepRun run = RunAsmrep({"diff", a, b, "--json"});
    ASSERT_EQ(run.m_exitStatus, 1) << run.Describe() << run.m_stderr;
    const nlohmann::json json = nlohmann::json::parse(run.m_stdout);
    EXPECT_EQ(json["a"], a);
    EXPECT_EQ(json["b"], b);
    EXPECT_EQ(json["length_unit"], nlohmann::json({{"a", "millimetre"}, {"b", "metre"}}));

    ASSERT_EQ(json["moved"].size(), 1u);
    const nlohmann::json& moved = json["moved"][0];
    EXPECT_TRUE(moved["parent"].is_null()) << "the top level";
    EXPECT_EQ(moved["definition"]["qualifier"], "wheel");
    EXPECT_EQ(moved["a"]["name"], "wheel 1");
    EXPECT_EQ(moved["a"]["id"], "NAUO2");
    EXPECT_NEAR(moved["distance_mm"].get<double>(), 5.0, 1e-9);
    EXPECT_EQ(moved["rotation_degrees"], 0.0);
    const std::vector<double> before = moved["a"]["translation_mm"];
    const std::vector<double> after = moved["b"]["translation_mm"];
    EXPECT_EQ(before, (std::vector<double>{600, 0, 330}));
    EXPECT_NEAR(after[1], 3.0, 1e-9) << "B in metres, shown in millimetres";

    ASSERT_EQ(json["renamed"].size(), 1u);
    EXPECT_EQ(json["renamed"][0]["what"], "definition");
    EXPECT_EQ(json["renamed"][0]["changed"],
              nlohmann::json::parse(R"([{"attribute":"name","a":"Rim","b":"Rim 17\""}])"));
    EXPECT_EQ(json["renamed"][0]["a"]["name"], "Rim");
    EXPECT_EQ(json["renamed"][0]["b"]["name"], "Rim 17\"");

    ASSERT_EQ(json["quantity_changed"].size(), 1u);
    EXPECT_EQ(json["quantity_changed"][0]["qualifier"], "bolt");
    EXPECT_EQ(json["quantity_changed"][0]["a"], 28);
    EXPECT_EQ(json["quantity_changed"][0]["b"], 24);

    ASSERT_EQ(json["contents_changed"].size(), 1u);
    EXPECT_EQ(json["contents_changed"][0]["parent"]["qualifier"], "wheel");
    EXPECT_EQ(json["contents_changed"][0]["children"],
              nlohmann::json::parse(R"([{"qualifier":"bolt","name":"Bolt M12","kind":"part","a":5,"b":4}])"));
}

// The car with its engine's bolts a copy of the wheels' bolt: one more
// product with the same id and name, as writers make of a part used in two
// sub-assemblies.
std::string WithCopiedBolt(const std::string& car)
{
    std::string text = car;
    for (std::size_t at = text.find(",#95,#80,$)"); at != std::string::npos; at = text.find(",#95,#80,$)", at)) {
        text.replace(at, 11, ",#95,#1912,$)");
    }
    return Replaced(text, "ENDSEC;\nEND-ISO-10303-21;",
                    "#1910=PRODUCT('bolt','Bolt M12','',(#8));\n"
                    "#1911=PRODUCT_DEFINITION_FORMATION('','',#1910);\n"
                    "#1912=PRODUCT_DEFINITION('design','',#1911,#9);\n"
                    "#1913=PRODUCT_DEFINITION_SHAPE('','',#1912);\n"
                    "#1914=SHAPE_DEFINITION_REPRESENTATION(#1913,#90);\n"
                    "ENDSEC;\nEND-ISO-10303-21;");
}

// Copies of one definition cannot be told apart by their keys; the order
// the tree meets them changes with the order of the entities. Where they
// are used tells them apart.
TEST(AsmrepDiff, CopiesOfADefinitionAreMatchedByWhereTheyAreUsed)
{
    ZEMBTempDir temp;
    const std::string copied = WithCopiedBolt(CarText());
    const std::string a = temp.AddFile("a/car.stp", copied);
    TestJson info;
    RunAsmrepJson({"info", a, "--json", "--no-tree"}, info);
    // Makes sure of the test's premise. If the tool merged the two bolts into one row, the
    // comparisons below would pass without having matched any copies.
    ASSERT_EQ(info["bom"].Size(), 7u) << "the copy is a part of its own";

    const std::string reordered = temp.AddFile("b/car.stp", Reordered(copied));
    AsmrepRun same = RunAsmrep({"diff", a, reordered});
    EXPECT_EQ(same.m_exitStatus, 0) << same.Describe() << same.m_stdout;

    // The point is edited before reordering, since #297 has another number afterwards. Its x goes
    // from 50 to 51, a move of 1 mm.
    const std::string moved =
        temp.AddFile("c/car.stp", Reordered(Replaced(copied, "#297=CARTESIAN_POINT('',(50.,20.,500.));",
                                                     "#297=CARTESIAN_POINT('',(51.,20.,500.));")));
    AsmrepRun one = RunAsmrep({"diff", a, moved, "--json"});
    ASSERT_EQ(one.m_exitStatus, 1) << one.Describe() << one.m_stderr;
    const nlohmann::json json = nlohmann::json::parse(one.m_stdout);
    // One move and nothing else: pairing the wheel's bolt with the engine's copy would bring in
    // further differences.
    ExpectCounts(json, {0, 0, 0, 0, 0, 1, 0});
    EXPECT_EQ(json["moved"][0]["parent"]["qualifier"], "engine");
    EXPECT_EQ(json["moved"][0]["b"]["name"], "head bolt 1");
}

// Copies examples/plant into `to`.
void CopyPlant(const std::string& to)
{
    // The tests rename and delete files, so they work on copies. The parent of `to` must exist and
    // the files must not be there yet: fs::copy throws otherwise.
    fs::copy(ExamplesDir() + "/plant", to, fs::copy_options::recursive);
}

// A part now stored in another folder, the assembly's reference changed
// with it; and the finder options find the files of both revisions.
TEST(AsmrepDiff, AReferenceToAnotherPlaceIsReportedAndBothSidesUseTheFinder)
{
    ZEMBTempDir temp;
    const std::string a = temp.Path() + "/a";
    const std::string b = temp.Path() + "/b";
    CopyPlant(a);
    CopyPlant(b);
    // fs::rename creates no folders, so the plant example has to bring its own lib folder.
    fs::rename(b + "/parts/pump.stp", b + "/lib/pump.stp");
    const std::string moved = Replaced(ReadWholeFile(b + "/plant.stp"), "'parts/pump.stp'", "'lib/pump.stp'");
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // tool reads the file. Binary mode keeps the line ends as they were.
    std::ofstream(b + "/plant.stp", std::ios::binary) << moved;

    AsmrepRun run = RunAsmrep({"diff", a + "/plant.stp", b + "/plant.stp"});
    ASSERT_EQ(run.m_exitStatus, 1) << run.Describe() << run.m_stderr;
    EXPECT_NE(run.m_stdout.find("File referenced from another place (1)\n"
                                "  Pump P-200 (pump): parts/pump.stp -> lib/pump.stp\n"),
              std::string::npos)
        << run.m_stdout;
    EXPECT_NE(run.m_stdout.find("\n1 differences:"), std::string::npos) << run.m_stdout;
    // Where a file is stored is not part of a bill of materials, so the same pair counts as equal
    // here.
    AsmrepRun bom = RunAsmrep({"diff", a + "/plant.stp", b + "/plant.stp", "--only", "bom"});
    EXPECT_EQ(bom.m_exitStatus, 0) << bom.Describe() << bom.m_stdout;

    // Both revisions' parts moved out of their folders: without the
    // search path neither is whole, with it both are, and equal.
    const std::string store = temp.Path() + "/store";
    fs::create_directories(store);
    // One motor file goes to the store and the other is deleted, so both revisions have to find
    // the same file through the search path.
    fs::rename(a + "/parts/motor.stp", store + "/motor.stp");
    fs::remove(b + "/parts/motor.stp");
    // The same file on both sides rules out a difference, so the status comes from the missing
    // motor alone.
    AsmrepRun lost = RunAsmrep({"diff", a + "/plant.stp", a + "/plant.stp"});
    EXPECT_EQ(lost.m_exitStatus, 2) << "a missing file is trouble, not a difference\n" << lost.Describe();
    EXPECT_TRUE(Contains(lost.m_stderr, "referenced file D:\\projects\\plant\\parts\\motor.stp is missing"))
        << lost.m_stderr;
    AsmrepRun found = RunAsmrep({"diff", a + "/plant.stp", b + "/plant.stp", "--search-path", store, "--json"});
    ASSERT_EQ(found.m_exitStatus, 1) << found.Describe() << found.m_stderr;
    const nlohmann::json json = nlohmann::json::parse(found.m_stdout);
    EXPECT_EQ(json["missing"].size(), 0u);
    EXPECT_EQ(json["counts"]["file_changed"], 1) << "only the pump's reference differs";
    EXPECT_EQ(json["counts"]["added"], 0);
}

// A file that cannot be read, or not whole, ends with status 2 and one
// line naming it: never the 1 of "different", never the 0 of "equal".
TEST(AsmrepDiff, ReadFailuresAreTroubleNotDifferences)
{
    ZEMBTempDir temp;
    const std::string car = ExamplesDir() + "/car/car.stp";
    const std::string text = CarText();
    // Half of the text has a proper start but no end, unlike the empty file, which has neither.
    const std::string truncated = temp.AddFile("truncated.stp", text.substr(0, text.size() / 2));
    const std::string empty = temp.AddFile("empty.stp", "");
    const std::string missing = temp.Path() + "/none.stp";
    const std::string plant = temp.Path() + "/plant";
    CopyPlant(plant);
    fs::remove(plant + "/parts/pump.stp");
    struct Row {
        std::vector<std::string> m_args;
        std::string m_named; // the file the message names
    };
    // The missing file is tried on either side. The last row compares two unrelated models, where
    // differences would be expected, and still must end with 2 because the plant lacks its pump.
    const Row rows[] = {
        {{car, missing}, missing},
        {{missing, car}, missing},
        {{car, truncated}, truncated},
        {{empty, car}, empty},
        {{plant + "/plant.stp", plant + "/plant.stp", "--json"}, plant + "/plant.stp"},
        {{car, plant + "/plant.stp"}, plant + "/plant.stp"},
    };
    for (const Row& row : rows) {
        std::vector<std::string> args = {"diff"};
        args.insert(args.end(), row.m_args.begin(), row.m_args.end());
        SCOPED_TRACE(args[1] + " " + args[2]);
        AsmrepRun run = RunAsmrep(args);
        EXPECT_EQ(run.m_exitStatus, 2) << run.Describe() << run.m_stderr;
        const std::vector<std::string> lines = run.StderrLines();
        ASSERT_GE(lines.size(), 1u);
        EXPECT_TRUE(Contains(lines[0], row.m_named)) << run.m_stderr;
    }
    // A usage error has the same status.
    EXPECT_EQ(RunAsmrep({"diff", car}).m_exitStatus, 2);
    // The car is compared with itself, so status 2 can come from nothing but the option: "tree" is
    // not a value --only takes.
    EXPECT_EQ(RunAsmrep({"diff", car, car, "--only", "tree"}).m_exitStatus, 2);
    // A number with an exponent is refused, although the plain 0.0001 is accepted in the table of
    // car revisions.
    AsmrepRun tolerance = RunAsmrep({"diff", car, car, "--tolerance", "1e-3"});
    EXPECT_EQ(tolerance.m_exitStatus, 2);
    EXPECT_TRUE(Contains(tolerance.m_stderr, "--tolerance needs a length in millimetres")) << tolerance.m_stderr;
}

// A diamond of 40 levels has 2^40 paths to its part: compared over the
// definitions, a change anywhere is found at once and counted in full.
TEST(AsmrepDiff, SharedSubAssembliesAreComparedOverTheGraph)
{
    ZEMBTempDir temp;
    const std::string diamond = temp.AddFile("diamond.stp", step_fixtures::Diamond(40));
    const std::string chain = temp.AddFile("chain.stp", step_fixtures::Chain(40));
    // The changed name belongs to the leaf, at the bottom of all 2^40 paths, yet it must count as
    // one rename: a definition is reported once, not once per use.
    const std::string renamed = temp.AddFile(
        "renamed.stp", Replaced(step_fixtures::Diamond(40), "PRODUCT('leaf','leaf'", "PRODUCT('leaf','Leaf'"));

    AsmrepRun same = RunAsmrep({"diff", diamond, diamond});
    EXPECT_EQ(same.m_exitStatus, 0) << same.Describe() << same.m_stdout;
    EXPECT_EQ(same.m_stdout, "");

    AsmrepRun name = RunAsmrep({"diff", diamond, renamed, "--json"});
    ASSERT_EQ(name.m_exitStatus, 1) << name.Describe();
    ExpectCounts(nlohmann::json::parse(name.m_stdout), {0, 0, 1, 0, 0, 0, 0});

    AsmrepRun halved = RunAsmrep({"diff", diamond, chain, "--json"});
    ASSERT_EQ(halved.m_exitStatus, 1) << halved.Describe();
    const nlohmann::json json = nlohmann::json::parse(halved.m_stdout);
    // Each level holds the next once instead of twice.
    ExpectCounts(json, {0, 0, 0, 1, 40, 0, 0});
    // 2^40 is 1099511627776, which does not fit in 32 bits, hence the 64-bit type and the unsigned
    // long long literal.
    EXPECT_EQ(json["quantity_changed"][0]["a"].get<std::uint64_t>(), 1ull << 40);
    EXPECT_EQ(json["quantity_changed"][0]["b"], 1);
    // Index 39 is the last of the 40 changed assemblies, so this also shows that the list is
    // written out in full.
    EXPECT_EQ(json["contents_changed"][39]["children"][0]["a"], 2);
    EXPECT_EQ(json["contents_changed"][39]["children"][0]["b"], 1);
}

// The README's example of diff, on two revisions of our examples, prints
// what the README shows: the command is run from the source folder as it
// stands there, and the indented lines under it are its output.
TEST(AsmrepDiff, TheReadmeExampleIsWhatTheCommandPrints)
{
    const std::string root = ExamplesDir() + "/..";
    const std::string readme = ReadWholeFile(root + "/README.md");
    const std::string indent(12, ' ');
    const std::string prompt = indent + "$ asmrep diff ";
    const std::size_t at = readme.find(prompt);
    ASSERT_NE(at, std::string::npos) << "no example of diff in the README";
    std::istringstream lines(readme.substr(at + prompt.size()));
    std::string command;
    std::getline(lines, command);
    std::istringstream words(command);
    std::string a;
    std::string b;
    words >> a >> b;
    ASSERT_TRUE(fs::exists(root + "/" + a)) << a;
    ASSERT_TRUE(fs::exists(root + "/" + b)) << b;

    std::string shown;
    std::string line;
    while (std::getline(lines, line) && (line.empty() || line.compare(0, indent.size(), indent) == 0)) {
        shown += (line.empty() ? line : line.substr(indent.size())) + "\n";
    }
    while (shown.size() >= 2 && shown.compare(shown.size() - 2, 2, "\n\n") == 0) {
        shown.pop_back();
    }

    AsmrepRun run = RunAsmrep({"diff", root + "/" + a, root + "/" + b});
    std::string printed = run.m_stdout;
    for (std::size_t from = printed.find(root + "/"); from != std::string::npos; from = printed.find(root + "/")) {
        printed.erase(from, root.size() + 1);
    }
    EXPECT_EQ(run.m_exitStatus, 1) << run.Describe() << run.m_stderr;
    EXPECT_EQ(printed, shown);
}

// The parameter is a file name relative to the STEP data folder.
class AsmrepDiffOfSharedFile : public ::testing::TestWithParam<std::string>
{
};

// Every shared file equals itself: nothing printed, status 0, or 2 where
// the file references one that is not there (it is still compared).
TEST_P(AsmrepDiffOfSharedFile, IsEqualToItself)
{
    // An empty name means there is no data folder; the test is then skipped, so a machine without
    // the data does not fail.
    if (GetParam().empty()) {
        GTEST_SKIP() << "no STEP data folder at " << StepDataDir();
    }
    const std::string path = StepDataDir() + "/" + GetParam();
    AsmrepRun run = RunAsmrep({"diff", path, path, "--json"});
    // The status is not fixed yet, as both 0 and 2 can be right. A run that broke off is caught
    // here, before its output is parsed.
    ASSERT_TRUE(run.EndedCleanly()) << run.Describe();
    const nlohmann::json json = nlohmann::json::parse(run.m_stdout);
    // Shows at most the first 4000 characters, since the report on a large file could flood the
    // log.
    EXPECT_EQ(json["equal"], true) << run.m_stdout.substr(0, 4000);
    // The JSON's own list of missing files decides which status is expected, so no list of
    // incomplete files has to be kept here.
    EXPECT_EQ(run.m_exitStatus, json["missing"].empty() ? 0 : 2) << run.Describe() << run.m_stderr;
    AsmrepRun text = RunAsmrep({"diff", path, path});
    EXPECT_EQ(text.m_stdout, "");
    EXPECT_EQ(text.m_exitStatus, run.m_exitStatus);
}

// Each name from StepDataFiles() becomes a test of its own, so one failing file does not hide the
// others.
INSTANTIATE_TEST_SUITE_P(StepData, AsmrepDiffOfSharedFile, ::testing::ValuesIn(StepDataFiles()), FileTestName);

} // namespace
