#include "ZEMBStepAssemblyWriter.h"

#include <filesystem>
#include <functional>
#include <map>

#include "ZEMBAssemblyComponentTransform.h"
#include "ZEMBLog.h"
#include "ZEMBStepAssemblyExporter.h"
#include "ZEMBStepDocument.h"
#include "ZEMBStepFiles.h"
#include "ZEMBStepWriting.h"

const char* const ZEMBStepAssemblyWriter::AsciiNamesOption = "STEP.AsciiNames";

ZEMBStepAssemblyWriter::ZEMBStepAssemblyWriter(ZEMBDocument& document) : ZEMBDefaultAssemblyImporter(document)
{
}

ZEMBStepAssemblyWriter::~ZEMBStepAssemblyWriter() = default;

namespace
{

std::string Utf8(const ZEMBString& text)
{
    return text.toUtf8();
}

// The product of a definition as its source stores it: ids are part
// numbers to the systems that read the file, so one the source repeats is
// written repeated (the qualifier tells such definitions apart in the
// manifest and the file names). The body of an assembly's own geometry has
// no product of its own: it keeps the id made of its qualifier, with the
// assembly's name and description. A product without a name keeps it
// empty, though its id is the name shown.
void WriteProductAsStored(const ZEMBStepAssemblyModel::Definition& model,
                          ZEMBStepAssemblyDescription::Definition& entry)
{
    if (model.m_ownShapeOf < 0) {
        entry.m_id = model.m_productId;
    }
    entry.m_name = model.m_nameIsEmpty ? std::u16string() : model.m_name;
    entry.m_description = model.m_description;
}

class Walk
{
public:
    // `partFile` answers the file a part definition is written to.
    Walk(ZEMBAssemblyExporter& exporter, ZEMBStepAssemblyDescription& description, ZEMBStepSplitPlan& plan,
         std::function<std::string(const ZEMBIdentifier&, ZEMBResult&)> partFile)
        : m_exporter(exporter), m_description(description), m_plan(plan), m_partFile(std::move(partFile))
    {
    }

    // The index of `definition` in the description, adding it (and, for a
    // sub-assembly, its components) the first time it is met.
    int Definition(const ZEMBIdentifier& definition, ZEMBResult& result)
    {
        const int index = Enter(definition, result);
        Drain(result);
        return index;
    }

    // Adds the instance `component` of the definition at `parent`, and its
    // definition the first time that is met.
    void Instance(int parent, const ZEMBIdentifier& component, ZEMBResult& result)
    {
        StartInstance(parent, component, result);
        Drain(result);
    }

    std::vector<ZEMBAssemblyComponentTransform> m_transforms;

private:
    // A sub-assembly whose components are being added, and the instance
    // that uses it, added once they are (as a recursive walk would add it on
    // its way back up). The walk keeps this stack of its own, so nesting
    // of any depth costs memory, not the call stack.
    struct Frame {
        ZEMBIdentifier m_definition;
        int m_index;
        int m_count;
        int m_next;
        bool m_hasInstance;
        int m_parent;
        ZEMBIdentifier m_component;
    };

    // The STEP model's own record of `definition`, when the exporter is
    // the STEP plug-in's.
    const ZEMBStepAssemblyModel::Definition* ModelDefinition(const ZEMBIdentifier& definition) const
    {
        const ZEMBStepAssemblyExporter* step = dynamic_cast<const ZEMBStepAssemblyExporter*>(&m_exporter);
        if (step == nullptr) {
            return nullptr;
        }
        const int d = ZEMBStepAssemblyExporter::IndexOf(definition, ZEMBStepAssemblyExporter::Definition);
        const auto& definitions = step->Model().Definitions();
        return d >= 0 && static_cast<std::size_t>(d) < definitions.size() ? &definitions[static_cast<std::size_t>(d)]
                                                                          : nullptr;
    }

