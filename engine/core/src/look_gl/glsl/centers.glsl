// A clump centre: 32 arc-length samples, with their frames, arc lengths,
// root normals and draws at the words gAux gives.

const uint kSamples = 32u;
const uint kNoCenter = 0xFFFFFFFFu;
const float kTurn = 6.2831855;

struct CenterFrame {
    vec3 t;
    vec3 n;
    vec3 b;
};

vec3 unitOrPerpendicular(vec3 m, vec3 of, float above)
{
    return vlength(m) > above ? vnormalized(m) : anyPerpendicular(of);
}
