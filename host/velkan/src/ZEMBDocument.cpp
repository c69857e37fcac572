/*
 * Holds what a document knows about itself and creates documents by type name. The base document
 * offers no exporter or importer, so derived documents supply them. The factory maps case-folded
 * type names to creator functions, which must be registered before CreateDocument is called for
 * their type.
 */
#include "ZEMBDocument.h"

#include "ZEMBRepresentation.h"

ZEMBDocument::ZEMBDocument(const ZEMBString& type) : m_type(type)
{
}

ZEMBDocument::~ZEMBDocument() = default;

ZEMBResult ZEMBDocument::GetFileHandle(ZEMBFileHandle& handle) const
{
    // The handle is overwritten even on failure, and is then empty.
    handle = m_file;
    return m_file.IsValid() ? ZEMB_S_OK : ZEMB_E_FAIL;
}

void ZEMBDocument::SetFilePath(const ZEMBFilePath& path)
{
    // An invalid path drops the current file, after which GetFileHandle fails.
    m_file = ZEMBFileHandle(path.IsValid() ? new ZEMBFile(path) : nullptr);
}

ZEMBResult ZEMBDocument::GetType(ZEMBString& type) const
{
    type = m_type;
    return ZEMB_S_OK;
}

ZEMBResult ZEMBDocument::GetRepresentations(ZEMBRepTypes& types) const
{
    types = m_representations;
    return ZEMB_S_OK;
}

ZEMBResult ZEMBDocument::GetUnit(ZEMBUnit& unit) const
{
    unit = m_unit;
    return ZEMB_S_OK;
}

ZEMBResult ZEMBDocument::CreateExporter(const ZEMBRepType&, ZEMBConverter*, ZEMBExportRepresentation*&)
{
    // The output stays untouched, so callers preset it to null; a conversion skips the type on
    // this result.
    return ZEMB_E_NOT_IMPLEMENTED;
}

ZEMBResult ZEMBDocument::CreateImporter(const ZEMBRepType&, ZEMBConverter*, ZEMBImportRepresentation*&)
{
    return ZEMB_E_NOT_IMPLEMENTED;
}

const char* ZEMBDocument::GetName()
{
    return "ZEMBDocument";
}

ZEMBDocumentFactory::~ZEMBDocumentFactory() = default;

// Registration and lookup both go through this key, so type names that differ only in case share
// one creator.
std::string ZEMBDocumentFactory::Key(const ZEMBString& type)
{
    std::u16string folded = type.toUtf16();
    for (char16_t& unit : folded) {
        unit = ZEMBString::foldCase(unit);
    }
    return ZEMBString(folded).toUtf8();
}

void ZEMBDocumentFactory::Register(const ZEMBString& type, Creator creator)
{
    // Registering a type again replaces its creator.
    m_creators[Key(type)] = creator;
}

bool ZEMBDocumentFactory::IsRegistered(const ZEMBString& type) const
{
    return m_creators.count(Key(type)) != 0;
}

ZEMBResult ZEMBDocumentFactory::CreateDocument(const ZEMBString& type, ZEMBConverter* converter,
                                               ZEMBDocument*& document, bool)
{
    document = nullptr;
    auto found = m_creators.find(Key(type));
    if (found == m_creators.end() || found->second == nullptr) {
        return ZEMB_E_FAIL;
    }
    // The creator receives the type as the caller spelled it, not the folded key.
    document = found->second(type, converter);
    return document != nullptr ? ZEMB_S_OK : ZEMB_E_FAIL;
}

ZEMBDocumentFactory& ZEMBDocumentFactory::Global()
{
    // Built on first use, so code running during static initialisation can already register types.
    static ZEMBDocumentFactory factory;
    return factory;
}

ZEMBResult ZEMBDocumentUtils::SetUnit(ZEMBDocument* source, ZEMBDocument* target)
{
    if (source == nullptr || target == nullptr) {
        return ZEMB_E_FAIL;
    }
    ZEMBUnit unit;
    // A zero unit means unknown; the target then keeps the unit it has.
    if (source->GetUnit(unit) != ZEMB_S_OK || unit.IsZero()) {
        return ZEMB_E_FAIL;
    }
    target->SetUnit(unit);
    return ZEMB_S_OK;
}
