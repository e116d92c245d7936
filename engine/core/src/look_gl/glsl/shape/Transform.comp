#buffer gOffsets
#buffer gStrandData
#buffer gIn
#buffer gOut rw
#buffer gFields
#buffer gAux0
#include "common.glsl"
#include "shapers.glsl"

vec3 seedRow(int row)
{
    return uintBitsToFloat(Look_0.gOctaveSeeds_0[row].xyz);
}

vec3 turnedBy(vec3 v, vec3 turn, vec3 e1, vec3 e2, vec3 e3)
{
    precise float a;
    if (turn.x != 0.0) {
        a = turn.x * kRadiansPerDegree;
        v = twistAbout(e1, v, a);
    }
    if (turn.y != 0.0) {
        a = turn.y * kRadiansPerDegree;
        v = twistAbout(e2, v, a);
    }
    if (turn.z != 0.0) {
        a = turn.z * kRadiansPerDegree;
        v = twistAbout(e3, v, a);
    }
    return v;
}

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;
void main()
{
    uint s = threadIndex(64u);
    if (s >= Look_0.gStrandCount_0) return;
    uint begin = strandBegin(s);
    uint n = strandCountOf(s);
    if (n == 0u) return;
    if (Look_0.gFlag_0.y != 0u) {
        copyStrand(begin, n);
        return;
    }
    precise float k = fieldAt(0, Look_0.gValue_0.x, s, 0u);
    vec3 translate = Look_0.gValue2_0.xyz;
    vec3 rotate = seedRow(0);
    precise vec3 move = translate;
    precise vec3 turn = rotate;
    bool randomMove = Look_0.gFlag_0.z != 0u;
    bool randomTurn = Look_0.gFlag_0.w != 0u;
    bool randomScale = Look_0.gValue_0.y > 0.0;
    if (randomMove || randomTurn || randomScale) {
        vec4 d0 = strandData(s);
        vec4 d1 = recordAt(Look_0.gDataBlock_0 + Look_0.gStrandCount_0 + s);
        if (randomMove) move = translate + seedRow(2) * d0.xyz;
        if (randomTurn) turn = saturated(rotate + seedRow(3) * vec3(d0.w, d1.x, d1.y));
        if (randomScale) k *= max(0.0, 1.0 + Look_0.gValue_0.y * d1.z);
    }
    vec3 e1 = vec3(1.0, 0.0, 0.0);
    vec3 e2 = vec3(0.0, 1.0, 0.0);
    vec3 e3 = vec3(0.0, 0.0, 1.0);
    vec3 origin;
    precise vec3 offset;
    if (Look_0.gFlag_0.x == 0u) {
        RootAxes axes = rootAxesOf(s, begin, n, vec3(0.0, -1.0, 0.0), true);
        e1 = axes.t;
        e2 = axes.n;
        e3 = axes.b;
        origin = loadPoint(begin);
        offset = (axes.t * move.x + axes.n * move.y) + axes.b * move.z;
    } else {
        origin = seedRow(1);
        offset = move;
    }
    vec3 X = turnedBy(vec3(1.0, 0.0, 0.0), turn, e1, e2, e3);
    vec3 Y = turnedBy(vec3(0.0, 1.0, 0.0), turn, e1, e2, e3);
    vec3 Z = turnedBy(vec3(0.0, 0.0, 1.0), turn, e1, e2, e3);
    for (uint i = 0u; i < n; ++i) {
        precise vec3 v = (loadPoint(begin + i) - origin) * k;
        precise vec3 p = (((origin + X * v.x) + Y * v.y) + Z * v.z) + offset;
        storePoint(begin + i, p);
    }
}
