#include "ZEMBStepAssemblyModel.h"
#include "StepText.h"
#include "ZEMBLog.h"
#include "ZEMBStepEncoding.h"

#include "ZEMBStepOwnShapes.h"
#include "ZEMBStepReferenceScan.h"
#include "ZEMBString.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace
{

// Gives different spellings of one path the same key for the cache and the cycle check. If the
// path cannot be resolved, the spelling as given becomes the key.
std::string CanonicalPath(const std::string& path)
{
    std::error_code error;
    std::filesystem::path canonical = std::filesystem::weakly_canonical(std::filesystem::path(path), error);
    return error ? path : canonical.string();
}

bool IsWindowsAbsolute(const std::string& name)
{
    // std::isalpha is undefined for negative values, which a plain char of a non-ASCII name can
    // have, hence the cast.
    return name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0])) != 0;
}

// A stored file name is relative to the referencing file; Windows
// separators are mapped so stored names written on Windows work here.
std::string ResolveStored(const std::string& referencingFile, const std::string& stored)
{
    std::string name = stored;
    for (char& c : name) {
        if (c == '\\') {
            c = '/';
        }
    }
    // Elsewhere than on Windows, std::filesystem takes "C:/parts/a.stp" for a relative path, so it
    // must return before being joined to the referencing directory.
    if (IsWindowsAbsolute(stored)) {
        return name;
    }
    std::filesystem::path path(name);
    if (path.is_absolute()) {
        return name;
    }
    // For "/data/asm/top.stp" and "..\parts\bolt.stp" this gives "/data/parts/bolt.stp". The dots
    // are removed from the text alone, without looking at links on disk.
    return (std::filesystem::path(referencingFile).parent_path() / path).lexically_normal().string();
}

// A file cut short makes the reader stumble on whatever it was reading
// ("'=' expected after #1"); the user should hear that the file ends early.
std::string DescribeOpenFailure(const std::string& path, const StepError& failure)
{
    std::string message = failure.message();
    std::error_code kind;
    // The hint is left out when reading failed at the very start, when the reason already says
    // truncated, and when the path is not a regular file whose end could be read again.
    if ((failure.m_line <= 1 && failure.m_column <= 1) || failure.m_reason.find("truncated") != std::string::npos ||
        !std::filesystem::is_regular_file(path, kind)) {
        return message;
    }
    // Opening at the end makes tellg return the size. At most the last 64 bytes are read, which
    // leaves room for white space after the 17 characters of the end mark.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : 0;
    std::string tail(static_cast<std::size_t>(std::min<std::streamoff>(size, 64)), '\0');
    in.seekg(size - static_cast<std::streamoff>(tail.size()));
    in.read(&tail[0], static_cast<std::streamsize>(tail.size()));
    std::size_t last = tail.find_last_not_of(" \t\r\n");
    const std::string end = "END-ISO-10303-21;";
    // The length test must precede the comparison, or the unsigned subtraction would wrap. With a
    // 64-byte tail ending in CR LF, `last` is 61 and the comparison starts at 62 - 17 = 45.
    if (!in || last == std::string::npos || last + 1 < end.size() ||
        tail.compare(last + 1 - end.size(), end.size(), end) != 0) {
        message += " (the file ends without END-ISO-10303-21; truncated?)";
    }
    return message;
}

} // namespace

struct ZEMBStepAssemblyModel::ReadFile {
    std::string m_error; // empty when the file was read
    std::unique_ptr<StepFile> m_file;
    std::unique_ptr<StepProductStructure> m_structure;
    std::unique_ptr<StepProperties> m_properties;
    std::vector<std::size_t> m_ownShapes;
    std::string m_encoding;
    std::string m_escapeEncoding;
    std::string m_escapesDetected;
};

