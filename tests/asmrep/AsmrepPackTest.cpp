// asmrep pack: a moved external-reference tree (the xr1-tc-214 assembly of
// the shared data, its parts spread over two folders, and our plant
// example with relative, "..\" and absolute stored paths) packed into one
// folder that opens from anywhere; the copies differ from their sources in
// the reference entities only; the sources are never written; missing
// parts are listed; the zip archive holds the same tree; the pack's own
// names give way to packed files of those names, and no name it writes,
// in the folder or the archive, leads out of it.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

#include <zip.h>

#include "AsmrepTestSupport.h"
#include "ZEMBTestSupport.h"

namespace
{

namespace fs = std::filesystem;

// Runs asmrep pack on copies of two assemblies in temporary folders and checks the result from
// several sides. Each fixture takes checksums of its source tree once it is laid out, and tests
// compare against them after a run to show that no source was written. The finished pack is
// renamed to another place and located again without a search path, which proves that its
// references do not lean on the old folders. For the copies themselves, the text outside the
// reference entities is compared by checksum and the bill of materials through info.
std::uint64_t Checksum(const std::string& bytes)
{
    std::uint64_t hash = 1469598103934665603ull;
    // Unsigned, so that a byte above 127 enters the hash as 128 to 255 and is not sign-extended
    // over the upper bits. The multiplication wraps around, which is defined for unsigned numbers.
    for (unsigned char c : bytes) {
        hash = (hash ^ c) * 1099511628211ull;
    }
    return hash;
}

// The checksum of the DATA section without the entities a reference is made
// of, read with a splitter of our own: statements end at a ';' outside a
// string literal.
std::uint64_t DataWithoutReferences(const std::string& text)
{
    // The first "DATA;" but the last "ENDSEC;": the header section ends with an ENDSEC; of its
    // own, which a forward search would find first.
    std::size_t data = text.find("DATA;");
    std::size_t end = text.rfind("ENDSEC;");
    // Zero stands for a text without a usable data section. Two such texts would compare as equal,
    // so a caller must also check that the result is not 0.
    if (data == std::string::npos || end == std::string::npos || end < data) {
        return 0;
    }
    std::string kept;
    std::string statement;
    bool quoted = false;
    // The 5 is the length of "DATA;", so the first statement begins right behind it.
    for (std::size_t i = data + 5; i < end; ++i) {
        char c = text[i];
        statement += c;
        if (c == '\'') {
            quoted = !quoted; // a doubled quote toggles twice
        }
        // A semicolon inside a string belongs to the string: in #5=PRODUCT('a;b','',...); only the
        // last one ends the statement.
        if (c == ';' && !quoted) {
            // The opening bracket is part of each name, so an entity whose name merely begins the
            // same way is not taken for a reference.
            static const char* const kReference[] = {"DOCUMENT_FILE(", "EXTERNAL_SOURCE(",
                                                     "APPLIED_EXTERNAL_IDENTIFICATION_ASSIGNMENT("};
            std::size_t equals = statement.find('=');
            // Finds where the entity name starts: in "\n#7 = DOCUMENT_FILE('x'" it skips the
            // number, the equals sign and the blank and stops at the D. A statement without an
            // equals sign is compared from its start, and npos means that nothing follows the
            // sign.
            std::size_t body = equals == std::string::npos ? 0 : statement.find_first_not_of(" \r\n", equals + 1);
            bool reference = false;
            for (const char* type : kReference) {
                // npos has to be ruled out first, because compare throws when its position lies
                // beyond the end of the string.
                reference =
                    reference || (body != std::string::npos && statement.compare(body, std::strlen(type), type) == 0);
            }
            if (!reference) {
                // The line break in front of a statement was collected with it, so a dropped
                // reference takes its line break along and leaves no empty line in the kept text.
                kept += statement;
            }
            statement.clear();
        }
    }
    // The header before the data and everything from the last ENDSEC; on are hashed too, so pack
    // may not change them either. What is left in statement is the text behind the last semicolon,
    // usually a line break.
    return Checksum(text.substr(0, data) + kept + statement + text.substr(end));
}

// Keyed by the full path, so a file that was added, removed, renamed or changed makes two
// snapshots differ. Folders are not recorded, so a new empty one goes unnoticed, and snapshots of
// a tree that was moved in between cannot be compared.
std::map<std::string, std::uint64_t> ChecksumsUnder(const fs::path& folder)
{
    std::map<std::string, std::uint64_t> sums;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            sums[entry.path().string()] = Checksum(ReadWholeFile(entry.path()));
        }
    }
    return sums;
}

