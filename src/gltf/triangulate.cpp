// Polygons as triangles, by ear clipping in their own plane.
#include <algorithm>
#include <cmath>
#include <set>

#include "gltf.h"

namespace vorrel::gltf {

namespace {

// The ears of a polygon being clipped, the first of them at hand: a bit mask for the few
// corners of most faces, an ordered set for many.
class Ears {
public:
    void reset(std::size_t n) {
        few_ = n <= 64;
        mask_ = 0;
        many_.clear();
    }
    void insert(std::uint32_t i) {
        if (few_) mask_ |= std::uint64_t(1) << i;
        else many_.insert(i);
    }
    void erase(std::uint32_t i) {
        if (few_) mask_ &= ~(std::uint64_t(1) << i);
        else many_.erase(i);
    }
    bool empty() const { return few_ ? mask_ == 0 : many_.empty(); }
    std::uint32_t first() const { return few_ ? std::uint32_t(__builtin_ctzll(mask_)) : *many_.begin(); }

private:
    bool few_ = true;
    std::uint64_t mask_ = 0;
    std::set<std::uint32_t> many_;
};

// What one triangulation works in, kept by each thread from polygon to polygon.
struct Scratch {
    std::vector<std::uint32_t> ring, prev, next;
    std::vector<char> removed, inGrid;
    std::vector<std::vector<std::uint32_t>> cells;
    Ears ears;
};

}  // namespace

void triangulateInto(const std::vector<double>& c, std::vector<std::uint32_t>& out) {
    thread_local Scratch scratch;
    out.clear();
    const std::size_t all = c.size() / 3;
    auto point = [&](std::size_t i) { return Vec3{c[3 * i], c[3 * i + 1], c[3 * i + 2]}; };
    std::vector<std::uint32_t>& ring = scratch.ring;
    ring.clear();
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
    if (ring.size() < 3) return;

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

    // Ear clipping on a ring of links. The ear cut is always the first of the remaining
    // corners in their order (the same triangles as a scan from the first corner would give),
    // but which corners are ears is kept in a set and only the two neighbours of a cut corner
    // are tested again. A candidate ear is tested only against the corners that are not
    // strictly convex (a simple polygon's ear holds a corner only if it holds a reflex one),
    // found through a grid over them: O(n * r) at worst, r the reflex corners, and far less
    // where they are spread out. Past a budget of point tests (a face of tens of thousands
    // of reflex corners), corners are cut as ears when they are convex, without the test.
    const std::size_t n = ring.size();
    thread_local std::vector<P2> at;
    at.resize(n);
    for (std::size_t i = 0; i < n; ++i) at[i] = flat(ring[i]);
    std::vector<std::uint32_t>& prev = scratch.prev;
    std::vector<std::uint32_t>& next = scratch.next;
    prev.resize(n);
    next.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        prev[i] = std::uint32_t((i + n - 1) % n);
        next[i] = std::uint32_t((i + 1) % n);
    }
    std::vector<char>& removed = scratch.removed;
    removed.assign(n, 0);
    auto convex = [&](std::uint32_t i) { return area2(at[prev[i]], at[i], at[next[i]]) > 0; };
    // A quad whose four corners are strictly convex: every corner is an ear (no corner lies
    // in the grid to test against), the first is cut, and the last three remain, as the
    // clipping below gives them.
    if (n == 4 && !degenerate && convex(0) && convex(1) && convex(2) && convex(3)) {
        out.insert(out.end(), {ring[3], ring[0], ring[1], ring[1], ring[2], ring[3]});
        return;
    }

