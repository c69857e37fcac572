/*
 * Copying or assigning one of these objects takes nothing over from the source; assignment leaves
 * the target as it was.
 */
#include "ZEMBAssemblyFeatureExporter.h"

ZEMBAssemblyFeatureExporter::ZEMBAssemblyFeatureExporter() = default;

ZEMBAssemblyFeatureExporter::ZEMBAssemblyFeatureExporter(const ZEMBAssemblyFeatureExporter&)
{
}

ZEMBAssemblyFeatureExporter& ZEMBAssemblyFeatureExporter::operator=(const ZEMBAssemblyFeatureExporter&)
{
    return *this;
}

ZEMBAssemblyFeatureExporter::~ZEMBAssemblyFeatureExporter() = default;