// Every reference of `assembly`, located with no option at all: found, and
// found as written beside the referring file.
void ExpectOpensAsItIs(const std::string& assembly, std::size_t references)
{
    TestJson json;
    // The trace adds the list of places tried to each reference; the check on the number of
    // candidates depends on it.
    AsmrepRun run = RunAsmrepJson({"locate", assembly, "--json", "--trace"}, json);
    EXPECT_EQ(run.m_exitStatus, 0) << run.Describe() << run.m_stderr;
    // A failed ASSERT leaves this helper only, and the calling test carries on behind the call.
    ASSERT_EQ(json["references"].Size(), references);
    for (const TestJson& reference : json["references"].Items()) {
        const std::string& stored = reference["stored"].String();
        ASSERT_EQ(reference["status"].String(), "found") << stored;
        // A stored name counts from the folder of the file that holds it, not from the top
        // assembly: '../lib/elbow.stp' in sub/pipes.stp leads to lib beside sub.
        const fs::path written = fs::path(reference["referenced_by"].String()).parent_path() / stored;
        std::error_code error;
        // Compares the files and not the spelling of their paths, so a "../" in one of them does
        // no harm. With the error code a path that does not exist gives false and does not throw.
        EXPECT_TRUE(fs::equivalent(reference["found"].String(), written, error)) << stored;
        ASSERT_GE(reference["candidates"].Size(), 1u);
        EXPECT_EQ(reference["candidates"].Size(), 1u) << stored << ": found at the first place looked";
    }
}

// The bill of materials of `info --json`: name and qualifier to quantity.
std::map<std::string, long long> Bom(const TestJson& info)
{
    std::map<std::string, long long> bom;
    for (const TestJson& line : info["bom"].Items()) {
        // Adds up instead of assigning: two lines with the same name and qualifier and the
        // quantities 3 and 5 give one entry of 8. A new key starts at 0.
        bom[line["name"].String() + " [" + line["qualifier"].String() + "]"] += line["quantity"].Integer();
    }
    return bom;
}

// Compares structure and quantities only. The paths of the files are left out, since packing is
// meant to change them.
void ExpectSameAssembly(const TestJson& before, const TestJson& after)
{
    for (const char* total : {"instances", "unique_parts", "sub_assemblies", "definitions", "roots", "depth"}) {
        EXPECT_EQ(after["totals"][total].Integer(), before["totals"][total].Integer()) << total;
    }
    EXPECT_EQ(Bom(after), Bom(before));
}

// Lays out an assembly whose stored names reach two of its five parts; the other three are found
// only with --search-path on the library folder. Tests write their output beside m_sources, not
// inside it, so the output does not show up in the snapshot.
class AsmrepPackMoved : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const fs::path source = StepDataDir() + "/occt-dataset/xr1-tc-214";
        if (!fs::is_directory(source)) {
            // Leaves SetUp at once, and the test body is then not run, so no test sees the members
            // below unset.
            GTEST_SKIP() << "no " << source.string();
        }
        // The assembly and two parts in one folder, the other parts in a
        // folder the stored names do not lead to.
        m_sources = m_temp.Path() + "/moved";
        fs::create_directories(m_sources + "/assembly");
        fs::create_directories(m_sources + "/library");
        for (const char* name : {"trj4_xr1-tc-214.stp", "xr1-tc-lbr.stp", "xr1-tc-nut.stp"}) {
            fs::copy_file(source / name, m_sources + "/assembly/" + name);
        }
        for (const char* name : {"xr1-tc-blt.stp", "xr1-tc-plt.stp", "xr1-tc-rod.stp"}) {
            fs::copy_file(source / name, m_sources + "/library/" + name);
        }
        m_assembly = m_sources + "/assembly/trj4_xr1-tc-214.stp";
        // Has to come after the last copy, or the copied files themselves would count as changes.
        m_before = ChecksumsUnder(m_sources);
    }

    // Valid as long as the test itself leaves the sources alone. A test that changes them must
    // take m_before again first.
    void ExpectSourcesUntouched() { EXPECT_EQ(ChecksumsUnder(m_sources), m_before) << "a source was written"; }

    ZEMBTempDir m_temp;
    std::string m_sources;
    std::string m_assembly;
    std::map<std::string, std::uint64_t> m_before;
};