bool ZEMBStepAssemblyModel::Load(const std::string& path, const ZEMBStepModelOptions& options,
                                 std::unique_ptr<ZEMBStepAssemblyModel>& model, std::string& error)
{
    model.reset(new ZEMBStepAssemblyModel);
    int root = -1;
    ZEMBStepModelOptions opened = options;
    if (!opened.m_read.m_chooseEncoding && !options.m_encoding.empty() &&
        !ZEMBStepEncodingChooserFor(options.m_encoding, opened.m_read.m_chooseEncoding, error,
                                    !options.m_latin1Escapes)) {
        model.reset();
        return false;
    }
    const bool loaded = model->LoadFile(path, 0, -1, opened, root, error);
    model->m_readAhead.clear(); // those read for nothing: already in, or after a failure
    if (!loaded) {
        model.reset();
        return false;
    }
    ZEMBStepAssemblyModel& m = *model;
    // Components refer to definitions that may stand for other files.
    for (Component& component : m.m_components) {
        int d = component.m_definition;
        for (int guard = 0;
             d >= 0 && m.m_definitions[static_cast<std::size_t>(d)].m_externalTarget >= 0 && guard < 1024; ++guard) {
            d = m.m_definitions[static_cast<std::size_t>(d)].m_externalTarget;
        }
        component.m_definition = d;
    }
    m.AddOwnShapes();
    const StepProductStructure& top = *m.m_files[0].m_structure;
    std::vector<const StepDefinition*> roots = top.roots();
    auto resolve = [&m](int d) {
        for (int guard = 0;
             d >= 0 && m.m_definitions[static_cast<std::size_t>(d)].m_externalTarget >= 0 && guard < 1024; ++guard) {
            d = m.m_definitions[static_cast<std::size_t>(d)].m_externalTarget;
        }
        return d;
    };
    if (roots.size() == 1 && resolve(m.DefinitionOf(0, roots[0]->m_entityId)) >= 0 &&
        m.m_definitions[static_cast<std::size_t>(resolve(m.DefinitionOf(0, roots[0]->m_entityId)))].IsAssembly()) {
        m.m_rootComponents =
            m.m_definitions[static_cast<std::size_t>(resolve(m.DefinitionOf(0, roots[0]->m_entityId)))].m_components;
    } else {
        for (const StepDefinition* r : roots) {
            Component stand;
            stand.m_file = 0;
            stand.m_definition = resolve(m.DefinitionOf(0, r->m_entityId));
            if (stand.m_definition < 0) {
                continue;
            }
            stand.m_name = m.m_definitions[static_cast<std::size_t>(stand.m_definition)].m_name;
            m.m_rootComponents.push_back(static_cast<int>(m.m_components.size()));
            m.m_components.push_back(stand);
        }
    }
    m.m_unit = top.lengthUnit();
    m.AssignQualifiers();
    for (const File& file : m.m_files) {
        if (file.m_file->changedWhileRead()) {
            error = file.m_path + ": changed while being read";
            model.reset();
            return false;
        }
    }
    for (Definition& d : m.m_definitions) {
        auto given = options.m_qualifiers.find(d.m_entity);
        if (d.m_file == 0 && given != options.m_qualifiers.end()) {
            d.m_qualifier = given->second;
        }
    }
    return true;
}

