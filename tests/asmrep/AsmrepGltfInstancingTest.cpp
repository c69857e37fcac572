// asmrep mesh --gpu-instancing's rewrite of the scene: every placement of
// a part is kept (as a node, or as an instance whose transform after its
// node's is the placement), and only placements a rotation, a translation
// and a uniform scale make up are instanced, mirrored ones under a node
// that mirrors.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "AsmrepGltfInstancing.h"

namespace
{

using Matrix = std::array<double, 16>; // column-major

Matrix Multiply(const Matrix& a, const Matrix& b)
{
    Matrix out{};
    for (int column = 0; column < 4; ++column) {
        for (int row = 0; row < 4; ++row) {
            for (int k = 0; k < 4; ++k) {
                out[4 * column + row] += a[4 * k + row] * b[4 * column + k];
            }
        }
    }
    return out;
}

Matrix FromInstance(const AsmrepGltfScene::Node::Instance& instance)
{
    const double x = instance.m_rotation[0];
    const double y = instance.m_rotation[1];
    const double z = instance.m_rotation[2];
    const double w = instance.m_rotation[3];
    const double* s = instance.m_scale;
    const double* t = instance.m_translation;
    return {(1 - 2 * (y * y + z * z)) * s[0],
            2 * (x * y + z * w) * s[0],
            2 * (x * z - y * w) * s[0],
            0,
            2 * (x * y - z * w) * s[1],
            (1 - 2 * (x * x + z * z)) * s[1],
            2 * (y * z + x * w) * s[1],
            0,
            2 * (x * z + y * w) * s[2],
            2 * (y * z - x * w) * s[2],
            (1 - 2 * (x * x + y * y)) * s[2],
            0,
            t[0],
            t[1],
            t[2],
            1};
}

// A placement of a mesh under the root: a node's, or an instance's.
struct Placement {
    std::string m_name;
    int m_mesh = -1;
    Matrix m_matrix{};
};

std::vector<Placement> PlacementsOf(const AsmrepGltfScene& scene)
{
    std::vector<Placement> placements;
    for (const int child : scene.m_nodes[0].m_children) {
        const AsmrepGltfScene::Node& node = scene.m_nodes[static_cast<std::size_t>(child)];
        Matrix own;
        std::copy(std::begin(node.m_matrix), std::end(node.m_matrix), own.begin());
        if (node.m_instances.empty()) {
            placements.push_back({node.m_name, node.m_mesh, own});
        }
        for (std::size_t i = 0; i < node.m_instances.size(); ++i) {
            placements.push_back(
                {node.m_instanceNames[i], node.m_mesh, Multiply(own, FromInstance(node.m_instances[i]))});
        }
    }
    return placements;
}

// Turned by `degrees` about z, scaled by `scale` (per axis), moved by `t`.
Matrix Placed(double degrees, std::array<double, 3> scale, std::array<double, 3> t)
{
    const double c = std::cos(degrees * M_PI / 180);
    const double s = std::sin(degrees * M_PI / 180);
    return {c * scale[0], s * scale[0], 0,    0, -s * scale[1], c * scale[1], 0, 0, 0, 0, scale[2], 0,
            t[0],         t[1],         t[2], 1};
}

struct Case {
    const char* m_name;
    std::vector<Matrix> m_placements; // of one mesh under the root
    std::size_t m_instancedNodes;     // nodes that carry instances after
    std::size_t m_nodesLeft;          // the root's children after
};

} // namespace