// Follows one pack from the command to its second home: the layout first, then the references, the
// bytes of each file, and last the assembly that info reads from it.
TEST_F(AsmrepPackMoved, OpensFromAFreshPlaceWithOnlyTheReferencesChanged)
{
    const std::string out = m_temp.Path() + "/packed";
    TestJson json;
    AsmrepRun run = RunAsmrepJson({"pack", m_assembly, out, "--search-path", m_sources + "/library", "--json"}, json);
    ASSERT_EQ(run.m_exitStatus, 0) << run.Describe() << run.m_stderr;
    ExpectSourcesUntouched();
    // The assembly and its five parts.
    EXPECT_EQ(json["summary"]["files"].Integer(), 6);
    EXPECT_EQ(json["summary"]["missing"].Integer(), 0);
    EXPECT_EQ(json["assembly"].String(), "trj4_xr1-tc-214.stp");

    // Beside the assembly stay where they were; the others go to parts/.
    std::map<std::string, std::string> packed;
    // Keyed by the bare file name of the source, which works because the six names differ; two
    // sources with the same name would overwrite each other here.
    for (const TestJson& file : json["files"].Items()) {
        packed[fs::path(file["source"].String()).filename().string()] = file["packed"].String();
    }
    const std::map<std::string, std::string> expected = {
        {"trj4_xr1-tc-214.stp", "trj4_xr1-tc-214.stp"}, {"xr1-tc-lbr.stp", "xr1-tc-lbr.stp"},
        {"xr1-tc-nut.stp", "xr1-tc-nut.stp"},           {"xr1-tc-blt.stp", "parts/xr1-tc-blt.stp"},
        {"xr1-tc-plt.stp", "parts/xr1-tc-plt.stp"},     {"xr1-tc-rod.stp", "parts/xr1-tc-rod.stp"}};
    EXPECT_EQ(packed, expected);

    // The pack moved once more: it still opens with no search path.
    const std::string fresh = m_temp.Path() + "/elsewhere/again";
    // rename does not create folders, so the one above the target must be there, while the target
    // itself must not.
    fs::create_directories(fs::path(fresh).parent_path());
    fs::rename(out, fresh);
    // Five references, one for each packed file except the assembly.
    ExpectOpensAsItIs(fresh + "/trj4_xr1-tc-214.stp", 5);

    for (const auto& [name, place] : expected) {
        SCOPED_TRACE(name);
        // The place in the pack tells where the source was: what lies under parts/ came from the
        // library folder, the rest from the assembly folder.
        const std::string original =
            ReadWholeFile(m_sources + (place.rfind("parts/", 0) == 0 ? "/library/" : "/assembly/") + name);
        const std::string copy = ReadWholeFile(fresh + "/" + place);
        EXPECT_EQ(DataWithoutReferences(copy), DataWithoutReferences(original));
        // Rules out the 0 for a missing data section, with which the comparison above would pass
        // on two unusable files.
        EXPECT_NE(DataWithoutReferences(copy), 0u);
        if (name == "trj4_xr1-tc-214.stp") {
            // Three references changed from a bare name to parts/ and the name, so an identical
            // copy would still point to the old places.
            EXPECT_NE(copy, original) << "the references to parts/ were rewritten";
        } else {
            EXPECT_EQ(copy, original) << "a part without references is copied as it is";
        }
    }

    // Read back, the pack is the same assembly.
    TestJson before;
    TestJson after;
    // The source needs the search path to be read in full; the pack is read without one, so both
    // sides count the same parts only if the pack is complete.
    RunAsmrepJson({"info", m_assembly, "--json", "--search-path", m_sources + "/library"}, before);
    RunAsmrepJson({"info", fresh + "/trj4_xr1-tc-214.stp", "--json"}, after);
    ExpectSameAssembly(before, after);
}

