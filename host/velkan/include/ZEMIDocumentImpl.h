// One side of a conversion: an existing document (the source), or a target
// that the converter implementation creates through the document factory
// from a file path, a type and a unit.
#pragma once

#include "ZEMBDocument.h"
#include "ZEMBFilePath.h"
#include "ZEMBMemoryManager.h"
#include "ZEMBUnit.h"
#include "ZEMBVelkanExport.h"

class ZEMBConverter;

class ZEMB_VELKAN_API ZEMIDocumentImpl
{
public:
    ZEMB_MEMORY_OPERATORS

    explicit ZEMIDocumentImpl(const ZEMBDocumentHandle& document);
    explicit ZEMIDocumentImpl(const ZEMBFilePath& path);
    virtual ~ZEMIDocumentImpl();
    ZEMIDocumentImpl(const ZEMIDocumentImpl&) = delete;
    ZEMIDocumentImpl& operator=(const ZEMIDocumentImpl&) = delete;

    virtual ZEMBResult SetType(const ZEMBString& type);
    // The flag is kept for the framework's signature.
    virtual ZEMBResult SetUnit(const ZEMBUnit& unit, bool flag);

    // The document, created on first use through the converter's factory
    // when this side was made from a path.
    ZEMBResult Open(ZEMBConverter* converter, ZEMBDocumentHandle& document);
    ZEMBDocumentHandle GetDocument() const { return m_document; }
    const ZEMBFilePath& GetPath() const { return m_path; }
    const ZEMBString& GetType() const { return m_type; }

private:
    ZEMBDocumentHandle m_document;
    ZEMBFilePath m_path;
    ZEMBString m_type;
    ZEMBUnit m_unit;
};
