/*
 * Works out how one part of an assembly is to be converted: its target document type, whether it
 * is saved as binary, and its representation types. The answers come from user options looked up
 * under names that begin with the part document's type, so parts of different types can be set up
 * differently. Only the representation types fall back on the part document itself.
 * GetPartRepresentations builds on GetPartPreferredRepresentation and adds what the translation's
 * converter asks for.
 */
#include "ZEMBDefaultAssemblyImporter.h"

#include "foundation/ZEMBRepTypeConstants.h"

namespace
{

// <type>.<first representation type>.<suffix>, or <type>.<suffix> for a
// document without representation types. `result` takes the representation
// query's result, which the option lookup then replaces.
ZEMBString PartOptionName(const ZEMBDocument& partDocument, const char16_t* suffix, ZEMBResult& result)
{
    ZEMBString type;
    partDocument.GetType(type);
    ZEMBString name = type + ZEMBString(u".");
    ZEMBRepTypes representations;
    result = partDocument.GetRepresentations(representations);
    // Only the first representation type enters the name: a document of type T listing BRep and
    // then PMI gives T.BRep.PartTargetDocumentType, and one listing none gives
    // T.PartTargetDocumentType.
    if (representations.GetRepresentationTypeCount() > 0) {
        ZEMBRepType first;
        representations.GetRepresentationType(0, first);
        name = name + ZEMBString(first.GetName()) + ZEMBString(u".");
    }
    return name + ZEMBString(suffix);
}

bool Contains(const ZEMBRepTypes& types, const ZEMBRepType& wanted)
{
    for (int i = 0; i < types.GetRepresentationTypeCount(); ++i) {
        ZEMBRepType type;
        types.GetRepresentationType(i, type);
        if (type == wanted) {
            return true;
        }
    }
    return false;
}

} // namespace

ZEMBResult ZEMBDefaultAssemblyImporter::GetPartImportDocumentType(ZEMBDocument* partDocument, ZEMBString& documentType)
{
    if (partDocument == nullptr) {
        return ZEMB_E_FAIL;
    }
    ZEMBResult result = ZEMB_E_FAIL;
    ZEMBString name = PartOptionName(*partDocument, u"PartTargetDocumentType", result);
    ZEMBOption* option = nullptr;
    result = GetUserOption(name, option);
    ZEMBString value;
    if (result.IsSuccess() && option != nullptr) {
        result &= option->GetValue(value);
    }
    // Assigned whether or not an option was found, so the caller's earlier value does not survive;
    // the result tells whether the lookup worked.
    documentType = value;
    return result;
}

ZEMBResult ZEMBDefaultAssemblyImporter::GetPartImportDocumentSaveFormatType(ZEMBDocument* partDocument, bool& binary)
{
    if (partDocument == nullptr) {
        return ZEMB_E_FAIL;
    }
    // Binary is the default and is set before the lookup, so it stands when no option is found,
    // even though the lookup's own result is still returned.
    binary = true;
    ZEMBResult result = ZEMB_E_FAIL;
    ZEMBString name = PartOptionName(*partDocument, u"BinaryTargetDocument", result);
    ZEMBOption* option = nullptr;
    result = GetUserOption(name, option);
    if (result.IsSuccess() && option != nullptr) {
        result &= option->GetValue(binary);
    }
    return result;
}

ZEMBResult ZEMBDefaultAssemblyImporter::GetPartPreferredRepresentation(ZEMBDocument* partDocument,
                                                                       ZEMBRepTypes& representations)
{
    if (partDocument == nullptr) {
        return ZEMB_E_FAIL;
    }
    ZEMBString type;
    partDocument->GetType(type);
    ZEMBString name = type + ZEMBString(u".Representation");
    ZEMBOption* option = nullptr;
    ZEMBResult result = GetUserOption(name, option);
    if (result.IsSuccess() && option != nullptr) {
        ZEMBString value;
        result &= option->GetValue(value);
        // An assembly type among a part's preferences would make the part
        // convert as an assembly again; such a value is not taken.
        if (value.indexOf(ZEMBString(u"Assembly"), 0) == -1) {
            representations = ZEMBRepTypes(value);
            return result;
        }
    }
    // Reached when the option is absent or its value contains "Assembly" anywhere. Such a value is
    // dropped whole, and the lookup's result gives way to that of this query.
    ZEMBRepTypes own;
    result = partDocument->GetRepresentations(own);
    representations = own;
    return result;
}

ZEMBResult ZEMBDefaultAssemblyImporter::GetPartRepresentations(ZEMBDocument* partDocument,
                                                               ZEMBRepTypes& representations)
{
    ZEMBRepTypes preferred;
    ZEMBResult result = GetPartPreferredRepresentation(partDocument, preferred);
    // Anything but ZEMB_S_OK empties the output, including the ZEMB_E_FAIL that a null part
    // document brings back from the call above.
    if (result != ZEMB_S_OK) {
        representations = ZEMBRepTypes();
        return result;
    }
    ZEMBRepTypes answer = preferred;
    ZEMBRepTypes converterTypes;
    // Without a translation context converterTypes stays empty, and the preferred types are
    // returned as they are.
    if (ZEMBConverter* converter = GetTranslationContext()) {
        converter->GetRepresentations(converterTypes);
    }
    bool hasPMI = Contains(converterTypes, ZEMBRepTypePMI);
    bool hasManufacturing = Contains(converterTypes, ZEMBRepTypeManufacturing);
    // With BRep preferred and a converter set to BRep, PMI and Mesh, the answer is BRep and PMI:
    // other converter types are not carried over.
    if (hasPMI) {
        answer.Add(ZEMBRepTypePMI);
    }
    if (hasManufacturing) {
        answer.Add(ZEMBRepTypeManufacturing);
    }
    representations = answer;
    return result;
}
