// asmrep info: the assembly tree, the bill of materials and the totals, all
// read through the library's assembly exporter interface.
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "AsmrepCommon.h"
#include "AsmrepFinder.h"
#include "AsmrepJson.h"

namespace
{

struct BomLine {
    std::string m_name;
    std::string m_qualifier;
    std::string m_storage;
    std::string m_ownBodyOf;
    long long m_quantity = 0;
};

class InfoWalk
{
public:
    InfoWalk(ZEMBStepAssemblyExporter& exporter, bool tree, bool json)
        : m_exporter(exporter), m_tree(tree), m_json(json), m_progress("reading", exporter.Model().Components().size())
    {
    }

    void Run()
    {
        int count = 0;
        m_exporter.GetComponentsCount(count);
        for (int i = 0; i < count; ++i) {
            ZEMBIdentifier component;
            if (m_exporter.GetComponent(i, component) == ZEMB_S_OK) {
                Visit(component, 1, i + 1 == count, "", m_treeJson);
            }
        }
    }

    AsmrepJson m_treeJson = AsmrepJson::array();
    std::string m_text;
    long long m_instances = 0;
    int m_depth = 0;
    std::set<std::uint64_t> m_subAssemblies;
    std::set<std::uint64_t> m_definitions;
    std::map<std::uint64_t, BomLine> m_bom;
    std::vector<std::uint64_t> m_bomOrder;

private:
    // For the part that holds an assembly's own geometry, the qualifier of
    // that assembly; empty for every other definition.
    std::string OwnBodyOf(const ZEMBIdentifier& definition) const
    {
        int d = ZEMBStepAssemblyExporter::IndexOf(definition, ZEMBStepAssemblyExporter::Definition);
        const auto& definitions = m_exporter.Model().Definitions();
        if (d < 0 || static_cast<std::size_t>(d) >= definitions.size() ||
            definitions[static_cast<std::size_t>(d)].m_ownShapeOf < 0) {
            return std::string();
        }
        const auto& owner =
            definitions[static_cast<std::size_t>(definitions[static_cast<std::size_t>(d)].m_ownShapeOf)];
        return AsmrepUtf8(ZEMBString(owner.m_qualifier));
    }

    void Visit(const ZEMBIdentifier& component, int depth, bool last, const std::string& indent, AsmrepJson& siblings)
    {
        m_progress.Advance(static_cast<std::size_t>(++m_instances));
        if (depth > m_depth) {
            m_depth = depth;
        }
        ZEMBIdentifier definition;
        m_exporter.GetDefinition(component, definition);
        bool sub = false;
        m_exporter.IsSubAssembly(definition, sub);
        ZEMBString instanceName;
        ZEMBString instanceId;
        ZEMBString definitionName;
        ZEMBString qualifier;
        m_exporter.GetInstanceName(component, instanceName);
        m_exporter.GetInstanceId(component, instanceId);
        m_exporter.GetDefinitionName(definition, definitionName);
        m_exporter.GetPartDefinitionQualifier(definition, qualifier);
        m_definitions.insert(definition.GetEntityHandle());
        const std::string ownBodyOf = sub ? std::string() : OwnBodyOf(definition);
        if (sub) {
            m_subAssemblies.insert(definition.GetEntityHandle());
        } else {
            auto inserted = m_bom.emplace(definition.GetEntityHandle(), BomLine());
            BomLine& line = inserted.first->second;
            if (inserted.second) {
                line.m_name = AsmrepUtf8(definitionName);
                line.m_qualifier = AsmrepUtf8(qualifier);
                line.m_ownBodyOf = ownBodyOf;
                ZEMBString storage;
                if (m_exporter.GetDefinitionStorageName(definition, storage) == ZEMB_S_OK) {
                    line.m_storage = AsmrepUtf8(storage);
                }
                m_bomOrder.push_back(definition.GetEntityHandle());
            }
            ++line.m_quantity;
        }
        std::string shownInstance = AsmrepUtf8(instanceName);
        if (shownInstance.empty()) {
            shownInstance = AsmrepUtf8(instanceId);
        }
        if (m_tree && !m_json) {
            m_text += indent + (last ? "`-- " : "|-- ") +
                      (shownInstance.empty() ? "(unnamed)" : AsmrepShown(shownInstance)) + " : " +
                      AsmrepShown(AsmrepUtf8(definitionName)) +
                      (sub                 ? "  [sub-assembly]"
                       : ownBodyOf.empty() ? "  [part]"
                                           : "  [part: the assembly's own body]") +
                      "\n";
        }
        AsmrepJson* node = nullptr;
        if (m_json) {
            double matrix[16];
            double scale = 1.0;
            bool placed = m_exporter.GetTransform(component, matrix, scale) == ZEMB_S_OK;
            node = &siblings.emplace_back(AsmrepJson::object());
            (*node)["instance"] = AsmrepUtf8(instanceName);
            (*node)["id"] = AsmrepUtf8(instanceId);
            (*node)["definition"] = AsmrepUtf8(definitionName);
            (*node)["qualifier"] = AsmrepUtf8(qualifier);
            (*node)["kind"] = sub ? "sub-assembly" : "part";
            if (!ownBodyOf.empty()) {
                (*node)["own_body_of"] = ownBodyOf;
            }
            if (placed) {
                (*node)["transform"] = matrix;
            }
            if (sub) {
                (*node)["children"] = AsmrepJson::array();
            }
        }
        if (sub) {
            int count = 0;
            m_exporter.GetComponentsCount(definition, count);
            std::string childIndent = indent + (last ? "    " : "|   ");
            for (int i = 0; i < count; ++i) {
                ZEMBIdentifier child;
                if (m_exporter.GetComponent(definition, i, child) == ZEMB_S_OK) {
                    Visit(child, depth + 1, i + 1 == count, childIndent,
                          node != nullptr ? (*node)["children"] : m_treeJson);
                }
            }
        }
    }

