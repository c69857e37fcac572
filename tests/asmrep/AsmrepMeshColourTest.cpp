// The colours of a part's mesh on their way to the GLB: the mesh file a
// worker writes keeps its runs of one colour, a file whose runs do not
// cover its triangles is refused, and the GLB shares one material per
// distinct colour among the parts.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "AsmrepGltfScene.h"
#include "AsmrepMeshFile.h"
#include "ZEMBTestSupport.h"

namespace
{

AsmrepMeshGroup Coloured(std::uint32_t triangles, float r = 0, float g = 0, float b = 0, float a = 1,
                         bool styled = true)
{
    AsmrepMeshGroup group;
    group.m_rgba[0] = r;
    group.m_rgba[1] = g;
    group.m_rgba[2] = b;
    group.m_rgba[3] = a;
    group.m_styled = styled;
    group.m_triangles = triangles;
    return group;
}

AsmrepMeshGroup Unstyled(std::uint32_t triangles)
{
    return Coloured(triangles, 0, 0, 0, 0, false);
}

// A part of `runs.size()` faces, one run each: two triangles a face, on
// vertices of their own.
AsmrepMeshData Part(const std::string& qualifier, const std::vector<AsmrepMeshGroup>& runs)
{
    AsmrepMeshData mesh;
    mesh.m_qualifier = qualifier;
    mesh.m_settings = "linear 0.001 of the part's size, angular 0.35 rad";
    for (const AsmrepMeshGroup& run : runs) {
        for (std::uint32_t t = 0; t < run.m_triangles; ++t) {
            const auto base = static_cast<std::uint32_t>(mesh.m_positions.size() / 3);
            const float z = static_cast<float>(base);
            for (float value : {0.f, 0.f, z, 1.f, 0.f, z, 0.f, 1.f, z}) {
                mesh.m_positions.push_back(value);
            }
            for (int k = 0; k < 3; ++k) {
                mesh.m_normals.insert(mesh.m_normals.end(), {0.f, 0.f, 1.f});
            }
            mesh.m_indices.insert(mesh.m_indices.end(), {base, base + 1, base + 2});
        }
        mesh.m_groups.push_back(run);
    }
    return mesh;
}

nlohmann::json GlbJson(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::uint32_t length = 0;
    if (bytes.size() < 20) {
        return nlohmann::json();
    }
    std::memcpy(&length, bytes.data() + 12, sizeof length);
    return nlohmann::json::parse(bytes.substr(20, length));
}

TEST(AsmrepMeshColour, MeshFileKeepsItsColourRuns)
{
    const AsmrepMeshData part = Part("plate", {Coloured(2, 1, 0, 0), Unstyled(3), Coloured(1, 0.2f, 0.3f, 0.4f, 0.5f)});
    AsmrepMeshData back;
    std::string error;
    ASSERT_TRUE(AsmrepDecodeMesh(AsmrepEncodeMesh(part), back, error)) << error;
    ASSERT_EQ(back.m_groups.size(), 3u);
    for (std::size_t g = 0; g < 3; ++g) {
        SCOPED_TRACE(g);
        EXPECT_EQ(back.m_groups[g].m_styled, part.m_groups[g].m_styled);
        EXPECT_EQ(back.m_groups[g].m_triangles, part.m_groups[g].m_triangles);
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(back.m_groups[g].m_rgba[k], part.m_groups[g].m_rgba[k]);
        }
    }
    EXPECT_EQ(back.m_indices, part.m_indices);
}

TEST(AsmrepMeshColour, MeshFileWhoseRunsDoNotFitIsRefused)
{
    struct Case {
        const char* m_name;
        std::vector<AsmrepMeshGroup> m_runs; // written for a part of 3 triangles
        const char* m_error;
    };
    const Case cases[] = {
        {"runs short of the triangles", {Coloured(2, 1, 0, 0)}, "the mesh file's colours do not cover its triangles"},
        {"runs past the triangles",
         {Coloured(2, 1, 0, 0), Unstyled(2)},
         "the mesh file's colours do not cover its triangles"},
        {"no runs", {}, "the mesh file's colours do not cover its triangles"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_name);
        AsmrepMeshData part = Part("plate", {Coloured(3, 1, 0, 0)});
        part.m_groups = c.m_runs;
        AsmrepMeshData back;
        std::string error;
        EXPECT_FALSE(AsmrepDecodeMesh(AsmrepEncodeMesh(part), back, error));
        EXPECT_EQ(error, c.m_error);
    }

    // Cut anywhere in the runs, or a styled flag that is neither 0 nor 1:
    // incomplete, not a part of another colour.
    const std::string bytes = AsmrepEncodeMesh(Part("plate", {Coloured(1, 1, 0, 0), Unstyled(2)}));
    const std::size_t runs = bytes.size() - std::strlen("end\n") - 8 - 2 * 21;
    for (std::size_t cut = runs; cut < bytes.size(); cut += 5) {
        SCOPED_TRACE(cut);
        AsmrepMeshData back;
        std::string error;
        EXPECT_FALSE(AsmrepDecodeMesh(bytes.substr(0, cut), back, error));
        EXPECT_EQ(error, "the mesh file is incomplete");
    }
    std::string flagged = bytes;
    flagged[runs + 8 + 16] = 2;
    AsmrepMeshData back;
    std::string error;
    EXPECT_FALSE(AsmrepDecodeMesh(flagged, back, error));
    EXPECT_EQ(error, "the mesh file is incomplete");

    // A file of the layout before colours is no mesh file: its part is
    // meshed again.
    std::string older = bytes;
    older.replace(0, std::strlen("asmrep mesh 2\n"), "asmrep mesh 1\n");
    EXPECT_FALSE(AsmrepDecodeMesh(older, back, error));
    EXPECT_EQ(error, "not a mesh file");
}

