// The hair grid's splat and solve: GridSplat deposits every segment sample
// on the eight nodes around it (hair volume or charge) with the moments of
// its cell, GridUnknowns lists the nodes the solve changes with their
// neighbours and source, and GridSor relaxes them red-black toward the
// solution of the discrete Poisson equation.

#include "hair_grid_kernels.h"
#include "kernel_helpers.h"
#include "kernel_model.h"
#include "kernels.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace quorvane::gpu::kernel {
namespace {

constexpr double kTwoTo32 = 4294967296.0;
constexpr double kQuarterPi = 0.7853981633974483;
constexpr double kFourPi = 12.566370614359172;
// Both marks stand in for a node index in an unknown's neighbour list. The first is also the value
// gridNode gives for a node without storage.
constexpr uint32_t kNoNeighbour = 0xFFFFFFFFu;
constexpr uint32_t kSolidNeighbour = 0xFFFFFFFEu;

double doubleOf(uint32_t lo, uint32_t hi) {
    const uint64_t bits = uint64_t(lo) | (uint64_t(hi) << 32);
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}

void putDouble(uint32_t* w, double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    w[0] = static_cast<uint32_t>(bits);
    w[1] = static_cast<uint32_t>(bits >> 32);
}

bool isStatic(const Look& L) { return (L.gFlag[0] & 1u) != 0; }

// Each step changes the coordinate sum by one, so a node's six neighbours all have the other
// colour. The red-black sweeps depend on this.
const Int3 kSteps[6] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};

// Shares a segment's volume or charge equally among its m samples, then spreads each sample over
// eight nodes and adds its moments to one. The sums are 64-bit integers with 32 fraction bits, so
// atomic additions give the same result in any thread order.
void gridSplatThread(const KernelArgs& a, const ThreadId& id) {
    const Look& L = *a.look;
    const uint64_t seg = threadIndex(L, id, 64);
    if (seg >= L.gFlag[1]) return;
    const GridHead head = gridHead(a, false);
    if (head.count == 0) return;
    const GridSegment g = gridSegment(a, static_cast<uint32_t>(seg));
    if (g.m == 0) return;
    const bool charged = isStatic(L);
    const uint32_t sums = charged ? 4 : 11;
    const uint64_t E = L.gOctaveSeeds[12];
    const float h = L.gValue[1];
    const double weight = doubleOf(L.gRamp2[0], L.gRamp2[1]);
    const double area = doubleOf(L.gRamp2[2], L.gRamp2[3]);
    float q0 = 0.0f, q1 = 0.0f, charge = 0.0f;
    if (charged) {
        const float u = strandData(a, g.strand).w;
        q0 = std::max(rampAlong(a, g.i, g.n), 0.0f);
        q1 = std::max(rampAlong(a, g.i + 1, g.n), 0.0f);
        // Scales the charge by the strand's w value u. With a factor of 0.5, u = 1 doubles it and
        // u = 0 halves it; a factor of 2 at u = 0 would give -1, which is raised to 0 because the
        // sums are unsigned.
        charge = std::max(0.0f, 1.0f + L.gValue2[3] * (3.0f * u * u - 1.0f));
    }
    const bool widths = !charged && (L.gFlag[0] & 2u) != 0;
    float w0 = 1.0f, w1 = 1.0f;
    if (widths) {
        // Widths are stored per point. The next entry belongs to the same strand, since a segment
        // joins two of its points.
        const uint64_t at = uint64_t(strandBegin(a, g.strand)) + g.i;
        w0 = floats(a.gAux2)[at];
        w1 = floats(a.gAux2)[at + 1];
    }
    // Turns a volume into a filled fraction of a cell in fixed point. For h = 0.5 the cell is
    // 0.125, so a volume of 0.0625 becomes 0.5 * 2^32 = 2^31.
    const double perCell = kTwoTo32 / ((double(h) * double(h)) * double(h));
    const double len = g.len, m = g.m;
    for (uint32_t j = 0; j < g.m; ++j) {
        const float t = sampleParam(g, j);
        const Vec3f q = gridSample(g, t);
        double A = 0.0, wide = 0.0;
        if (charged) {
            const float profile = (q0 * (1.0f - t) + q1 * t) * charge;
            A = double(profile) * ((len * (area * weight)) / m);
        } else {
            double V = area;
            if (widths) {
                const float width = w0 + (w1 - w0) * t;
                V = (double(width) * kQuarterPi) * double(width);
                wide = width;
            } else {
                // With no widths given, the width is the diameter of a circle of the given area,
                // the inverse of the formula above.
                wide = static_cast<float>(std::sqrt(V * 4.0 / 3.141592653589793));
            }
            A = (len * (V * weight)) / m;
        }
        const double amount = perCell * double(static_cast<float>(A));
        CellPlace c;
        // The negated test also drops a NaN amount before it can reach the integer sums.
        if (!(amount > 0.0) || !cellPlace(q, h, head.origin, c)) continue;
        for (uint32_t d = 0; d < 8; ++d) {
            // The bits of d choose the lower or upper corner per axis, and the eight weights add
            // up to 1. At f = (0.25, 0.5, 0), corner 0 gets 0.75 * 0.5 = 0.375, corner 1 gets
            // 0.125, and corners 4 to 7 get nothing.
            const double wx = d & 1 ? c.f[0] : 1.0 - c.f[0];
            const double wy = d & 2 ? c.f[1] : 1.0 - c.f[1];
            const double wz = d & 4 ? c.f[2] : 1.0 - c.f[2];
            const U64 add = fixedOf(((wy * wx) * wz) * amount);
            if (zero64(add)) continue;
            const uint32_t node = gridNode(a, false, head, c.cell + cornerOf(d));
            // In a clipped grid a corner may have no slot; its share is dropped, not moved to the
            // other corners.
            if (node == 0xFFFFFFFFu) continue;
            atomicAdd64(a.gOut.words + node * E, add);
        }
        // The moments describe the cell, so they go to its lowest corner alone and are lost if
        // that node has no slot.
        const uint32_t node = gridNode(a, false, head, c.cell);
        if (node == 0xFFFFFFFFu) continue;
        const double fx = c.f[0], fy = c.f[1], fz = c.f[2];
        // The order is the storage order. A static grid stops after the first four, the amount and
        // its first moments, because its nodes have no room for more.
        const double values[11] = {amount,
                                   amount * fx,
                                   amount * fy,
                                   amount * fz,
                                   amount * fx * fx,
                                   amount * fy * fy,
                                   amount * fz * fz,
                                   amount * fx * fy,
                                   amount * fx * fz,
                                   amount * fy * fz,
                                   amount * (wide / double(h))};
        for (uint32_t e = 0; e < sums; ++e) {
            const U64 add = fixedOf(values[e]);
            if (!zero64(add)) atomicAdd64(a.gOut.words + node * E + 2 + 2 * e, add);
        }
    }
}