    // Adds `definition` the first time it is met; a new sub-assembly is
    // pushed to have its components added.
    int Enter(const ZEMBIdentifier& definition, ZEMBResult& result)
    {
        auto known = m_index.find(definition.GetEntityHandle());
        if (known != m_index.end()) {
            return known->second;
        }
        bool sub = false;
        m_exporter.IsSubAssembly(definition, sub);
        ZEMBString name;
        m_exporter.GetDefinitionName(definition, name);
        ZEMBString qualifier;
        m_exporter.GetPartDefinitionQualifier(definition, qualifier);
        int index = static_cast<int>(m_description.m_definitions.size());
        m_index[definition.GetEntityHandle()] = index;
        ZEMBStepAssemblyDescription::Definition entry;
        entry.m_id = qualifier.length() > 0 ? qualifier.toUtf16() : name.toUtf16();
        entry.m_name = name.toUtf16();
        const ZEMBStepAssemblyModel::Definition* model = ModelDefinition(definition);
        if (model != nullptr) {
            WriteProductAsStored(*model, entry);
        }
        entry.m_assembly = sub;
        m_description.m_definitions.push_back(entry);
        if (!sub) {
            std::string file = m_partFile(definition, result);
            ZEMBStepSplitPart part;
            part.m_qualifier = Utf8(qualifier);
            part.m_name = Utf8(name);
            ZEMBString storage;
            if (m_exporter.GetDefinitionStorageName(definition, storage) == ZEMB_S_OK) {
                part.m_storage = Utf8(storage);
            }
            part.m_file = file;
            std::string chosen = std::filesystem::path(file).stem().string();
            std::string original =
                part.m_storage.empty() ? part.m_name : Utf8(ZEMBFilePath(storage).GetNameWithoutLastExtension());
            part.m_renamed = chosen != original;
            if (model != nullptr && !model->m_externalFile.empty() && model->m_externalTarget < 0 &&
                model->m_storagePath.empty()) {
                part.m_missingSource = model->m_externalFile;
            }
            m_description.m_definitions[static_cast<std::size_t>(index)].m_externalFile =
                std::filesystem::path(file).filename().string();
            m_plan.m_parts.push_back(part);
            return index;
        }
        int count = 0;
        m_exporter.GetComponentsCount(definition, count);
        m_stack.push_back({definition, index, count, 0, false, -1, ZEMBIdentifier()});
        return index;
    }

    void StartInstance(int parent, const ZEMBIdentifier& component, ZEMBResult& result)
    {
        ZEMBIdentifier definition;
        if (m_exporter.GetDefinition(component, definition) != ZEMB_S_OK || !definition.IsValid()) {
            result &= ZEMB_E_FAIL;
            return;
        }
        const std::size_t depth = m_stack.size();
        const int child = Enter(definition, result);
        if (m_stack.size() > depth) {
            Frame& pushed = m_stack.back();
            pushed.m_hasInstance = true;
            pushed.m_parent = parent;
            pushed.m_component = component;
            return;
        }
        FinishInstance(parent, child, component);
    }

    void Drain(ZEMBResult& result)
    {
        while (!m_stack.empty()) {
            Frame& top = m_stack.back();
            if (top.m_next < top.m_count) {
                const int i = top.m_next++;
                const int index = top.m_index;
                const ZEMBIdentifier definition = top.m_definition;
                ZEMBIdentifier component;
                if (m_exporter.GetComponent(definition, i, component) == ZEMB_S_OK) {
                    StartInstance(index, component, result);
                }
                continue;
            }
            const Frame done = top;
            m_stack.pop_back();
            if (done.m_hasInstance) {
                FinishInstance(done.m_parent, done.m_index, done.m_component);
            }
        }
    }

    void FinishInstance(int parent, int child, const ZEMBIdentifier& component)
    {
        ZEMBStepAssemblyDescription::Instance instance;
        instance.m_parent = parent;
        instance.m_child = child;
        ZEMBString name;
        ZEMBString id;
        m_exporter.GetInstanceName(component, name);
        m_exporter.GetInstanceId(component, id);
        instance.m_name = name.toUtf16();
        instance.m_id = id.toUtf16();
        double matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        double scale = 1.0;
        m_exporter.GetTransform(component, matrix, scale);
        for (int i = 0; i < 16; ++i) {
            instance.m_transform[static_cast<std::size_t>(i)] = matrix[i];
        }
        m_description.m_instances.push_back(instance);
        m_transforms.push_back(ZEMBAssemblyComponentTransform(matrix));
    }

