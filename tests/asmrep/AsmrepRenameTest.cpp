// asmrep rename: a table of maps and rules run on our examples (the car,
// one file with a sub-assembly used four times and a name outside ASCII;
// the plant, whose parts are stored in files of their own); each output
// differs from its source only in string literals of products and usages
// (and, with --recursive, in the reference entities), shows the new names,
// and diff reports exactly the renames. Maps that match nothing, renames
// that would make two definitions share an id and patterns that name no one
// instance fail before anything is written.
#include <cstring>
#include <filesystem>
#include <fstream>

#include "AsmrepTestSupport.h"
#include "ZEMBTestSupport.h"

namespace
{

namespace fs = std::filesystem;

// The statements of the DATA section, split at ';' outside string literals.
std::vector<std::string> Statements(const std::string& text)
{
    std::vector<std::string> out(1);
    bool quoted = false;
    for (char c : text) {
        out.back() += c;
        if (c == '\'') {
            quoted = !quoted; // a doubled quote toggles twice
        } else if (c == ';' && !quoted) {
            out.emplace_back();
        }
    }
    return out;
}

std::string WithoutStrings(const std::string& statement)
{
    std::string out;
    bool quoted = false;
    for (char c : statement) {
        if (c == '\'') {
            quoted = !quoted;
            out += c;
        } else if (!quoted) {
            out += c;
        }
    }
    return out;
}

bool StartsWithType(const std::string& statement, const char* type)
{
    const std::size_t equals = statement.find('=');
    const std::size_t body =
        equals == std::string::npos ? std::string::npos : statement.find_first_not_of(" \r\n", equals + 1);
    return body != std::string::npos && statement.compare(body, std::strlen(type), type) == 0;
}

// Every statement of `output` is the source's, byte for byte, but for the
// strings of products and usages (and, when `references`, the entities of
// external references); returns how many statements differ.
std::size_t ChangedStatements(const std::string& source, const std::string& output, bool references)
{
    const std::vector<std::string> a = Statements(source);
    const std::vector<std::string> b = Statements(output);
    EXPECT_EQ(a.size(), b.size());
    std::size_t changed = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        if (a[i] == b[i]) {
            continue;
        }
        ++changed;
        const bool named = StartsWithType(a[i], "PRODUCT(") || StartsWithType(a[i], "NEXT_ASSEMBLY_USAGE_OCCURRENCE(");
        const bool reference = StartsWithType(a[i], "DOCUMENT_FILE(") || StartsWithType(a[i], "EXTERNAL_SOURCE(") ||
                               StartsWithType(a[i], "APPLIED_EXTERNAL_IDENTIFICATION_ASSIGNMENT(");
        EXPECT_TRUE(named || (references && reference)) << "changed: " << a[i] << " -> " << b[i];
        EXPECT_EQ(WithoutStrings(a[i]), WithoutStrings(b[i])) << "beyond its strings: " << b[i];
    }
    return changed;
}

struct RenameCase {
    const char* m_name;
    const char* m_source; // under the examples
    const char* m_map;    // CSV text, or null
    std::vector<std::string> m_arguments;
    int m_exitStatus;
    // Success: statements that differ in the top file, the renames diff
    // reports, and text the output holds (a literal as written).
    std::size_t m_changed;
    std::size_t m_renamed;
    std::vector<std::string> m_holds;
    // Failure: what standard error says.
    const char* m_error;
};