    // The grid over the corners that are not strictly convex; a corner that turns convex
    // stays in its cell and is skipped, one that turns reflex is added.
    double lu = at[0].u, hu = at[0].u, lv = at[0].v, hv = at[0].v;
    for (const P2& p : at) {
        lu = std::min(lu, p.u), hu = std::max(hu, p.u);
        lv = std::min(lv, p.v), hv = std::max(hv, p.v);
    }
    std::size_t reflex = 0;
    for (std::uint32_t i = 0; i < n; ++i) reflex += !convex(i);
    const std::size_t side = std::max<std::size_t>(1, std::min<std::size_t>(1024, std::size_t(std::sqrt(double(reflex)))));
    const double su = hu > lu && std::isfinite(hu - lu) ? double(side) / (hu - lu) : 0;
    const double sv = hv > lv && std::isfinite(hv - lv) ? double(side) / (hv - lv) : 0;
    auto cell = [side](double x) {
        return x >= 0 && x < double(side) ? std::size_t(x) : x >= double(side) ? side - 1 : 0;
    };
    auto cellU = [&](double u) { return cell((u - lu) * su); };
    auto cellV = [&](double v) { return cell((v - lv) * sv); };
    std::vector<std::vector<std::uint32_t>>& cells = scratch.cells;
    if (cells.size() < side * side) cells.resize(side * side);
    for (std::size_t i = 0; i < side * side; ++i) cells[i].clear();
    std::vector<char>& inGrid = scratch.inGrid;
    inGrid.assign(n, 0);
    auto addToGrid = [&](std::uint32_t i) {
        if (inGrid[i]) return;
        inGrid[i] = 1;
        cells[cellV(at[i].v) * side + cellU(at[i].u)].push_back(i);
    };
    for (std::uint32_t i = 0; i < n; ++i)
        if (!convex(i)) addToGrid(i);

    std::uint64_t budget = std::uint64_t(1) << 26;  // point tests before the fallback
    auto isEar = [&](std::uint32_t i) {
        const std::uint32_t ia = prev[i], id = next[i];
        const P2 a = at[ia], b = at[i], d = at[id];
        if (area2(a, b, d) <= 0) return false;  // a reflex or straight corner
        if (budget == 0) return true;
        const std::size_t u0 = cellU(std::min({a.u, b.u, d.u})), u1 = cellU(std::max({a.u, b.u, d.u}));
        const std::size_t v0 = cellV(std::min({a.v, b.v, d.v})), v1 = cellV(std::max({a.v, b.v, d.v}));
        for (std::size_t cv = v0; cv <= v1; ++cv)
            for (std::size_t cu = u0; cu <= u1; ++cu)
                for (std::uint32_t j : cells[cv * side + cu]) {
                    if (removed[j] || j == i || j == ia || j == id) continue;
                    if (budget > 0) --budget;
                    const P2 q = at[j];
                    // Inside or on the edge of the candidate ear (a corner at a corner's
                    // place does not count).
                    if ((q.u == a.u && q.v == a.v) || (q.u == b.u && q.v == b.v) || (q.u == d.u && q.v == d.v)) continue;
                    if (area2(a, b, q) >= 0 && area2(b, d, q) >= 0 && area2(d, a, q) >= 0) return false;
                }
        return true;
    };

    Ears& ears = scratch.ears;
    ears.reset(n);
    if (!degenerate)
        for (std::uint32_t i = 0; i < n; ++i)
            if (isEar(i)) ears.insert(i);
    std::uint32_t first = 0;  // the first remaining corner
    std::size_t left = n;
    while (left > 3) {
        // No ear (a self-crossing or flat polygon): the corner after the first is cut anyway.
        const std::uint32_t ear = ears.empty() ? next[first] : ears.first();
        const std::uint32_t a = prev[ear], d = next[ear];
        out.insert(out.end(), {ring[a], ring[ear], ring[d]});
        ears.erase(ear);
        removed[ear] = 1;
        next[a] = d;
        prev[d] = a;
        if (ear == first) first = d;
        --left;
        if (degenerate) continue;
        for (std::uint32_t k : {a, d}) {
            if (!convex(k)) addToGrid(k);
            if (isEar(k))
                ears.insert(k);
            else
                ears.erase(k);
        }
    }
    // The last triangle, in the order of the remaining corners.
    std::uint32_t k = first;
    for (int i = 0; i < 3; ++i, k = next[k]) out.push_back(ring[k]);
}

}  // namespace vorrel::gltf

namespace vorrel {

std::vector<std::uint32_t> triangulatePolygon(const std::vector<double>& corners) {
    std::vector<std::uint32_t> out;
    gltf::triangulateInto(corners, out);
    return out;
}

}  // namespace vorrel

