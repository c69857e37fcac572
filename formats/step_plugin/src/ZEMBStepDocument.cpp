/*
 * Implements the STEP document that the converter reads from and writes to. A document either
 * reads its own file into an assembly model, on the first load, or is given a model someone else
 * loaded plus the index of one part definition in it. That index decides what can be exported: the
 * whole assembly while it is negative, a single part's BRep otherwise. Importers need no loaded
 * model; they are created on the document as the write target.
 */
#include "ZEMBStepDocument.h"

#include "ZEMBAssemblyImporter.h"
#include "ZEMBAssemblyRepFactory.h"
#include "ZEMBStepAssemblyExporter.h"
#include "ZEMBStepPartRepresentations.h"

ZEMBStepDocument::ZEMBStepDocument()
    : ZEMBDocument(ZEMBString("STEP")), m_partDefinition(-1), m_loaded(false), m_assemblyImporter(SplitWriter)
{
    ZEMBRepTypes types(ZEMBString("Assembly"));
    SetRepresentations(types);
}

ZEMBStepDocument::~ZEMBStepDocument() = default;

bool ZEMBStepDocument::Load(const ZEMBStepModelOptions& options)
{
    // One attempt per document: a failed load is not retried, and the options of a later call have
    // no effect.
    if (m_loaded) {
        return m_model != nullptr;
    }
    m_loaded = true;
    ZEMBFileHandle file;
    GetFileHandle(file);
    if (!file.IsValid()) {
        m_error = "the document has no file";
        return false;
    }
    ZEMBString path;
    file->GetFileName(path);
    std::unique_ptr<ZEMBStepAssemblyModel> model;
    if (!ZEMBStepAssemblyModel::Load(path.toUtf8(), options, model, m_error)) {
        return false;
    }
    m_model = std::move(model);
    const StepLengthUnit& unit = m_model->LengthUnit();
    // With no known unit in the file, the document's unit stays as it was.
    if (unit.m_known) {
        SetUnit(ZEMBUnit(unit.m_toMillimetre, ZEMBString(unit.m_name.c_str())));
    }
    return true;
}

void ZEMBStepDocument::SetPart(const std::shared_ptr<const ZEMBStepAssemblyModel>& model, int definition)
{
    m_model = model;
    m_partDefinition = definition;
    m_loaded = true;
    SetRepresentations(ZEMBRepTypes(ZEMBString("BRep")));
}

ZEMBResult ZEMBStepDocument::CreateExporter(const ZEMBRepType& type, ZEMBConverter*,
                                            ZEMBExportRepresentation*& exporter)
{
    std::string name = type.GetName();
    if (name == "BRep") {
        if (m_model == nullptr || m_partDefinition < 0) {
            return ZEMB_E_FAIL;
        }
        ZEMBStepPartExporter* part = new ZEMBStepPartExporter(*this, m_model, m_partDefinition);
        if (part == nullptr) {
            return ZEMB_E_FAIL;
        }
        part->RaiseReference();
        exporter = part;
        return ZEMB_S_OK;
    }
    if (name != "Assembly") {
        return ZEMB_E_NOT_IMPLEMENTED;
    }
    // Load comes first because m_model is dereferenced below; a document standing for one part has
    // no assembly to give.
    if (!Load() || m_partDefinition >= 0) {
        return ZEMB_E_FAIL;
    }
    ZEMBStepAssemblyExporter* created = new ZEMBStepAssemblyExporter(*this, *m_model);
    if (created == nullptr) {
        return ZEMB_E_FAIL;
    }
    created->RaiseReference();
    exporter = created;
    return ZEMB_S_OK;
}

ZEMBResult ZEMBStepDocument::CreateImporter(const ZEMBRepType& type, ZEMBConverter*,
                                            ZEMBImportRepresentation*& importer)
{
    std::string name = type.GetName();
    ZEMBImportRepresentation* created = nullptr;
    if (name == "BRep") {
        created = new ZEMBStepPartWriter(*this);
    } else if (name == "Assembly" && m_assemblyImporter == SplitWriter) {
        created = new ZEMBStepAssemblyWriter(*this);
    } else if (name == "Assembly") {
        // Any mode other than SplitWriter falls back to the toolkit's default importer.
        ZEMBAssemblyImporter* part = nullptr;
        if (ZEMBCreateDefaultAssemblyPartDefinitionImporter(this, &part) != ZEMB_S_OK) {
            return ZEMB_E_FAIL;
        }
        created = part;
    } else {
        return ZEMB_E_NOT_IMPLEMENTED;
    }
    if (created == nullptr) {
        return ZEMB_E_FAIL;
    }
    created->RaiseReference();
    importer = created;
    return ZEMB_S_OK;
}

const char* ZEMBStepDocument::GetName()
{
    return "ZEMBStepDocument";
}

ZEMBDocument* ZEMBStepDocument::Create(const ZEMBString&, ZEMBConverter*)
{
    return new ZEMBStepDocument();
}

void ZEMBStepRegister(ZEMBDocumentFactory& factory)
{
    factory.Register(ZEMBString("STEP"), &ZEMBStepDocument::Create);
    factory.Register(ZEMBString("STP"), &ZEMBStepDocument::Create);
}
