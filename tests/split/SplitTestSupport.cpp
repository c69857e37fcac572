/*
 * Builds small STEP assemblies and shell scripts for the split tests, and reads back what asmrep
 * leaves on disk or prints. The fixture is collected as numbered entities in memory and written in
 * one go, so that entities can refer to each other by number. On the reading side, manifests and
 * info reports are parsed as JSON, and an info report is flattened into a list that can be
 * compared entry by entry. Readers of plain files return empty results for a missing file, so the
 * failure shows in the calling test's own checks.
 */
#include "SplitTestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace
{

// A STEP string literal: quotes and backslashes doubled, characters
// outside ASCII as \X2\ escapes of their UTF-16 code units.
std::string StepString(const std::string& utf8)
{
    // Expects valid UTF-8. For é, the bytes C3 A9, the lead byte gives length 2 and code 3, the
    // next byte makes it E9, and the output is \X2\00E9\X0\.
    std::string out = "'";
    for (std::size_t i = 0; i < utf8.size();) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            out += c == '\'' ? "''" : c == '\\' ? "\\\\" : std::string(1, static_cast<char>(c));
            ++i;
            continue;
        }
        int length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        // The mask drops the length bits of the lead byte and keeps its share of the code: 5, 4 or
        // 3 bits for a length of 2, 3 or 4.
        unsigned code = c & (length == 4 ? 0x07u : length == 3 ? 0x0Fu : 0x1Fu);
        // The check against the size stops a character cut off at the end of the text from being
        // read past it.
        for (int k = 1; k < length && i + static_cast<std::size_t>(k) < utf8.size(); ++k) {
            code = (code << 6) | (static_cast<unsigned char>(utf8[i + static_cast<std::size_t>(k)]) & 0x3Fu);
        }
        i += static_cast<std::size_t>(length);
        std::vector<unsigned> units;
        if (code >= 0x10000) {
            // Codes above FFFF need two UTF-16 units. For 1F600 the rest is F600, its upper ten
            // bits give D83D and its lower ten DE00.
            code -= 0x10000;
            units = {0xD800 + (code >> 10), 0xDC00 + (code & 0x3FF)};
        } else {
            units = {code};
        }
        out += "\\X2\\";
        for (unsigned unit : units) {
            // Room for four digits and the ending zero, as a unit never needs more than four.
            char hex[8];
            std::snprintf(hex, sizeof hex, "%04X", unit);
            out += hex;
        }
        out += "\\X0\\";
    }
    return out + "'";
}

// Collects the entities of the DATA section. An entity's number is its place in m_lines plus one,
// so lines may be changed in place but must not be removed or reordered once a number has been
// handed out.
class FixtureWriter
{
public:
    // Returns the number of the new entity, for use with Ref in later ones. The first call gives
    // 1.
    int Add(const std::string& text)
    {
        m_lines.push_back(text);
        return static_cast<int>(m_lines.size());
    }
    static std::string Ref(int id) { return "#" + std::to_string(id); }

    // A STEP real: always with a decimal point.
    static std::string Real(double value)
    {
        std::ostringstream text;
        // 17 digits are enough for a double to be read back unchanged, so placements lose nothing
        // on the way through the file.
        text.precision(17);
        text << value;
        std::string out = text.str();
        // A whole number such as 10 prints without a point and becomes "10.", while 12.5 stays as
        // it is.
        if (out.find_first_of(".e") == std::string::npos) {
            out += ".";
        }
        return out;
    }

    int Point(double x, double y, double z)
    {
        return Add("CARTESIAN_POINT('',(" + Real(x) + "," + Real(y) + "," + Real(z) + "))");
    }

    // The z direction is fixed, and dx and dy give the x direction, so these placements can only
    // turn about z.
    int Axis(double x, double y, double z, double dx, double dy)
    {
        int p = Point(x, y, z);
        int a = Add("DIRECTION('',(0.,0.,1.))");
        int r = Add("DIRECTION('',(" + Real(dx) + "," + Real(dy) + ",0.))");
        return Add("AXIS2_PLACEMENT_3D(''," + Ref(p) + "," + Ref(a) + "," + Ref(r) + ")");
    }

