// The STEP document type of the plug-in ("STEP"). A document made from a
// file reads it (and the files it references) on first use and offers the
// assembly exporter over it. A document into which an assembly exporter
// loaded one part definition stands for that part of the source model.
// ZEMBStepRegister adds the type to a document factory.
#pragma once

#include <memory>
#include <string>

#include "ZEMBDocument.h"
#include "ZEMBStepAssemblyModel.h"

class ZEMBStepDocument : public ZEMBDocument
{
public:
    ZEMBStepDocument();
    ~ZEMBStepDocument() override;

    // Reads the document's file; false with a located message on failure.
    // Later calls answer from the first.
    bool Load(const ZEMBStepModelOptions& options = ZEMBStepModelOptions());
    const std::string& LoadError() const { return m_error; }
    const ZEMBStepAssemblyModel* Model() const { return m_model.get(); }

    // Makes this document stand for one definition of another document's
    // model; the model is shared.
    void SetPart(const std::shared_ptr<const ZEMBStepAssemblyModel>& model, int definition);
    int PartDefinition() const { return m_partDefinition; }
    const std::shared_ptr<const ZEMBStepAssemblyModel>& SharedModel() const { return m_model; }

    ZEMBResult CreateExporter(const ZEMBRepType& type, ZEMBConverter* converter,
                              ZEMBExportRepresentation*& exporter) override;
    const char* GetName() override;

    static ZEMBDocument* Create(const ZEMBString& type, ZEMBConverter* converter);

private:
    std::shared_ptr<const ZEMBStepAssemblyModel> m_model;
    int m_partDefinition;
    bool m_loaded;
    std::string m_error;
};

// Registers "STEP" (and "STP") with `factory`.
void ZEMBStepRegister(ZEMBDocumentFactory& factory);
