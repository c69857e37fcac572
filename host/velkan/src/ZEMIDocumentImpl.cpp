/*
 * Keeps a path, type and unit until a document exists, then passes changes on to it. SetType must
 * come before the first Open of a side made from a path, because the type selects the creator.
 */
#include "ZEMIDocumentImpl.h"

#include "ZEMBConverter.h"

ZEMIDocumentImpl::ZEMIDocumentImpl(const ZEMBDocumentHandle& document) : m_document(document)
{
    // Type and unit are taken from the document, so GetType answers before Open.
    if (m_document.IsValid()) {
        m_document->GetType(m_type);
        m_document->GetUnit(m_unit);
    }
}

ZEMIDocumentImpl::ZEMIDocumentImpl(const ZEMBFilePath& path) : m_path(path)
{
}

ZEMIDocumentImpl::~ZEMIDocumentImpl() = default;

ZEMBResult ZEMIDocumentImpl::SetType(const ZEMBString& type)
{
    m_type = type;
    if (m_document.IsValid()) {
        m_document->SetType(type);
    }
    return ZEMB_S_OK;
}

ZEMBResult ZEMIDocumentImpl::SetUnit(const ZEMBUnit& unit, bool)
{
    m_unit = unit;
    if (m_document.IsValid()) {
        m_document->SetUnit(unit);
    }
    return ZEMB_S_OK;
}

ZEMBResult ZEMIDocumentImpl::Open(ZEMBConverter* converter, ZEMBDocumentHandle& document)
{
    // Later calls return the same document and ignore the converter.
    if (!m_document.IsValid()) {
        ZEMBDocumentFactoryHandle factory = converter != nullptr
                                                ? converter->GetDocumentFactory()
                                                : ZEMBDocumentFactoryHandle(&ZEMBDocumentFactory::Global());
        ZEMBDocument* created = nullptr;
        ZEMBResult result = factory->CreateDocument(m_type, converter, created, false);
        m_document = ZEMBDocumentHandle(created);
        // When nothing was created, this side stays empty and a later Open tries again, for
        // instance after SetType.
        if (result != ZEMB_S_OK || !m_document.IsValid()) {
            return ZEMB_E_FAIL;
        }
        m_document->SetFilePath(m_path);
        m_document->SetType(m_type);
        // A zero unit means none was set, so the unit given by the creator stays.
        if (!m_unit.IsZero()) {
            m_document->SetUnit(m_unit);
        }
    }
    document = m_document;
    return ZEMB_S_OK;
}
