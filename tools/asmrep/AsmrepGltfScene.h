// The glTF file asmrep mesh writes: a node tree with a mesh per part that
// every instance of the part references, written as one GLB file (JSON and
// one binary buffer) by the tinygltf library. asmrep mesh fills the scene
// from the assembly's structure and its parts' mesh files; this file knows
// nothing of assemblies.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "AsmrepMeshFile.h"

struct AsmrepGltfScene {
    struct Node {
        std::string m_name;
        // Column-major, as glTF stores it; left out when it is the identity.
        double m_matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        int m_mesh = -1; // into m_meshes
        std::vector<int> m_children;
        std::map<std::string, std::string> m_extras;
    };
    // m_nodes[0] is the scene's one root.
    std::vector<Node> m_nodes;
    // Not owned: they must outlive the writing.
    std::vector<const AsmrepMeshData*> m_meshes;
    std::vector<std::string> m_meshNames;
};

// Writes `scene` into the GLB file `path`, replacing it only once it is
// complete. False with a one-line `error` that names the file.
bool AsmrepWriteGlb(const AsmrepGltfScene& scene, const std::string& path, std::string& error);
