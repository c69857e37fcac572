// Parts of the same geometry in an opened assembly: the parts of its
// structure handed to the STEP reader's comparison (StepIdenticalParts.h),
// each marked with the first definition of its geometry. bom --identical,
// info --identical and dedupe call it.
#pragma once

#include <string>

#include "Asmrep.h"

// The default tolerance, in millimetres.
constexpr double kAsmrepIdenticalTolerance = 1e-6;

// Marks each part of `structure`, read from `opened`, with the first
// definition of the same geometry (AsmrepStructure::Definition::m_identicalTo)
// and sets m_identicalFound. A part whose file was missing, the own body
// of an assembly and a part without geometry are left unmarked.
void AsmrepFindIdentical(const AsmrepOpened& opened, AsmrepStructure& structure, double tolerance);

// AsmrepReadFile(), then AsmrepFindIdentical() when `tolerance` > 0.
bool AsmrepReadFileIdentical(const std::string& path, const AsmrepFinderSettings& settings, double tolerance,
                             AsmrepStructure& structure, std::string& error);

// How many geometries the parts of `structure` hold: the compared parts
// counted once per geometry, every other part once.
std::size_t AsmrepUniqueShapes(const AsmrepStructure& structure);