TEST_F(AsmrepPackMoved, AMissingPartIsListedAndPackedOnlyWhenAllowed)
{
    // Removed before the snapshot is taken again, otherwise the check for untouched sources would
    // report the test's own deletion.
    fs::remove(m_sources + "/library/xr1-tc-rod.stp");
    m_before = ChecksumsUnder(m_sources);
    const std::string out = m_temp.Path() + "/packed";
    // The refused run comes first and uses the same output folder as the allowed one, so the check
    // that nothing exists there still means something.
    AsmrepRun refused = RunAsmrep({"pack", m_assembly, out, "--search-path", m_sources + "/library"});
    EXPECT_EQ(refused.m_exitStatus, 1) << refused.Describe();
    EXPECT_NE(refused.m_stderr.find("referenced file xr1-tc-rod.stp is missing"), std::string::npos)
        << refused.m_stderr;
    EXPECT_FALSE(fs::exists(out)) << "nothing is written when files are missing";

    TestJson json;
    AsmrepRun allowed = RunAsmrepJson(
        {"pack", m_assembly, out, "--search-path", m_sources + "/library", "--allow-missing", "--json"}, json);
    // With --allow-missing an incomplete pack counts as success; the gap is told by the report and
    // not by the exit status.
    EXPECT_EQ(allowed.m_exitStatus, 0) << allowed.Describe() << allowed.m_stderr;
    ExpectSourcesUntouched();
    TestJson report;
    std::string error;
    // Read from the file in the pack, while json holds what was printed. Both have to list the
    // missing part, because the file is what travels with the pack.
    ASSERT_TRUE(TestJson::Parse(ReadWholeFile(out + "/pack.json"), report, error)) << error;
    EXPECT_FALSE(report["complete"].Bool());
    ASSERT_EQ(report["missing"].Size(), 1u);
    EXPECT_EQ(report["missing"][0]["stored"].String(), "xr1-tc-rod.stp");
    // Six files less the removed rod: a missing part is listed but not counted as packed.
    EXPECT_EQ(report["summary"]["files"].Integer(), 5);
    EXPECT_EQ(json["missing"].Size(), 1u);
}

TEST_F(AsmrepPackMoved, TheZipArchiveHoldsTheSameTree)
{
    const std::string out = m_temp.Path() + "/packed";
    const std::string archive = m_temp.Path() + "/xr1.zip";
    AsmrepRun run = RunAsmrep({"pack", m_assembly, out, "--zip", archive, "--search-path", m_sources + "/library"});
    ASSERT_EQ(run.m_exitStatus, 0) << run.Describe() << run.m_stderr;
    ExpectSourcesUntouched();
    int code = 0;
    zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY, &code);
    ASSERT_NE(zip, nullptr) << "zip error " << code;
    // Collects the distinct entry names for the count at the end. A separate entry for a folder
    // would add to it, so the archive is expected to hold files only.
    std::set<std::string> names;
    for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
        const std::string name = zip_get_name(zip, static_cast<zip_uint64_t>(i), 0);
        names.insert(name);
        // Every entry lies under xr1/, so that unpacking makes one folder. The substr(4) below
        // relies on this prefix: xr1/parts/xr1-tc-rod.stp becomes parts/xr1-tc-rod.stp, its place
        // in the packed folder.
        ASSERT_EQ(name.rfind("xr1/", 0), 0u) << name;
        zip_stat_t stat;
        // The size in the entry's record is the unpacked one, so the buffer holds the whole file
        // and one read is enough.
        zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &stat);
        std::string bytes(static_cast<std::size_t>(stat.size), '\0');
        zip_file_t* entry = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0);
        ASSERT_NE(entry, nullptr);
        // A failed read gives -1 and a short one fewer bytes, and both differ from the size.
        EXPECT_EQ(zip_fread(entry, bytes.data(), bytes.size()), static_cast<zip_int64_t>(bytes.size()));
        zip_fclose(entry);
        EXPECT_EQ(bytes, ReadWholeFile(out + "/" + name.substr(4))) << name;
    }
    zip_close(zip);
    EXPECT_EQ(names.size(), 7u) << "six files and pack.json";
    EXPECT_EQ(names.count("xr1/parts/xr1-tc-rod.stp"), 1u);
}

