#include "ZEMBStepPartRepresentations.h"

#include <filesystem>

#include "ZEMBLog.h"
#include "ZEMBStepFiles.h"
#include "ZEMBStepWriting.h"

namespace
{
// Has static lifetime because both GetType methods return a reference to it.
const ZEMBRepType kBRep("BRep");
}

// Sharing ownership keeps the model alive until DoImport has read it. The index must name an entry
// of Definitions().
ZEMBStepPartExporter::ZEMBStepPartExporter(ZEMBDocument& document, std::shared_ptr<const ZEMBStepAssemblyModel> model,
                                           int definition)
    : ZEMBExportRepresentation(document), m_model(std::move(model)), m_definition(definition)
{
}

ZEMBStepPartExporter::~ZEMBStepPartExporter() = default;

const ZEMBRepType& ZEMBStepPartExporter::GetType() const
{
    return kBRep;
}

ZEMBResult ZEMBStepPartExporter::GetAttributeExporter(ZEMBAttributeExporter*&)
{
    return ZEMB_E_NOT_IMPLEMENTED;
}

const char* const ZEMBStepPartWriter::DeferredFlushOption = "STEP.DeferredFlush";

ZEMBStepPartWriter::ZEMBStepPartWriter(ZEMBDocument& document) : ZEMBImportRepresentation(document)
{
}

ZEMBStepPartWriter::~ZEMBStepPartWriter() = default;

const ZEMBRepType& ZEMBStepPartWriter::GetType() const
{
    return kBRep;
}

ZEMBResult ZEMBStepPartWriter::DoImport(ZEMBExportRepresentation* exporter)
{
    // Gives null for a null exporter as well as for one of another class; both end in ZEMB_E_FAIL.
    ZEMBStepPartExporter* part = dynamic_cast<ZEMBStepPartExporter*>(exporter);
    ZEMBFileHandle file;
    if (part == nullptr || GetDocument()->GetFileHandle(file) != ZEMB_S_OK || !file.IsValid()) {
        return ZEMB_E_FAIL;
    }
    ZEMBString target;
    file->GetFileName(target);
    const ZEMBStepAssemblyModel& model = part->Model();
    const ZEMBStepAssemblyModel::Definition& definition =
        model.Definitions()[static_cast<std::size_t>(part->Definition())];
    const ZEMBStepAssemblyModel::File& source = model.Files()[static_cast<std::size_t>(definition.m_file)];
    std::string path = target.toUtf8();
    // Stays false when the option is not set.
    bool deferred = false;
    ZEMBOption* option = nullptr;
    if (GetUserOption(ZEMBString(DeferredFlushOption), option) == ZEMB_S_OK && option != nullptr) {
        option->GetValue(deferred);
    }
    std::string text;
    std::string error;
    // The file is written only if the text was built, so error holds the message of whichever step
    // failed.
    if (!ZEMBStepPartText(*source.m_file, *source.m_structure, definition.m_entity, definition.m_ownShapeOf >= 0,
                          source.m_slice, std::filesystem::path(path).filename().string(), text, error) ||
        !ZEMBStepWriteFileAtomically(path, text, error, !deferred)) {
        ZEMBError::Printf("%s", error.c_str());
        return ZEMB_E_FAIL;
    }
    return ZEMB_S_OK;
}
