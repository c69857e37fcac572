#include "AsmrepStructure.h"

#include "AsmrepFinder.h"
#include "AsmrepSaturatingCount.h"
#include "AsmrepMessages.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace
{

class StructureReader
{
public:
    StructureReader(ZEMBStepAssemblyExporter& exporter, AsmrepStructure& structure)
        : m_exporter(exporter), m_model(exporter.Model()), m_structure(structure),
          m_progress("reading", exporter.Model().Components().size())
    {
        const auto& definitions = m_model.Definitions();
        for (const auto& definition : definitions) {
            if (definition.m_externalTarget >= 0 && !definition.m_externalFile.empty()) {
                m_storedFor.emplace(definition.m_externalTarget, definition.m_externalFile);
            }
        }
        for (const auto& missing : m_model.Missing()) {
            m_missing.insert(missing.m_definition);
        }
    }

    bool Run(std::string& error)
    {
        ReadFiles();
        int count = 0;
        m_exporter.GetComponentsCount(count);
        m_structure.m_roots.reserve(static_cast<std::size_t>(std::max(count, 0)));
        for (int i = 0; i < count; ++i) {
            ZEMBIdentifier component;
            AsmrepStructure::Instance instance;
            if (m_exporter.GetComponent(i, component) == ZEMB_S_OK && ReadInstance(component, instance)) {
                Count(m_structure.m_rootUses, -1, instance.m_definition);
                m_structure.m_roots.push_back(std::move(instance));
            }
        }
        for (std::size_t i = 0; i < m_structure.m_roots.size(); ++i) {
            if (!Descend(m_structure.m_roots[i].m_definition, error)) {
                return false;
            }
        }
        ReadRoot();
        CountBelow();
        CountQuantities();
        CountTotals();
        return true;
    }

private:
    // What the model knows of the files rather than of the definitions.
    // One of the files' code page names, each once, ", "-separated in file
    // order.
    std::string Joined(std::string ZEMBStepAssemblyModel::File::*member) const
    {
        std::string text;
        std::set<std::string> seen;
        for (const ZEMBStepAssemblyModel::File& file : m_model.Files()) {
            const std::string& name = file.*member;
            if (!name.empty() && seen.insert(name).second) {
                text += (text.empty() ? "" : ", ") + name;
            }
        }
        return text;
    }

    void ReadFiles()
    {
        const StepLengthUnit& unit = m_model.LengthUnit();
        m_structure.m_unit = unit.m_known ? unit.m_name : std::string("unknown");
        m_structure.m_unitKnown = unit.m_known;
        m_structure.m_toMillimetre = unit.m_toMillimetre;
        m_structure.m_encodings = Joined(&ZEMBStepAssemblyModel::File::m_encoding);
        m_structure.m_escapeEncodings = Joined(&ZEMBStepAssemblyModel::File::m_escapeEncoding);
        m_structure.m_escapesDetected = Joined(&ZEMBStepAssemblyModel::File::m_escapesDetected);
        m_structure.m_totals.m_files = m_model.Files().size();
        m_structure.m_totals.m_roots = m_model.Files()[0].m_structure->roots().size();
    }

    void ReadRoot()
    {
        const std::vector<int>& roots = m_model.RootComponents();
        if (roots.empty()) {
            return;
        }
        const int parent = m_model.Components()[static_cast<std::size_t>(roots.front())].m_parent;
        if (parent < 0 || static_cast<std::size_t>(parent) >= m_model.Definitions().size()) {
            return;
        }
        const auto& root = m_model.Definitions()[static_cast<std::size_t>(parent)];
        m_structure.m_hasRoot = true;
        m_structure.m_root.m_name = AsmrepUtf8(ZEMBString(root.m_name));
        m_structure.m_root.m_qualifier = AsmrepUtf8(ZEMBString(root.m_qualifier));
        ReadProduct(root, m_structure.m_root);
        m_structure.m_root.m_subAssembly = true;
    }

    // Below first, in postorder: each sub-assembly's instances and levels
    // from those of what it uses.
    void CountBelow()
    {
        bool& saturated = m_structure.m_totals.m_instancesSaturated;
        for (int index : m_postorder) {
            AsmrepStructure::Definition& parent = Definition(index);
            for (const AsmrepStructure::Use& use : parent.m_uses) {
                const AsmrepStructure::Definition& child = Definition(use.m_definition);
                const std::uint64_t each = AsmrepMultiplyAdd(1, child.m_instancesBelow, 1, saturated);
                parent.m_instancesBelow = AsmrepMultiplyAdd(parent.m_instancesBelow, each, use.m_count, saturated);
                parent.m_levelsBelow = std::max(parent.m_levelsBelow, 1 + child.m_levelsBelow);
            }
        }
    }

    // Reverse postorder puts every parent before its children, so one pass
    // hands each definition's quantity on to what it uses.
    void CountQuantities()
    {
        bool& saturated = m_structure.m_totals.m_quantitySaturated;
        for (const AsmrepStructure::Use& use : m_structure.m_rootUses) {
            AsmrepStructure::Definition& root = Definition(use.m_definition);
            root.m_quantity = AsmrepMultiplyAdd(root.m_quantity, use.m_count, 1, saturated);
        }
        for (auto it = m_postorder.rbegin(); it != m_postorder.rend(); ++it) {
            const AsmrepStructure::Definition& parent = Definition(*it);
            for (const AsmrepStructure::Use& use : parent.m_uses) {
                AsmrepStructure::Definition& child = Definition(use.m_definition);
                child.m_quantity = AsmrepMultiplyAdd(child.m_quantity, parent.m_quantity, use.m_count, saturated);
            }
        }
    }

    void CountTotals()
    {
        AsmrepStructure::Totals& totals = m_structure.m_totals;
        for (const AsmrepStructure::Use& use : m_structure.m_rootUses) {
            const AsmrepStructure::Definition& root = Definition(use.m_definition);
            const std::uint64_t each = AsmrepMultiplyAdd(1, root.m_instancesBelow, 1, totals.m_instancesSaturated);
            totals.m_instances = AsmrepMultiplyAdd(totals.m_instances, each, use.m_count, totals.m_instancesSaturated);
            totals.m_depth = std::max(totals.m_depth, 1 + root.m_levelsBelow);
        }
        for (const AsmrepStructure::Definition& definition : m_structure.m_definitions) {
            ++(definition.m_subAssembly ? totals.m_subAssemblies : totals.m_uniqueParts);
        }
        totals.m_definitions = m_structure.m_definitions.size();
    }

    static void ReadProduct(const ZEMBStepAssemblyModel::Definition& model, AsmrepStructure::Definition& read)
    {
        read.m_productId = AsmrepUtf8(ZEMBString(model.m_productId));
        read.m_productName = model.m_nameIsEmpty ? std::string() : AsmrepUtf8(ZEMBString(model.m_name));
        read.m_description = AsmrepUtf8(ZEMBString(model.m_description));
        AsmrepStructure::Properties& properties = read.m_properties;
        properties.m_definitionDescription = AsmrepUtf8(ZEMBString(model.m_definitionDescription));
        properties.m_revision = AsmrepUtf8(ZEMBString(model.m_revision));
        const StepDefinitionProperties& stated = model.m_properties;
        for (const std::u16string& category : stated.m_categories) {
            properties.m_category += (properties.m_category.empty() ? "" : "; ") + AsmrepUtf8(ZEMBString(category));
        }
        properties.m_material = AsmrepUtf8(ZEMBString(stated.m_material));
        properties.m_density = stated.m_density;
        properties.m_volume = stated.m_volume;
        properties.m_area = stated.m_area;
        properties.m_centroid = stated.m_centroid;
        properties.m_accuracy = stated.m_accuracy;
        properties.m_fromSubShapes = stated.m_fromSubShapes;
    }

    // The reference lasts only until the next definition is added, since the vector may then move.
    // Fetch it again after any call that can reach ReadInstance.
    AsmrepStructure::Definition& Definition(int index)
    {
        return m_structure.m_definitions[static_cast<std::size_t>(index)];
    }

    // One more component of `parent` (-1: the root) using `definition`.
    void Count(std::vector<AsmrepStructure::Use>& uses, int parent, int definition)
    {
        // The parent fills the high half and the definition the low half. Adding 1 maps the root's
        // -1 to 0, so definition 5 has key 5 under the root and (1 << 32) | 5 under definition 0.
        const std::uint64_t key = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(parent + 1)) << 32) |
                                  static_cast<std::uint32_t>(definition);
        // Remembers the position the new use is about to take; for a known pair emplace changes
        // nothing and returns the old position. This relies on a given parent always coming with
        // the same list, which only grows. Components using 5, 7, 5 give two uses, 5 twice and 7
        // once.
        auto inserted = m_useIndex.emplace(key, uses.size());
        if (inserted.second) {
            uses.push_back({definition, 0});
        }
        ++uses[inserted.first->second].m_count;
    }

    // Reads the component and, the first time it is met, its definition.
    bool ReadInstance(const ZEMBIdentifier& component, AsmrepStructure::Instance& instance)
    {
        ZEMBIdentifier definition;
        if (m_exporter.GetDefinition(component, definition) != ZEMB_S_OK) {
            return false;
        }
        ZEMBString text;
        if (m_exporter.GetInstanceName(component, text) == ZEMB_S_OK) {
            instance.m_name = AsmrepUtf8(text);
        }
        if (m_exporter.GetInstanceId(component, text) == ZEMB_S_OK) {
            instance.m_id = AsmrepUtf8(text);
        }
        double scale = 1.0;
        instance.m_placed = m_exporter.GetTransform(component, instance.m_matrix, scale) == ZEMB_S_OK;
        auto known = m_index.find(definition.GetEntityHandle());
        if (known != m_index.end()) {
            instance.m_definition = known->second;
            return true;
        }
        instance.m_definition = static_cast<int>(m_structure.m_definitions.size());
        m_index.emplace(definition.GetEntityHandle(), instance.m_definition);
        AsmrepStructure::Definition read;
        m_exporter.IsSubAssembly(definition, read.m_subAssembly);
        if (m_exporter.GetDefinitionName(definition, text) == ZEMB_S_OK) {
            read.m_name = AsmrepUtf8(text);
        }
        if (m_exporter.GetPartDefinitionQualifier(definition, text) == ZEMB_S_OK) {
            read.m_qualifier = AsmrepUtf8(text);
        }
        if (!read.m_subAssembly && m_exporter.GetDefinitionStorageName(definition, text) == ZEMB_S_OK) {
            read.m_storage = AsmrepUtf8(text);
        }
        ReadModel(ZEMBStepAssemblyExporter::IndexOf(definition, ZEMBStepAssemblyExporter::Definition), read);
        m_structure.m_definitions.push_back(std::move(read));
        m_identifiers.push_back(definition);
        m_onStack.push_back(0);
        return true;
    }

    // What the exporter interface does not answer, from the model's
    // definition `d`.
    void ReadModel(int d, AsmrepStructure::Definition& read)
    {
        const auto& definitions = m_model.Definitions();
        if (d < 0 || static_cast<std::size_t>(d) >= definitions.size()) {
            return;
        }
        const auto& model = definitions[static_cast<std::size_t>(d)];
        ReadProduct(model, read);
        if (model.m_ownShapeOf >= 0) {
            read.m_ownBodyOf =
                AsmrepUtf8(ZEMBString(definitions[static_cast<std::size_t>(model.m_ownShapeOf)].m_qualifier));
        }
        if (!model.m_storagePath.empty()) {
            read.m_file = model.m_storagePath;
        } else if (!model.m_externalFile.empty()) {
            read.m_file = model.m_externalFile;
        } else if (model.m_file >= 0 && static_cast<std::size_t>(model.m_file) < m_model.Files().size()) {
            read.m_file = m_model.Files()[static_cast<std::size_t>(model.m_file)].m_path;
        }
        read.m_file = AsmrepDisplayPath(read.m_file);
        read.m_fileMissing = m_missing.count(d) != 0;
        read.m_modelIndex = d;
        auto stored = m_storedFor.find(d);
        if (stored != m_storedFor.end()) {
            read.m_storedReference = stored->second;
        } else if (!model.m_externalFile.empty()) {
            read.m_storedReference = model.m_externalFile;
        }
    }

    // Depth first from `start`, with a stack of its own: a sub-assembly has
    // all its components read when first reached (the order of info's bill
    // of materials), and is finished, in postorder, once all it uses are.
    // False with a message when a sub-assembly is met again on its own way
    // down.
    bool Descend(int start, std::string& error)
    {
        if (!Expand(start)) {
            return true;
        }
        m_stack.push_back({start, 0});
        while (!m_stack.empty()) {
            Frame& top = m_stack.back();
            const AsmrepStructure::Definition& parent = Definition(top.m_definition);
            if (top.m_next >= parent.m_uses.size()) {
                m_onStack[static_cast<std::size_t>(top.m_definition)] = 0;
                m_postorder.push_back(top.m_definition);
                m_stack.pop_back();
                continue;
            }
            const int child = parent.m_uses[top.m_next++].m_definition;
            if (m_onStack[static_cast<std::size_t>(child)] != 0) {
                error = "sub-assembly '" + Definition(child).m_name + "' contains itself";
                return false;
            }
            // Expand moves the definitions: `top` and `parent` are not used
            // after this.
            if (Expand(child)) {
                m_stack.push_back({child, 0});
            }
        }
        return true;
    }

    // Reads the components of sub-assembly `index` the first time; false
    // for a part or a sub-assembly read before.
    bool Expand(int index)
    {
        if (!Definition(index).m_subAssembly || m_expanded.count(index) != 0) {
            return false;
        }
        m_expanded.insert(index);
        m_onStack[static_cast<std::size_t>(index)] = 1;
        const ZEMBIdentifier identifier = m_identifiers[static_cast<std::size_t>(index)];
        int count = 0;
        m_exporter.GetComponentsCount(identifier, count);
        // Sized once: a wide sub-assembly's instances are most of the
        // structure, and growing by doubling would hold them twice.
        Definition(index).m_components.reserve(static_cast<std::size_t>(std::max(count, 0)));
        for (int i = 0; i < count; ++i) {
            ZEMBIdentifier component;
            AsmrepStructure::Instance instance;
            if (m_exporter.GetComponent(identifier, i, component) == ZEMB_S_OK && ReadInstance(component, instance)) {
                Count(Definition(index).m_uses, index, instance.m_definition);
                Definition(index).m_components.push_back(std::move(instance));
            }
            m_progress.Advance(++m_read);
        }
        return true;
    }

    // A sub-assembly being walked, with the position in its uses of the next child to visit.
    struct Frame {
        int m_definition;
        std::size_t m_next;
    };

    ZEMBStepAssemblyExporter& m_exporter;
    const ZEMBStepAssemblyModel& m_model;
    AsmrepStructure& m_structure;
    AsmrepProgress m_progress;
    std::size_t m_read = 0; // components read, for the progress
    std::unordered_map<std::uint64_t, int> m_index;
    std::unordered_map<int, std::string> m_storedFor;
    std::unordered_map<std::uint64_t, std::size_t> m_useIndex;
    std::vector<ZEMBIdentifier> m_identifiers;
    std::unordered_set<int> m_expanded;
    std::vector<char> m_onStack;       // per definition: on the running walk's way down
    std::unordered_set<int> m_missing; // model indexes of definitions whose file is missing
    std::vector<Frame> m_stack;
    std::vector<int> m_postorder;
};