bool ZEMBStepAssemblyModel::LoadFile(const std::string& path, int depth, int referencing,
                                     const ZEMBStepModelOptions& options, int& rootDefinition, std::string& error)
{
    // Where only the references are asked for, a file that can name none of
    // its own is a part whatever else it holds, and is not read as STEP.
    // Every file on the chain names one, so this one closes no cycle.
    if (referencing >= 0 && options.m_referencesOnly && depth <= options.m_maxFileDepth &&
        (m_partsNotRead.count(path) != 0 || !ZEMBStepMayReferenceFiles(path))) {
        m_partsNotRead.insert(path);
        rootDefinition = -1;
        return true;
    }
    const std::string canonical = CanonicalPath(path);
    bool known = false;
    if (!FindLoaded(path, canonical, referencing, rootDefinition, known, error)) {
        return false;
    }
    if (known) {
        return true;
    }
    if (depth > options.m_maxFileDepth) {
        error =
            path + ": external references nested more than " + std::to_string(options.m_maxFileDepth) + " files deep";
        return false;
    }
    const bool slice = depth == 0 && options.m_slice != nullptr;
    std::unique_ptr<StepProperties> properties;
    if (!CheckKindOfFile(path, slice, referencing, error) ||
        !ReadAndIndex(path, canonical, slice, options, properties, error)) {
        return false;
    }
    const int fileIndex = static_cast<int>(m_files.size()) - 1;
    ReportPlacementWarnings(m_files.back());
    const int firstDefinition = AddDefinitions(fileIndex, *properties);
    AddComponents(fileIndex);
    std::vector<const StepDefinition*> roots = m_files.back().m_structure->roots();
    rootDefinition = roots.empty() ? -1 : DefinitionOf(fileIndex, roots[0]->m_entityId);
    m_fileRoots[canonical] = rootDefinition;

    if (!options.m_followExternalReferences || slice) {
        return true;
    }
    m_loading.push_back({canonical, path});
    const bool followed = FollowReferences(path, firstDefinition, depth, options, error);
    m_loading.pop_back();
    return followed;
}

bool ZEMBStepAssemblyModel::FindLoaded(const std::string& path, const std::string& canonical, int referencing,
                                       int& rootDefinition, bool& known, std::string& error)
{
    // A file on the chain being loaded is already in the cache with its
    // root, so the chain must be looked at first: a reference into it
    // closes a cycle, unless it is a part naming its own file.
    for (std::size_t i = 0; i < m_loading.size(); ++i) {
        if (m_loading[i].m_canonical != canonical) {
            continue;
        }
        int root = m_fileRoots[canonical];
        if (root >= 0 && root == referencing) {
            rootDefinition = root;
            known = true;
            return true;
        }
        std::string chain;
        for (std::size_t j = i; j < m_loading.size(); ++j) {
            chain += m_loading[j].m_path + " -> ";
        }
        chain += path;
        error = m_loading.front().m_path + ": external references form a cycle: " + chain;
        return false;
    }
    auto loaded = m_fileRoots.find(canonical);
    if (loaded != m_fileRoots.end()) {
        rootDefinition = loaded->second;
        known = true;
    }
    return true;
}

bool ZEMBStepAssemblyModel::CheckKindOfFile(const std::string& path, bool slice, int referencing,
                                            std::string& error) const
{
    std::error_code kind;
    const std::filesystem::file_status kindOfFile = std::filesystem::status(path, kind);
    if (!slice && std::filesystem::is_directory(kindOfFile)) {
        error = path + ": is a directory, not a STEP file";
        return false;
    }
    // A pipe can be read once, as the file the user gives; as the storage
    // of a part it would be read by every process that needs the part, and
    // a FIFO nobody writes to holds nothing.
    if (referencing >= 0 && !kind && !std::filesystem::is_regular_file(kindOfFile)) {
        error = m_loading.back().m_path + ": the external reference '" +
                m_definitions[static_cast<std::size_t>(referencing)].m_externalFile + "' names " + path +
                ", which is not a regular file (a FIFO or a device)";
        return false;
    }
    return true;
}

