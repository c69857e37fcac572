// Shared helpers of the split tests: small STEP assemblies written on the
// fly, the environment variable that wraps worker commands, folder
// listings, the manifest, the structure `asmrep info --json` reports,
// flattened so two runs can be compared, the products a file stores, and
// what `asmrep diff` of a source and its split may report.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AsmrepTestJson.h"
#include "AsmrepTestProcess.h"

// One part of a generated assembly: product id and name (UTF-8; non-ASCII
// characters are written as \X2\ escapes) and how often the root uses it.
struct FixturePart {
    std::string m_id;
    std::string m_name;
    int m_uses = 1;
    // When set, the part is only a reference to this file (as written in
    // the DOCUMENT_FILE), with no geometry of its own.
    std::string m_externalFile;
};

// Writes a one-file AP214 assembly whose root holds every part `m_uses`
// times, each instance turned and moved differently; returns `path`.
std::string WriteFixtureAssembly(const std::string& path, const std::vector<FixturePart>& parts);

// Sets an environment variable for the lifetime of the object; the child
// processes of asmrep inherit it.
class ScopedEnvironment
{
public:
    ScopedEnvironment(const std::string& name, const std::string& value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string m_name;
    bool m_had = false;
    std::string m_old;
};

// Writes an executable shell script.
std::string WriteScript(const std::string& path, const std::string& body);

// A worker wrapper that appends "<qualifier>\n" to `log` and then runs the
// command; `special` is shell code run first with $q (qualifier) and $out
// (output file) set, for injecting a fault into one part.
std::string WriteWorkerWrapper(const std::string& path, const std::string& log, const std::string& special = "");

// The lines of a text file, empty when it is absent.
std::vector<std::string> ReadLines(const std::string& path);
std::string ReadText(const std::string& path);

// Every file and folder under `dir`, relative, "/" separated.
std::set<std::string> ListTree(const std::string& dir);

// The manifest written by a split into `outdir` for a source of stem `stem`.
bool ReadManifest(const std::string& outdir, const std::string& stem, TestJson& manifest);
// The manifest entry of the part with this qualifier; null when none.
const TestJson* ManifestPart(const TestJson& manifest, const std::string& qualifier);

// An instance of the tree that asmrep info reports, flattened: the names
// of the instances from the root down, the definition, the kind and the
// placement relative to the parent.
struct FlatInstance {
    std::string m_path;
    std::string m_definition;
    std::string m_kind;
    std::vector<double> m_transform;
};

struct InfoStructure {
    std::vector<FlatInstance> m_instances;
    std::multiset<std::pair<std::string, long long>> m_bom; // name, quantity
    std::vector<std::string> m_missing;                     // stored names of files not found
    std::map<std::string, long long> m_totals;              // "totals" but the file count
    std::string m_error;
};

InfoStructure ReadInfoStructure(const std::string& file);

// Expects the same tree, bill of materials, totals (roots among them) and
// placements (1e-9 relative).
void ExpectSameStructure(const InfoStructure& expected, const InfoStructure& actual, const std::string& label);

// Expects `asmrep diff source copy` to report, in JSON and as text, no
// difference but definitions whose file is referenced from another place:
// what a split or a merge of `source` must come to. Files missing on
// either side are trouble (exit 2), and the rest is compared all the same.
void ExpectOnlyFilesDiffer(const std::string& source, const std::string& copy);

// A PRODUCT as a file stores it, decoded to UTF-8.
struct StoredProduct {
    std::string m_id;
    std::string m_name;
    std::string m_description;
    bool operator<(const StoredProduct& other) const;
};

// The products of the file at `path` and, with `followReferences`, of every
// file it references that lies where the reference names it (relative to
// the referencing file). Raw 8-bit strings are read in the code page
// `encoding` names (as asmrep's JSON does; empty: ISO 8859-1). `error`
// names a file that cannot be read.
std::set<StoredProduct> ReadProducts(const std::string& path, bool followReferences, const std::string& encoding,
                                     std::string& error);

// Expects every product of every STEP file in `outdir` (a split of
// `source`) to be one of the source's, id, name and description alike. The
// body of an assembly's own geometry may carry its qualifier as id, with
// the name and description of a product of the source.
void ExpectProductsOfTheSource(const std::string& source, const std::string& outdir);
