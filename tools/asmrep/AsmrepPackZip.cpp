// The zip archive of asmrep pack, made in memory through libzip loaded at
// run time and written as every other file is.
#include "AsmrepPackZip.h"

#include <cstring>
#include <string>

#include <dlfcn.h>
#include <zip.h>

#include "ZEMBStepFiles.h"

namespace
{

namespace fs = std::filesystem;

using PackedFile = AsmrepPackedFile;

// libzip, opened when an archive is written rather than when asmrep
// starts: with the libraries it needs (libcrypto among them) it took more
// than a millisecond of every asmrep process, and split starts one per part.
struct ZipLibrary {
    decltype(&::zip_source_buffer_create) m_bufferCreate = nullptr;
    decltype(&::zip_open_from_source) m_openFromSource = nullptr;
    decltype(&::zip_source_keep) m_keep = nullptr;
    decltype(&::zip_source_open) m_sourceOpen = nullptr;
    decltype(&::zip_source_read) m_sourceRead = nullptr;
    decltype(&::zip_source_close) m_sourceClose = nullptr;
    decltype(&::zip_error_init_with_code) m_errorInitWithCode = nullptr;
    decltype(&::zip_error_strerror) m_errorText = nullptr;
    decltype(&::zip_error_fini) m_errorFini = nullptr;
    decltype(&::zip_source_buffer) m_sourceBuffer = nullptr;
    decltype(&::zip_file_add) m_fileAdd = nullptr;
    decltype(&::zip_source_free) m_sourceFree = nullptr;
    decltype(&::zip_strerror) m_text = nullptr;
    decltype(&::zip_discard) m_discard = nullptr;
    decltype(&::zip_close) m_close = nullptr;
};

template <typename Function>
bool Bind(void* library, const char* name, Function& function)
{
    void* symbol = dlsym(library, name);
    static_assert(sizeof symbol == sizeof function, "a function pointer is the size of a data pointer");
    std::memcpy(&function, &symbol, sizeof function);
    return symbol != nullptr;
}

// The loaded library, or null with the reason in `error`.
const ZipLibrary* Zip(std::string& error)
{
    static ZipLibrary zip;
    static std::string failure;
    static bool loaded = false;
    if (!loaded && failure.empty()) {
        void* library = dlopen(ASMREP_LIBZIP, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            const char* reason = dlerror();
            failure = std::string("cannot load libzip: ") + (reason != nullptr ? reason : ASMREP_LIBZIP);
        } else if (!Bind(library, "zip_source_buffer_create", zip.m_bufferCreate) ||
                   !Bind(library, "zip_open_from_source", zip.m_openFromSource) ||
                   !Bind(library, "zip_source_keep", zip.m_keep) ||
                   !Bind(library, "zip_source_open", zip.m_sourceOpen) ||
                   !Bind(library, "zip_source_read", zip.m_sourceRead) ||
                   !Bind(library, "zip_source_close", zip.m_sourceClose) ||
                   !Bind(library, "zip_error_init_with_code", zip.m_errorInitWithCode) ||
                   !Bind(library, "zip_error_strerror", zip.m_errorText) ||
                   !Bind(library, "zip_error_fini", zip.m_errorFini) ||
                   !Bind(library, "zip_source_buffer", zip.m_sourceBuffer) ||
                   !Bind(library, "zip_file_add", zip.m_fileAdd) ||
                   !Bind(library, "zip_source_free", zip.m_sourceFree) || !Bind(library, "zip_strerror", zip.m_text) ||
                   !Bind(library, "zip_discard", zip.m_discard) || !Bind(library, "zip_close", zip.m_close)) {
            failure = std::string(ASMREP_LIBZIP) + " lacks a function asmrep needs";
        } else {
            loaded = true;
        }
    }
    error = failure;
    return loaded ? &zip : nullptr;
}

} // namespace

bool AsmrepWriteZip(const std::string& archive, const std::string& top, const std::vector<PackedFile>& files,
                    const std::string& reportName, const std::string& report, std::string& error)
{
    std::string unavailable;
    const ZipLibrary* library = Zip(unavailable);
    if (library == nullptr) {
        error = archive + ": cannot write the archive: " + unavailable;
        return false;
    }
    const ZipLibrary& z = *library;
    // The archive is made in memory and written as every other file is:
    // whole or not at all, with no temporary of libzip's own that a killed
    // run would leave beside it.
    zip_error_t reason;
    z.m_errorInitWithCode(&reason, ZIP_ER_OK);
    zip_source_t* memory = z.m_bufferCreate(nullptr, 0, 0, &reason);
    zip_t* zip = memory == nullptr ? nullptr : z.m_openFromSource(memory, ZIP_TRUNCATE, &reason);
    if (zip == nullptr) {
        error = archive + ": cannot create the archive: " + z.m_errorText(&reason);
        z.m_errorFini(&reason);
        if (memory != nullptr) {
            z.m_sourceFree(memory);
        }
        return false;
    }
    z.m_errorFini(&reason);
    z.m_keep(memory);
    struct Release {
        const ZipLibrary& m_z;
        zip_source_t* m_source;
        ~Release() { m_z.m_sourceFree(m_source); }
    } release{z, memory};
    auto add = [&](const std::string& name, const std::string& bytes) {
        zip_source_t* source = z.m_sourceBuffer(zip, bytes.data(), bytes.size(), 0);
        if (source == nullptr) {
            return false;
        }
        if (z.m_fileAdd(zip, (top + "/" + name).c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
            z.m_sourceFree(source);
            return false;
        }
        return true;
    };
    bool ok = true;
    for (const PackedFile& file : files) {
        ok = ok && add(file.m_packed.generic_string(), file.m_text);
    }
    ok = ok && add(reportName, report);
    if (!ok) {
        error = archive + ": cannot add to the archive: " + z.m_text(zip);
        z.m_discard(zip);
        return false;
    }
    if (z.m_close(zip) != 0) {
        error = archive + ": cannot write the archive: " + z.m_text(zip);
        z.m_discard(zip);
        return false;
    }
    std::string bytes;
    if (z.m_sourceOpen(memory) != 0) {
        error = archive + ": cannot write the archive: its bytes cannot be read back";
        return false;
    }
    char block[1 << 16];
    for (zip_int64_t got = 0; (got = z.m_sourceRead(memory, block, sizeof block)) != 0;) {
        if (got < 0) {
            z.m_sourceClose(memory);
            error = archive + ": cannot write the archive: its bytes cannot be read back";
            return false;
        }
        bytes.append(block, static_cast<std::size_t>(got));
    }
    z.m_sourceClose(memory);
    ZEMBStepRemoveLeftoverTemporaries(fs::path(archive).parent_path().string());
    return ZEMBStepWriteFileAtomically(archive, bytes, error);
}
