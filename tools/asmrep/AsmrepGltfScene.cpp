#include "AsmrepGltfScene.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>
#include <unordered_map>
#include <utility>

#define TINYGLTF_NO_STB_IMAGE
#define TINYGLTF_NO_STB_IMAGE_WRITE
#define TINYGLTF_NO_EXTERNAL_IMAGE
#define TINYGLTF_NO_FS
#define TINYGLTF_USE_CPP14
#define TINYGLTF_IMPLEMENTATION
#include <tiny_gltf.h>

#include "AsmrepJson.h"
#include "ZEMBStepFiles.h"

namespace
{

// GLB lengths are 32-bit, and so are our accessors' offsets.
constexpr std::uint64_t kLargestBuffer = std::numeric_limits<std::uint32_t>::max() - 4096;
const char* const kInstancing = "EXT_mesh_gpu_instancing";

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

// One glTF material per distinct colour in the whole file, shared by every
// mesh whose faces show it, and one default for faces the file gives none.
class Materials
{
public:
    explicit Materials(tinygltf::Model& model) : m_model(model) {}

    int Of(const AsmrepMeshGroup& group)
    {
        const Key key{group.m_styled, {group.m_rgba[0], group.m_rgba[1], group.m_rgba[2], group.m_rgba[3]}};
        auto found = m_index.find(key);
        if (found != m_index.end()) {
            return found->second;
        }
        tinygltf::Material material;
        // Plastic-like rather than glTF's default of bare metal, as CAD
        // colours mean them.
        material.pbrMetallicRoughness.metallicFactor = 0;
        material.pbrMetallicRoughness.roughnessFactor = 0.5;
        // Sheets and open shells are seen from both sides.
        material.doubleSided = true;
        if (group.m_styled) {
            material.pbrMetallicRoughness.baseColorFactor.assign(std::begin(group.m_rgba), std::end(group.m_rgba));
            if (group.m_rgba[3] < 1) {
                material.alphaMode = "BLEND";
            }
            char name[64];
            std::snprintf(name, sizeof name, "#%02x%02x%02x%s", Byte(group.m_rgba[0]), Byte(group.m_rgba[1]),
                          Byte(group.m_rgba[2]), group.m_rgba[3] < 1 ? " transparent" : "");
            material.name = name;
        } else {
            material.pbrMetallicRoughness.baseColorFactor = {0.8, 0.8, 0.8, 1};
            material.name = "default";
        }
        m_model.materials.push_back(material);
        const int index = static_cast<int>(m_model.materials.size() - 1);
        m_index.emplace(key, index);
        return index;
    }

private:
    using Key = std::pair<bool, std::array<float, 4>>;

    // The sRGB byte of a linear value, for the name alone.
    static unsigned Byte(float linear)
    {
        const double v = std::min(1.0, std::max(0.0, static_cast<double>(linear)));
        const double srgb = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
        return static_cast<unsigned>(std::lround(srgb * 255));
    }

