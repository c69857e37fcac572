// asmrep mesh --gpu-instancing: the instances of one part under one parent,
// when there are many, drawn from one node through the glTF extension
// EXT_mesh_gpu_instancing instead of a node each, so that a viewer draws
// them in one call and the file holds 40 bytes per instance instead of a
// node's JSON. asmrep mesh calls it on the scene it built, before writing.
#pragma once

#include <cstddef>

#include "AsmrepGltfScene.h"

// Instances of one part that a parent needs before they are instanced.
constexpr std::size_t kAsmrepGpuInstancingLeast = 4;

// Replaces, under each node, the children that place one mesh and have no
// children of their own by one instanced node, where at least `least` of
// them have placements that are a rotation, a translation and a uniform
// scale. Mirrored placements are instanced apart, under a node that
// mirrors, so that every instance keeps a proper rotation and its faces'
// winding. Any other placement (shear, a scale that differs by axis, a
// projection) stays a node. The instanced node is named after the part's
// definition and lists the names of the nodes it replaced, in their order;
// node 0 stays the root.
void AsmrepUseGpuInstancing(AsmrepGltfScene& scene, std::size_t least = kAsmrepGpuInstancingLeast);
