#include "AsmrepPackLayout.h"

#include <algorithm>
#include <cctype>

#include "AsmrepPartSaveNames.h"

namespace
{

namespace fs = std::filesystem;

const char* const kPartsFolder = "parts";

// The library's save-path rules for the files that go into parts/: named
// after the stored name, unique ignoring case, and clear of the files that
// keep their own place there.
using PartNames = AsmrepPartSaveNames;

bool StaysInside(const fs::path& relative)
{
    if (relative.empty() || relative.is_absolute()) {
        return false;
    }
    for (const fs::path& piece : relative) {
        if (piece == "..") {
            return false;
        }
    }
    return true;
}

} // namespace

bool AsmrepIsSafePackedName(const fs::path& relative)
{
    if (relative.empty() || relative.is_absolute() || relative.has_root_name()) {
        return false;
    }
    for (const fs::path& piece : relative) {
        const std::string text = piece.string();
        if (text.empty() || text == "." || text == ".." || text.find('\\') != std::string::npos) {
            return false;
        }
    }
    return true;
}

std::string AsmrepFoldedName(const std::string& text)
{
    std::string folded = text;
    std::transform(folded.begin(), folded.end(), folded.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return folded;
}

std::string AsmrepFreeName(const std::string& stem, const std::string& extension, const std::set<std::string>& taken)
{
    std::string name = stem + extension;
    for (int number = 1; taken.count(AsmrepFoldedName(name)) != 0; ++number) {
        name = stem + "_" + std::to_string(number) + extension;
    }
    return name;
}

void AsmrepLayOutPack(const AsmrepAssembly& assembly, const std::string& assemblyName, AsmrepPackLayout& layout)
{
    const ZEMBStepAssemblyModel& model = *assembly.Document()->Model();
    const std::vector<ZEMBStepAssemblyModel::File>& modelFiles = model.Files();
    const std::vector<ZEMBStepAssemblyModel::Definition>& definitions = model.Definitions();
    std::vector<AsmrepPackedFile>& files = layout.m_files;
    std::map<std::string, std::size_t>& byCanonical = layout.m_byCanonical;
    std::set<std::string>& taken = layout.m_taken;

    for (std::size_t i = 0; i < modelFiles.size(); ++i) {
        const std::string canonical = AsmrepCanonicalPath(modelFiles[i].m_path);
        if (byCanonical.emplace(canonical, files.size()).second) {
            AsmrepPackedFile file;
            file.m_source = canonical;
            file.m_file = static_cast<int>(i);
            files.push_back(file);
        }
    }
    layout.m_fileOf.resize(modelFiles.size());
    for (std::size_t i = 0; i < modelFiles.size(); ++i) {
        layout.m_fileOf[i] = byCanonical[AsmrepCanonicalPath(modelFiles[i].m_path)];
    }

    // A file keeps its place unless that place is outside the folder or
    // spelt with a "\", which a reader of the folder would take for a
    // separator.
    const fs::path top = fs::path(files[0].m_source).parent_path();
    std::vector<std::size_t> toParts;
    for (std::size_t i = 1; i < files.size(); ++i) {
        fs::path relative = fs::path(files[i].m_source).lexically_relative(top);
        if (StaysInside(relative) && AsmrepIsSafePackedName(relative)) {
            files[i].m_packed = relative;
            taken.insert(AsmrepFoldedName(relative.begin()->string()));
        } else {
            toParts.push_back(i);
        }
    }
    std::string name = assemblyName;
    if (taken.count(AsmrepFoldedName(name)) != 0) {
        const fs::path path(name);
        name = AsmrepFreeName(path.stem().string(), path.extension().string(), taken);
    }
    files[0].m_packed = name;
    taken.insert(AsmrepFoldedName(name));
    if (toParts.empty()) {
        return;
    }
    // parts/ gives way to a packed file of that name; a folder of that name
    // is shared, the names below it kept clear by the rules.
    std::set<std::string> topFiles;
    for (const AsmrepPackedFile& file : files) {
        if (!file.m_packed.empty() && !file.m_packed.has_parent_path()) {
            topFiles.insert(AsmrepFoldedName(file.m_packed.string()));
        }
    }
    const fs::path parts = AsmrepFreeName(kPartsFolder, "", topFiles);
    taken.insert(AsmrepFoldedName(parts.string()));
    ZEMBStepDocument* namesDocument = new ZEMBStepDocument();
    ZEMBDocumentHandle namesHandle(namesDocument);
    namesDocument->SetFilePath(ZEMBFilePath(ZEMBString((parts / files[0].m_packed).string().c_str())));
    ZEMBHandle<PartNames> names(new PartNames(*namesDocument));
    for (const AsmrepPackedFile& file : files) {
        if (!file.m_packed.empty()) {
            names->Reserve(fs::path(file.m_packed).replace_extension());
        }
    }
    ZEMBStepAssemblyExporter& exporter = *assembly.Exporter();
    for (std::size_t i : toParts) {
        // Named after the stored name of the first reference to it.
        int referring = -1;
        for (std::size_t d = 0; d < definitions.size() && referring < 0; ++d) {
            if (!definitions[d].m_externalPath.empty() &&
                byCanonical[AsmrepCanonicalPath(definitions[d].m_externalPath)] == i) {
                referring = static_cast<int>(d);
            }
        }
        ZEMBFilePath savePath;
        names->GetPartSavePath(
            exporter, ZEMBStepAssemblyExporter::MakeIdentifier(ZEMBStepAssemblyExporter::Definition, referring),
            savePath, true);
        std::string extension = fs::path(files[i].m_source).extension().string();
        std::replace(extension.begin(), extension.end(), '\\', '_');
        files[i].m_packed = fs::path(AsmrepDisplayPath(AsmrepUtf8(savePath.GetPath()))).replace_extension(extension);
    }
}

std::vector<StepReferenceChange> AsmrepPackReferenceChanges(const AsmrepAssembly& assembly,
                                                            const AsmrepPackLayout& layout, std::size_t packed,
                                                            int& modelFile)
{
    const ZEMBStepAssemblyModel& model = *assembly.Document()->Model();
    const std::vector<ZEMBStepAssemblyModel::File>& modelFiles = model.Files();
    const AsmrepPackedFile& file = layout.m_files[packed];
    std::vector<StepReferenceChange> changes;
    modelFile = -1;
    for (std::size_t f = 0; f < modelFiles.size(); ++f) {
        if (layout.m_fileOf[f] != packed) {
            continue;
        }
        modelFile = static_cast<int>(f);
        const StepProductStructure& structure = *modelFiles[f].m_structure;
        for (const ZEMBStepAssemblyModel::Definition& definition : model.Definitions()) {
            if (definition.m_file != static_cast<int>(f) || definition.m_ownShapeOf >= 0 ||
                definition.m_externalFile.empty() || definition.m_externalPath.empty()) {
                continue;
            }
            const StepDefinition* stored = structure.definition(definition.m_entity);
            if (stored == nullptr || stored->m_externalDocument == 0) {
                continue;
            }
            const AsmrepPackedFile& target =
                layout.m_files[layout.m_byCanonical.at(AsmrepCanonicalPath(definition.m_externalPath))];
            const fs::path relative = target.m_packed.lexically_relative(file.m_packed.parent_path());
            changes.push_back({stored->m_externalDocument, definition.m_externalFile, relative.generic_string()});
        }
        break;
    }
    return changes;
}

fs::path AsmrepLinkLeavingFolder(const fs::path& outdir, const fs::path& destination, fs::path& target)
{
    std::error_code error;
    const fs::path root = fs::weakly_canonical(outdir, error);
    fs::path at = outdir;
    for (const fs::path& piece : destination.parent_path().lexically_relative(outdir)) {
        if (piece == ".") {
            continue;
        }
        at /= piece;
        if (!fs::is_symlink(at, error)) {
            continue;
        }
        target = fs::weakly_canonical(at, error);
        const fs::path inside = target.lexically_relative(root);
        if (error || (inside != "." && !StaysInside(inside))) {
            return at;
        }
    }
    return fs::path();
}