// A small AP214 file whose root `root` holds one part per name of
// `references`, each stored in the file of that name.
std::string PackAssemblyText(const std::string& root, const std::vector<std::string>& references)
{
    std::string text = "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\n"
                       "FILE_NAME('t.stp','2026-01-01T00:00:00',(''),(''),'','','');\n"
                       "FILE_SCHEMA(('AUTOMOTIVE_DESIGN'));\nENDSEC;\nDATA;\n"
                       "#1=APPLICATION_CONTEXT('automotive design');\n"
                       "#2=PRODUCT_CONTEXT('',#1,'mechanical');\n"
                       "#3=PRODUCT_DEFINITION_CONTEXT('part definition',#1,'design');\n"
                       "#4=DOCUMENT_TYPE('geometry');\n"
                       "#10=PRODUCT('" +
                       root + "','" + root +
                       "','',(#2));\n#11=PRODUCT_DEFINITION_FORMATION('','',#10);\n"
                       "#12=PRODUCT_DEFINITION('design','',#11,#3);\n";
    int first = 20;
    for (const std::string& file : references) {
        const std::string id = "p" + std::to_string(first);
        auto n = [first](int offset) { return "#" + std::to_string(first + offset); };
        text += n(0) + "=PRODUCT('" + id + "','" + id + "','',(#2));\n";
        text += n(1) + "=PRODUCT_DEFINITION_FORMATION('',''," + n(0) + ");\n";
        text += n(2) + "=PRODUCT_DEFINITION('design',''," + n(1) + ",#3);\n";
        text += n(3) + "=DOCUMENT_FILE('" + file + "','" + id + "','',#4,' ',' ');\n";
        text += n(4) + "=APPLIED_DOCUMENT_REFERENCE(" + n(3) + ",'',(" + n(2) + "));\n";
        text += n(5) + "=NEXT_ASSEMBLY_USAGE_OCCURRENCE('" + id + "','" + id + "','',#12," + n(2) + ",$);\n";
        first += 10;
    }
    return text + "ENDSEC;\nEND-ISO-10303-21;\n";
}

// Every entry of a zip archive, name to bytes.
std::map<std::string, std::string> ZipEntries(const std::string& archive)
{
    std::map<std::string, std::string> entries;
    int code = 0;
    zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY, &code);
    EXPECT_NE(zip, nullptr) << archive << ": zip error " << code;
    if (zip == nullptr) {
        return entries;
    }
    for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
        zip_stat_t stat;
        zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &stat);
        std::string bytes(static_cast<std::size_t>(stat.size), '\0');
        zip_file_t* entry = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0);
        if (entry != nullptr) {
            EXPECT_EQ(zip_fread(entry, bytes.data(), bytes.size()), static_cast<zip_int64_t>(bytes.size()));
            zip_fclose(entry);
        }
        entries[zip_get_name(zip, static_cast<zip_uint64_t>(i), 0)] = bytes;
    }
    zip_close(zip);
    return entries;
}

// An entry that extracts inside the extraction folder whether its reader
// splits names at "/" only or at "\" too: no piece empty, "." or "..", no
// drive or root.
bool ExtractsInside(const std::string& name)
{
    if (name.empty() || name[0] == '/' || name[0] == '\\' || name.find(':') != std::string::npos) {
        return false;
    }
    std::string piece;
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '/' || name[i] == '\\') {
            if (piece.empty() || piece == "." || piece == "..") {
                return false;
            }
            piece.clear();
        } else {
            piece += name[i];
        }
    }
    return true;
}

// Every regular file below `folder`, relative and "/" separated.
std::set<std::string> FilesUnder(const fs::path& folder)
{
    std::set<std::string> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            files.insert(entry.path().lexically_relative(folder).generic_string());
        }
    }
    return files;
}

struct PackNameRow {
    const char* m_name;
    std::map<std::string, std::string> m_files;  // relative to the sources -> content
    std::string m_assembly;                      // relative to the sources
    std::map<std::string, std::string> m_packed; // source, relative -> packed
    std::string m_report;
};

std::vector<PackNameRow> PackNameRows()
{
    const std::string leaf = PackAssemblyText("leaf", {});
    return {
        {"a referenced file named pack.json",
         {{"top.stp", PackAssemblyText("top", {"pack.json", "bolt.stp"})}, {"pack.json", leaf}, {"bolt.stp", leaf}},
         "top.stp",
         {{"top.stp", "top.stp"}, {"pack.json", "pack.json"}, {"bolt.stp", "bolt.stp"}},
         "pack_1.json"},
        {"an assembly named pack.json",
         {{"pack.json", PackAssemblyText("top", {"bolt.stp"})}, {"bolt.stp", leaf}},
         "pack.json",
         {{"pack.json", "pack.json"}, {"bolt.stp", "bolt.stp"}},
         "pack_1.json"},
        {"the report's name in another case, and its first other name, referenced",
         {{"top.stp", PackAssemblyText("top", {"PACK.JSON", "pack_1.json"})},
          {"PACK.JSON", leaf},
          {"pack_1.json", leaf}},
         "top.stp",
         {{"top.stp", "top.stp"}, {"PACK.JSON", "PACK.JSON"}, {"pack_1.json", "pack_1.json"}},
         "pack_2.json"},
        {"an assembly named parts that references a file going to parts/",
         {{"asm/parts", PackAssemblyText("top", {"../lib/bolt.stp"})}, {"lib/bolt.stp", leaf}},
         "asm/parts",
         {{"asm/parts", "parts"}, {"lib/bolt.stp", "parts_1/bolt.stp"}},
         "pack.json"},
        {"an assembly named ..\\..\\..\\evil.stp",
         {{"..\\..\\..\\evil.stp", PackAssemblyText("top", {"bolt.stp"})}, {"bolt.stp", leaf}},
         "..\\..\\..\\evil.stp",
         {{"..\\..\\..\\evil.stp", ".._.._.._evil.stp"}, {"bolt.stp", "bolt.stp"}},
         "pack.json"},
        {"an assembly with a \\ whose safe name a referenced file has",
         {{"a\\b.stp", PackAssemblyText("top", {"a_b.stp"})}, {"a_b.stp", leaf}},
         "a\\b.stp",
         {{"a\\b.stp", "a_b_1.stp"}, {"a_b.stp", "a_b.stp"}},
         "pack.json"},
    };
}

