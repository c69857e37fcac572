// Sample representations and documents for the part definition importer's
// tests: an assembly exporter over a described tree that records every call
// it receives, a part document type whose "BRep" exporter and importer let a
// real conversion run, and a document factory that creates those documents
// by type text and records what it was asked.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ZEMBAssemblyExporter.h"
#include "ZEMBDefaultAssemblyPartDefinitionImporter.h"
#include "ZEMBDocument.h"
#include "ZEMBRepresentation.h"

// Reaches the importer's private searches.
class ZEMBPartDefinitionImporterTestAccess
{
public:
    static ZEMBResult FindFromRoot(ZEMBDefaultAssemblyPartDefinitionImporter& importer, ZEMBAssemblyExporter* exporter,
                                   ZEMBString& name, ZEMBIdentifier& definition)
    {
        return importer.FindDefinitionWithQualificationName(exporter, name, definition);
    }
    static ZEMBResult FindBelow(ZEMBDefaultAssemblyPartDefinitionImporter& importer, ZEMBAssemblyExporter* exporter,
                                ZEMBIdentifier& component, ZEMBString& name, ZEMBIdentifier& definition)
    {
        return importer.FindDefinitionWithQualificationName(exporter, component, name, definition);
    }
    static ZEMBAssemblyExporter* ExporterOf(const ZEMBDefaultAssemblyPartDefinitionImporter& importer)
    {
        return importer.m_assemblyExporter;
    }
};

// What the sample part documents, representations and factory saw during a
// test; cleared by each test.
struct ZEMBSampleConversionLog {
    // "CreateDocument(type,flag)", "CreateExporter(type)", "CreateImporter(type)",
    // "DoImport(type)" in the order they happened.
    std::vector<std::string> events;
    std::vector<ZEMBDocument*> createdDocuments;
    // Whether each creation was given a converter, and that converter's
    // parent (converters die before tests look).
    std::vector<bool> factoryHadConverter;
    std::vector<ZEMBConverter*> factoryConverterParents;

    // What the sample "BRep" importer received in its DoImport.
    bool imported = false;
    ZEMBDocument* importTarget = nullptr;
    std::string importedContent;
    std::string targetFileName;
    std::string targetType;
    double targetUnitMillimetres = 0.0;
    bool contextHasUseQualificationName = false;
    bool contextUseQualificationName = false;

    void Clear() { *this = ZEMBSampleConversionLog(); }
};
ZEMBSampleConversionLog& SampleConversionLog();

// A part document: content that the assembly exporter "loads" into it, a
// "BRep" exporter that reads the content and a "BRep" importer that records
// what it was given.
class ZEMBPartSampleDocument : public ZEMBDocument
{
public:
    explicit ZEMBPartSampleDocument(const ZEMBString& type) : ZEMBDocument(type) {}
    ZEMBResult CreateExporter(const ZEMBRepType& type, ZEMBConverter* converter,
                              ZEMBExportRepresentation*& exporter) override;
    ZEMBResult CreateImporter(const ZEMBRepType& type, ZEMBConverter* converter,
                              ZEMBImportRepresentation*& importer) override;

    std::string content;
};

// Registers the sample types "SamplePart" and "SampleTarget" and records each
// creation in the conversion log.
class ZEMBSampleDocumentFactory : public ZEMBDocumentFactory
{
public:
    ZEMBSampleDocumentFactory();
    ZEMBResult CreateDocument(const ZEMBString& type, ZEMBConverter* converter, ZEMBDocument*& document,
                              bool flag) override;
};

// An assembly exporter over a tree of numbered entities: root components,
// the definition each component instantiates, the components of each
// sub-assembly definition. It answers only the required questions; every
// answer is recorded ("GetDefinition(c3)", "GetComponent(d1,0)") and any can
// be given another result through `answers`, keyed by the recorded text.
class ZEMBPlainTreeExporter : public ZEMBAssemblyExporter
{
public:
    explicit ZEMBPlainTreeExporter(ZEMBDocument& document) : ZEMBAssemblyExporter(document) {}

    void AddRoot(std::uint64_t component, std::uint64_t definition);
    void AddChild(std::uint64_t parentDefinition, std::uint64_t component, std::uint64_t definition);
    // A component whose definition cannot be had.
    void AddRootWithoutDefinition(std::uint64_t component) { roots.push_back(component); }
    void SetQualifier(std::uint64_t definition, const char* qualifier) { qualifiers[definition] = qualifier; }

