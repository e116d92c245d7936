#buffer gOffsets
#buffer gStrandData
#buffer gIn
#buffer gOut rw
#buffer gOut2 rw
#buffer gRamps
#buffer gFields
#buffer gAux0
#buffer gAux1
#buffer gAux2
#include "common.glsl"
#include "hair_grid.glsl"

// StaticPush turns the field's forces on a strand into a bending about its
// joints: each joint turns toward the torque of the forces beyond it, by an
// angle that never passes pi times its share of the length. The torque at a
// joint is the strand's total less the sums before it (the CPU form sums
// from the tip back, in double).

vec3 recordVector(uint o, uint w)
{
    uint r = o * 12u + w;
    return vec3(uintBitsToFloat(gAux0_0._data[r]), uintBitsToFloat(gAux0_0._data[r + 1u]),
                uintBitsToFloat(gAux0_0._data[r + 2u]));
}

vec3 moveAt(uint p)
{
    return vec3(uintBitsToFloat(gOut2_0._data[3u * p]), uintBitsToFloat(gOut2_0._data[3u * p + 1u]),
                uintBitsToFloat(gOut2_0._data[3u * p + 2u]));
}

void storeMove(uint p, vec3 m)
{
    gOut2_0._data[3u * p] = floatBitsToUint(m.x);
    gOut2_0._data[3u * p + 1u] = floatBitsToUint(m.y);
    gOut2_0._data[3u * p + 2u] = floatBitsToUint(m.z);
}

vec3 staticMove(GridHead head, vec3 p, vec3 before, float q, vec3 own, float most)
{
    float h = Look_0.gValue_0.y;
    vec3 heading = vnormalized(p - before);
    precise vec3 ownAcross = (own - heading * vdot(own, heading)) * (0.25 * h);
    ivec3 cell;
    vec3 f;
    if (!cellOfGrid(p, head.origin, cell, f)) return vec3(0.0);
    precise vec3 push = vec3(0.0);
    precise vec3 local = vec3(0.0);
    precise vec3 normal = vec3(0.0);
    for (uint d = 0u; d < 8u; ++d) {
        ivec3 corner = cell + cornerOf(d);
        uint o = gridNode(head, corner);
        if (o == kNoNode) continue;
        float w = cornerWeight(f, d);
        push = push + recordVector(o, 5u) * w;
        float density = uintBitsToFloat(gAux0_0._data[o * 12u + 11u]);
        if (density > 0.0) local = local + ((p - recordVector(o, 8u)) + ownAcross) * (w * density);
        Wall wall = gridWall(corner + head.origin);
        if (wall.found) normal = normal + wall.normal * w;
    }
    local = local - heading * vdot(local, heading);
    float pushLength = sqrtExact(vdot(push, push));
    if (pushLength > 0.0) {
        precise vec3 along = push * (1.0 / pushLength);
        local = local - along * vdot(local, along);
    }
    push = push + local;
    float normalLength = sqrtExact(vdot(normal, normal));
    if (normalLength > 0.0) {
        precise vec3 n = normal * (1.0 / normalLength);
        float into = vdot(push, n);
        // No push into the scalp.
        if (into < 0.0) push = push - n * into;
    }
    precise vec3 move = push * q;
    float len = sqrtExact(vdot(move, move));
    if (!(len > 0.0) || !gridFinite(len)) return vec3(0.0);
    precise float soft = most * tanh(divExact(len, most));
    return move * divExact(soft, len);
}