const RenameCase kCases[] = {
    {"by_qualifier_non_ascii",
     "car/car.stp",
     "qualifier,new_name,new_description\nrim,Felge \xC3\x98 16,Aluminium\n",
     {},
     0,
     1,
     1,
     {"PRODUCT('rim','Felge \\X2\\00D8\\X0\\ 16','Aluminium',"},
     nullptr},
    {"by_id", "car/car.stp", "id,new_id\r\nbolt,B-M12\r\n", {}, 0, 1, 1, {"PRODUCT('B-M12','Bolt M12',"}, nullptr},
    {"by_name_quoted",
     "car/car.stp",
     "name,new_name\nTire,\"Reifen, 205/55 \"\"R16\"\"\"\n",
     {},
     0,
     1,
     1,
     {"PRODUCT('tire','Reifen, 205/55 \"R16\"',"},
     nullptr},
    {"name_from_id", "car/car.stp", nullptr, {"--name-from", "id"}, 0, 9, 9, {"PRODUCT('rim','rim',"}, nullptr},
    {"id_prefix", "car/car.stp", nullptr, {"--id-prefix", "C-"}, 0, 9, 9, {"PRODUCT('C-rim','Rim',"}, nullptr},
    {"name_pattern",
     "car/car.stp",
     nullptr,
     {"--name-pattern", "{{{id}}} {name}"},
     0,
     9,
     9,
     {"PRODUCT('rim','{rim} Rim',"},
     nullptr},
    {"map_wins_over_rules",
     "car/car.stp",
     "qualifier,new_name\nrim,Felge\n",
     {"--name-prefix", "X "},
     0,
     9,
     9,
     {"PRODUCT('rim','Felge',", "PRODUCT('tire','X Tire',"},
     nullptr},
    {"instance_pattern",
     "car/car.stp",
     nullptr,
     {"--instance-pattern", "{parent}-{position}"},
     0,
     26,
     26,
     {"'Wheel-3'", "'Car-2'"},
     nullptr},
    {"missing_row",
     "car/car.stp",
     "qualifier,new_name\nnothing,X\n",
     {},
     1,
     0,
     0,
     {},
     "line 2: no definition has the qualifier 'nothing'"},
    {"collision", "car/car.stp", "qualifier,new_id\nrim,tire\n", {}, 1, 0, 0, {}, "one id, 'tire'"},
    {"prefix_collision",
     "car/car.stp",
     "qualifier,new_id\nrim,X-tire\n",
     {"--id-prefix", "X-"},
     1,
     0,
     0,
     {},
     "one id, 'X-tire'"},
    {"path_of_shared_parent",
     "car/car.stp",
     nullptr,
     {"--instance-pattern", "{path}"},
     1,
     0,
     0,
     {},
     "is used 4 times, so {path} names no one instance"},
    {"unknown_placeholder",
     "car/car.stp",
     nullptr,
     {"--name-pattern", "{colour}"},
     2,
     0,
     0,
     {},
     "unknown placeholder {colour}"},
    {"two_key_columns", "car/car.stp", "qualifier,id,new_name\nrim,rim,X\n", {}, 1, 0, 0, {}, "two key columns"},
    {"stored_apart_needs_recursive",
     "plant/plant.stp",
     "id,new_name\nelbow,Bogen 90\n",
     {},
     1,
     0,
     0,
     {},
     "which only --recursive writes"},
    {"top_file_of_multi_file",
     "plant/plant.stp",
     "id,new_name\nplant,Pumpstation\n",
     {},
     0,
     1,
     1,
     {"PRODUCT('plant','Pumpstation',"},
     nullptr},
    {"multi_file_recursive",
     "plant/plant.stp",
     "id,new_name\nelbow,Bogen 90\nmotor,Motor 11 kW\n",
     {"--recursive"},
     0,
     3,
     2,
     {"PRODUCT('motor','Motor 11 kW',"},
     nullptr},
};

void PrintTo(const RenameCase& row, std::ostream* out)
{
    *out << row.m_name;
}

class AsmrepRenameTable : public ::testing::TestWithParam<RenameCase>
{
};

