#include "AsmrepGltfInstancing.h"

#include <cmath>
#include <map>
#include <utility>
#include <vector>

namespace
{

using Instance = AsmrepGltfScene::Node::Instance;

// How far a placement's axes may be from orthogonal and of one length,
// relative to that length: far below what float transforms keep.
constexpr double kSquareness = 1e-6;

double Dot(const double (&a)[3], const double (&b)[3])
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// The rotation of the orthonormal columns `axis` (a proper rotation) as a
// unit quaternion x, y, z, w.
void Quaternion(const double (&axis)[3][3], double (&q)[4])
{
    // r[row][column]
    auto r = [&axis](int row, int column) { return axis[column][row]; };
    const double trace = r(0, 0) + r(1, 1) + r(2, 2);
    if (trace > 0) {
        const double s = std::sqrt(trace + 1.0) * 2;
        q[3] = 0.25 * s;
        q[0] = (r(2, 1) - r(1, 2)) / s;
        q[1] = (r(0, 2) - r(2, 0)) / s;
        q[2] = (r(1, 0) - r(0, 1)) / s;
    } else if (r(0, 0) > r(1, 1) && r(0, 0) > r(2, 2)) {
        const double s = std::sqrt(1.0 + r(0, 0) - r(1, 1) - r(2, 2)) * 2;
        q[3] = (r(2, 1) - r(1, 2)) / s;
        q[0] = 0.25 * s;
        q[1] = (r(0, 1) + r(1, 0)) / s;
        q[2] = (r(0, 2) + r(2, 0)) / s;
    } else if (r(1, 1) > r(2, 2)) {
        const double s = std::sqrt(1.0 + r(1, 1) - r(0, 0) - r(2, 2)) * 2;
        q[3] = (r(0, 2) - r(2, 0)) / s;
        q[0] = (r(0, 1) + r(1, 0)) / s;
        q[1] = 0.25 * s;
        q[2] = (r(1, 2) + r(2, 1)) / s;
    } else {
        const double s = std::sqrt(1.0 + r(2, 2) - r(0, 0) - r(1, 1)) * 2;
        q[3] = (r(1, 0) - r(0, 1)) / s;
        q[0] = (r(0, 2) + r(2, 0)) / s;
        q[1] = (r(1, 2) + r(2, 1)) / s;
        q[2] = 0.25 * s;
    }
    const double length = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    for (double& value : q) {
        value /= length;
    }
}

// The column-major `matrix` as a translation, a rotation and a uniform
// scale; `mirrored` when it mirrors, and then the decomposition is that of
// the matrix mirrored in x once more. False for any other matrix.
bool Decompose(const double (&matrix)[16], bool& mirrored, Instance& instance)
{
    if (matrix[3] != 0 || matrix[7] != 0 || matrix[11] != 0 || matrix[15] != 1) {
        return false;
    }
    double axis[3][3];
    for (int column = 0; column < 3; ++column) {
        for (int row = 0; row < 3; ++row) {
            axis[column][row] = matrix[4 * column + row];
        }
    }
    const double cross[3] = {axis[1][1] * axis[2][2] - axis[1][2] * axis[2][1],
                             axis[1][2] * axis[2][0] - axis[1][0] * axis[2][2],
                             axis[1][0] * axis[2][1] - axis[1][1] * axis[2][0]};
    const double determinant = Dot(axis[0], cross);
    mirrored = determinant < 0;
    const double scale = std::cbrt(std::fabs(determinant));
    if (!std::isfinite(scale) || !(scale > 0)) {
        return false;
    }
    for (int i = 0; i < 3; ++i) {
        for (int k = 0; k < 3; ++k) {
            if (std::fabs(Dot(axis[i], axis[k]) / (scale * scale) - (i == k ? 1.0 : 0.0)) > kSquareness) {
                return false;
            }
        }
    }
    for (auto& column : axis) {
        column[0] = mirrored ? -column[0] : column[0];
        for (double& value : column) {
            value /= scale;
        }
    }
    Quaternion(axis, instance.m_rotation);
    instance.m_translation[0] = mirrored ? -matrix[12] : matrix[12];
    instance.m_translation[1] = matrix[13];
    instance.m_translation[2] = matrix[14];
    for (double& value : instance.m_scale) {
        value = scale;
    }
    for (const double value : instance.m_rotation) {
        if (!std::isfinite(value)) {
            return false;
        }
    }
    return true;
}

} // namespace

void AsmrepUseGpuInstancing(AsmrepGltfScene& scene, std::size_t least)
{
    std::vector<AsmrepGltfScene::Node>& nodes = scene.m_nodes;
    std::vector<bool> replaced(nodes.size(), false);
    for (std::size_t parent = 0; parent < nodes.size(); ++parent) {
        // The children that may be instanced, by mesh and by whether they
        // mirror, with their decomposed placements, in their order.
        std::map<std::pair<int, bool>, std::vector<std::pair<int, Instance>>> groups;
        for (const int child : nodes[parent].m_children) {
            const AsmrepGltfScene::Node& node = nodes[static_cast<std::size_t>(child)];
            bool mirrored = false;
            Instance instance;
            if (node.m_mesh >= 0 && node.m_children.empty() && node.m_instances.empty() &&
                Decompose(node.m_matrix, mirrored, instance)) {
                groups[{node.m_mesh, mirrored}].emplace_back(child, instance);
            }
        }
        for (const auto& group : groups) {
            const std::vector<std::pair<int, Instance>>& members = group.second;
            if (members.size() < least) {
                continue;
            }
            // The first of them becomes the instanced node, in its place.
            AsmrepGltfScene::Node& instanced = nodes[static_cast<std::size_t>(members.front().first)];
            for (const auto& member : members) {
                instanced.m_instances.push_back(member.second);
                instanced.m_instanceNames.push_back(nodes[static_cast<std::size_t>(member.first)].m_name);
                replaced[static_cast<std::size_t>(member.first)] = member.first != members.front().first;
            }
            const double mirror[16] = {-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
            for (int i = 0; i < 16; ++i) {
                instanced.m_matrix[i] = group.first.second ? mirror[i] : (i % 5 == 0 ? 1.0 : 0.0);
            }
            auto definition = instanced.m_extras.find("definition");
            if (definition != instanced.m_extras.end()) {
                instanced.m_name = definition->second;
            }
        }
    }
    // The nodes left, in their order: the replaced ones had no children.
    std::vector<int> renumbered(nodes.size(), -1);
    std::vector<AsmrepGltfScene::Node> kept;
    kept.reserve(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (!replaced[i]) {
            renumbered[i] = static_cast<int>(kept.size());
            kept.push_back(std::move(nodes[i]));
        }
    }
    for (AsmrepGltfScene::Node& node : kept) {
        std::vector<int> children;
        for (const int child : node.m_children) {
            if (renumbered[static_cast<std::size_t>(child)] >= 0) {
                children.push_back(renumbered[static_cast<std::size_t>(child)]);
            }
        }
        node.m_children = std::move(children);
    }
    nodes = std::move(kept);
}
