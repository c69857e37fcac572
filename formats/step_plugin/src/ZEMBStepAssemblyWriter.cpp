#include "ZEMBStepAssemblyWriter.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

#include "ZEMBAssemblyComponentTransform.h"
#include "ZEMBLog.h"
#include "ZEMBStepAssemblyExporter.h"
#include "ZEMBStepDocument.h"
#include "ZEMBStepWriting.h"

const char* const ZEMBStepAssemblyWriter::AsciiNamesOption = "STEP.AsciiNames";

ZEMBStepAssemblyWriter::ZEMBStepAssemblyWriter(ZEMBDocument& document) : ZEMBDefaultAssemblyImporter(document)
{
}

ZEMBStepAssemblyWriter::~ZEMBStepAssemblyWriter() = default;

bool ZEMBStepWriteFileAtomically(const std::string& path, const std::string& text, std::string& error)
{
    std::filesystem::path target(path);
    std::random_device random;
    std::filesystem::path temporary =
        target.parent_path() / ("." + target.filename().string() + ".partial-" + std::to_string(random()));
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) {
            error = path + ": cannot write (" + std::strerror(errno) + ")";
            return false;
        }
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.flush();
        if (!out) {
            error = path + ": write failed (" + std::strerror(errno) + ")";
            out.close();
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            return false;
        }
    }
#if !defined(_WIN32)
    // The data reaches the disk before the name does.
    int fd = ::open(temporary.c_str(), O_RDONLY);
    if (fd >= 0) {
        bool synced = ::fsync(fd) == 0;
        ::close(fd);
        if (!synced) {
            error = path + ": write failed (" + std::strerror(errno) + ")";
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            return false;
        }
    }
#endif
    std::error_code renamed;
    std::filesystem::rename(temporary, target, renamed);
    if (renamed) {
        error = path + ": cannot write (" + renamed.message() + ")";
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        return false;
    }
    return true;
}

namespace
{

std::string Utf8(const ZEMBString& text)
{
    return text.toUtf8();
}

class Walk
{
public:
    Walk(ZEMBStepAssemblyWriter& writer, ZEMBAssemblyExporter& exporter, bool unicodeAllowed,
         ZEMBStepAssemblyDescription& description, ZEMBStepSplitPlan& plan,
         ZEMBResult (*savePath)(ZEMBStepAssemblyWriter&, ZEMBAssemblyExporter&, const ZEMBIdentifier&, ZEMBFilePath&,
                                bool))
        : m_writer(writer), m_exporter(exporter), m_unicodeAllowed(unicodeAllowed), m_description(description),
          m_plan(plan), m_savePath(savePath)
    {
    }

    // The index of `definition` in the description, adding it (and, for a
    // sub-assembly, its components) the first time it is met.
    int Definition(const ZEMBIdentifier& definition, int depth, ZEMBResult& result)
    {
        auto known = m_index.find(definition.GetEntityHandle());
        if (known != m_index.end()) {
            return known->second;
        }
        if (depth > 1024) {
            result &= ZEMB_E_FAIL;
            return -1;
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
        entry.m_assembly = sub;
        m_description.m_definitions.push_back(entry);
        if (!sub) {
            ZEMBFilePath path;
            result &= m_savePath(m_writer, m_exporter, definition, path, m_unicodeAllowed);
            ZEMBStepSplitPart part;
            part.m_qualifier = Utf8(qualifier);
            part.m_name = Utf8(name);
            ZEMBString storage;
            if (m_exporter.GetDefinitionStorageName(definition, storage) == ZEMB_S_OK) {
                part.m_storage = Utf8(storage);
            }
            std::string file = Utf8(path.GetPath()) + ".stp";
            part.m_file = file;
            std::string chosen = Utf8(path.GetName());
            std::string original =
                part.m_storage.empty() ? part.m_name : Utf8(ZEMBFilePath(storage).GetNameWithoutLastExtension());
            part.m_renamed = chosen != original;
            if (ZEMBStepAssemblyExporter* step = dynamic_cast<ZEMBStepAssemblyExporter*>(&m_exporter)) {
                int d = ZEMBStepAssemblyExporter::IndexOf(definition, ZEMBStepAssemblyExporter::Definition);
                const auto& definitions = step->Model().Definitions();
                if (d >= 0 && static_cast<std::size_t>(d) < definitions.size()) {
                    const auto& model = definitions[static_cast<std::size_t>(d)];
                    if (!model.m_externalFile.empty() && model.m_externalTarget < 0 && model.m_storagePath.empty()) {
                        part.m_missingSource = model.m_externalFile;
                    }
                }
            }
            m_description.m_definitions[static_cast<std::size_t>(index)].m_externalFile =
                std::filesystem::path(file).filename().string();
            m_plan.m_parts.push_back(part);
            return index;
        }
        int count = 0;
        m_exporter.GetComponentsCount(definition, count);
        for (int i = 0; i < count; ++i) {
            ZEMBIdentifier component;
            if (m_exporter.GetComponent(definition, i, component) == ZEMB_S_OK) {
                Instance(index, component, depth + 1, result);
            }
        }
        return index;
    }

    void Instance(int parent, const ZEMBIdentifier& component, int depth, ZEMBResult& result)
    {
        ZEMBIdentifier definition;
        if (m_exporter.GetDefinition(component, definition) != ZEMB_S_OK || !definition.IsValid()) {
            result &= ZEMB_E_FAIL;
            return;
        }
        int child = Definition(definition, depth, result);
        if (child < 0) {
            return;
        }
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

    std::vector<ZEMBAssemblyComponentTransform> m_transforms;

private:
    ZEMBStepAssemblyWriter& m_writer;
    ZEMBAssemblyExporter& m_exporter;
    bool m_unicodeAllowed;
    ZEMBStepAssemblyDescription& m_description;
    ZEMBStepSplitPlan& m_plan;
    ZEMBResult (*m_savePath)(ZEMBStepAssemblyWriter&, ZEMBAssemblyExporter&, const ZEMBIdentifier&, ZEMBFilePath&,
                             bool);
    std::map<std::uint64_t, int> m_index;
};

} // namespace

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

