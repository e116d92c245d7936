// GridWalk applies the moves the push kernels left, strand by strand from
// root to tip, so that every segment keeps its rest length and no point
// sinks into the scalp: a cheap wall-table test screens points well above
// the floor, the rest are lifted by the scalp's field tables or, over a
// deformed scalp, by the host's floor.

#include "clearance_push.h"
#include "hair_grid_kernels.h"
#include "kernel_helpers.h"
#include "kernel_model.h"
#include "kernels.h"

#include <quorvane/collision/hair_grid.h>
#include <quorvane/look/look_stage.h>

#include <cmath>

namespace quorvane::gpu::kernel {
namespace {

// False only when the floor, as the wall table gives it around p's cell, is
// at least `margin` below p; a cell with a missing corner node may touch.
bool gridMayTouchScalp(const KernelArgs& a, const GridHead& head, const Vec3f& p, float margin) {
    const float h = a.look->gValue[1];
    CellPlace c;
    if (!cellPlace(p, h, head.origin, c)) return true;
    const float assumed = floatOf(a.look->gOctaveSeeds[11]);
    float sum = 0.0f;
    for (uint32_t d = 0; d < 8; ++d) {
        const Int3 local = c.cell + cornerOf(d);
        if (gridNode(a, false, head, local) == 0xFFFFFFFFu) return true;
        const Int3 world = local + head.origin;
        const float w = cornerWeight(c, d);
        const Wall wall = gridWall(a, world);
        if (!wall.found)
            sum = sum + w * assumed;
        else
            sum = sum + w * (wall.height + dot(wall.normal, p - gridPosition(world, h)));
    }
    return sum < margin;
}

struct Walk {
    const KernelArgs& a;
    GridHead head;
    FieldContext context;
    FieldTables tables;
    const HairGridInputs* floor;
    uint32_t strand;
    Vec3f root;
    CollisionCursor cursor;
    bool started = false;

    Vec3f step(const Vec3f& previous, const Vec3f& p, float wanted) {
        const Look& L = *a.look;
        Vec3f q = keepLength(previous, p, wanted);
        if ((L.gFlag[0] & 12u) == 0) return q;
        const float offset = floatOf(L.gOctaveSeeds[4]);
        const float margin = 0.25f * L.gValue[1] + offset;
        if (!gridMayTouchScalp(a, head, q, margin)) return q;
        if (L.gFlag[0] & 8u) {
            // A missing or mismatched host entry pushes nothing.
            if (!floor || !floor->layout) return q;
            if (!started) {
                const StrandRoot r =
                    floor->roots && strand < floor->roots->size() ? (*floor->roots)[strand] : StrandRoot{};
                cursor = floor->layout->floorCursorAt(r, root);
                started = true;
            }
            if (floor->layout->pushOutOfFloor(q, cursor)) {
                q = keepLength(previous, q, wanted);
                floor->layout->pushOutOfFloor(q, cursor);
            }
            return q;
        }
        for (int k = 0; k < 2; ++k) {
            Probe probe;
            learnt(probe, -infinity(), 0.0f);
            Vec3f delta;
            if (clearancePush(context, tables, q, offset, floatOf(L.gOctaveSeeds[5]), floatOf(L.gOctaveSeeds[6]), probe,
                              delta) != 1)
                break;
            q = q + delta;
            if (k == 0) q = keepLength(previous, q, wanted);
        }
        return q;
    }
};

void gridWalkThread(const KernelArgs& a, const ThreadId& id) {
    uint32_t s;
    if (!strandOfThread(a, id, 64, s)) return;
    const Look& L = *a.look;
    const uint32_t begin = strandBegin(a, s), n = strandCountOf(a, s);
    if (n < 2) return;
    const uint32_t from = a.gAux0.words[3 * uint64_t(begin)];
    if (from == 0 || from >= n) return;
    Walk w{a, gridHead(a, false), {&a, 0, false}, {}, nullptr, s, loadOut(a, begin), CollisionCursor{}, false};
    if (L.gFlag[0] & 4u) w.tables = fieldTables(w.context);
    if (L.gFlag[0] & 8u) w.floor = hostAt<HairGridInputs>(a.hosts, L.gOctaveSeeds[13], HostKind::HairGrid);
    Vec3f previous = loadOut(a, begin + from - 1);
    for (uint32_t i = from; i < n; ++i) {
        const Vec3f p = loadOut(a, begin + i) + pointOf(a.gAux0, begin + i);
        const float wanted = apartExact(loadPoint(a, begin + i), loadPoint(a, begin + i - 1));
        const Vec3f q = w.step(previous, p, wanted);
        storePoint(a, begin + i, q);
        previous = q;
    }
}

}  // namespace

void gridWalkRange(const KernelArgs& args, const GroupRange& range) { rangeEntry<64, gridWalkThread>(args, range); }

}  // namespace quorvane::gpu::kernel