    ZEMBAssemblyExporter& m_exporter;
    ZEMBStepAssemblyDescription& m_description;
    ZEMBStepSplitPlan& m_plan;
    std::function<std::string(const ZEMBIdentifier&, ZEMBResult&)> m_partFile;
    std::map<std::uint64_t, int> m_index;
    std::vector<Frame> m_stack;
};

// The roots of the target are those of the source. A source with one
// root assembly gets one root assembly whose components are the
// source's root components. A source with several roots, or a single
// part, is read with a stand-in instance per root: those definitions
// become the target's roots themselves, not the components of a root
// made up for them, so a reader sees the same top-level shapes.
void WalkRoots(ZEMBAssemblyExporter& exporter, Walk& walk, ZEMBStepAssemblyDescription& description,
               const std::string& assemblyFile, ZEMBResult& result)
{
    bool sourceRoots = false;
    bool rootFromSource = false;
    ZEMBStepAssemblyDescription::Definition root;
    const std::string rootName = std::filesystem::path(assemblyFile).stem().string();
    if (ZEMBStepAssemblyExporter* step = dynamic_cast<ZEMBStepAssemblyExporter*>(&exporter)) {
        const ZEMBStepAssemblyModel& model = step->Model();
        const StepFile& source = *model.Files()[0].m_file;
        description.m_schemas = source.header().m_schemas;
        std::vector<const StepDefinition*> roots = model.Files()[0].m_structure->roots();
        if (roots.size() == 1) {
            int d = model.DefinitionOf(0, roots[0]->m_entityId);
            if (d >= 0 && model.Definitions()[static_cast<std::size_t>(d)].IsAssembly()) {
                WriteProductAsStored(model.Definitions()[static_cast<std::size_t>(d)], root);
                rootFromSource = true;
            } else {
                sourceRoots = d >= 0;
            }
        } else {
            sourceRoots = roots.size() > 1;
        }
    }
    int count = 0;
    exporter.GetComponentsCount(count);
    if (sourceRoots) {
        for (int i = 0; i < count; ++i) {
            ZEMBIdentifier component;
            ZEMBIdentifier definition;
            if (exporter.GetComponent(i, component) != ZEMB_S_OK ||
                exporter.GetDefinition(component, definition) != ZEMB_S_OK || !definition.IsValid()) {
                result &= ZEMB_E_FAIL;
                continue;
            }
            walk.Definition(definition, result);
        }
    } else {
        if (!rootFromSource) {
            root.m_name = ZEMBString(rootName.c_str()).toUtf16();
            root.m_id = root.m_name;
        }
        root.m_assembly = true;
        description.m_definitions.push_back(root);
        for (int i = 0; i < count; ++i) {
            ZEMBIdentifier component;
            if (exporter.GetComponent(i, component) == ZEMB_S_OK) {
                walk.Instance(0, component, result);
            }
        }
    }
}

// The files of the source: none of them is ever written over.
std::vector<std::string> SourceFiles(ZEMBAssemblyExporter& exporter)
{
    std::vector<std::string> inputs;
    if (ZEMBStepAssemblyExporter* step = dynamic_cast<ZEMBStepAssemblyExporter*>(&exporter)) {
        for (const ZEMBStepAssemblyModel::File& read : step->Model().Files()) {
            inputs.push_back(read.m_path);
        }
    }
    return inputs;
}

// Whether the assembly file is one of the inputs, which it must not overwrite.
bool WritesOverInput(const ZEMBString& targetPath, const std::vector<std::string>& inputs)
{
    for (const std::string& input : inputs) {
        if (ZEMBStepSameFile(targetPath.toUtf8(), input)) {
            ZEMBError::Printf("%s: refusing to write the assembly over %s, a file of the source",
                              targetPath.toUtf8().c_str(), input.c_str());
            return true;
        }
    }
    return false;
}

} // namespace

std::string ZEMBStepAssemblyWriter::PartExtension(const std::string& assemblyFile)
{
    const std::string extension = std::filesystem::path(assemblyFile).extension().string();
    std::string lowered = extension;
    for (char& c : lowered) {
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return lowered == ".stp" || lowered == ".step" ? extension : std::string(".stp");
}

std::string ZEMBStepAssemblyWriter::PartFile(ZEMBAssemblyExporter& exporter, const ZEMBIdentifier& definition,
                                             bool unicodeAllowed, const std::vector<std::string>& inputs,
                                             const std::string& extension, ZEMBResult& result)
{
    std::string file;
    // Each further save path of the same definition is a new one ("_1",
    // "_2" ...): a name that is taken by a source file moves on.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        ZEMBFilePath path;
        result &= GetPartSavePath(exporter, definition, path, unicodeAllowed);
        std::filesystem::path stem(path.GetPath().toUtf8());
        std::filesystem::path folder = stem.parent_path();
        std::string name = stem.filename().string();
        const std::string shortened = ZEMBStepFittingFileName(folder.string(), name, extension);
        if (shortened != name + extension) {
            std::string takenText = (folder / shortened).string();
            takenText.resize(takenText.size() - extension.size());
            ZEMBFilePath taken(ZEMBString(takenText.c_str()), false);
            if (m_usedSavePaths.Find(taken) >= 0) {
                continue;
            }
            m_usedSavePaths.Add(taken);
            name = shortened;
        } else {
            name += extension;
        }
        file = (folder / name).string();
        bool isInput = false;
        for (const std::string& input : inputs) {
            isInput = isInput || ZEMBStepSameFile(file, input);
        }
        if (!isInput) {
            return file;
        }
    }
    result &= ZEMB_E_FAIL;
    return file;
}

bool ZEMBStepAssemblyWriter::AsciiNamesWanted()
{
    bool ascii = false;
    ZEMBOption* option = nullptr;
    if (GetUserOption(ZEMBString(AsciiNamesOption), option) == ZEMB_S_OK && option != nullptr) {
        option->GetValue(ascii);
    }
    return ascii;
}