// The potential of the whole charge seen as one point charge at its centre,
// softened over two cells (header words 18 to 25), in double.
struct FarCharge {
    double total = 0.0;  // 2^-32 × Q × h³
    double centre[3] = {0.0, 0.0, 0.0};
};

// Words 18 and 19 hold the summed charge, words 20 to 25 its sums weighted by node position.
// Dividing gives the mean node: a quotient of 3.5 with origin -2 and h = 0.5 puts the centre at
// 0.75. With no charge the total stays 0, and so does the far potential.
FarCharge farCharge(const uint32_t* grid, const GridHead& head, double h) {
    FarCharge f;
    const U64 q{grid[18], grid[19]};
    const double Q = static_cast<double>(uint64_t(q.lo) | (uint64_t(q.hi) << 32));
    if (!(Q > 0.0)) return f;
    f.total = Q / kTwoTo32 * h * h * h;
    const int32_t o[3] = {head.origin.x, head.origin.y, head.origin.z};
    for (int k = 0; k < 3; ++k) {
        const double along = static_cast<double>(uint64_t(grid[20 + 2 * k]) | (uint64_t(grid[21 + 2 * k]) << 32));
        f.centre[k] = (along / Q + o[k]) * h;
    }
    return f;
}

// The softening keeps the root at 2h or more, so the value stays finite at the centre itself.
double farAt(const FarCharge& f, const Int3& world, double h) {
    const double d[3] = {world.x * h - f.centre[0], world.y * h - f.centre[1], world.z * h - f.centre[2]};
    return f.total / (kFourPi * std::sqrt(4.0 * h * h + ((d[0] * d[0] + d[1] * d[1]) + d[2] * d[2])));
}

