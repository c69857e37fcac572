// Documents of a translation: a source or target file of some type (its
// type text, such as "STEP"), the representation types it holds and its
// length unit. A document type of a format plug-in derives from ZEMBDocument,
// offers its exporter and importer representations, and registers a creator
// with the document factory, through which converters open documents by
// type text.
#pragma once

#include <map>
#include <string>

#include "ZEMBFile.h"
#include "ZEMBFilePath.h"
#include "ZEMBReferenceCount.h"
#include "ZEMBRepType.h"
#include "ZEMBResult.h"
#include "ZEMBString.h"
#include "ZEMBUnit.h"
#include "ZEMBVelkanExport.h"

class ZEMBConverter;
class ZEMBExportRepresentation;
class ZEMBImportRepresentation;

class ZEMB_VELKAN_API ZEMBDocument : public ZEMBReferenceCount
{
public:
    explicit ZEMBDocument(const ZEMBString& type = ZEMBString());
    ~ZEMBDocument() override;

    // The file the document is stored in; ZEMB_E_FAIL and an empty handle
    // when it has none.
    ZEMBResult GetFileHandle(ZEMBFileHandle& handle) const;
    void SetFilePath(const ZEMBFilePath& path);

    virtual ZEMBResult GetType(ZEMBString& type) const;
    virtual ZEMBResult GetRepresentations(ZEMBRepTypes& types) const;
    // ZEMB_S_OK with the zero unit when the unit is not known.
    virtual ZEMBResult GetUnit(ZEMBUnit& unit) const;

    void SetType(const ZEMBString& type) { m_type = type; }
    void SetRepresentations(const ZEMBRepTypes& types) { m_representations = types; }
    void SetUnit(const ZEMBUnit& unit) { m_unit = unit; }

    // A new representation of `type` over this document, with one reference
    // held by the caller (released with LowerReference). ZEMB_E_NOT_IMPLEMENTED
    // for a type the document does not offer.
    virtual ZEMBResult CreateExporter(const ZEMBRepType& type, ZEMBConverter* converter,
                                      ZEMBExportRepresentation*& exporter);
    virtual ZEMBResult CreateImporter(const ZEMBRepType& type, ZEMBConverter* converter,
                                      ZEMBImportRepresentation*& importer);

    const char* GetName() override;

private:
    ZEMBString m_type;
    ZEMBRepTypes m_representations;
    ZEMBUnit m_unit;
    ZEMBFileHandle m_file;
};

using ZEMBDocumentHandle = ZEMBHandle<ZEMBDocument>;

// Creates documents by type text through registered creators.
class ZEMB_VELKAN_API ZEMBDocumentFactory
{
public:
    // A new document of `type` with no reference held, or null.
    using Creator = ZEMBDocument* (*)(const ZEMBString& type, ZEMBConverter* converter);

    virtual ~ZEMBDocumentFactory();
    // Types compare ignoring case; a later registration replaces an earlier.
    void Register(const ZEMBString& type, Creator creator);
    bool IsRegistered(const ZEMBString& type) const;
    // `document` receives the new document (no reference held), or null and
    // ZEMB_E_FAIL for a type nobody registered. The flag is kept for the
    // framework's signature.
    virtual ZEMBResult CreateDocument(const ZEMBString& type, ZEMBConverter* converter, ZEMBDocument*& document,
                                      bool flag);

    // The process's factory, used by converters that were given none.
    static ZEMBDocumentFactory& Global();

private:
    static std::string Key(const ZEMBString& type);
    std::map<std::string, Creator> m_creators;
};

// A converter's answer to GetDocumentFactory. Factories live as long as the
// process or the test that made them, so the handle holds no reference.
class ZEMBDocumentFactoryHandle
{
public:
    ZEMBDocumentFactoryHandle(ZEMBDocumentFactory* factory = nullptr) : m_factory(factory) {}
    bool IsValid() const { return m_factory != nullptr; }
    ZEMBDocumentFactory* Get() const { return m_factory; }
    ZEMBDocumentFactory* operator->() const { return m_factory; }

private:
    ZEMBDocumentFactory* m_factory;
};

class ZEMB_VELKAN_API ZEMBDocumentUtils
{
public:
    // Gives `target` the unit of `source`. ZEMB_E_FAIL for a null document
    // or when the source knows no unit.
    static ZEMBResult SetUnit(ZEMBDocument* source, ZEMBDocument* target);
};
