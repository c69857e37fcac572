// The ready-made assembly importer that format writers derive from. It
// declares the links of the source assembly's part entities and component
// instances to the framework's rep linker, reads per-part target settings
// from user options, hands out unique save paths for part documents next to
// the target assembly, and carries units and scale. The framework calls
// SetUnit and DeclareLinks; derived writers call the part operations while
// they write. The library never creates one itself.
//
// The exporter a caller passes in is not owned, and neither is the target
// document the importer is constructed over.
#pragma once

#include <cstdint>

#include "ZEMBAssemblyComponentTransform.h"
#include "ZEMBAssemblyExporter.h"
#include "ZEMBAssemblyImporter.h"
#include "ZEMBAssemblyRepExport.h"
#include "ZEMBDocument.h"
#include "ZEMBFilePath.h"
#include "ZEMBHashMap.h"
#include "ZEMBHashSet.h"
#include "ZEMBIdentifier.h"
#include "ZEMBRepLink.h"
#include "ZEMBRepType.h"
#include "ZEMBRepresentation.h"
#include "ZEMBResult.h"
#include "ZEMBString.h"
#include "ZEMIDocumentImpl.h"

class ZEMB_ASSEMBLYREP_API ZEMBDefaultAssemblyImporter : public ZEMBAssemblyImporter
{
public:
    // `document` is the target assembly document.
    explicit ZEMBDefaultAssemblyImporter(ZEMBDocument& document);
    ~ZEMBDefaultAssemblyImporter() override;

    // Declares, for every part entity with a component definition path and
    // then for every component definition path of `exporter` (an assembly
    // exporter), the path's part entity and its component instances, one link
    // each; a path both passes reach is declared twice. Returns the result of
    // the last call of the first pass; ZEMB_E_FAIL, declaring nothing, for a
    // null exporter. A null linker declares nothing and changes no result.
    // The instances of a path are asked for from index 0 on, continuing one
    // past wherever GetComponentInstance leaves the index; an exporter that
    // moves the index backwards ends that path's walk, so the call always
    // returns.
    ZEMBResult DeclareLinks(ZEMBExportRepresentation* exporter, ZEMBRepLinker* linker) override;

    // Gives the target document the unit of the exporter's document: the
    // utility's result, or ZEMB_E_FAIL for a null exporter.
    ZEMBResult SetUnit(ZEMBExportRepresentation* exporter) override;

    // The representation types preferred for a part: those of the option
    // <type>.Representation unless it is missing or names "Assembly", else
    // the part document's own. ZEMB_E_FAIL, output untouched, for a null
    // document.
    virtual ZEMBResult GetPartPreferredRepresentation(ZEMBDocument* partDocument, ZEMBRepTypes& representations);
    // The preferred types plus "PMI" and then "Manufacturing" when the
    // converter carries them. When the preferred types cannot be had, the
    // output is the empty list and that failure is returned.
    virtual ZEMBResult GetPartRepresentations(ZEMBDocument* partDocument, ZEMBRepTypes& representations);
    // The option <type>.<first rep type>.PartTargetDocumentType; the empty
    // text when it is missing (the lookup's failure is returned then).
    virtual ZEMBResult GetPartImportDocumentType(ZEMBDocument* partDocument, ZEMBString& documentType);
    // The option <type>.<first rep type>.BinaryTargetDocument; true when it
    // is missing.
    virtual ZEMBResult GetPartImportDocumentSaveFormatType(ZEMBDocument* partDocument, bool& binary);
    // A path in the target assembly's directory for the part document of
    // `definition`, named after its storage name or name, safe as a single
    // file name on Windows, and different (ignoring case) from every path
    // this importer handed out before. ZEMB_E_NO_DOCUMENT, with nothing
    // changed, when the importer has no document; otherwise a path is always
    // produced, and the result reports a failed name or assembly path query.
    // With `unicodeAllowed` false, characters outside ASCII become "_".
    virtual ZEMBResult GetPartSavePath(ZEMBAssemblyExporter& exporter, const ZEMBIdentifier& definition,
                                       ZEMBFilePath& savePath, bool unicodeAllowed);

protected:
    // Multiplies the translation of `transform` by the converter's scale
    // factor (1 without a converter, or as a failed query leaves it) and
    // returns the factor query's result. When the transform cannot report
    // its translation, the transform is left as it is and that failure is
    // returned; a failed write-back is returned as well. ZEMB_E_FAIL, with
    // the transform untouched, when no working memory can be had.
    virtual ZEMBResult Scale(ZEMBAssemblyComponentTransform& transform) const;
    // Gives `document` the unit of this importer's document when that unit
    // is known. Always ZEMB_S_OK.
    virtual ZEMBResult UpdateUnitOf(ZEMIDocumentImpl* document);

    ZEMBResult AddComponentDefinitionPathToRepLinker(ZEMBAssemblyExporter* exporter, ZEMBRepLinker* linker,
                                                     const ZEMBIdentifier& componentDefinitionPath);
    void AddToRepLinker(ZEMBRepLinker* linker, const ZEMBIdentifier& entity);

    std::int32_t m_unnamedPartCounter;
    ZEMBHashSet<ZEMBFilePath> m_usedSavePaths;
    // For each path text that was found taken (ignoring case), the last
    // number appended to it, so that many parts of one name do not try
    // _1, _2, ... from the start each time.
    ZEMBHashMap<ZEMBString, int> m_lastSuffixOfTakenPath;
};