void gridUnknownsThread(const KernelArgs& a, const ThreadId& id) {
    const Look& L = *a.look;
    const uint64_t at = threadIndex(L, id, 64);
    const GridHead head = gridHead(a, true);
    if ((at >> 6) >= gridSlots(L, head)) return;
    const uint32_t* records = a.gAux1.words;
    // Bit value 2 in a record's flags marks a node to solve for, and bit value 1 a solid one. The
    // flags must be in place before this runs.
    if ((records[at * 12 + 1] & 2u) == 0) return;
    const uint32_t node = static_cast<uint32_t>(at);
    const bool charged = isStatic(L);
    const Int3 c = gridCoordinates(a, true, node);
    const Int3 world = c + head.origin;
    // Parity is taken in world coordinates, so a node keeps its colour when the origin moves. The
    // unsigned cast makes it work for negative sums: -3 ends in a 1 bit.
    const uint32_t colour = static_cast<uint32_t>(world.x + world.y + world.z) & 1u;
    uint32_t entries[6];
    for (int k = 0; k < 6; ++k) {
        const uint32_t o = gridNode(a, true, head, c + kSteps[k]);
        uint32_t entry = o;
        if (o != kNoNeighbour) {
            const uint32_t flags = records[uint64_t(o) * 12 + 1];
            if (flags & 1u)
                entry = kSolidNeighbour;
            else if (charged && (flags & 2u) == 0)
                entry = kNoNeighbour;  // a fixed node: its value is the far potential
        }
        entries[k] = entry;
    }
    const float h = L.gValue[1];
    const double hd = h;
    const uint64_t density = sumIn(a, a.gAux0, node, 0);
    const double rho = static_cast<double>(density) / kTwoTo32;
    float source;
    double exact;
    if (charged) {
        source = floatOf(records[at * 12 + 2]);
        exact = hd * hd * rho;
        const FarCharge far = farCharge(a.gOut.words, head, hd);
        for (int k = 0; k < 6; ++k)
            if (entries[k] == kNoNeighbour) exact += static_cast<float>(farAt(far, world + kSteps[k], hd));
    } else {
        const float rf =
            float64(U64{static_cast<uint32_t>(density), static_cast<uint32_t>(density >> 32)}) / 4294967296.0f;
        source = floatOf(L.gOctaveSeeds[9]) * (rf - L.gValue2[3]) / rf;
        const double packing = doubleOf(L.gTable2[0], L.gTable2[1]);
        // Positive where the hair is denser than the packing and negative where it is thinner:
        // with h = 1 and packing 0.25, density 0.5 gives 0.5 and density 0.125 gives -1.
        exact = hd * hd * (rho - packing) / rho;
    }
    const uint32_t slot = atomicAdd(a.gOut.words + 26 + colour, 1u);
    // Both colours share one list, colour 0 from the front and colour 1 from the back. With 64
    // slots the first colour 1 record is number 4095. A node is listed at most once, so the two
    // ends cannot overlap.
    const uint64_t index = colour == 0 ? slot : uint64_t(L.gFlag2[3]) * 64 - 1 - slot;
    uint32_t* r = a.gOut2.words + index * 10;
    r[0] = node;
    for (int k = 0; k < 6; ++k) r[1 + k] = entries[k];
    r[7] = bitsOf(source);
    putDouble(r + 8, exact);
}

// Relaxes one colour in place. It writes nodes of that colour and reads neighbours of the other,
// so threads of one sweep do not disturb each other; the next colour must wait until the sweep is
// done.
void gridSorThread(const KernelArgs& a, const ThreadId& id) {
    const Look& L = *a.look;
    const uint64_t t = threadIndex(L, id, 64);
    const uint32_t colour = L.gFlag[3] != 0 ? 1u : 0u;
    if (t >= a.gAux1.words[26 + colour]) return;
    const uint64_t index = colour == 0 ? t : uint64_t(L.gFlag2[3]) * 64 - 1 - t;
    const uint32_t* u = a.gAux0.words + index * 10;
    float* values = outFloats(a.gOut);
    const uint64_t node = u[0];
    const double here = values[node * 12];
    double sum = 0.0;
    for (int k = 0; k < 6; ++k) {
        const uint32_t e = u[1 + k];
        if (e == kNoNeighbour) continue;
        // A solid neighbour takes the node's own value, so there is no difference, and no flow,
        // across that face.
        sum += e == kSolidNeighbour ? here : double(values[uint64_t(e) * 12]);
    }
    // Factors between 1 and 2 overshoot the plain update to converge faster; at 2 or above the
    // iteration no longer converges.
    const double omega = isStatic(L) ? 1.8 : 1.7;
    const double source = doubleOf(u[8], u[9]);
    // With source 1, neighbour sum 11, a present value of 1 and omega 1.7, the plain update is 12
    // / 6 = 2 and the stored value (2 - 1) * 1.7 + 1 = 2.7.
    values[node * 12] = static_cast<float>((((source + sum) / 6.0) - here) * omega + here);
}

}  // namespace

void gridSplatRange(const KernelArgs& args, const GroupRange& range) { rangeEntry<64, gridSplatThread>(args, range); }
void gridUnknownsRange(const KernelArgs& args, const GroupRange& range) {
    rangeEntry<64, gridUnknownsThread>(args, range);
}
void gridSorRange(const KernelArgs& args, const GroupRange& range) { rangeEntry<64, gridSorThread>(args, range); }

}  // namespace quorvane::gpu::kernel