// A packed file never loses its name to pack's own files, the report says
// where it went, and the folder and the archive hold the same safe tree.
void ExpectPackedUnderTheirNames(const PackNameRow& row)
{
    ZEMBTempDir temp;
    const std::string sources = temp.Path() + "/src";
    for (const auto& [name, content] : row.m_files) {
        temp.AddFile("src/" + name, content);
    }
    const std::map<std::string, std::uint64_t> before = ChecksumsUnder(sources);
    const std::string out = temp.Path() + "/out";
    const std::string archive = temp.Path() + "/o.zip";
    TestJson json;
    AsmrepRun run = RunAsmrepJson({"pack", sources + "/" + row.m_assembly, out, "--zip", archive, "--json"}, json);
    ASSERT_EQ(run.m_exitStatus, 0) << run.Describe() << run.m_stderr;
    EXPECT_EQ(ChecksumsUnder(sources), before) << "a source was written";

    EXPECT_EQ(json["report"].String(), row.m_report);
    std::map<std::string, std::string> packed;
    for (const TestJson& file : json["files"].Items()) {
        packed[fs::path(file["source"].String()).lexically_relative(sources).generic_string()] =
            file["packed"].String();
    }
    EXPECT_EQ(packed, row.m_packed);

    std::set<std::string> expected = {row.m_report};
    for (const auto& [source, place] : row.m_packed) {
        expected.insert(place);
        EXPECT_EQ(DataWithoutReferences(ReadWholeFile(out + "/" + place)),
                  DataWithoutReferences(ReadWholeFile(sources + "/" + source)))
            << place << " is the copy of " << source;
    }
    EXPECT_EQ(FilesUnder(out), expected);
    TestJson report;
    std::string error;
    ASSERT_TRUE(TestJson::Parse(ReadWholeFile(out + "/" + row.m_report), report, error)) << error;
    EXPECT_EQ(report["files"].Size(), row.m_packed.size());
    ExpectOpensAsItIs(out + "/" + row.m_packed.at(row.m_assembly), row.m_packed.size() - 1);

    std::set<std::string> entries;
    for (const auto& [name, bytes] : ZipEntries(archive)) {
        EXPECT_TRUE(ExtractsInside(name)) << name;
        ASSERT_EQ(name.rfind("o/", 0), 0u) << name;
        entries.insert(name.substr(2));
        EXPECT_EQ(bytes, ReadWholeFile(out + "/" + name.substr(2))) << name;
    }
    EXPECT_EQ(entries, expected);
}

TEST(AsmrepPackNames, PackedFilesKeepTheirNamesAndNoEntryLeadsOut)
{
    for (const PackNameRow& row : PackNameRows()) {
        SCOPED_TRACE(row.m_name);
        ExpectPackedUnderTheirNames(row);
    }
}

// The archive's top folder is named after the archive, in a form that
// cannot climb out of the folder it is extracted into.
TEST(AsmrepPackNames, TheArchivesTopFolderStaysInside)
{
    const struct {
        const char* m_archive;
        const char* m_top;
    } cases[] = {{"..zip", "pack"}, {"...zip", "pack"}, {"a\\..\\..\\x.zip", "a_.._.._x"}, {"plant.zip", "plant"}};
    ZEMBTempDir temp;
    const std::string plant = temp.Path() + "/plant";
    fs::copy(ExamplesDir() + "/plant", plant, fs::copy_options::recursive);
    for (const auto& item : cases) {
        SCOPED_TRACE(item.m_archive);
        const std::string archive = temp.Path() + "/" + item.m_archive;
        AsmrepRun run = RunAsmrep({"pack", plant + "/plant.stp", "--zip", archive});
        ASSERT_EQ(run.m_exitStatus, 0) << run.Describe() << run.m_stderr;
        const std::map<std::string, std::string> entries = ZipEntries(archive);
        EXPECT_EQ(entries.size(), 7u) << "six files and pack.json";
        for (const auto& [name, bytes] : entries) {
            EXPECT_TRUE(ExtractsInside(name)) << name;
            EXPECT_EQ(name.rfind(std::string(item.m_top) + "/", 0), 0u) << name;
        }
        EXPECT_EQ(entries.count(std::string(item.m_top) + "/sub/pipes.stp"), 1u);
    }
}

