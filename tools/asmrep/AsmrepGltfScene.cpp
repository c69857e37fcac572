#include "AsmrepGltfScene.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#define TINYGLTF_NO_STB_IMAGE
#define TINYGLTF_NO_STB_IMAGE_WRITE
#define TINYGLTF_NO_EXTERNAL_IMAGE
#define TINYGLTF_NO_FS
#define TINYGLTF_USE_CPP14
#define TINYGLTF_IMPLEMENTATION
#include <tiny_gltf.h>

#include "ZEMBStepFiles.h"

namespace
{

// GLB lengths are 32-bit.
constexpr std::uint64_t kLargestBuffer = std::numeric_limits<std::uint32_t>::max() - 4096;

// Appends `values` to the buffer as a view and an accessor of `type`;
// returns the accessor.
template <typename T>
int AddAccessor(tinygltf::Model& model, const std::vector<T>& values, int componentType, int type, int target,
                std::size_t components)
{
    std::vector<unsigned char>& data = model.buffers[0].data;
    tinygltf::BufferView view;
    view.buffer = 0;
    view.byteOffset = data.size();
    view.byteLength = values.size() * sizeof(T);
    view.target = target;
    const auto* bytes = reinterpret_cast<const unsigned char*>(values.data());
    data.insert(data.end(), bytes, bytes + view.byteLength);
    model.bufferViews.push_back(view);

    tinygltf::Accessor accessor;
    accessor.bufferView = static_cast<int>(model.bufferViews.size() - 1);
    accessor.componentType = componentType;
    accessor.type = type;
    accessor.count = values.size() / components;
    model.accessors.push_back(accessor);
    return static_cast<int>(model.accessors.size() - 1);
}

void AddMesh(tinygltf::Model& model, const AsmrepMeshData& data, const std::string& name)
{
    tinygltf::Primitive primitive;
    primitive.mode = TINYGLTF_MODE_TRIANGLES;
    const int position = AddAccessor(model, data.m_positions, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3,
                                     TINYGLTF_TARGET_ARRAY_BUFFER, 3);
    // A position accessor must carry its bounds.
    std::vector<double> low(3, std::numeric_limits<double>::max());
    std::vector<double> high(3, std::numeric_limits<double>::lowest());
    for (std::size_t i = 0; i < data.m_positions.size(); ++i) {
        low[i % 3] = std::min(low[i % 3], static_cast<double>(data.m_positions[i]));
        high[i % 3] = std::max(high[i % 3], static_cast<double>(data.m_positions[i]));
    }
    model.accessors[static_cast<std::size_t>(position)].minValues = low;
    model.accessors[static_cast<std::size_t>(position)].maxValues = high;
    primitive.attributes["POSITION"] = position;
    primitive.attributes["NORMAL"] = AddAccessor(model, data.m_normals, TINYGLTF_COMPONENT_TYPE_FLOAT,
                                                 TINYGLTF_TYPE_VEC3, TINYGLTF_TARGET_ARRAY_BUFFER, 3);
    primitive.indices = AddAccessor(model, data.m_indices, TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT, TINYGLTF_TYPE_SCALAR,
                                    TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER, 1);
    tinygltf::Mesh mesh;
    mesh.name = name;
    mesh.primitives.push_back(primitive);
    model.meshes.push_back(mesh);
}

bool IsIdentity(const double (&matrix)[16])
{
    for (int i = 0; i < 16; ++i) {
        if (matrix[i] != (i % 5 == 0 ? 1.0 : 0.0)) {
            return false;
        }
    }
    return true;
}

tinygltf::Node MakeNode(const AsmrepGltfScene::Node& from)
{
    tinygltf::Node node;
    node.name = from.m_name;
    if (!IsIdentity(from.m_matrix)) {
        node.matrix.assign(std::begin(from.m_matrix), std::end(from.m_matrix));
    }
    node.mesh = from.m_mesh;
    node.children = from.m_children;
    if (!from.m_extras.empty()) {
        tinygltf::Value::Object extras;
        for (const auto& entry : from.m_extras) {
            extras[entry.first] = tinygltf::Value(entry.second);
        }
        node.extras = tinygltf::Value(std::move(extras));
    }
    return node;
}

} // namespace

bool AsmrepWriteGlb(const AsmrepGltfScene& scene, const std::string& path, std::string& error)
{
    std::uint64_t bytes = 0;
    for (const AsmrepMeshData* mesh : scene.m_meshes) {
        bytes += (mesh->m_positions.size() + mesh->m_normals.size() + mesh->m_indices.size()) * 4;
    }
    if (bytes > kLargestBuffer) {
        error = path + ": the meshes take " + std::to_string(bytes) +
                " bytes, more than a GLB file can hold (4 GiB); mesh with a coarser --linear-deflection";
        return false;
    }
    tinygltf::Model model;
    model.asset.version = "2.0";
    model.asset.generator = "asmrep mesh";
    model.buffers.emplace_back();
    model.buffers[0].data.reserve(static_cast<std::size_t>(bytes));
    for (std::size_t m = 0; m < scene.m_meshes.size(); ++m) {
        AddMesh(model, *scene.m_meshes[m], scene.m_meshNames[m]);
    }
    if (model.buffers[0].data.empty()) {
        model.buffers.clear();
    }
    for (const AsmrepGltfScene::Node& node : scene.m_nodes) {
        model.nodes.push_back(MakeNode(node));
    }
    tinygltf::Scene root;
    if (!scene.m_nodes.empty()) {
        root.nodes.push_back(0);
    }
    model.scenes.push_back(root);
    model.defaultScene = 0;

    std::ostringstream out;
    tinygltf::TinyGLTF writer;
    if (!writer.WriteGltfSceneToStream(&model, out, false, true) || !out) {
        error = path + ": the glTF file could not be made";
        return false;
    }
    return ZEMBStepWriteFileAtomically(path, out.str(), error);
}