bool ZEMBStepAssemblyModel::ReadAndIndex(const std::string& path, const std::string& canonical, bool slice,
                                         const ZEMBStepModelOptions& options,
                                         std::unique_ptr<StepProperties>& properties, std::string& error)
{
    std::shared_ptr<ReadFile> read;
    auto ahead = m_readAhead.find(path);
    if (ahead != m_readAhead.end()) {
        read = std::move(ahead->second);
        m_readAhead.erase(ahead);
    } else {
        read = ReadOne(path, slice, options);
    }
    if (!read->m_error.empty()) {
        error = read->m_error;
        return false;
    }
    File entry;
    entry.m_path = path;
    entry.m_canonical = canonical;
    entry.m_encoding = read->m_encoding;
    entry.m_escapeEncoding = read->m_escapeEncoding;
    entry.m_escapesDetected = read->m_escapesDetected;
    entry.m_file = std::move(read->m_file);
    entry.m_structure = std::move(read->m_structure);
    entry.m_slice = slice;
    m_files.push_back(std::move(entry));
    m_ownShapes.push_back(std::move(read->m_ownShapes));
    properties = std::move(read->m_properties);
    return true;
}

std::shared_ptr<ZEMBStepAssemblyModel::ReadFile> ZEMBStepAssemblyModel::ReadOne(const std::string& path, bool slice,
                                                                                const ZEMBStepModelOptions& options)
{
    auto read = std::make_shared<ReadFile>();
    StepReadOptions readOptions = options.m_read;
    if (options.m_read.m_chooseEncoding) {
        readOptions.m_chooseEncoding = [&options, &read](const StepEncodingSample& sample) {
            StepLegacyEncoding chosen = options.m_read.m_chooseEncoding(sample);
            read->m_encoding = ZEMBStepEncodingReported(sample, chosen);
            read->m_escapeEncoding = ZEMBStepEscapesReported(sample, chosen);
            read->m_escapesDetected = ZEMBStepEscapesDetected(sample, chosen);
            return chosen;
        };
    }
    StepResult<StepFile> opened =
        slice ? StepFile::fromMemory(path, *options.m_slice, readOptions) : StepFile::open(path, readOptions);
    if (!opened) {
        read->m_error = DescribeOpenFailure(path, opened.error());
        return read;
    }
    read->m_file.reset(new StepFile(std::move(opened).value()));
    StepResult<StepProductStructure> built = StepProductStructure::build(*read->m_file);
    if (!built) {
        read->m_error = built.error().message();
        return read;
    }
    read->m_structure.reset(new StepProductStructure(std::move(built).value()));
    read->m_properties.reset(new StepProperties(StepProperties::read(*read->m_file, *read->m_structure)));
    read->m_ownShapes = ZEMBStepAssembliesWithOwnShape(*read->m_file, *read->m_structure);
    // All the model takes from the text is taken.
    if (options.m_letGoOfText) {
        read->m_file->letGoOfText();
    }
    return read;
}

void ZEMBStepAssemblyModel::ReadAhead(const std::vector<std::string>& paths, int depth,
                                      const ZEMBStepModelOptions& options)
{
    // Only regular files, each once; LoadFile still decides whether a file
    // is taken in (one read already is not) and says why not.
    std::vector<std::string> toRead;
    std::unordered_set<std::string> wanted;
    std::uintmax_t bytes = 0;
    for (const std::string& path : paths) {
        std::error_code kind;
        if (depth > options.m_maxFileDepth || !std::filesystem::is_regular_file(path, kind) ||
            m_readAhead.count(path) != 0 || !wanted.insert(path).second) {
            continue;
        }
        toRead.push_back(path);
        const std::uintmax_t size = std::filesystem::file_size(path, kind);
        bytes += kind ? 0 : size;
    }
    // A thread for every so many bytes: each holds a file's text and what
    // it takes to read it, which a small assembly would feel more than
    // the time the threads save.
    constexpr std::uintmax_t kBytesPerThread = std::uintmax_t{16} << 20;
    const std::size_t threads = static_cast<std::size_t>(std::min<std::uintmax_t>(
        {toRead.size(), bytes / kBytesPerThread, std::min(8u, std::max(1u, std::thread::hardware_concurrency()))}));
    if (threads < 2) {
        return; // each read in its turn
    }
    std::vector<std::shared_ptr<ReadFile>> read(toRead.size());
    std::atomic<std::size_t> next{0};
    auto work = [&]() {
        for (std::size_t k = next++; k < toRead.size(); k = next++) {
            try {
                read[k] = ReadOne(toRead[k], false, options);
            } catch (...) {
                read[k].reset(); // read again in its turn
            }
        }
    };
    std::vector<std::thread> pool;
    try {
        for (std::size_t t = 1; t < threads; ++t) {
            pool.emplace_back(work);
        }
    } catch (const std::system_error&) {
        // Fewer threads read them.
    }
    work();
    for (std::thread& thread : pool) {
        thread.join();
    }
    for (std::size_t k = 0; k < toRead.size(); ++k) {
        if (read[k]) {
            m_readAhead.emplace(toRead[k], std::move(read[k]));
        }
    }
}

