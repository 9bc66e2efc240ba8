// Polygons as triangles, by ear clipping in their own plane.
#include <algorithm>

#include "gltf.h"

namespace vorrel {

std::vector<std::uint32_t> triangulatePolygon(const std::vector<double>& c) {
    using namespace gltf;
    std::vector<std::uint32_t> out;
    const std::size_t all = c.size() / 3;
    auto point = [&](std::size_t i) { return Vec3{c[3 * i], c[3 * i + 1], c[3 * i + 2]}; };
    std::vector<std::uint32_t> ring;
    for (std::size_t i = 0; i < all; ++i) {
        if (!ring.empty()) {
            const Vec3 d = point(i) - point(ring.back());
            if (d.x == 0 && d.y == 0 && d.z == 0) continue;
        }
        ring.push_back(std::uint32_t(i));
    }
    while (ring.size() > 1) {
        const Vec3 d = point(ring.back()) - point(ring.front());
        if (d.x != 0 || d.y != 0 || d.z != 0) break;
        ring.pop_back();
    }
    if (ring.size() < 3) return out;

    // The plane: Newell's normal; the polygon is projected along its largest component, in
    // the order that keeps the winding counter-clockwise about the normal.
    Vec3 normal;
    for (std::size_t j = 0; j < ring.size(); ++j) {
        const Vec3 a = point(ring[j]), b = point(ring[(j + 1) % ring.size()]);
        normal = normal + Vec3{(a.y - b.y) * (a.z + b.z), (a.z - b.z) * (a.x + b.x), (a.x - b.x) * (a.y + b.y)};
    }
    int drop = 2;
    if (std::fabs(normal.x) >= std::fabs(normal.y) && std::fabs(normal.x) >= std::fabs(normal.z)) drop = 0;
    else if (std::fabs(normal.y) >= std::fabs(normal.z)) drop = 1;
    const double sign = (drop == 0 ? normal.x : drop == 1 ? normal.y : normal.z) < 0 ? -1.0 : 1.0;
    struct P2 {
        double u, v;
    };
    auto flat = [&](std::uint32_t i) {
        const Vec3 p = point(i);
        switch (drop) {
        case 0: return P2{p.y, p.z * sign};
        case 1: return P2{p.z, p.x * sign};
        default: return P2{p.x, p.y * sign};
        }
    };
    auto area2 = [](P2 a, P2 b, P2 c2) { return (b.u - a.u) * (c2.v - a.v) - (b.v - a.v) * (c2.u - a.u); };
    const bool degenerate = !(length(normal) > 0);

    std::vector<std::uint32_t> left = ring;
    while (left.size() > 3) {
        const std::size_t n = left.size();
        std::size_t ear = n;
        if (!degenerate) {
            for (std::size_t i = 0; i < n && ear == n; ++i) {
                const P2 a = flat(left[(i + n - 1) % n]), b = flat(left[i]), d = flat(left[(i + 1) % n]);
                if (area2(a, b, d) <= 0) continue;  // a reflex or straight corner
                bool empty = true;
                for (std::size_t j = 0; j < n && empty; ++j) {
                    if (j == i || j == (i + n - 1) % n || j == (i + 1) % n) continue;
                    const P2 q = flat(left[j]);
                    // Inside or on the edge of the candidate ear (a corner at a corner's place
                    // does not count).
                    if ((q.u == a.u && q.v == a.v) || (q.u == b.u && q.v == b.v) || (q.u == d.u && q.v == d.v)) continue;
                    empty = !(area2(a, b, q) >= 0 && area2(b, d, q) >= 0 && area2(d, a, q) >= 0);
                }
                if (empty) ear = i;
            }
        }
        if (ear == n) ear = 1 % n;  // no ear (a self-crossing or flat polygon): cut a corner anyway
        out.insert(out.end(), {left[(ear + n - 1) % n], left[ear], left[(ear + 1) % n]});
        left.erase(left.begin() + std::ptrdiff_t(ear));
    }
    out.insert(out.end(), left.begin(), left.end());
    return out;
}

}  // namespace vorrel