    std::vector<std::string> m_lines;
};

// The entity numbers of a product that a usage needs: its definition for the assembly link, its
// shape and origin for the placement.
struct Product {
    int m_definition;
    int m_shape;
    int m_origin;
};

} // namespace

// Writes one root product with the given parts directly below it, each used m_uses times at its
// own placements. Returns the path so that a call can stand where a file name is needed.
std::string WriteFixtureAssembly(const std::string& path, const std::vector<FixturePart>& parts)
{
    FixtureWriter w;
    // An empty line that reserves the number. The context refers to units and an uncertainty that
    // have no numbers yet, so its text is filled in below, at index context - 1.
    int context = w.Add("");
    int mm = w.Add("( LENGTH_UNIT() NAMED_UNIT(*) SI_UNIT(.MILLI.,.METRE.) )");
    int rad = w.Add("( NAMED_UNIT(*) PLANE_ANGLE_UNIT() SI_UNIT($,.RADIAN.) )");
    int sr = w.Add("( NAMED_UNIT(*) SI_UNIT($,.STERADIAN.) SOLID_ANGLE_UNIT() )");
    int unc = w.Add("UNCERTAINTY_MEASURE_WITH_UNIT(LENGTH_MEASURE(1.E-07)," + FixtureWriter::Ref(mm) +
                    ",'distance_accuracy_value','')");
    w.m_lines[static_cast<std::size_t>(context - 1)] =
        "( GEOMETRIC_REPRESENTATION_CONTEXT(3) GLOBAL_UNCERTAINTY_ASSIGNED_CONTEXT((" + FixtureWriter::Ref(unc) +
        ")) GLOBAL_UNIT_ASSIGNED_CONTEXT((" + FixtureWriter::Ref(mm) + "," + FixtureWriter::Ref(rad) + "," +
        FixtureWriter::Ref(sr) + ")) REPRESENTATION_CONTEXT('','3D') )";
    int app = w.Add("APPLICATION_CONTEXT('automotive design')");
    w.Add("APPLICATION_PROTOCOL_DEFINITION('international standard','automotive_design',2000," +
          FixtureWriter::Ref(app) + ")");
    int pc = w.Add("PRODUCT_CONTEXT(''," + FixtureWriter::Ref(app) + ",'mechanical')");
    int pdc = w.Add("PRODUCT_DEFINITION_CONTEXT('part definition'," + FixtureWriter::Ref(app) + ",'design')");

    // Adds one product with its definition and shape and returns the numbers the assembly needs. A
    // size of 0 gives a shape with only its origin, and a nonempty external name adds a reference
    // to that file.
    auto product = [&](const std::string& id, const std::string& name, double size, const std::string& external) {
        int prod =
            w.Add("PRODUCT(" + StepString(id) + "," + StepString(name) + ",''," + "(" + FixtureWriter::Ref(pc) + "))");
        w.Add("PRODUCT_RELATED_PRODUCT_CATEGORY('part',$,(" + FixtureWriter::Ref(prod) + "))");
        int pdf = w.Add("PRODUCT_DEFINITION_FORMATION('',''," + FixtureWriter::Ref(prod) + ")");
        int pd =
            w.Add("PRODUCT_DEFINITION('design',''," + FixtureWriter::Ref(pdf) + "," + FixtureWriter::Ref(pdc) + ")");
        int pds = w.Add("PRODUCT_DEFINITION_SHAPE(''," + std::string("''") + "," + FixtureWriter::Ref(pd) + ")");
        int origin = w.Axis(0, 0, 0, 1, 0);
        std::string items = FixtureWriter::Ref(origin);
        if (size > 0) {
            // A few points so that each part file holds geometry of its own.
            for (int k = 1; k <= 3; ++k) {
                // For size 10 the points are (10,10,1), (20,10,2) and (30,10,3).
                items += "," + FixtureWriter::Ref(w.Point(size * k, size, k));
            }
        }
        int shape = w.Add("SHAPE_REPRESENTATION('',(" + items + ")," + FixtureWriter::Ref(context) + ")");
        w.Add("SHAPE_DEFINITION_REPRESENTATION(" + FixtureWriter::Ref(pds) + "," + FixtureWriter::Ref(shape) + ")");
        if (!external.empty()) {
            int type = w.Add("DOCUMENT_TYPE('geometry')");
            int document = w.Add("DOCUMENT_FILE(" + StepString(external) + "," + StepString(id) + ",''," +
                                 FixtureWriter::Ref(type) + ",' ',' ')");
            w.Add("DOCUMENT_REPRESENTATION_TYPE('digital'," + FixtureWriter::Ref(document) + ")");
            w.Add("PROPERTY_DEFINITION('external definition',''," + FixtureWriter::Ref(document) + ")");
            w.Add("APPLIED_DOCUMENT_REFERENCE(" + FixtureWriter::Ref(document) + ",'',(" + FixtureWriter::Ref(pd) +
                  "))");
        }
        return Product{pd, shape, origin};
    };

    Product root = product("root", "Fixture assembly", 0, "");
    int number = 1;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // The size depends on the part's place in the list, 10 for the first and 11 for the
        // second, so no two parts have the same points. A part stored elsewhere gets size 0,
        // because its geometry belongs in the other file.
        Product part =
            product(parts[i].m_id, parts[i].m_name,
                    parts[i].m_externalFile.empty() ? 10.0 + static_cast<double>(i) : 0.0, parts[i].m_externalFile);
        for (int k = 0; k < parts[i].m_uses; ++k) {
            // The number runs on across all parts and does not restart for each, so every instance
            // name in the file is unique.
            int nauo = w.Add("NEXT_ASSEMBLY_USAGE_OCCURRENCE('NAUO" + std::to_string(number) + "','" + "use " +
                             std::to_string(number) + "',''," + FixtureWriter::Ref(root.m_definition) + "," +
                             FixtureWriter::Ref(part.m_definition) + ",$)");
            ++number;
            int pds = w.Add("PRODUCT_DEFINITION_SHAPE('',''," + FixtureWriter::Ref(nauo) + ")");
            // Every second use is also rotated. (0.6, 0.8) has length 1, so it is a proper
            // direction, and a comparison that ignored rotation would be found out.
            bool turned = k % 2 == 1;
            // The second use (k = 1) of the second part (i = 1) lands at (112.5, -7.25, 3). No two
            // uses of a part share a position.
            int moved = w.Axis(100.0 * static_cast<double>(i) + 12.5 * k, -7.25 * k, 3.0, turned ? 0.6 : 1.0,
                               turned ? 0.8 : 0.0);
            // Maps the part's own origin onto the moved axis, which is what places this use in the
            // assembly.
            int idt = w.Add("ITEM_DEFINED_TRANSFORMATION(''," + std::string("''") + "," +
                            FixtureWriter::Ref(part.m_origin) + "," + FixtureWriter::Ref(moved) + ")");
            int rel =
                w.Add("( REPRESENTATION_RELATIONSHIP(''," + std::string("''") + "," + FixtureWriter::Ref(part.m_shape) +
                      "," + FixtureWriter::Ref(root.m_shape) + ") REPRESENTATION_RELATIONSHIP_WITH_TRANSFORMATION(" +
                      FixtureWriter::Ref(idt) + ") SHAPE_REPRESENTATION_RELATIONSHIP() )");
            // Ties the placement to this one usage. Without it, several uses of the same part
            // could not be told apart by position.
            w.Add("CONTEXT_DEPENDENT_SHAPE_REPRESENTATION(" + FixtureWriter::Ref(rel) + "," + FixtureWriter::Ref(pds) +
                  ")");
        }
    }

    std::ofstream out(path, std::ios::binary);
    out << "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(('split test fixture'),'2;1');\n"
        << "FILE_NAME(" << StepString(fs::path(path).filename().string())
        << ",'2026-12-22T00:00:00',(''),(''),'split tests','split tests','');\n"
        << "FILE_SCHEMA(('AUTOMOTIVE_DESIGN { 1 0 10303 214 3 1 1 }'));\nENDSEC;\nDATA;\n";
    for (std::size_t i = 0; i < w.m_lines.size(); ++i) {
        // Written in order of the list, so the printed numbers are the ones Add returned.
        out << "#" << i + 1 << "=" << w.m_lines[i] << ";\n";
    }
    out << "ENDSEC;\nEND-ISO-10303-21;\n";
    return path;
}