// Two parts that share a red, one of them with a translucent face and
// faces of no colour, a third with none at all: four materials, each
// colour once, the part of no colour on the one default.
TEST(AsmrepMeshColour, GlbHasOneMaterialPerDistinctColour)
{
    const AsmrepMeshData first = Part("first", {Coloured(2, 1, 0, 0), Coloured(1, 0, 0, 1, 0.25f), Unstyled(1)});
    const AsmrepMeshData second = Part("second", {Coloured(3, 1, 0, 0), Coloured(1, 0, 1, 0)});
    const AsmrepMeshData bare = Part("bare", {Unstyled(2)});
    AsmrepGltfScene scene;
    scene.m_meshes = {&first, &second, &bare};
    scene.m_meshNames = {"first", "second", "bare"};
    scene.m_nodes.resize(4);
    for (int m = 0; m < 3; ++m) {
        scene.m_nodes[static_cast<std::size_t>(m) + 1].m_mesh = m;
        scene.m_nodes[0].m_children.push_back(m + 1);
    }
    ZEMBTempDir temp;
    const std::string path = temp.Path() + "/colours.glb";
    std::string error;
    ASSERT_TRUE(AsmrepWriteGlb(scene, path, error)) << error;
    const nlohmann::json gltf = GlbJson(path);
    ASSERT_TRUE(gltf.is_object());

    const nlohmann::json& materials = gltf["materials"];
    ASSERT_EQ(materials.size(), 4u) << materials.dump();
    auto material = [&](std::size_t mesh, std::size_t primitive) {
        return gltf["meshes"][mesh]["primitives"][primitive]["material"].get<std::size_t>();
    };
    ASSERT_EQ(gltf["meshes"][0]["primitives"].size(), 3u);
    ASSERT_EQ(gltf["meshes"][1]["primitives"].size(), 2u);
    ASSERT_EQ(gltf["meshes"][2]["primitives"].size(), 1u);
    EXPECT_EQ(material(0, 0), material(1, 0)) << "the red of both parts is one material";
    EXPECT_EQ(material(0, 2), material(2, 0)) << "faces of no colour share the default";
    EXPECT_EQ(materials[material(0, 2)]["name"], "default");
    EXPECT_EQ(materials[material(0, 0)]["name"], "#ff0000");
    const nlohmann::json& translucent = materials[material(0, 1)];
    EXPECT_EQ(translucent["alphaMode"], "BLEND");
    EXPECT_EQ(translucent["pbrMetallicRoughness"]["baseColorFactor"], nlohmann::json({0.0, 0.0, 1.0, 0.25}));
    EXPECT_FALSE(materials[material(1, 1)].contains("alphaMode")) << "an opaque colour blends nothing";

    // Each primitive holds its own run's triangles and only the vertices
    // they use.
    const std::size_t triangles[3][3] = {{2, 1, 1}, {3, 1, 0}, {2, 0, 0}};
    for (std::size_t m = 0; m < 3; ++m) {
        for (std::size_t p = 0; p < gltf["meshes"][m]["primitives"].size(); ++p) {
            SCOPED_TRACE(std::to_string(m) + "/" + std::to_string(p));
            const nlohmann::json& primitive = gltf["meshes"][m]["primitives"][p];
            EXPECT_EQ(gltf["accessors"][primitive["indices"].get<std::size_t>()]["count"], 3 * triangles[m][p]);
            EXPECT_EQ(gltf["accessors"][primitive["attributes"]["POSITION"].get<std::size_t>()]["count"],
                      3 * triangles[m][p]);
        }
    }
}

} // namespace
