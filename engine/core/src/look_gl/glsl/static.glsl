// What the static kernels share: the whole charge as one softened point
// charge at its centre, from the grid header's totals, in single precision.

struct FarCharge {
    float total;
    vec3 centre;
};

FarCharge farCharge(GridHead head)
{
    FarCharge f;
    f.total = 0.0;
    f.centre = vec3(0.0);
    float Q = float64(uvec2(gridWord(18u), gridWord(19u)));
    if (!(Q > 0.0)) return f;
    float h = Look_0.gValue_0.y;
    precise float total = Q / 4294967296.0 * h * h * h;
    f.total = total;
    for (uint k = 0u; k < 3u; ++k) {
        float along = float64(uvec2(gridWord(20u + 2u * k), gridWord(21u + 2u * k)));
        precise float c = (divExact(along, Q) + float(head.origin[k])) * h;
        f.centre[k] = c;
    }
    return f;
}

float farAt(FarCharge f, ivec3 world)
{
    precise vec3 d = gridPosition(world) - f.centre;
    precise float below = 12.56637096 * sqrtExact(vdot(d, d) + uintBitsToFloat(Look_0.gOctaveSeeds_0[2].z));
    return divExact(f.total, below);
}

const ivec3 kSteps[6] = ivec3[6](ivec3(-1, 0, 0), ivec3(1, 0, 0), ivec3(0, -1, 0), ivec3(0, 1, 0), ivec3(0, 0, -1),
                                 ivec3(0, 0, 1));