// Sets a variable for the lifetime of the object. The old value is copied first, since the pointer
// from getenv may not survive setenv, and m_had tells a variable that was empty from one that was
// not set.
ScopedEnvironment::ScopedEnvironment(const std::string& name, const std::string& value) : m_name(name)
{
    if (const char* old = std::getenv(name.c_str())) {
        m_had = true;
        m_old = old;
    }
    setenv(name.c_str(), value.c_str(), 1);
}

ScopedEnvironment::~ScopedEnvironment()
{
    if (m_had) {
        setenv(m_name.c_str(), m_old.c_str(), 1);
    } else {
        // A variable that did not exist before is removed, as an empty one could be read
        // differently.
        unsetenv(m_name.c_str());
    }
}

std::string WriteScript(const std::string& path, const std::string& body)
{
    {
        // The inner block closes the stream before the script is made executable and returned.
        // Otherwise its text might still be in the buffer, and a system may refuse to run a file
        // that is open for writing.
        std::ofstream out(path, std::ios::binary);
        out << "#!/bin/sh\n" << body;
    }
    chmod(path.c_str(), 0755);
    return path;
}

// Makes a script that stands in front of the real worker. It appends the qualifier, argument 5, to
// the log, then runs the special lines, which can use $q and $out and can end the script early.
// Otherwise exec replaces the shell with the command, so the caller sees the worker's own exit
// status or signal.
std::string WriteWorkerWrapper(const std::string& path, const std::string& log, const std::string& special)
{
    // The command is: asmrep part FILE --qualification-name Q --output OUT.
    return WriteScript(path,
                       "q=\"$5\"\nout=\"$7\"\nprintf '%s\\n' \"$q\" >> '" + log + "'\n" + special + "\nexec \"$@\"\n");
}

