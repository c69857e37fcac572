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
#include "ZEMBStepAssemblyWriter.h"

class ZEMBStepDocument : public ZEMBDocument
{
public:
    // What the document's "Assembly" importer is: the writer of a split
    // assembly, or the part definition importer that converts one part.
    enum AssemblyImporter { SplitWriter, PartDefinitionImporter };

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

    void SetAssemblyImporter(AssemblyImporter role) { m_assemblyImporter = role; }
    // What the split writer left: the assembly file and the parts to write.
    void SetSplitPlan(const ZEMBStepSplitPlan& plan) { m_plan = plan; }
    const ZEMBStepSplitPlan& SplitPlan() const { return m_plan; }

    // "Assembly" over a document read from a file; "BRep" over a part.
    ZEMBResult CreateExporter(const ZEMBRepType& type, ZEMBConverter* converter,
                              ZEMBExportRepresentation*& exporter) override;
    // "Assembly" as chosen by SetAssemblyImporter; "BRep", the part writer.
    ZEMBResult CreateImporter(const ZEMBRepType& type, ZEMBConverter* converter,
                              ZEMBImportRepresentation*& importer) override;
    const char* GetName() override;

    static ZEMBDocument* Create(const ZEMBString& type, ZEMBConverter* converter);

private:
    std::shared_ptr<const ZEMBStepAssemblyModel> m_model;
    int m_partDefinition;
    bool m_loaded;
    AssemblyImporter m_assemblyImporter;
    ZEMBStepSplitPlan m_plan;
    std::string m_error;
};

// Registers "STEP" (and "STP") with `factory`.
void ZEMBStepRegister(ZEMBDocumentFactory& factory);