vec4 turnThen(vec4 a, vec4 next)
{
    precise float w = next.w * a.w - vdot(next.xyz, a.xyz);
    precise vec3 v = (a.xyz * next.w + next.xyz * a.w) + vcross(next.xyz, a.xyz);
    float l = sqrtExact(w * w + vdot(v, v));
    return vec4(divExact(v.x, l), divExact(v.y, l), divExact(v.z, l), divExact(w, l));
}

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;
void main()
{
    uint s = threadIndex(64u);
    if (s >= Look_0.gStrandCount_0) return;
    uint begin = strandBegin(s);
    uint n = strandCountOf(s);
    copyStrand(begin, n);
    if (n == 0u) return;
    uint fromWord = 3u * begin;
    gOut2_0._data[fromWord] = n;
    vec4 data = strandData(s);
    precise float c = 1.0 + Look_0.gValue2_0.w * (3.0 * data.w * data.w - 1.0);
    float charge = max(0.0, c);
    precise float amount = n >= 2u ? 48.0 * max(fieldAt(0, Look_0.gValue_0.x, s, 0u), 0.0) * charge : 0.0;
    bool finite = true;
    precise float L = 0.0;
    for (uint i = 0u; i < n; ++i) {
        finite = finite && finitePoint(loadPoint(begin + i));
        if (i > 0u) {
            precise vec3 d = loadPoint(begin + i) - loadPoint(begin + i - 1u);
            L = L + sqrtExact(vdot(d, d));
        }
    }
    precise float most = 0.4 * L;
    GridHead head = gridHead();
    if (!(amount > 0.0) || !finite || !(most > 0.0) || head.count == 0u) return;

    vec3 root = loadPoint(begin);
    vec3 own = data.xyz;
    uint from = n;
    precise vec3 F = vec3(0.0);
    precise vec3 T = vec3(0.0);
    for (uint i = 1u; i < n; ++i) {
        vec3 p = loadPoint(begin + i);
        vec3 prev = loadPoint(begin + i - 1u);
        precise float q = amount * max(rampAlong(i, n), 0.0);
        vec3 move = q > 0.0 ? staticMove(head, p, prev, q, own, most) : vec3(0.0);
        if (move.x != 0.0 || move.y != 0.0 || move.z != 0.0) from = min(from, i);
        storeMove(begin + i, move);
        precise vec3 back = p - prev;
        float next = 0.0;
        if (i + 1u < n) {
            precise vec3 ahead = loadPoint(begin + i + 1u) - p;
            next = sqrtExact(vdot(ahead, ahead));
        }
        precise float share = divExact(0.5 * (sqrtExact(vdot(back, back)) + next), L);
        precise vec3 fw = move * share;
        F = F + fw;
        T = T + vcross(p - root, fw);
    }
    if (from == n) return;

    precise float L3 = (L * L) * L;
    precise vec3 M = vec3(0.0);
    precise vec3 Fb = vec3(0.0);
    vec4 carried = vec4(0.0, 0.0, 0.0, 1.0);
    uint first = n;
    precise vec3 bent = root;
    for (uint i = 1u; i < n; ++i) {
        vec3 p = loadPoint(begin + i);
        vec3 last = loadPoint(begin + i - 1u);
        precise vec3 segment = p - last;
        float len = sqrtExact(vdot(segment, segment));
        vec3 move = moveAt(begin + i);
        float next = 0.0;
        if (i + 1u < n) {
            precise vec3 ahead = loadPoint(begin + i + 1u) - p;
            next = sqrtExact(vdot(ahead, ahead));
        }
        precise float share = divExact(0.5 * (len + next), L);
        if (len > 0.0) {
            precise vec3 moment = (T - M) - vcross(last - root, F - Fb);
            float m = sqrtExact(vdot(moment, moment));
            precise float cap = divExact(3.14159274 * len, L);
            precise float raw = divExact(8.0 * m * len, L3);
            if (raw > 0.0 && gridFinite(raw)) {
                first = min(first, i);
                precise float angle = cap * tanh(divExact(raw, cap));
                carried = turnThen(carried, turnAboutAxis(moment * (1.0 / m), angle));
            }
            bent = bent + turnApplied(carried, segment * (1.0 / len)) * len;
        }
        precise vec3 fw = move * share;
        Fb = Fb + fw;
        M = M + vcross(p - root, fw);
        storeMove(begin + i, i >= first ? bent - p : vec3(0.0));
    }
    gOut2_0._data[fromWord] = first;
}