    bool ascii = false;
    ZEMBOption* option = nullptr;
    if (GetUserOption(ZEMBString(AsciiNamesOption), option) == ZEMB_S_OK && option != nullptr) {
        option->GetValue(ascii);
    }

    // A part named like the assembly file would overwrite it.
    ZEMBFilePath assemblyPath(targetPath, false);
    m_usedSavePaths.Add(ZEMBFilePath(assemblyPath.GetNameWithoutLastExtension(), true).ResolveAgainst(assemblyPath));

    ZEMBStepAssemblyDescription description;
    ZEMBStepSplitPlan plan;
    plan.m_assemblyFile = targetPath.toUtf8();
    ZEMBResult result = ZEMB_S_OK;
    Walk walk(*this, exporter, !ascii, description, plan,
              [](ZEMBStepAssemblyWriter& writer, ZEMBAssemblyExporter& source, const ZEMBIdentifier& definition,
                 ZEMBFilePath& path,
                 bool unicode) { return writer.GetPartSavePath(source, definition, path, unicode); });

    // The roots of the target are those of the source. A source with one
    // root assembly gets one root assembly whose components are the
    // source's root components. A source with several roots, or a single
    // part, is read with a stand-in instance per root: those definitions
    // become the target's roots themselves, not the components of a root
    // made up for them, so a reader sees the same top-level shapes.
    bool sourceRoots = false;
    ZEMBStepAssemblyDescription::Definition root;
    std::string rootName = std::filesystem::path(plan.m_assemblyFile).stem().string();
    if (ZEMBStepAssemblyExporter* step = dynamic_cast<ZEMBStepAssemblyExporter*>(&exporter)) {
        const ZEMBStepAssemblyModel& model = step->Model();
        const StepFile& source = *model.Files()[0].m_file;
        description.m_schemas = source.header().m_schemas;
        std::vector<const StepDefinition*> roots = model.Files()[0].m_structure->roots();
        if (roots.size() == 1) {
            int d = model.DefinitionOf(0, roots[0]->m_entityId);
            if (d >= 0 && model.Definitions()[static_cast<std::size_t>(d)].IsAssembly()) {
                root.m_id = model.Definitions()[static_cast<std::size_t>(d)].m_qualifier;
                root.m_name = model.Definitions()[static_cast<std::size_t>(d)].m_name;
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
            walk.Definition(definition, 1, result);
        }
    } else {
        if (root.m_name.empty()) {
            root.m_name = ZEMBString(rootName.c_str()).toUtf16();
            root.m_id = root.m_name;
        }
        root.m_assembly = true;
        description.m_definitions.push_back(root);
        for (int i = 0; i < count; ++i) {
            ZEMBIdentifier component;
            if (exporter.GetComponent(i, component) == ZEMB_S_OK) {
                walk.Instance(0, component, 1, result);
            }
        }
    }
    // Translations follow the converter's scale.
    for (std::size_t i = 0; i < description.m_instances.size(); ++i) {
        Scale(walk.m_transforms[i]);
        const double* m = walk.m_transforms[i].GetMatrix();
        for (int k = 0; k < 16; ++k) {
            description.m_instances[i].m_transform[static_cast<std::size_t>(k)] = m[k];
        }
    }
    ZEMBUnit unit;
    GetDocument()->GetUnit(unit);
    if (!unit.IsZero()) {
        description.m_unitKnown = true;
        description.m_unitToMillimetre = unit.GetMillimetres();
        description.m_unitName = unit.GetName().toUtf8();
    }

    // Each part's settings, asked with a document that stands for it.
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

    std::string text;
    std::string error;
    if (!ZEMBStepAssemblyText(description, std::filesystem::path(plan.m_assemblyFile).filename().string(), text,
                              error) ||
        !ZEMBStepWriteFileAtomically(plan.m_assemblyFile, text, error)) {
        ZEMBError::Printf("%s", error.c_str());
        return ZEMB_E_FAIL;
    }
    target->SetSplitPlan(plan);
    return result;
}