std::vector<AsmrepMissingFile> MissingFiles(const AsmrepFinder& finder, const ZEMBStepAssemblyModel& model)
{
    std::vector<AsmrepMissingFile> found;
    for (const auto& missing : model.Missing()) {
        const auto& referencing = model.Definitions()[static_cast<std::size_t>(missing.m_definition)];
        AsmrepMissingFile entry;
        entry.m_stored = missing.m_stored;
        entry.m_referencedBy = model.Files()[static_cast<std::size_t>(referencing.m_file)].m_path;
        for (const AsmrepFinder::Reference& reference : finder.References()) {
            if (reference.m_found.empty() && reference.m_stored == entry.m_stored &&
                reference.m_referencingFile == entry.m_referencedBy) {
                entry.m_tried = reference.m_tried;
                break;
            }
        }
        if (entry.m_tried.empty()) {
            entry.m_tried.push_back(missing.m_tried.empty() ? missing.m_stored : missing.m_tried);
        }
        found.push_back(std::move(entry));
    }
    return found;
}

} // namespace

bool AsmrepReadStructure(const AsmrepFinder& finder, ZEMBStepAssemblyExporter& exporter, AsmrepStructure& structure,
                         std::string& error)
{
    structure = AsmrepStructure();
    structure.m_missing = MissingFiles(finder, exporter.Model());
    return StructureReader(exporter, structure).Run(error);
}

