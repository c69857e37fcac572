// The library's exported C entry point, through which the framework creates
// the part definition importer by symbol name when it runs one part of an
// assembly translation in a separate process.
#pragma once

#include <cstdint>

#include "ZEMBAssemblyRepExport.h"

class ZEMBAssemblyImporter;
class ZEMBDocument;

// Creates a ZEMBDefaultAssemblyPartDefinitionImporter over the target
// `document` (not owned) and writes it, with no reference held, to
// `*importer`; the caller takes it over. Returns 0 (ZEMB_S_OK) when the
// importer exists and 0x1000001 (ZEMB_E_FAIL) with `*importer` set to null
// when no memory could be had or `document` is null. A null `importer`
// gives ZEMB_E_FAIL and creates nothing.
extern "C" ZEMB_ASSEMBLYREP_API std::int32_t
ZEMBCreateDefaultAssemblyPartDefinitionImporter(ZEMBDocument* document, ZEMBAssemblyImporter** importer);
