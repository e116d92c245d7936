// What Interpolate and Clearance both read of a strand's binding in gAux0:
// the header, the guide records, the falloff that gives its influence, and
// the tube table in gAux1.

// The count field of a header that says the count lies in its own word.
const uint kCountInWord = 31u;

struct BindingHeader {
    uint count;
    uint recordsAt;
    bool twisted;
    float nearest2;
};

BindingHeader bindingHeader(uint s)
{
    uint h0 = gAux0_0._data[2u * s];
    BindingHeader b;
    uint count = h0 & 31u;
    uint at = h0 >> 6;
    b.twisted = (h0 & 32u) != 0u;
    b.nearest2 = uintBitsToFloat(gAux0_0._data[2u * s + 1u]);
    if (count == kCountInWord) {
        b.count = gAux0_0._data[at];
        b.recordsAt = at + 1u;
    } else {
        b.count = count;
        b.recordsAt = at;
    }
    return b;
}

uint recordWidth()
{
    return Look_0.gAux_0.x == 2u ? 2u : 1u;
}

struct GuideRecord {
    uint guide;
    float weight;
};

GuideRecord guideRecordOf(BindingHeader b, uint i)
{
    GuideRecord r;
    uint code;
    if (recordWidth() == 2u) {
        r.guide = gAux0_0._data[b.recordsAt + 2u * i];
        code = gAux0_0._data[b.recordsAt + 2u * i + 1u] & 0xFFFFu;
    } else {
        uint w = gAux0_0._data[b.recordsAt + i];
        r.guide = w & 0xFFFFu;
        code = w >> 16;
    }
    // Codes 0 .. 65535 stand for weights 1/65536 .. 1.
    precise float weight = float(code + 1u) * (1.0 / 65536.0);
    r.weight = weight;
    return r;
}

float guideTwistOf(BindingHeader b, uint i)
{
    if (!b.twisted) return 0.0;
    return uintBitsToFloat(gAux0_0._data[b.recordsAt + b.count * recordWidth() + i]);
}

uint guideWord(uint g, uint k)
{
    return gAux1_0._data[8u * g + k];
}

float guideLength(uint g)
{
    return uintBitsToFloat(guideWord(g, 4u));
}

// The influence of the guides over a bound strand: 1 without a limit, else
// the falloff ramp over distance / limit, faded out over the limit's last
// twentieth.
float bindingInfluence(BindingHeader b)
{
    float limit = Look_0.gValue_0.x;
    if (!(limit > 0.0)) return 1.0;
    precise float t = sqrt(b.nearest2) / limit;
    if (t >= 1.0) return 0.0;
    precise float fade = (1.0 - t) * 20.0;
    precise float r = clampf(rampAt(t), 0.0, 1.0) * min(fade, 1.0);
    return r;
}

// A table of fewer than two rings has no segment to place a strand along
// and counts as none.
struct TubeTable {
    uint at;  // 0: none
    uint rings;
    uint tubes;
};

TubeTable tubeTable()
{
    TubeTable t;
    t.at = 0u;
    t.rings = 0u;
    t.tubes = 0u;
    uint at = Look_0.gAux_0.z;
    if (at == 0u) return t;
    uint rings = gAux1_0._data[at];
    if (rings < 2u) return t;
    t.at = at;
    t.rings = rings;
    t.tubes = gAux1_0._data[at + 1u];
    return t;
}

uint tubeAt(TubeTable t, int m)
{
    return t.at + 2u + uint(m) * (1u + 9u * t.rings);
}

uint tubeStrandAt(TubeTable t, uint s)
{
    return t.at + 2u + t.tubes * (1u + 9u * t.rings) + 8u * s;
}

struct TubePlace {
    int tube;
    float u;
    float v;
    int edge;
    float eu;
    float ev;
    float lean;
};

TubePlace tubePlaceOf(TubeTable t, uint s)
{
    TubePlace p;
    p.tube = -1;
    p.u = 0.0;
    p.v = 0.0;
    p.edge = -1;
    p.eu = 0.0;
    p.ev = 0.0;
    p.lean = 0.0;
    if (t.at == 0u) return p;
    uint w = tubeStrandAt(t, s);
    p.tube = int(gAux1_0._data[w]);
    p.u = uintBitsToFloat(gAux1_0._data[w + 1u]);
    p.v = uintBitsToFloat(gAux1_0._data[w + 2u]);
    p.edge = int(gAux1_0._data[w + 3u]);
    p.eu = uintBitsToFloat(gAux1_0._data[w + 4u]);
    p.ev = uintBitsToFloat(gAux1_0._data[w + 5u]);
    p.lean = uintBitsToFloat(gAux1_0._data[w + 6u]);
    return p;
}
