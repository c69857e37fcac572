#include "AsmrepSplitManifest.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "AsmrepCommon.h"
#include "ZEMBStepFiles.h"

namespace fs = std::filesystem;

AsmrepJson AsmrepManifest(const std::string& source, const std::string& assembly,
                          const std::vector<AsmrepPartState>& parts)
{
    int written = 0;
    int failed = 0;
    int timedOut = 0;
    AsmrepJson out;
    out["source"] = source;
    out["assembly"] = assembly;
    AsmrepJson& list = out["parts"] = AsmrepJson::array();
    for (const AsmrepPartState& state : parts) {
        written += state.m_status == "written" ? 1 : 0;
        failed += state.m_status == "failed" || state.m_status == "missing" ? 1 : 0;
        timedOut += state.m_status == "timed out" ? 1 : 0;
        AsmrepJson& item = list.emplace_back(AsmrepJson::object());
        item["qualifier"] = state.m_part.m_qualifier;
        item["name"] = state.m_part.m_name;
        item["storage"] = state.m_part.m_storage;
        item["file"] = fs::path(state.m_part.m_file).filename().string();
        item["status"] = state.m_status;
        item["renamed"] = state.m_part.m_renamed;
        item["target_type"] = state.m_part.m_targetType;
        // A STEP part file is text, whatever the part setting (binary unless
        // a user option says otherwise) asks for.
        item["binary"] = false;
        item["representations"] = state.m_part.m_representations;
        if (!state.m_error.empty()) {
            item["error"] = state.m_error;
        }
    }
    out["summary"] = {{"parts", parts.size()}, {"written", written}, {"failed", failed}, {"timed_out", timedOut}};
    return out;
}

namespace
{

// The string member `key` of `object`; empty when it is missing or not a
// string.
std::string Text(const AsmrepJson& object, const char* key)
{
    if (!object.is_object()) {
        return std::string();
    }
    auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

} // namespace

bool AsmrepReadManifest(const std::string& path, std::string& source, std::string& assembly,
                        std::vector<AsmrepPartState>& parts, std::string& error)
{
    std::string text;
    if (!AsmrepReadFile(path, text)) {
        error = path + ": cannot read the manifest";
        return false;
    }
    AsmrepJson root;
    try {
        root = AsmrepJson::parse(text);
    } catch (const AsmrepJson::exception& failure) {
        // "[json.exception.parse_error.101] parse error at line 1, ..."
        std::string reason = failure.what();
        std::size_t tag = reason.find("] ");
        error = path + ": not a manifest (" + (tag == std::string::npos ? reason : reason.substr(tag + 2)) + ")";
        return false;
    }
    source = Text(root, "source");
    assembly = Text(root, "assembly");
    auto list = root.is_object() ? root.find("parts") : root.end();
    if (list == root.end() || !list->is_array()) {
        error = path + ": not a manifest (no parts)";
        return false;
    }
    fs::path directory = fs::path(path).parent_path();
    for (const AsmrepJson& item : *list) {
        AsmrepPartState state;
        state.m_part.m_qualifier = Text(item, "qualifier");
        state.m_part.m_name = Text(item, "name");
        state.m_part.m_storage = Text(item, "storage");
        std::string file = Text(item, "file");
        // The manifest names files inside its own folder only.
        if (file.empty() || fs::path(file).filename().string() != file) {
            error = path + ": bad part file name '" + file + "'";
            return false;
        }
        state.m_part.m_file = (directory / file).string();
        state.m_status = Text(item, "status");
        auto renamed = item.find("renamed");
        state.m_part.m_renamed = renamed != item.end() && renamed->is_boolean() && renamed->get<bool>();
        state.m_part.m_targetType = Text(item, "target_type");
        state.m_part.m_representations = Text(item, "representations");
        parts.push_back(state);
    }
    return true;
}

AsmrepManifestSaves::AsmrepManifestSaves(std::string file, std::string folder, std::string source, std::string assembly,
                                         const std::vector<AsmrepPartState>& parts)
    : m_file(std::move(file)), m_folder(std::move(folder)), m_source(std::move(source)),
      m_assembly(std::move(assembly)), m_parts(parts), m_saved(std::chrono::steady_clock::now())
{
}

AsmrepManifestSaves::~AsmrepManifestSaves()
{
    Wait();
}

void AsmrepManifestSaves::Save(std::size_t done)
{
    if (m_saving.valid() && m_saving.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        return;
    }
    std::string text = AsmrepJsonText(AsmrepManifest(m_source, m_assembly, m_parts)) + "\n";
    m_saved = std::chrono::steady_clock::now();
    m_savedDone = done;
    const bool flush = done > 0;
    auto save = [text = std::move(text), flush, this]() {
        std::string ignored;
        if (!flush || ZEMBStepFlushFileSystem(m_folder).empty()) {
            ZEMBStepWriteFileAtomically(m_file, text, ignored);
        }
    };
    // Saved beside the workers where a thread can be had, and here where
    // none can: a manifest saved late is still saved.
    try {
        m_saving = std::async(std::launch::async, save);
    } catch (const std::system_error&) {
        save();
    }
}

void AsmrepManifestSaves::Follow(std::size_t done)
{
    if (done != m_savedDone && std::chrono::steady_clock::now() - m_saved > std::chrono::seconds(1)) {
        Save(done);
    }
}

void AsmrepManifestSaves::Wait()
{
    if (m_saving.valid()) {
        m_saving.wait();
    }
}