    ZEMBStepAssemblyExporter& m_exporter;
    bool m_tree;
    bool m_json;
    AsmrepProgress m_progress;
};

struct InfoOptions {
    std::string m_file;
    bool m_json = false;
    bool m_noTree = false;
    AsmrepFinderSettings m_finder;
};

int RunInfo(const InfoOptions& options)
{
    const std::string& path = options.m_file;
    std::string error;
    AsmrepFinder finder(options.m_finder);
    AsmrepAssembly assembly;
    if (!finder.Open(path, ZEMBStepModelOptions(), assembly, error)) {
        std::fprintf(stderr, "asmrep: %s\n", error.c_str());
        return kExitFailure;
    }
    ZEMBStepAssemblyExporter& exporter = *assembly.Exporter();
    const bool json = options.m_json;
    InfoWalk walk(exporter, !options.m_noTree, json);
    walk.Run();
    int uniqueParts = 0;
    ZEMBResult counted = exporter.GetUniquePartsCount(uniqueParts);
    const ZEMBStepAssemblyModel& model = exporter.Model();
    const StepLengthUnit& unit = model.LengthUnit();
    // The top-level products of the file itself, as a reader of that file
    // alone sees them.
    const std::size_t roots = model.Files()[0].m_structure->roots().size();
    // One entry per definition whose file is missing, with the paths the
    // finder tried for it.
    std::vector<AsmrepFinder::Reference> missingReferences;
    for (const auto& missing : model.Missing()) {
        const ZEMBStepAssemblyModel::Definition& referencing =
            model.Definitions()[static_cast<std::size_t>(missing.m_definition)];
        AsmrepFinder::Reference entry;
        entry.m_stored = missing.m_stored;
        entry.m_referencingFile = model.Files()[static_cast<std::size_t>(referencing.m_file)].m_path;
        for (const AsmrepFinder::Reference& reference : finder.References()) {
            if (reference.m_found.empty() && reference.m_stored == entry.m_stored &&
                reference.m_referencingFile == entry.m_referencingFile) {
                entry.m_tried = reference.m_tried;
                break;
            }
        }
        if (entry.m_tried.empty()) {
            entry.m_tried.push_back(missing.m_tried.empty() ? missing.m_stored : missing.m_tried);
        }
        missingReferences.push_back(entry);
    }
    if (json) {
        AsmrepJson out;
        out["file"] = path;
        out["tree"] = std::move(walk.m_treeJson);
        out["unit"] = unit.m_known ? unit.m_name : std::string("unknown");
        AsmrepJson& bom = out["bom"] = AsmrepJson::array();
        for (std::uint64_t handle : walk.m_bomOrder) {
            const BomLine& line = walk.m_bom[handle];
            AsmrepJson& item = bom.emplace_back(AsmrepJson::object());
            item["name"] = line.m_name;
            item["qualifier"] = line.m_qualifier;
            if (!line.m_storage.empty()) {
                item["storage"] = line.m_storage;
            }
            if (!line.m_ownBodyOf.empty()) {
                item["own_body_of"] = line.m_ownBodyOf;
            }
            item["quantity"] = line.m_quantity;
        }
        out["totals"] = {{"instances", walk.m_instances},
                         {"unique_parts", uniqueParts},
                         {"sub_assemblies", walk.m_subAssemblies.size()},
                         {"definitions", walk.m_definitions.size()},
                         {"roots", roots},
                         {"depth", walk.m_depth},
                         {"files", model.Files().size()}};
        AsmrepJson& missing = out["missing"] = AsmrepJson::array();
        for (const AsmrepFinder::Reference& reference : missingReferences) {
            missing.push_back({{"stored", reference.m_stored},
                               {"referenced_by", reference.m_referencingFile},
                               {"looked_for", reference.m_tried}});
        }
        std::printf("%s\n", AsmrepJsonText(out).c_str());
    } else {
        std::printf("%s\n", AsmrepShown(path).c_str());
        std::fwrite(walk.m_text.data(), 1, walk.m_text.size(), stdout);
        std::printf("\nBill of materials\n");
        std::printf("  %8s  %-32s  %s\n", "quantity", "part", "qualifier");
        for (std::uint64_t handle : walk.m_bomOrder) {
            const BomLine& line = walk.m_bom[handle];
            std::printf("  %8lld  %s  %s\n", line.m_quantity, AsmrepPad(AsmrepShown(line.m_name), 32).c_str(),
                        AsmrepShown(line.m_qualifier).c_str());
        }
        std::printf("\n%lld instances, %d unique parts, %zu sub-assembl%s, depth %d, unit %s", walk.m_instances,
                    uniqueParts, walk.m_subAssemblies.size(), walk.m_subAssemblies.size() == 1 ? "y" : "ies",
                    walk.m_depth, unit.m_known ? unit.m_name.c_str() : "unknown");
        if (roots != 1) {
            std::printf(", %zu roots", roots);
        }
        if (model.Files().size() > 1) {
            std::printf(", %zu files", model.Files().size());
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    std::set<std::pair<std::string, std::string>> told;
    for (const AsmrepFinder::Reference& missing : missingReferences) {
        if (!told.insert({missing.m_referencingFile, missing.m_stored}).second) {
            continue;
        }
        std::string tried;
        for (const std::string& candidate : missing.m_tried) {
            tried += (tried.empty() ? "" : ", ") + candidate;
        }
        std::fprintf(stderr, "asmrep: %s: referenced file %s is missing (looked for %s)\n",
                     AsmrepShown(missing.m_referencingFile).c_str(), AsmrepShown(missing.m_stored).c_str(),
                     AsmrepShown(tried).c_str());
    }
    if (counted != ZEMB_S_OK && walk.m_instances > 0) {
        std::fprintf(stderr, "asmrep: warning: unique part count incomplete (%s)\n",
                     ZEMBResult::NameOf(counted) ? ZEMBResult::NameOf(counted) : "error");
    }
    // The tree and the totals above are still worth having, but the
    // assembly is not complete, which a script must be able to tell.
    return missingReferences.empty() ? kExitOk : kExitFailure;
}

} // namespace

void AsmrepAddInfo(CLI::App& asmrep, AsmrepRunner& run)
{
    auto options = std::make_shared<InfoOptions>();
    CLI::App* command = AsmrepAddCommand(asmrep, "info", "the assembly tree, the bill of materials and the totals");
    command->add_option("FILE", options->m_file, "the STEP file to read")->required();
    command->add_flag("--json", options->m_json, "all of it as one JSON object on standard output");
    command->add_flag("--no-tree", options->m_noTree, "leave out the tree");
    AsmrepAddFinderOptions(*command, options->m_finder);
    AsmrepOnChosen(*command, run, [options]() { return RunInfo(*options); });
}