TEST_P(AsmrepRenameTable, RenamesOnlyWhatItIsAsked)
{
    const RenameCase& row = GetParam();
    ZEMBTempDir temp;
    // A copy of the example's folder; a lone output is written beside the
    // source, where the references it keeps lead, and --recursive writes
    // into a folder of its own.
    const fs::path example = fs::path(ExamplesDir()) / row.m_source;
    fs::copy(example.parent_path(), temp.Path() + "/src", fs::copy_options::recursive);
    const std::string source = temp.Path() + "/src/" + example.filename().string();
    const bool recursive =
        std::find(row.m_arguments.begin(), row.m_arguments.end(), "--recursive") != row.m_arguments.end();
    const std::string output =
        recursive ? temp.Path() + "/out/" + example.filename().string() : temp.Path() + "/src/renamed.stp";
    std::vector<std::string> args = {"rename", source, output};
    if (row.m_map != nullptr) {
        args.push_back("--map");
        args.push_back(temp.AddFile("map.csv", row.m_map));
    }
    args.insert(args.end(), row.m_arguments.begin(), row.m_arguments.end());
    const AsmrepRun run = RunAsmrep(args);
    ASSERT_EQ(run.m_exitStatus, row.m_exitStatus) << run.Describe() << run.m_stderr;
    if (row.m_exitStatus != 0) {
        EXPECT_NE(run.m_stderr.find(row.m_error), std::string::npos) << run.m_stderr;
        EXPECT_FALSE(fs::exists(output)) << "written before the error";
        return;
    }
    const std::string text = ReadWholeFile(output);
    EXPECT_EQ(ChangedStatements(ReadWholeFile(source), text, recursive), row.m_changed);
    if (recursive) {
        // Every file beside the output differs from its source only in
        // its names and references.
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(fs::path(output).parent_path())) {
            const fs::path relative = entry.path().lexically_relative(fs::path(output).parent_path());
            if (entry.is_regular_file() && relative != fs::path(output).filename()) {
                ChangedStatements(ReadWholeFile((fs::path(source).parent_path() / relative).string()),
                                  ReadWholeFile(entry.path()), true);
            }
        }
    }
    for (const std::string& literal : row.m_holds) {
        EXPECT_NE(text.find(literal), std::string::npos) << literal;
    }
    TestJson diff;
    const AsmrepRun compared = RunAsmrepJson({"diff", source, output, "--json"}, diff);
    ASSERT_EQ(compared.m_exitStatus, 1) << compared.m_stderr;
    EXPECT_EQ(diff["renamed"].Size(), row.m_renamed) << compared.m_stdout;
    EXPECT_EQ(diff["added"].Size() + diff["removed"].Size() + diff["moved"].Size() + diff["contents_changed"].Size() +
                  diff["quantity_changed"].Size(),
              0u)
        << compared.m_stdout;
}

INSTANTIATE_TEST_SUITE_P(Cases, AsmrepRenameTable, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RenameCase>& row) { return row.param.m_name; });

TEST(AsmrepRename, NeverWritesOverWhatItReads)
{
    ZEMBTempDir temp;
    const std::string source = temp.Path() + "/car.stp";
    fs::copy_file(ExamplesDir() + "/car/car.stp", source);
    const std::string before = ReadWholeFile(source);
    const std::string map = temp.AddFile("map.csv", "qualifier,new_name\nrim,Felge\n");
    for (const std::string& output : {source, map}) {
        const AsmrepRun run = RunAsmrep({"rename", source, output, "--map", map});
        EXPECT_EQ(run.m_exitStatus, 1) << output;
        EXPECT_NE(run.m_stderr.find("which rename reads"), std::string::npos) << run.m_stderr;
    }
    EXPECT_EQ(ReadWholeFile(source), before);
}

// --recursive writes the referenced files beside OUT: a folder there linked
// back to the sources' would have them rewritten through it.
TEST(AsmrepRename, WritesNothingThroughALinkOutOfTheOutputFolder)
{
    ZEMBTempDir temp;
    const std::string sources = temp.Path() + "/src";
    fs::copy(ExamplesDir() + "/plant", sources, fs::copy_options::recursive);
    std::map<std::string, std::string> before;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(sources)) {
        if (entry.is_regular_file()) {
            before[entry.path().string()] = ReadWholeFile(entry.path().string());
        }
    }
    const std::string out = temp.Path() + "/out";
    fs::create_directories(out);
    fs::create_symlink(sources + "/parts", out + "/parts");
    const std::string map = temp.AddFile("map.csv", "id,new_name\nmotor,Motor 11 kW\n");
    const AsmrepRun run =
        RunAsmrep({"rename", sources + "/plant.stp", out + "/plant.stp", "--map", map, "--recursive"});
    EXPECT_EQ(run.m_exitStatus, 1) << run.Describe();
    EXPECT_NE(run.m_stderr.find(out + "/parts: a symbolic link out of the output folder"), std::string::npos)
        << run.m_stderr;
    for (const auto& [path, bytes] : before) {
        EXPECT_EQ(ReadWholeFile(path), bytes) << path;
    }
    EXPECT_FALSE(fs::exists(out + "/plant.stp"));
}

} // namespace