// Translations follow the converter's scale.
void ZEMBStepAssemblyWriter::PlaceInstances(std::vector<ZEMBAssemblyComponentTransform>& transforms,
                                            ZEMBStepAssemblyDescription& description) const
{
    for (std::size_t i = 0; i < description.m_instances.size(); ++i) {
        Scale(transforms[i]);
        const double* m = transforms[i].GetMatrix();
        for (int k = 0; k < 16; ++k) {
            description.m_instances[i].m_transform[static_cast<std::size_t>(k)] = m[k];
        }
    }
    std::vector<ZEMBAssemblyComponentTransform>().swap(transforms);
}

void ZEMBStepAssemblyWriter::DescribeUnit(ZEMBStepAssemblyDescription& description)
{
    ZEMBUnit unit;
    GetDocument()->GetUnit(unit);
    if (!unit.IsZero()) {
        description.m_unitKnown = true;
        description.m_unitToMillimetre = unit.GetMillimetres();
        description.m_unitName = unit.GetName().toUtf8();
    }
}

// Each part's settings, asked with a document that stands for it.
void ZEMBStepAssemblyWriter::SetPartSettings(ZEMBAssemblyExporter& exporter, ZEMBStepSplitPlan& plan)
{
    ZEMBDocumentHandle partDocument;
    if (ZEMBStepDocument* source = dynamic_cast<ZEMBStepDocument*>(exporter.GetDocument())) {
        ZEMBStepDocument* stand = new ZEMBStepDocument();
        if (stand != nullptr) {
            partDocument = ZEMBDocumentHandle(stand);
            stand->SetPart(source->SharedModel(), -1);
        }
    }
    for (ZEMBStepSplitPart& part : plan.m_parts) {
        if (!partDocument.IsValid()) {
            part.m_targetType = "STEP";
            continue;
        }
        ZEMBString type;
        GetPartImportDocumentType(partDocument, type);
        part.m_targetType = type.length() > 0 ? type.toUtf8() : std::string("STEP");
        GetPartImportDocumentSaveFormatType(partDocument, part.m_binary);
        ZEMBRepTypes types;
        GetPartRepresentations(partDocument, types);
        part.m_representations = types.ToString().toUtf8();
    }
}

ZEMBResult ZEMBStepAssemblyWriter::DoImport(ZEMBExportRepresentation* representation)
{
    if (representation == nullptr || std::string(representation->GetType().GetName()) != "Assembly") {
        return ZEMB_E_FAIL;
    }
    ZEMBAssemblyExporter& exporter = *static_cast<ZEMBAssemblyExporter*>(representation);
    m_assemblyExporter = &exporter;
    ZEMBStepDocument* target = dynamic_cast<ZEMBStepDocument*>(GetDocument());
    ZEMBFileHandle file;
    if (target == nullptr || target->GetFileHandle(file) != ZEMB_S_OK || !file.IsValid()) {
        ZEMBError::Printf("%s", "the target assembly document has no file");
        return ZEMB_E_FAIL;
    }
    ZEMBString targetPath;
    file->GetFileName(targetPath);

    const bool ascii = AsciiNamesWanted();
    const std::vector<std::string> inputs = SourceFiles(exporter);
    if (WritesOverInput(targetPath, inputs)) {
        return ZEMB_E_FAIL;
    }

    // A part named like the assembly file would overwrite it.
    ZEMBFilePath assemblyPath(targetPath, false);
    m_usedSavePaths.Add(ZEMBFilePath(assemblyPath.GetNameWithoutLastExtension(), true).ResolveAgainst(assemblyPath));

    ZEMBStepAssemblyDescription description;
    ZEMBStepSplitPlan plan;
    plan.m_assemblyFile = targetPath.toUtf8();
    ZEMBResult result = ZEMB_S_OK;
    const std::string extension = PartExtension(plan.m_assemblyFile);
    Walk walk(exporter, description, plan,
              [this, &exporter, &inputs, ascii, &extension](const ZEMBIdentifier& definition, ZEMBResult& running) {
                  return PartFile(exporter, definition, !ascii, inputs, extension, running);
              });
    WalkRoots(exporter, walk, description, plan.m_assemblyFile, result);
    PlaceInstances(walk.m_transforms, description);
    DescribeUnit(description);
    SetPartSettings(exporter, plan);

    std::string text;
    std::string error;
    if (!ZEMBStepAssemblyText(std::move(description), std::filesystem::path(plan.m_assemblyFile).filename().string(),
                              text, error) ||
        !ZEMBStepWriteFileAtomically(plan.m_assemblyFile, text, error)) {
        ZEMBError::Printf("%s", error.c_str());
        return ZEMB_E_FAIL;
    }
    target->SetSplitPlan(plan);
    return result;
}