void ZEMBStepAssemblyModel::ReportPlacementWarnings(const File& file) const
{
    // Reported as the file is read, so every command that reads it says so.
    // Usages by entity id, made only when there is a warning to name: a
    // search per warning would take a wide assembly's usages times its
    // warnings.
    const StepProductStructure& structure = *file.m_structure;
    std::unordered_map<std::uint64_t, const StepUsage*> usageOf;
    if (!structure.placementWarnings().empty()) {
        usageOf.reserve(structure.usages().size());
        for (const StepUsage& u : structure.usages()) {
            usageOf.emplace(u.m_entityId, &u);
        }
    }
    for (const StepPlacementWarning& warning : structure.placementWarnings()) {
        std::string usage = "#" + std::to_string(warning.m_usage);
        const auto found = usageOf.find(warning.m_usage);
        if (found != usageOf.end()) {
            const StepUsage& u = *found->second;
            const StepDefinition* parent = structure.definition(u.m_parent);
            const StepProduct* product = parent != nullptr ? structure.productOf(*parent) : nullptr;
            usage += " '" + utf16ToUtf8(u.m_name) + "'";
            if (product != nullptr) {
                usage += " in '" + utf16ToUtf8(product->m_name.empty() ? product->m_id : product->m_name) + "'";
            }
        }
        ZEMBWarning::Printf("%s: placement of usage %s: %s", file.m_path.c_str(), usage.c_str(),
                            warning.m_message.c_str());
    }
}

int ZEMBStepAssemblyModel::AddDefinitions(int fileIndex, const StepProperties& properties)
{
    const File& file = m_files[static_cast<std::size_t>(fileIndex)];
    const StepProductStructure& structure = *file.m_structure;
    std::unordered_map<std::uint64_t, const StepFormation*> formations;
    for (const StepFormation& formation : structure.formations()) {
        formations.emplace(formation.m_entityId, &formation);
    }
    const int firstDefinition = static_cast<int>(m_definitions.size());
    for (const StepDefinition& d : structure.definitions()) {
        Definition definition;
        definition.m_file = fileIndex;
        definition.m_entity = d.m_entityId;
        if (const StepProduct* product = structure.productOf(d)) {
            definition.m_name = product->m_name.empty() ? product->m_id : product->m_name;
            definition.m_productId = product->m_id;
            definition.m_description = product->m_description;
            definition.m_nameIsEmpty = product->m_name.empty();
        }
        definition.m_definitionDescription = d.m_description;
        if (auto formation = formations.find(d.m_formation); formation != formations.end()) {
            definition.m_revision = formation->second->m_id;
        }
        if (const StepDefinitionProperties* stated = properties.of(d.m_entityId)) {
            definition.m_properties = *stated;
        }
        definition.m_externalFile = d.m_externalFile;
        m_definitionIndex[{fileIndex, d.m_entityId}] = static_cast<int>(m_definitions.size());
        m_definitions.push_back(definition);
    }
    return firstDefinition;
}

