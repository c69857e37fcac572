// Matrices from the entities placements are made of: points and
// directions, axis placements and transformation operators, and the affine
// arithmetic that combines them.

#include "StepProductStructureBuilder.h"

#include <cmath>

namespace stepstructure
{

namespace
{

double dot(const Vec3& a, const Vec3& b)
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
Vec3 cross(const Vec3& a, const Vec3& b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
bool normalize(Vec3& v)
{
    const double n = std::sqrt(dot(v, v));
    if (!(n > 1e-300) || !std::isfinite(n))
        return false;
    for (double& x : v)
        x /= n;
    return true;
}
Vec3 minus(const Vec3& a, const Vec3& b)
{
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
Vec3 scaled(const Vec3& a, double s)
{
    return {a[0] * s, a[1] * s, a[2] * s};
}

StepMatrix4 frame(const Vec3& x, const Vec3& y, const Vec3& z, const Vec3& o)
{
    return {x[0], y[0], z[0], o[0], x[1], y[1], z[1], o[1], x[2], y[2], z[2], o[2], 0, 0, 0, 1};
}

// Orthonormal frame from an axis and a reference direction, the way
// placements define theirs; degenerate input falls back to the global axes.
void orthonormal(Vec3 z, Vec3 x, Vec3& xOut, Vec3& yOut, Vec3& zOut)
{
    if (!normalize(z))
        z = {0, 0, 1};
    Vec3 xp = minus(x, scaled(z, dot(x, z)));
    if (!normalize(xp)) {
        const Vec3 trial = std::fabs(z[0]) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
        xp = minus(trial, scaled(z, dot(trial, z)));
        normalize(xp);
    }
    xOut = xp;
    zOut = z;
    yOut = cross(z, xp);
}

} // namespace

StepMatrix4 multiply(const StepMatrix4& a, const StepMatrix4& b)
{
    StepMatrix4 r{};
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            double s = 0;
            for (int k = 0; k < 4; ++k)
                s += a[i * 4 + k] * b[k * 4 + j];
            r[i * 4 + j] = s;
        }
    }
    return r;
}

StepMatrix4 inverseAffine(const StepMatrix4& m)
{
    const double a = m[0], b = m[1], c = m[2], d = m[4], e = m[5], f = m[6], g = m[8], h = m[9], i = m[10];
    const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    if (std::fabs(det) < 1e-300)
        return kStepIdentity;
    const double inv[9] = {(e * i - f * h) / det, (c * h - b * i) / det, (b * f - c * e) / det,
                           (f * g - d * i) / det, (a * i - c * g) / det, (c * d - a * f) / det,
                           (d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det};
    StepMatrix4 r = kStepIdentity;
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col)
            r[row * 4 + col] = inv[row * 3 + col];
        r[row * 4 + 3] = -(inv[row * 3] * m[3] + inv[row * 3 + 1] * m[7] + inv[row * 3 + 2] * m[11]);
    }
    return r;
}

bool StepProductStructureBuilder::vector3(std::uint64_t id, Vec3& out)
{
    return withEntity(id, [&](const auto& e) {
        const auto& p = e.parameters();
        // CARTESIAN_POINT and DIRECTION both keep their coordinates in attribute 2.
        if (p.size() < 2 || p[1].kind() != StepValueKind::List || itemCount(p[1]) == 0) {
            return fail(m_file.errorAt(m_file.entityOffset(id), "#" + std::to_string(id) + ": coordinates expected"));
        }
        out = {0, 0, 0};
        std::size_t k = 0;
        forEachItem(p[1], [&](const auto& item) {
            out[k++] = item.number();
            return k < 3;
        });
        return true;
    });
}

bool StepProductStructureBuilder::placement(std::uint64_t id, StepMatrix4& out)
{
    return withEntity(id, [&](const auto& e) {
        if (const auto* cto = e.part("CARTESIAN_TRANSFORMATION_OPERATOR_3D"); cto && cto->size() >= 5) {
            // Counted from the end: writers differ in how many names lead.
            const auto& p = *cto;
            const std::size_t n = p.size();
            Vec3 axis1{1, 0, 0}, axis2{0, 0, 0}, axis3{0, 0, 1}, origin{0, 0, 0};
            if (const auto r = optionalReference(p, n - 5); r && !vector3(r, axis1))
                return false;
            if (const auto r = optionalReference(p, n - 4); r && !vector3(r, axis2))
                return false;
            if (const auto r = optionalReference(p, n - 3); r && !vector3(r, origin))
                return false;
            if (const auto r = optionalReference(p, n - 1); r && !vector3(r, axis3))
                return false;
            const double scale = p[n - 2].isNumber() ? p[n - 2].number() : 1.0;
            Vec3 x, y, z;
            orthonormal(axis3, axis1, x, y, z);
            if (dot(axis2, y) < 0)
                y = scaled(y, -1);
            out = frame(scaled(x, scale), scaled(y, scale), scaled(z, scale), origin);
            return true;
        }
        const auto* p = e.part("AXIS2_PLACEMENT_3D");
        if (p == nullptr || p->size() < 4) {
            return fail(
                m_file.errorAt(m_file.entityOffset(id), "#" + std::to_string(id) + ": AXIS2_PLACEMENT_3D expected"));
        }
        Vec3 origin{0, 0, 0}, axis{0, 0, 1}, ref{1, 0, 0};
        if (const auto r = optionalReference(*p, 1); r && !vector3(r, origin))
            return false;
        if (const auto r = optionalReference(*p, 2); r && !vector3(r, axis))
            return false;
        if (const auto r = optionalReference(*p, 3); r && !vector3(r, ref))
            return false;
        Vec3 x, y, z;
        orthonormal(axis, ref, x, y, z);
        out = frame(x, y, z, origin);
        return true;
    });
}

} // namespace stepstructure
