// The representation types the library names. Every source file that uses
// them includes this header and so builds its own copies, in this order, when
// the library is loaded; nothing compares them by address.
#pragma once

#include "ZEMBRepType.h"

static const ZEMBRepType ZEMBRepTypeBRep("BRep");
static const ZEMBRepType ZEMBRepTypeAssembly("Assembly");
static const ZEMBRepType ZEMBRepTypeVisualization("Visualization");
static const ZEMBRepType ZEMBRepTypeVisualizationHSF("VisualizationHSF");
static const ZEMBRepType ZEMBRepTypeMesh("Mesh");
static const ZEMBRepType ZEMBRepTypePMI("PMI");
static const ZEMBRepType ZEMBRepTypeManufacturing("Manufacturing");
static const ZEMBRepType ZEMBRepTypeDocumentFeature("DocumentFeature");
static const ZEMBRepType ZEMBRepTypeHeader("Header");
static const ZEMBRepType ZEMBRepTypeGeometry("Geometry");