void ZEMBStepAssemblyModel::AddComponents(int fileIndex)
{
    const StepProductStructure& structure = *m_files[static_cast<std::size_t>(fileIndex)].m_structure;
    // The components are a wide assembly's largest table: grown in one step,
    // not by doubling, which holds the old and the new table at once.
    m_components.reserve(m_components.size() + structure.usages().size());
    for (const StepDefinition& d : structure.definitions()) {
        int parent = DefinitionOf(fileIndex, d.m_entityId);
        for (std::size_t u : d.m_children) {
            const StepUsage& usage = structure.usages()[u];
            Component component;
            component.m_file = fileIndex;
            component.m_entity = usage.m_entityId;
            component.m_parent = parent;
            component.m_definition = DefinitionOf(fileIndex, usage.m_child);
            component.m_name = usage.m_name;
            component.m_id = usage.m_id;
            component.m_transform = usage.m_transform;
            component.m_hasPlacement = usage.m_hasPlacement;
            if (component.m_definition < 0) {
                continue;
            }
            m_definitions[static_cast<std::size_t>(parent)].m_components.push_back(
                static_cast<int>(m_components.size()));
            m_components.push_back(std::move(component));
        }
    }
}

bool ZEMBStepAssemblyModel::FollowReferences(const std::string& path, int firstDefinition, int depth,
                                             const ZEMBStepModelOptions& options, std::string& error)
{
    const int lastDefinition = static_cast<int>(m_definitions.size());
    auto follows = [](const Definition& definition) {
        return !definition.m_externalFile.empty() && !definition.IsAssembly();
    };
    auto resolve = [&](const Definition& definition, std::string& resolved) {
        if (options.m_resolver) {
            resolved = options.m_resolver(path, definition.m_externalFile);
            return !resolved.empty();
        }
        resolved = ResolveStored(path, definition.m_externalFile);
        std::error_code status;
        return std::filesystem::is_regular_file(resolved, status);
    };
    // Read ahead: every reference is resolved first, in order, and the
    // files found are read on a few threads before they are taken in.
    std::vector<std::string> resolvedAhead;
    std::vector<std::uint8_t> existsAhead;
    if (options.m_readAhead) {
        resolvedAhead.resize(static_cast<std::size_t>(lastDefinition - firstDefinition));
        existsAhead.resize(resolvedAhead.size(), 0);
        std::vector<std::string> toRead;
        for (int i = firstDefinition; i < lastDefinition; ++i) {
            const std::size_t k = static_cast<std::size_t>(i - firstDefinition);
            if (!follows(m_definitions[static_cast<std::size_t>(i)])) {
                continue;
            }
            existsAhead[k] = resolve(m_definitions[static_cast<std::size_t>(i)], resolvedAhead[k]) ? 1 : 0;
            if (existsAhead[k] != 0) {
                toRead.push_back(resolvedAhead[k]);
            }
        }
        ReadAhead(toRead, depth + 1, options);
    }
    for (int i = firstDefinition; i < lastDefinition; ++i) {
        const Definition& definition = m_definitions[static_cast<std::size_t>(i)];
        if (!follows(definition)) {
            continue;
        }
        std::string resolved;
        bool exists = false;
        if (options.m_readAhead) {
            const std::size_t k = static_cast<std::size_t>(i - firstDefinition);
            resolved = std::move(resolvedAhead[k]);
            exists = existsAhead[k] != 0;
        } else {
            exists = resolve(definition, resolved);
        }
        if (!exists) {
            m_missing.push_back({i, definition.m_externalFile, resolved});
            continue;
        }
        int target = -1;
        if (!LoadFile(resolved, depth + 1, i, options, target, error)) {
            return false;
        }
        // LoadFile may have grown m_definitions: `definition` may dangle.
        Definition& again = m_definitions[static_cast<std::size_t>(i)];
        again.m_externalPath = resolved;
        if (target >= 0 && m_definitions[static_cast<std::size_t>(target)].m_storagePath.empty()) {
            m_definitions[static_cast<std::size_t>(target)].m_storagePath = resolved;
        }
        if (target >= 0 && target != i) {
            again.m_externalTarget = target;
        }
    }
    return true;
}

