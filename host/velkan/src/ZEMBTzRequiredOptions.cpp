/*
 * Passes on the result of InitializeOptions unchanged; the base version does nothing and succeeds.
 */
#include "ZEMBTzRequiredOptions.h"

#include "ZEMBRepresentation.h"

ZEMBResult ZEMBTzRequiredOptions::SetAssemblyExporterOptions(ZEMBExportRepresentation* exporter)
{
    if (exporter == nullptr) {
        return ZEMB_E_FAIL;
    }
    return exporter->InitializeOptions();
}
