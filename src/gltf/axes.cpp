// Scene transforms in glTF's axes, and their translation, rotation and scale.
#include <algorithm>
#include <cmath>

#include "gltf.h"

namespace vorrel::gltf {

// Converts a scene's 4x4 transforms to glTF's axes and splits them into the translation, rotation
// and scale that a node stores. frameMatrix comes first, then decompose, which takes the lengths
// of the columns as scales and passes the remaining rotation to fromRotation. When decompose
// refuses a matrix, frameNode writes it whole if it is finite. The finite checks guard both forms,
// since JSON has no way to write NaN or infinity.
Mat4 frameMatrix(const std::array<float, 16>& x) {
    // Swaps y and z. The matrix is symmetric and its own inverse, so a * c * a is the full change
    // of basis.
    static const double a[3][3] = {{1, 0, 0}, {0, 0, 1}, {0, 1, 0}};
    double c[4][4];
    // The source keeps its translation in elements 12 to 14; transposing moves it to the last
    // column, for column vectors.
    for (int r = 0; r < 4; ++r)
        for (int k = 0; k < 4; ++k) c[r][k] = x[k * 4 + r];
    Mat4 out;
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k) {
            double s = 0;
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) s += a[r][i] * c[i][j] * a[k][j];
            out.m[r][k] = s;
        }
    // A translation has only one side to convert: (1, 2, 3) becomes (1, 3, 2).
    for (int r = 0; r < 3; ++r) {
        double s = 0;
        for (int i = 0; i < 3; ++i) s += a[r][i] * c[i][3];
        out.m[r][3] = s;
    }
    out.m[3][3] = 1;
    return out;
}

Quat normalized(Quat q) {
    const double n = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    // Written as a negated comparison so that a NaN length also ends here, with a default Quat.
    if (!(n > 1e-12) || !std::isfinite(n)) return {};
    return {q.x / n, q.y / n, q.z / n, q.w / n};
}

// Expects a proper rotation, without a mirror. Each branch divides by a component known to be
// large, which keeps s away from zero. A half turn about x, diagonal (1, -1, -1), has trace -1 and
// takes the second branch: s is 4 and x is 1.
Quat fromRotation(const double r[3][3]) {
    Quat q;
    const double trace = r[0][0] + r[1][1] + r[2][2];
    if (trace > 0) {
        const double s = std::sqrt(trace + 1.0) * 2;
        q = {(r[2][1] - r[1][2]) / s, (r[0][2] - r[2][0]) / s, (r[1][0] - r[0][1]) / s, 0.25 * s};
    } else if (r[0][0] > r[1][1] && r[0][0] > r[2][2]) {
        const double s = std::sqrt(1.0 + r[0][0] - r[1][1] - r[2][2]) * 2;
        q = {0.25 * s, (r[0][1] + r[1][0]) / s, (r[0][2] + r[2][0]) / s, (r[2][1] - r[1][2]) / s};
    } else if (r[1][1] > r[2][2]) {
        const double s = std::sqrt(1.0 + r[1][1] - r[0][0] - r[2][2]) * 2;
        q = {(r[0][1] + r[1][0]) / s, 0.25 * s, (r[1][2] + r[2][1]) / s, (r[0][2] - r[2][0]) / s};
    } else {
        const double s = std::sqrt(1.0 + r[2][2] - r[0][0] - r[1][1]) * 2;
        q = {(r[0][2] + r[2][0]) / s, (r[1][2] + r[2][1]) / s, 0.25 * s, (r[1][0] - r[0][1]) / s};
    }
    return normalized(q);
}

// Use `out` only after a true result: the translation is already written when a later test fails.
bool decompose(const Mat4& m, Trs& out) {
    out.t = {m.m[0][3], m.m[1][3], m.m[2][3]};
    Vec3 c[3];
    for (int k = 0; k < 3; ++k) c[k] = {m.m[0][k], m.m[1][k], m.m[2][k]};
    double s[3] = {length(c[0]), length(c[1]), length(c[2])};
    // A flattened axis has no direction to recover, and dividing by its length would blow up.
    if (!(s[0] > 1e-12 && s[1] > 1e-12 && s[2] > 1e-12)) return false;
    // Negating one scale turns its column round below, leaving a proper rotation for fromRotation.
    // Diagonal (1, 1, -1) becomes scale (-1, 1, 1) with rotation diagonal (-1, 1, -1).
    if (dot(cross(c[0], c[1]), c[2]) < 0) s[0] = -s[0];  // a mirror: one negative scale
    double r[3][3];
    for (int k = 0; k < 3; ++k) {
        const Vec3 u = c[k] * (1.0 / s[k]);
        r[0][k] = u.x, r[1][k] = u.y, r[2][k] = u.z;
    }
    // Orthonormal columns, or the matrix has a shear.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double d = r[0][i] * r[0][j] + r[1][i] * r[1][j] + r[2][i] * r[2][j];
            if (std::fabs(d - (i == j ? 1.0 : 0.0)) > 1e-4) return false;
        }
    out.r = fromRotation(r);
    out.s = {s[0], s[1], s[2]};
    return true;
}

bool finite(const Trs& t) {
    for (double v : {t.t.x, t.t.y, t.t.z, t.r.x, t.r.y, t.r.z, t.r.w, t.s.x, t.s.y, t.s.z})
        if (!std::isfinite(v)) return false;
    return true;
}

bool finite(const Mat4& m) {
    for (const auto& row : m.m)
        for (double v : row)
            if (!std::isfinite(v)) return false;
    return true;
}

}  // namespace vorrel::gltf