void ZEMBStepAssemblyModel::AddOwnShapes()
{
    for (std::size_t f = 0; f < m_files.size(); ++f) {
        const File& file = m_files[f];
        for (std::size_t s : m_ownShapes[f]) {
            int assembly = DefinitionOf(static_cast<int>(f), file.m_structure->definitions()[s].m_entityId);
            if (assembly < 0 || !m_definitions[static_cast<std::size_t>(assembly)].IsAssembly()) {
                continue;
            }
            // The part carries the assembly's product, as its file will.
            Definition body;
            const Definition& owner = m_definitions[static_cast<std::size_t>(assembly)];
            body.m_file = owner.m_file;
            body.m_entity = owner.m_entity;
            body.m_name = owner.m_name;
            body.m_nameIsEmpty = owner.m_nameIsEmpty;
            body.m_productId = owner.m_productId;
            body.m_description = owner.m_description;
            body.m_ownShapeOf = assembly;
            Component component;
            component.m_file = owner.m_file;
            component.m_parent = assembly;
            component.m_definition = static_cast<int>(m_definitions.size());
            component.m_name = owner.m_name;
            component.m_hasPlacement = true;
            m_definitions.push_back(body);
            m_definitions[static_cast<std::size_t>(assembly)].m_components.push_back(
                static_cast<int>(m_components.size()));
            m_components.push_back(component);
        }
    }
}

void ZEMBStepAssemblyModel::AssignQualifiers()
{
    std::unordered_map<std::u16string, int> uses;
    // Definitions that stand for another file's root are never handed out:
    // their components were moved to the one they stand for, which alone
    // competes for a name and alone answers to it.
    for (const Definition& d : m_definitions) {
        if (d.m_externalTarget < 0 && d.m_ownShapeOf < 0) {
            ++uses[d.m_productId];
        }
    }
    // Parts of files with the same name in different folders, written by
    // one exporter, share their product id and entity number: the file name
    // alone would give them one qualifier. Those alone are told apart by as
    // much of their file's path as it takes, so that every other qualifier
    // stays what stored manifests and scripts know.
    std::unordered_map<std::u16string, std::vector<std::size_t>> byQualifier;
    for (std::size_t i = 0; i < m_definitions.size(); ++i) {
        Definition& d = m_definitions[i];
        if (d.m_ownShapeOf >= 0 || d.m_externalTarget >= 0) {
            continue;
        }
        std::u16string base = d.m_productId.empty() ? d.m_name : d.m_productId;
        if (!base.empty() && uses[d.m_productId] == 1) {
            d.m_qualifier = base;
        } else {
            d.m_qualifier = base + QualifierSuffix(d, 1);
        }
        byQualifier[d.m_qualifier].push_back(i);
    }
    m_sharedQualifiers.clear();
    for (const auto& group : byQualifier) {
        if (group.second.size() < 2) {
            continue;
        }
        m_sharedQualifiers[group.first] = group.second;
        std::size_t components = 2;
        for (; components < 64; ++components) {
            std::unordered_set<std::u16string> seen;
            bool apart = true;
            for (std::size_t i : group.second) {
                apart = seen.insert(QualifierSuffix(m_definitions[i], components)).second && apart;
            }
            if (apart) {
                break;
            }
        }
        for (std::size_t i : group.second) {
            Definition& d = m_definitions[i];
            if (d.m_file > 0) {
                std::u16string base = d.m_productId.empty() ? d.m_name : d.m_productId;
                d.m_qualifier = base + QualifierSuffix(d, components);
            }
        }
    }
    // Whatever still collides (a product id that reads like another's
    // qualifier) is numbered in model order; the first keeps its qualifier.
    std::unordered_set<std::u16string> taken;
    for (Definition& d : m_definitions) {
        if (d.m_ownShapeOf >= 0 || d.m_externalTarget >= 0) {
            continue;
        }
        std::u16string qualifier = d.m_qualifier;
        for (int k = 2; taken.count(qualifier) != 0; ++k) {
            qualifier = d.m_qualifier + u"~" + ZEMBString(std::to_string(k).c_str()).toUtf16();
        }
        taken.insert(qualifier);
        d.m_qualifier = qualifier;
    }
    // The part of an assembly's own geometry is qualified after the
    // assembly: "<assembly>#body".
    for (Definition& d : m_definitions) {
        if (d.m_ownShapeOf < 0) {
            continue;
        }
        std::u16string qualifier = m_definitions[static_cast<std::size_t>(d.m_ownShapeOf)].m_qualifier + u"#body";
        for (int k = 2; taken.count(qualifier) != 0; ++k) {
            qualifier = m_definitions[static_cast<std::size_t>(d.m_ownShapeOf)].m_qualifier + u"#body" +
                        ZEMBString(std::to_string(k).c_str()).toUtf16();
        }
        taken.insert(qualifier);
        d.m_qualifier = qualifier;
    }
}