// A last line without a line break still counts, and a final line break adds no empty line. A
// missing file gives an empty list.
std::vector<std::string> ReadLines(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Binary, so the text is the file's exact bytes and comparisons show any difference. A missing
// file gives an empty string.
std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::set<std::string> ListTree(const std::string& dir)
{
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(dir, error)) {
        // Paths are relative to dir and use forward slashes, so the sets of two folders can be
        // compared directly. Folders are listed as well as files.
        names.insert(fs::relative(entry.path(), dir).generic_string());
    }
    return names;
}

// Records a test failure itself, with the parser's message, and also returns the result so that a
// caller can stop before using the manifest.
bool ReadManifest(const std::string& outdir, const std::string& stem, TestJson& manifest)
{
    std::string error;
    bool parsed = TestJson::Parse(ReadText(outdir + "/" + stem + ".manifest.json"), manifest, error);
    EXPECT_TRUE(parsed) << outdir << ": " << error;
    return parsed;
}

// The result points into the manifest passed in, so that must stay alive and unchanged while it is
// used. Null means that no part has this qualifier.
const TestJson* ManifestPart(const TestJson& manifest, const std::string& qualifier)
{
    for (const TestJson& part : manifest["parts"].Items()) {
        if (part["qualifier"].String() == qualifier) {
            return &part;
        }
    }
    return nullptr;
}

