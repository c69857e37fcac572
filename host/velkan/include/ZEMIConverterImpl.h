// Runs one conversion under a converter: for each representation type of
// the converter (or of the source document when the converter names none),
// the source document's exporter and the target document's importer of that
// type are paired, and the importer is driven through SetUnit,
// SetExporterOptions, DoImport and DeclareLinks. Types that either side does
// not offer are skipped; a conversion in which no pair was found fails.
#pragma once

#include "ZEMBConverter.h"
#include "ZEMBMemoryManager.h"
#include "ZEMBVelkanExport.h"
#include "ZEMIDocumentImpl.h"

class ZEMB_VELKAN_API ZEMIConverterImpl
{
public:
    ZEMB_MEMORY_OPERATORS

    explicit ZEMIConverterImpl(ZEMBConverter* converter);
    virtual ~ZEMIConverterImpl();
    ZEMIConverterImpl(const ZEMIConverterImpl&) = delete;
    ZEMIConverterImpl& operator=(const ZEMIConverterImpl&) = delete;

    ZEMBResult Convert(ZEMIDocumentImpl* source, ZEMIDocumentImpl* target);
    // Number of representation pairs the last Convert drove.
    int GetConvertedPairCount() const { return m_pairs; }

private:
    ZEMBConverterHandle m_converter;
    int m_pairs;
};
