// Exports the features of an assembly (cuts, patterns and the like made at
// assembly level). An assembly exporter hands one out through
// GetAssemblyFeatureExporter; format plug-ins implement it. The library
// itself never calls it.
#pragma once

#include "ZEMBAssemblyRepExport.h"
#include "ZEMBIdentifier.h"
#include "ZEMBMemoryManager.h"
#include "ZEMBResult.h"
#include "ZEMBString.h"

class ZEMB_ASSEMBLYREP_API ZEMBAssemblyFeatureExporter
{
public:
    ZEMB_MEMORY_OPERATORS

    ZEMBAssemblyFeatureExporter();
    ZEMBAssemblyFeatureExporter(const ZEMBAssemblyFeatureExporter& other);
    ZEMBAssemblyFeatureExporter& operator=(const ZEMBAssemblyFeatureExporter& other);
    virtual ~ZEMBAssemblyFeatureExporter();

    virtual ZEMBResult GetFeatureCount(int& count) = 0;
    // The feature at `index`, counted from 0.
    virtual ZEMBResult GetFeature(int index, ZEMBIdentifier& feature) = 0;
    virtual ZEMBResult GetFeatureName(const ZEMBIdentifier& feature, ZEMBString& name) = 0;
    virtual ZEMBResult GetFeatureType(const ZEMBIdentifier& feature, ZEMBString& type) = 0;
    // The component instances the feature acts on.
    virtual ZEMBResult GetFeatureComponents(const ZEMBIdentifier& feature, ZEMBIdentifiers& components) = 0;
};