    tinygltf::Model& m_model;
    std::map<Key, int> m_index;
};

// One primitive of `data`'s triangles from `first` on, `count` of them,
// with the vertices they use alone.
tinygltf::Primitive AddPrimitive(tinygltf::Model& model, const AsmrepMeshData& data, std::size_t first,
                                 std::size_t count)
{
    std::vector<float> positions;
    std::vector<float> normals;
    std::vector<std::uint32_t> indices;
    std::unordered_map<std::uint32_t, std::uint32_t> renumbered;
    indices.reserve(3 * count);
    for (std::size_t i = 3 * first; i < 3 * (first + count); ++i) {
        const std::uint32_t vertex = data.m_indices[i];
        auto placed = renumbered.emplace(vertex, static_cast<std::uint32_t>(renumbered.size()));
        if (placed.second) {
            const auto at = static_cast<std::ptrdiff_t>(3 * static_cast<std::size_t>(vertex));
            positions.insert(positions.end(), data.m_positions.begin() + at, data.m_positions.begin() + at + 3);
            normals.insert(normals.end(), data.m_normals.begin() + at, data.m_normals.begin() + at + 3);
        }
        indices.push_back(placed.first->second);
    }
    tinygltf::Primitive primitive;
    primitive.mode = TINYGLTF_MODE_TRIANGLES;
    const int position = AddAccessor(model, positions, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3,
                                     TINYGLTF_TARGET_ARRAY_BUFFER, 3);
    // A position accessor must carry its bounds.
    std::vector<double> low(3, std::numeric_limits<double>::max());
    std::vector<double> high(3, std::numeric_limits<double>::lowest());
    for (std::size_t i = 0; i < positions.size(); ++i) {
        low[i % 3] = std::min(low[i % 3], static_cast<double>(positions[i]));
        high[i % 3] = std::max(high[i % 3], static_cast<double>(positions[i]));
    }
    model.accessors[static_cast<std::size_t>(position)].minValues = low;
    model.accessors[static_cast<std::size_t>(position)].maxValues = high;
    primitive.attributes["POSITION"] = position;
    primitive.attributes["NORMAL"] =
        AddAccessor(model, normals, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, TINYGLTF_TARGET_ARRAY_BUFFER, 3);
    primitive.indices = AddAccessor(model, indices, TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT, TINYGLTF_TYPE_SCALAR,
                                    TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER, 1);
    return primitive;
}

// The mesh of a part: a primitive per run of one colour, each with its
// material.
void AddMesh(tinygltf::Model& model, Materials& materials, const AsmrepMeshData& data, const std::string& name)
{
    std::vector<AsmrepMeshGroup> groups = data.m_groups;
    if (groups.empty()) {
        groups.emplace_back();
        groups.back().m_triangles = static_cast<std::uint32_t>(data.Triangles());
    }
    tinygltf::Mesh mesh;
    mesh.name = name;
    std::size_t first = 0;
    for (const AsmrepMeshGroup& group : groups) {
        if (group.m_triangles == 0) {
            continue;
        }
        tinygltf::Primitive primitive = AddPrimitive(model, data, first, group.m_triangles);
        primitive.material = materials.Of(group);
        mesh.primitives.push_back(primitive);
        first += group.m_triangles;
    }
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

// The instances' transforms as the three accessors of
// EXT_mesh_gpu_instancing; SCALE only where one is not 1.
tinygltf::Value InstancingOf(tinygltf::Model& model, const std::vector<AsmrepGltfScene::Node::Instance>& instances)
{
    std::vector<float> translations;
    std::vector<float> rotations;
    std::vector<float> scales;
    bool scaled = false;
    for (const AsmrepGltfScene::Node::Instance& instance : instances) {
        translations.insert(translations.end(), std::begin(instance.m_translation), std::end(instance.m_translation));
        rotations.insert(rotations.end(), std::begin(instance.m_rotation), std::end(instance.m_rotation));
        scales.insert(scales.end(), std::begin(instance.m_scale), std::end(instance.m_scale));
        for (double scale : instance.m_scale) {
            scaled = scaled || static_cast<float>(scale) != 1.0f;
        }
    }
    // Instance attributes are no vertex attributes: their views have no
    // target.
    tinygltf::Value::Object attributes;
    attributes["TRANSLATION"] =
        tinygltf::Value(AddAccessor(model, translations, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, 0, 3));
    attributes["ROTATION"] =
        tinygltf::Value(AddAccessor(model, rotations, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC4, 0, 4));
    if (scaled) {
        attributes["SCALE"] =
            tinygltf::Value(AddAccessor(model, scales, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, 0, 3));
    }
    tinygltf::Value::Object extension;
    extension["attributes"] = tinygltf::Value(std::move(attributes));
    return tinygltf::Value(std::move(extension));
}

tinygltf::Node MakeNode(tinygltf::Model& model, const AsmrepGltfScene::Node& from)
{
    tinygltf::Node node;
    node.name = from.m_name;
    if (!IsIdentity(from.m_matrix)) {
        node.matrix.assign(std::begin(from.m_matrix), std::end(from.m_matrix));
    }
    node.mesh = from.m_mesh;
    node.children = from.m_children;
    tinygltf::Value::Object extras;
    for (const auto& entry : from.m_extras) {
        extras[entry.first] = tinygltf::Value(entry.second);
    }
    if (!from.m_instances.empty()) {
        node.extensions[kInstancing] = InstancingOf(model, from.m_instances);
        tinygltf::Value::Array names;
        for (const std::string& name : from.m_instanceNames) {
            names.emplace_back(name);
        }
        extras["instances"] = tinygltf::Value(std::move(names));
    }
    if (!extras.empty()) {
        node.extras = tinygltf::Value(std::move(extras));
    }
    return node;
}

// The glTF model of `scene`, its one buffer in model.buffers[0] (none
// when it has no mesh). False with `error` when it is too large.
bool MakeModel(const AsmrepGltfScene& scene, const std::string& path, tinygltf::Model& model, std::string& error)
{
    std::uint64_t bytes = 0;
    for (const AsmrepMeshData* mesh : scene.m_meshes) {
        bytes += (mesh->m_positions.size() + mesh->m_normals.size() + mesh->m_indices.size()) * 4;
    }
    bool instanced = false;
    for (const AsmrepGltfScene::Node& node : scene.m_nodes) {
        bytes += node.m_instances.size() * 40;
        instanced = instanced || !node.m_instances.empty();
    }
    if (bytes > kLargestBuffer) {
        error = path + ": the meshes take " + std::to_string(bytes) +
                " bytes, more than a glTF buffer can hold (4 GiB); mesh with a coarser --linear-deflection";
        return false;
    }
    model.asset.version = "2.0";
    model.asset.generator = "asmrep mesh";
    model.buffers.emplace_back();
    model.buffers[0].data.reserve(static_cast<std::size_t>(bytes));
    Materials materials(model);
    for (std::size_t m = 0; m < scene.m_meshes.size(); ++m) {
        AddMesh(model, materials, *scene.m_meshes[m], scene.m_meshNames[m]);
    }
    for (const AsmrepGltfScene::Node& node : scene.m_nodes) {
        model.nodes.push_back(MakeNode(model, node));
    }
    if (model.buffers[0].data.empty()) {
        model.buffers.clear();
    }
    if (instanced) {
        // A reader without the extension would draw each instanced part
        // once, at its parent's origin: a wrong picture, so it is told to
        // refuse the file instead (docs/json.md).
        model.extensionsUsed.push_back(kInstancing);
        model.extensionsRequired.push_back(kInstancing);
    }
    tinygltf::Scene root;
    if (!scene.m_nodes.empty()) {
        root.nodes.push_back(0);
    }
    model.scenes.push_back(root);
    model.defaultScene = 0;
    return true;
}

// `name` as the relative URI of a file beside the glTF file: every byte
// but the unreserved characters of RFC 3986 percent-encoded.
std::string UriOf(const std::string& name)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string uri;
    for (unsigned char c : name) {
        if (std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~') {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 15];
        }
    }
    return uri;
}

} // namespace