// Works on a copy of the plant example, because its tests rename the tree or aim the output right
// at it. The example itself has to stay as it is for the other tests.
class AsmrepPackPlant : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_copy = m_temp.Path() + "/plant";
        fs::copy(ExamplesDir() + "/plant", m_copy, fs::copy_options::recursive);
        m_before = ChecksumsUnder(m_copy);
    }
    ZEMBTempDir m_temp;
    std::string m_copy;
    std::map<std::string, std::uint64_t> m_before;
};

// Relative, "..\" and absolute stored paths become plain relative ones.
TEST_F(AsmrepPackPlant, EveryKindOfStoredPathBecomesRelative)
{
    const std::string out = m_temp.Path() + "/out";
    AsmrepRun run = RunAsmrep({"pack", m_copy + "/plant.stp", out});
    ASSERT_EQ(run.m_exitStatus, 0) << run.Describe() << run.m_stderr;
    EXPECT_EQ(ChecksumsUnder(m_copy), m_before);
    const std::string fresh = m_temp.Path() + "/fresh";
    fs::rename(out, fresh);
    // Also checks sub/pipes.stp, whose reference is one of the five: the walk does not stop at the
    // top assembly.
    ExpectOpensAsItIs(fresh + "/plant.stp", 5);
    const std::string top = ReadWholeFile(fresh + "/plant.stp");
    EXPECT_NE(top.find("DOCUMENT_FILE('parts/motor.stp'"), std::string::npos) << "the absolute D:\\ path";
    EXPECT_NE(top.find("DOCUMENT_FILE('lib/valve.stp'"), std::string::npos);
    // The pack keeps the sub folder, so this file has to climb out of it first. A path counted
    // from the top of the pack, lib/elbow.stp, would lead to sub/lib.
    EXPECT_NE(ReadWholeFile(fresh + "/sub/pipes.stp").find("DOCUMENT_FILE('../lib/elbow.stp'"), std::string::npos);
}

// No output place may be or hold a source, whatever its name looks like.
TEST_F(AsmrepPackPlant, RefusesToWriteOverASource)
{
    // A second name for the source folder. Comparing the paths as text would see two different
    // folders and let the pack write into its own source.
    fs::create_symlink(m_copy, m_temp.Path() + "/alias");
    const struct {
        const char* m_name;
        std::vector<std::string> m_output;
    } cases[] = {
        {"the source folder", {m_copy}},
        {"a folder above it", {m_temp.Path()}},
        {"the source folder by another name", {m_temp.Path() + "/alias"}},
        {"a part's folder", {m_copy + "/parts"}},
        {"an archive over the assembly", {m_temp.Path() + "/out", "--zip", m_copy + "/plant.stp"}},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.m_name);
        std::vector<std::string> args = {"pack", m_copy + "/plant.stp"};
        // The output folder comes first in m_output and options may follow it, which is how the
        // last case adds its archive.
        args.insert(args.end(), item.m_output.begin(), item.m_output.end());
        AsmrepRun run = RunAsmrep(args);
        EXPECT_EQ(run.m_exitStatus, 1) << run.Describe();
        EXPECT_NE(run.m_stderr.find("source"), std::string::npos) << run.m_stderr;
        // Finds a changed source as well as a file newly put among the sources, since each file is
        // a key of its own.
        EXPECT_EQ(ChecksumsUnder(m_copy), m_before);
        // Counts for the archive case, whose output folder is harmless by itself: the place of the
        // archive must be checked before the folder is filled.
        EXPECT_FALSE(fs::exists(m_temp.Path() + "/out/pack.json")) << "nothing written before the check";
    }
}