std::u16string ZEMBStepAssemblyModel::QualifierSuffix(const Definition& definition, std::size_t components) const
{
    std::string suffix = "#" + std::to_string(definition.m_entity);
    if (definition.m_file > 0) {
        // The last `components` parts of the file's path, "/" between them.
        const std::filesystem::path path(m_files[static_cast<std::size_t>(definition.m_file)].m_canonical);
        std::vector<std::string> parts;
        for (const std::filesystem::path& part : path) {
            if (!part.empty() && part != path.root_path() && part.string() != "/") {
                parts.push_back(part.string());
            }
        }
        std::string tail;
        const std::size_t first = parts.size() > components ? parts.size() - components : 0;
        for (std::size_t k = first; k < parts.size(); ++k) {
            tail += (tail.empty() ? "" : "/") + parts[k];
        }
        suffix = "@" + tail + suffix;
    }
    return ZEMBString(suffix.c_str()).toUtf16();
}

// Includes definitions whose file was missing or not followed; only the reference itself counts.
std::vector<int> ZEMBStepAssemblyModel::ExternalDefinitions() const
{
    std::vector<int> external;
    for (std::size_t i = 0; i < m_definitions.size(); ++i) {
        if (!m_definitions[i].m_externalFile.empty()) {
            external.push_back(static_cast<int>(i));
        }
    }
    return external;
}

int ZEMBStepAssemblyModel::FindQualifier(const std::u16string& qualifier) const
{
    const std::vector<int> found = DefinitionsQualified(qualifier);
    return found.size() == 1 ? found.front() : -1;
}

std::vector<int> ZEMBStepAssemblyModel::DefinitionsQualified(const std::u16string& qualifier) const
{
    std::vector<int> found;
    if (qualifier.empty()) {
        return found;
    }
    for (std::size_t i = 0; i < m_definitions.size(); ++i) {
        if (m_definitions[i].m_qualifier == qualifier) {
            found.push_back(static_cast<int>(i));
        }
    }
    if (found.empty()) {
        auto shared = m_sharedQualifiers.find(qualifier);
        if (shared != m_sharedQualifiers.end()) {
            for (std::size_t i : shared->second) {
                found.push_back(static_cast<int>(i));
            }
        }
    }
    return found;
}

// Returns the entry made for the file's own entity, without following m_externalTarget. Bodies
// added by AddOwnShapes are not in this index, so their entity number leads to the assembly.
int ZEMBStepAssemblyModel::DefinitionOf(int file, std::uint64_t entity) const
{
    auto found = m_definitionIndex.find({file, entity});
    return found != m_definitionIndex.end() ? found->second : -1;
}
