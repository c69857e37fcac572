// The "BRep" representations of the STEP plug-in, which carry one part of an
// assembly into a part file: the exporter over a document that stands for
// one definition of a source model, the importer that writes the part's
// entities (its product, shapes and presentation) into the target file.
#pragma once

#include <memory>

#include "ZEMBRepresentation.h"
#include "ZEMBStepAssemblyModel.h"

class ZEMBStepPartExporter : public ZEMBExportRepresentation
{
public:
    ZEMBStepPartExporter(ZEMBDocument& document, std::shared_ptr<const ZEMBStepAssemblyModel> model, int definition);
    ~ZEMBStepPartExporter() override;
    const ZEMBRepType& GetType() const override;
    ZEMBResult GetAttributeExporter(ZEMBAttributeExporter*& exporter) override;

    const ZEMBStepAssemblyModel& Model() const { return *m_model; }
    int Definition() const { return m_definition; }

private:
    std::shared_ptr<const ZEMBStepAssemblyModel> m_model;
    int m_definition;
};

class ZEMBStepPartWriter : public ZEMBImportRepresentation
{
public:
    // User option (boolean): true writes the part file without waiting for
    // it to reach the disk; whoever set it flushes the file system before
    // relying on the file.
    static const char* const DeferredFlushOption;

    explicit ZEMBStepPartWriter(ZEMBDocument& document);
    ~ZEMBStepPartWriter() override;
    const ZEMBRepType& GetType() const override;

protected:
    ZEMBResult DoImport(ZEMBExportRepresentation* exporter) override;
};