// The device and file number of every file below `folder`: a source
// replaced by a copy of the same bytes is still a source written.
std::map<std::string, ino_t> FileNumbersUnder(const fs::path& folder)
{
    std::map<std::string, ino_t> numbers;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        struct stat status {
        };
        if (entry.is_regular_file() && ::stat(entry.path().c_str(), &status) == 0) {
            numbers[entry.path().string()] = status.st_ino;
        }
    }
    return numbers;
}

// A folder of OUTDIR that is a link out of it is never written through,
// whether it leads to the sources or elsewhere; a link that stays inside
// OUTDIR is followed.
TEST_F(AsmrepPackPlant, WritesNothingThroughALinkOutOfTheOutputFolder)
{
    const std::map<std::string, ino_t> numbers = FileNumbersUnder(m_copy);
    const std::string elsewhere = m_temp.Path() + "/elsewhere";
    fs::create_directories(elsewhere);
    const struct {
        const char* m_name;
        std::string m_link;
        std::string m_target;
    } refused[] = {
        {"parts/ linked to the sources' parts folder", "parts", m_copy + "/parts"},
        {"sub/ linked to the sources' sub folder", "sub", m_copy + "/sub"},
        {"lib/ linked to a folder outside", "lib", elsewhere},
        {"parts/ linked by a relative path out", "parts", "../plant/parts"},
    };
    for (const auto& item : refused) {
        SCOPED_TRACE(item.m_name);
        const std::string out = m_temp.Path() + "/out";
        fs::remove_all(out);
        fs::create_directories(out);
        fs::create_symlink(item.m_target, out + "/" + item.m_link);
        AsmrepRun run = RunAsmrep({"pack", m_copy + "/plant.stp", out});
        EXPECT_EQ(run.m_exitStatus, 1) << run.Describe();
        EXPECT_NE(run.m_stderr.find(out + "/" + item.m_link + ": a symbolic link out of the output folder"),
                  std::string::npos)
            << run.m_stderr;
        EXPECT_EQ(ChecksumsUnder(m_copy), m_before);
        EXPECT_EQ(FileNumbersUnder(m_copy), numbers) << "a source was replaced";
        EXPECT_TRUE(fs::is_empty(elsewhere));
        EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1) << "only the link";
    }

    const std::string out = m_temp.Path() + "/inside";
    fs::create_directories(out + "/store");
    fs::create_symlink("store", out + "/parts");
    AsmrepRun run = RunAsmrep({"pack", m_copy + "/plant.stp", out});
    ASSERT_EQ(run.m_exitStatus, 0) << run.Describe() << run.m_stderr;
    EXPECT_TRUE(fs::is_regular_file(out + "/store/pump.stp"));
    ExpectOpensAsItIs(out + "/plant.stp", 5);
    EXPECT_EQ(FileNumbersUnder(m_copy), numbers);
}

// A folder name with control characters can neither cut the report's lines
// nor steer the terminal: the text output shows them escaped.
TEST_F(AsmrepPackPlant, ControlCharactersInPathsAreShownEscaped)
{
    // ESC followed by [2J clears a terminal's screen, and the newline would split one line of the
    // report into two.
    const std::string strange = m_temp.Path() + "/pl\x1b[2Jant\nx";
    // From here on m_before no longer fits, as its keys hold the old path; this test therefore
    // makes no comparison with it.
    fs::rename(m_copy, strange);
    const std::string out = m_temp.Path() + "/out\x07";
    AsmrepRun run = RunAsmrep({"pack", strange + "/plant.stp", out});
    ASSERT_EQ(run.m_exitStatus, 0) << run.Describe() << run.m_stderr;
    // The newline cannot be searched for like the other two, because the report has line ends of
    // its own; the expected line below shows it as \x0A.
    for (const std::string* text : {&run.m_stdout, &run.m_stderr}) {
        EXPECT_EQ(text->find('\x1b'), std::string::npos) << *text;
        EXPECT_EQ(text->find('\x07'), std::string::npos) << *text;
    }
    // Each control byte becomes a backslash, an x and two hex digits in capitals: 0x0A is shown as
    // \x0A, and the x of the folder name follows directly.
    EXPECT_NE(run.m_stdout.find("pl\\x1B[2Jant\\x0Ax/plant.stp -> plant.stp\n"), std::string::npos) << run.m_stdout;
    EXPECT_NE(run.m_stdout.find("packed into " + m_temp.Path() + "/out\\x07:"), std::string::npos) << run.m_stdout;
    // Uses the raw name, so the escaping is confined to the printed text and the folder on disk
    // carries the real control character.
    ExpectOpensAsItIs(out + "/plant.stp", 5);
}

} // namespace
