// Prepares an assembly exporter's options before an import reads them.
#pragma once

#include "ZEMBResult.h"
#include "ZEMBVelkanExport.h"

class ZEMBExportRepresentation;

class ZEMB_VELKAN_API ZEMBTzRequiredOptions
{
public:
    // Initialises the exporter's options; ZEMB_E_FAIL for a null exporter.
    static ZEMBResult SetAssemblyExporterOptions(ZEMBExportRepresentation* exporter);
};