    ZEMBResult InitializeOptions() override { return Answer("InitializeOptions"); }
    ZEMBResult GetAttributeExporter(ZEMBAttributeExporter*&) override { return ZEMB_E_NOT_IMPLEMENTED; }
    ZEMBResult GetComponentsCount(const ZEMBIdentifier& definition, int& count) override;
    ZEMBResult GetComponentsCount(int& count) override;
    ZEMBResult GetComponent(const ZEMBIdentifier& definition, int index, ZEMBIdentifier& component) override;
    ZEMBResult GetComponent(int index, ZEMBIdentifier& component) override;
    ZEMBResult GetInstanceName(const ZEMBIdentifier&, ZEMBString&) override { return ZEMB_E_NOT_IMPLEMENTED; }
    ZEMBResult GetInstanceId(const ZEMBIdentifier&, ZEMBString&) override { return ZEMB_E_NOT_IMPLEMENTED; }
    ZEMBResult GetTransform(const ZEMBIdentifier&, double* const, double&) override { return ZEMB_E_NOT_IMPLEMENTED; }
    ZEMBResult GetDefinition(const ZEMBIdentifier& component, ZEMBIdentifier& definition) override;
    ZEMBResult GetDefinitionName(const ZEMBIdentifier&, ZEMBString&) override { return ZEMB_E_NOT_IMPLEMENTED; }
    // "SamplePart" unless `documentType` says otherwise.
    ZEMBResult GetDefinitionDocumentType(const ZEMBIdentifier& definition, ZEMBString& type) override;
    // Fills a ZEMBPartSampleDocument with "part d<n>" and the types in
    // `loadedTypes`.
    ZEMBResult LoadDefinitionDocument(const ZEMBIdentifier& definition, ZEMBDocumentHandle& document) override;
    ZEMBResult ReleaseDefinitionDocument(ZEMBDocumentHandle& document) override;

    std::vector<std::string> calls;
    std::map<std::string, long> answers;
    std::vector<std::uint64_t> roots;
    std::map<std::uint64_t, std::uint64_t> definitionOf;
    std::map<std::uint64_t, std::vector<std::uint64_t>> components;
    std::map<std::uint64_t, std::string> qualifiers;
    std::string documentType = "SamplePart";
    std::string loadedTypes = "BRep,PMI";

    ZEMBIdentifier loadedDefinition;
    ZEMBDocument* loadedDocument = nullptr;
    ZEMBDocument* releasedDocument = nullptr;

protected:
    ZEMBResult Answer(const std::string& call, long otherwise = ZEMB_S_OK);
};

// The same tree with the two optional questions of the search answered:
// definitions with components are sub-assemblies, the others parts with
// their qualifier.
class ZEMBTreeExporter : public ZEMBPlainTreeExporter
{
public:
    explicit ZEMBTreeExporter(ZEMBDocument& document) : ZEMBPlainTreeExporter(document) {}
    ZEMBResult IsSubAssembly(const ZEMBIdentifier& definition, bool& isSubAssembly) override;
    ZEMBResult GetPartDefinitionQualifier(const ZEMBIdentifier& definition, ZEMBString& qualifier) override;
};

// An assembly without end: definition n holds one component, which
// instantiates definition n + 1. Definitions from `partDepth` on (when it is
// not 0) are parts qualified "deep".
class ZEMBEndlessChainExporter : public ZEMBTreeExporter
{
public:
    explicit ZEMBEndlessChainExporter(ZEMBDocument& document) : ZEMBTreeExporter(document) {}
    ZEMBResult GetComponentsCount(const ZEMBIdentifier& definition, int& count) override;
    ZEMBResult GetComponentsCount(int& count) override;
    ZEMBResult GetComponent(const ZEMBIdentifier& definition, int index, ZEMBIdentifier& component) override;
    ZEMBResult GetComponent(int index, ZEMBIdentifier& component) override;
    ZEMBResult GetDefinition(const ZEMBIdentifier& component, ZEMBIdentifier& definition) override;
    ZEMBResult IsSubAssembly(const ZEMBIdentifier& definition, bool& isSubAssembly) override;
    ZEMBResult GetPartDefinitionQualifier(const ZEMBIdentifier& definition, ZEMBString& qualifier) override;

    std::uint64_t partDepth = 0;
    int subAssemblyCountCalls = 0;
};