bool AsmrepWriteGlb(const AsmrepGltfScene& scene, const std::string& path, std::string& error)
{
    tinygltf::Model model;
    if (!MakeModel(scene, path, model, error)) {
        return false;
    }
    std::ostringstream out;
    tinygltf::TinyGLTF writer;
    if (!writer.WriteGltfSceneToStream(&model, out, false, true) || !out) {
        error = path + ": the glTF file could not be made";
        return false;
    }
    return ZEMBStepWriteFileAtomically(path, out.str(), error);
}

std::string AsmrepGltfBinPath(const std::string& path)
{
    const std::filesystem::path gltf(path);
    const std::string folder = gltf.parent_path().empty() ? std::string(".") : gltf.parent_path().string();
    return (gltf.parent_path() / ZEMBStepFittingFileName(folder, gltf.stem().string(), ".bin")).string();
}

bool AsmrepWriteGltf(const AsmrepGltfScene& scene, const std::string& path, const std::string& staging,
                     std::string& error)
{
    tinygltf::Model model;
    if (!MakeModel(scene, path, model, error)) {
        return false;
    }
    std::vector<unsigned char> buffer;
    if (!model.buffers.empty()) {
        buffer.swap(model.buffers[0].data);
    }
    std::ostringstream out;
    tinygltf::TinyGLTF writer;
    if (!writer.WriteGltfSceneToStream(&model, out, false, false) || !out) {
        error = path + ": the glTF file could not be made";
        return false;
    }
    // tinygltf would hold the buffer as base64 in the JSON: it is named
    // instead.
    const std::string bin = AsmrepGltfBinPath(path);
    AsmrepJson json = AsmrepJson::parse(out.str(), nullptr, false);
    if (json.is_discarded()) {
        error = path + ": the glTF file could not be made";
        return false;
    }
    if (!buffer.empty()) {
        json["buffers"] = AsmrepJson::array(
            {{{"byteLength", buffer.size()}, {"uri", UriOf(std::filesystem::path(bin).filename().string())}}});
    }
    const std::string stagedBin = (std::filesystem::path(staging) / "out.bin").string();
    const std::string stagedGltf = (std::filesystem::path(staging) / "out.gltf").string();
    if ((!buffer.empty() &&
         !ZEMBStepWriteFileAtomically(
             stagedBin, std::string(reinterpret_cast<const char*>(buffer.data()), buffer.size()), error)) ||
        !ZEMBStepWriteFileAtomically(stagedGltf, json.dump() + "\n", error)) {
        error = path + ": " + error;
        return false;
    }
    std::error_code failed;
    std::filesystem::remove(path, failed);
    if (!failed && !buffer.empty()) {
        std::filesystem::rename(stagedBin, bin, failed);
    }
    if (!failed) {
        std::filesystem::rename(stagedGltf, path, failed);
    }
    if (failed) {
        error = path + ": cannot put the written files in place (" + failed.message() + ")";
        return false;
    }
    return true;
}