std::vector<std::string> AsmrepSaturatedCounts(const AsmrepStructure::Totals& totals)
{
    std::vector<std::string> names;
    if (totals.m_instancesSaturated) {
        names.push_back("instances");
    }
    if (totals.m_quantitySaturated) {
        names.push_back("quantity");
    }
    return names;
}

std::string AsmrepSaturationMessage(const AsmrepStructure::Totals& totals, const char* treatedAs)
{
    const std::string most = std::to_string(kAsmrepMostCount);
    const std::string as = std::string(treatedAs) + " as that";
    // A quantity is at most the number of instances, so it never exceeds
    // alone.
    if (totals.m_quantitySaturated) {
        return "the number of instances and a quantity exceed " + most + " and are " + as;
    }
    if (totals.m_instancesSaturated) {
        return "the number of instances exceeds " + most + " and is " + as;
    }
    return std::string();
}

void AsmrepTellMissing(const std::vector<AsmrepMissingFile>& missing)
{
    std::set<std::pair<std::string, std::string>> told;
    for (const AsmrepMissingFile& file : missing) {
        if (!told.insert({file.m_referencedBy, file.m_stored}).second) {
            continue;
        }
        std::string tried;
        for (const std::string& candidate : file.m_tried) {
            tried += (tried.empty() ? "" : ", ") + candidate;
        }
        AsmrepError(file.m_referencedBy, "referenced file %s is missing (looked for %s)", file.m_stored.c_str(),
                    tried.c_str());
    }
}

bool AsmrepTellIncomplete(const std::string& file, const AsmrepStructure& structure, const char* treatedAs)
{
    AsmrepTellMissing(structure.m_missing);
    const std::string saturation = AsmrepSaturationMessage(structure.m_totals, treatedAs);
    if (!saturation.empty()) {
        AsmrepError(file, "%s", saturation.c_str());
    }
    return !structure.m_missing.empty() || !saturation.empty();
}
