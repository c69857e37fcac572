// The glTF file asmrep mesh writes: a node tree with a mesh per part that
// every instance of the part references, a primitive per colour of its
// faces with one material per distinct colour in the file, written by the
// tinygltf library as one GLB file (JSON and one binary buffer), or as a
// .gltf file (JSON) with its buffer in a .bin file beside it. asmrep mesh fills the scene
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
        // EXT_mesh_gpu_instancing (AsmrepGltfInstancing.h): the mesh drawn
        // once per entry, each placed by its own transform after the
        // node's; the instances' names go into the extras.
        struct Instance {
            double m_translation[3] = {0, 0, 0};
            double m_rotation[4] = {0, 0, 0, 1}; // a unit quaternion x, y, z, w
            double m_scale[3] = {1, 1, 1};
        };
        std::vector<Instance> m_instances;
        std::vector<std::string> m_instanceNames;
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

// The .bin file that goes with the .gltf file `path`: beside it, named
// after it.
std::string AsmrepGltfBinPath(const std::string& path);

// Writes `scene` into the .gltf file `path` and its buffer into
// AsmrepGltfBinPath(path), which the JSON names by a relative URI. Both
// are written into `staging` (a folder on the same file system) first,
// then the old .gltf is removed and the new files are renamed into place,
// the .bin before the .gltf: a run stopped at any point leaves no .gltf
// that names another run's .bin. False with a one-line `error`.
bool AsmrepWriteGltf(const AsmrepGltfScene& scene, const std::string& path, const std::string& staging,
                     std::string& error);