namespace
{

// Lists the tree depth first, each node before its children, so equal trees give equal lists and
// position i means the same instance in both.
void Flatten(const TestJson& nodes, const std::string& prefix, std::vector<FlatInstance>& out)
{
    for (const TestJson& node : nodes.Items()) {
        FlatInstance flat;
        flat.m_path = prefix + "/" + node["instance"].String();
        flat.m_definition = node["definition"].String();
        flat.m_kind = node["kind"].String();
        for (const TestJson& value : node["transform"].Items()) {
            flat.m_transform.push_back(value.Number());
        }
        out.push_back(flat);
        Flatten(node["children"], flat.m_path, out);
    }
}

// The tolerance is 1e-9 for values up to 1 and grows with larger ones: around 1000 it is 1e-6.
// This allows for rounding when numbers are written and read again.
bool Close(double a, double b)
{
    double scale = std::max({1.0, std::abs(a), std::abs(b)});
    return std::abs(a - b) <= 1e-9 * scale;
}

} // namespace

InfoStructure ReadInfoStructure(const std::string& file)
{
    InfoStructure structure;
    AsmrepRun run = RunAsmrep({"info", file, "--json"});
    TestJson json;
    std::string error;
    // Exit status 1 with a complete report: some referenced files are
    // missing, and the report names them.
    if ((run.m_exitStatus != 0 && run.m_exitStatus != 1) || !TestJson::Parse(run.m_stdout, json, error) ||
        (run.m_exitStatus == 1) != (json["missing"].Size() > 0)) {
        // Callers must check m_error before they use the rest, which stays empty here. A status of
        // 1 without missing files, or of 0 with some, counts as an error too, as the report then
        // contradicts itself.
        structure.m_error = "asmrep info " + file + ": " + run.Describe() + " " + error;
        return structure;
    }
    Flatten(json["tree"], "", structure.m_instances);
    for (const TestJson& line : json["bom"].Items()) {
        structure.m_bom.insert({line["name"].String(), line["quantity"].Integer()});
    }
    for (const TestJson& missing : json["missing"].Items()) {
        structure.m_missing.push_back(missing["stored"].String());
    }
    // The split adds one file per part; everything else must stay.
    for (const char* total : {"instances", "unique_parts", "sub_assemblies", "definitions", "depth", "roots"}) {
        structure.m_totals[total] = json["totals"][total].Integer();
    }
    return structure;
}

// The missing files are not compared here, so a caller that cares checks them itself. The asserts
// leave only this function, and the calling test goes on after a failure.
void ExpectSameStructure(const InfoStructure& expected, const InfoStructure& actual, const std::string& label)
{
    ASSERT_TRUE(expected.m_error.empty()) << label << ": " << expected.m_error;
    ASSERT_TRUE(actual.m_error.empty()) << label << ": " << actual.m_error;
    // The loop uses one index for both lists, so their lengths must agree first.
    ASSERT_EQ(expected.m_instances.size(), actual.m_instances.size()) << label;
    for (std::size_t i = 0; i < expected.m_instances.size(); ++i) {
        const FlatInstance& e = expected.m_instances[i];
        const FlatInstance& a = actual.m_instances[i];
        EXPECT_EQ(e.m_path, a.m_path) << label << " instance " << i;
        EXPECT_EQ(e.m_definition, a.m_definition) << label << " " << e.m_path;
        EXPECT_EQ(e.m_kind, a.m_kind) << label << " " << e.m_path;
        // Both sizes are checked before the loop over the 16 values, which would otherwise read
        // past a shorter list.
        ASSERT_EQ(e.m_transform.size(), 16u) << label << " " << e.m_path;
        ASSERT_EQ(a.m_transform.size(), 16u) << label << " " << e.m_path;
        for (std::size_t k = 0; k < 16; ++k) {
            EXPECT_TRUE(Close(e.m_transform[k], a.m_transform[k]))
                << label << " " << e.m_path << " transform[" << k << "]: " << e.m_transform[k] << " vs "
                << a.m_transform[k];
        }
    }
    EXPECT_EQ(expected.m_bom, actual.m_bom) << label;
    EXPECT_EQ(expected.m_totals, actual.m_totals) << label;
}