TEST(AsmrepGltfInstancing, KeepsEveryPlacementAndInstancesOnlyTheRigidOnes)
{
    const Matrix sheared = {1, 0, 0, 0, 0.3, 1, 0, 0, 0, 0, 1, 0, 5, 0, 0, 1};
    const std::vector<Case> cases = {
        {"turned and moved",
         {Placed(0, {1, 1, 1}, {0, 0, 0}), Placed(90, {1, 1, 1}, {1, 0, 0}), Placed(180, {1, 1, 1}, {2, 0, 0}),
          Placed(-37, {1, 1, 1}, {3, 4, 5})},
         1,
         1},
        {"scaled alike on every axis",
         {Placed(10, {2, 2, 2}, {0, 1, 0}), Placed(20, {2, 2, 2}, {0, 2, 0}), Placed(30, {0.5, 0.5, 0.5}, {0, 3, 0}),
          Placed(40, {1, 1, 1}, {0, 4, 0})},
         1,
         1},
        {"mirrored",
         {Placed(0, {-1, 1, 1}, {1, 0, 0}), Placed(45, {1, -1, 1}, {2, 0, 0}), Placed(90, {1, 1, -1}, {3, 0, 0}),
          Placed(135, {-2, 2, 2}, {4, 0, 0})},
         1,
         1},
        {"mirrored and not, four each",
         {Placed(0, {-1, 1, 1}, {1, 0, 0}), Placed(1, {-1, 1, 1}, {2, 0, 0}), Placed(2, {-1, 1, 1}, {3, 0, 0}),
          Placed(3, {-1, 1, 1}, {4, 0, 0}), Placed(0, {1, 1, 1}, {1, 1, 0}), Placed(1, {1, 1, 1}, {2, 1, 0}),
          Placed(2, {1, 1, 1}, {3, 1, 0}), Placed(3, {1, 1, 1}, {4, 1, 0})},
         2,
         2},
        {"three only",
         {Placed(0, {1, 1, 1}, {1, 0, 0}), Placed(0, {1, 1, 1}, {2, 0, 0}), Placed(0, {1, 1, 1}, {3, 0, 0})},
         0,
         3},
        {"scaled by axis, sheared: nodes of their own",
         {Placed(0, {1, 1, 1}, {1, 0, 0}), Placed(0, {1, 1, 1}, {2, 0, 0}), Placed(0, {1, 1, 1}, {3, 0, 0}),
          Placed(0, {1, 1, 1}, {4, 0, 0}), Placed(0, {2, 1, 1}, {5, 0, 0}), sheared},
         1,
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m_name);
        AsmrepGltfScene scene;
        scene.m_nodes.emplace_back();
        for (std::size_t i = 0; i < c.m_placements.size(); ++i) {
            AsmrepGltfScene::Node node;
            node.m_name = "instance " + std::to_string(i);
            node.m_mesh = 0;
            node.m_extras = {{"definition", "Bolt"}, {"qualifier", "bolt"}};
            std::copy(c.m_placements[i].begin(), c.m_placements[i].end(), node.m_matrix);
            scene.m_nodes[0].m_children.push_back(static_cast<int>(scene.m_nodes.size()));
            scene.m_nodes.push_back(node);
        }
        const std::vector<Placement> before = PlacementsOf(scene);
        AsmrepUseGpuInstancing(scene);
        ASSERT_EQ(scene.m_nodes.size(), c.m_nodesLeft + 1);
        ASSERT_EQ(scene.m_nodes[0].m_children.size(), c.m_nodesLeft);
        std::size_t instanced = 0;
        for (const AsmrepGltfScene::Node& node : scene.m_nodes) {
            instanced += node.m_instances.empty() ? 0 : 1;
            if (!node.m_instances.empty()) {
                EXPECT_EQ(node.m_name, "Bolt");
                EXPECT_GE(node.m_instances.size(), kAsmrepGpuInstancingLeast);
                // A proper rotation under the node: its faces keep their
                // winding wherever the node does not mirror.
                const Matrix first = FromInstance(node.m_instances[0]);
                const double determinant = first[0] * (first[5] * first[10] - first[6] * first[9]) -
                                           first[4] * (first[1] * first[10] - first[2] * first[9]) +
                                           first[8] * (first[1] * first[6] - first[2] * first[5]);
                EXPECT_GT(determinant, 0);
            }
        }
        EXPECT_EQ(instanced, c.m_instancedNodes);
        std::vector<Placement> after = PlacementsOf(scene);
        ASSERT_EQ(after.size(), before.size());
        for (const Placement& was : before) {
            bool found = false;
            for (const Placement& is : after) {
                bool same = is.m_name == was.m_name && is.m_mesh == was.m_mesh;
                for (int k = 0; k < 16 && same; ++k) {
                    same = std::fabs(is.m_matrix[k] - was.m_matrix[k]) < 1e-9;
                }
                found = found || same;
            }
            EXPECT_TRUE(found) << was.m_name << " lost its placement";
        }
    }
}

TEST(AsmrepGltfInstancing, LeavesNodesWithChildrenAndKeepsTheTreeWhole)
{
    // Four sub-assemblies, each with four bolts: every wheel keeps its node,
    // each wheel's bolts become one instanced node under it.
    AsmrepGltfScene scene;
    scene.m_nodes.emplace_back();
    for (int wheel = 0; wheel < 4; ++wheel) {
        const int wheelIndex = static_cast<int>(scene.m_nodes.size());
        scene.m_nodes[0].m_children.push_back(wheelIndex);
        AsmrepGltfScene::Node wheelNode;
        wheelNode.m_name = "wheel " + std::to_string(wheel);
        wheelNode.m_mesh = 1; // its own body
        scene.m_nodes.push_back(wheelNode);
        for (int bolt = 0; bolt < 4; ++bolt) {
            AsmrepGltfScene::Node boltNode;
            boltNode.m_name = "bolt " + std::to_string(bolt);
            boltNode.m_mesh = 0;
            boltNode.m_matrix[12] = bolt;
            scene.m_nodes[static_cast<std::size_t>(wheelIndex)].m_children.push_back(
                static_cast<int>(scene.m_nodes.size()));
            scene.m_nodes.push_back(boltNode);
        }
    }
    AsmrepUseGpuInstancing(scene);
    ASSERT_EQ(scene.m_nodes.size(), 9u);
    ASSERT_EQ(scene.m_nodes[0].m_children.size(), 4u);
    for (const int wheel : scene.m_nodes[0].m_children) {
        const AsmrepGltfScene::Node& node = scene.m_nodes[static_cast<std::size_t>(wheel)];
        EXPECT_TRUE(node.m_instances.empty());
        ASSERT_EQ(node.m_children.size(), 1u);
        const AsmrepGltfScene::Node& bolts = scene.m_nodes[static_cast<std::size_t>(node.m_children[0])];
        EXPECT_EQ(bolts.m_instanceNames, (std::vector<std::string>{"bolt 0", "bolt 1", "bolt 2", "bolt 3"}));
        EXPECT_EQ(bolts.m_instances[3].m_translation[0], 3);
    }
}
