#buffer gOffsets
#buffer gIn
#buffer gOut rw
#buffer gRamps
#buffer gAux0
#buffer gAux1
#include "common.glsl"
#include "curl.glsl"

// Lanes 0 and 32 of a group each build one clump's 576-float axis record:
// 32 mean samples of the members' smooth curves, their slopes, frames, arc
// lengths, spaced arc lengths and (weighed) stretches.

const uint kAxisRecord = 576u;

vec3 auxVec1(uint w)
{
    return vec3(uintBitsToFloat(gAux1_0._data[w]), uintBitsToFloat(gAux1_0._data[w + 1u]),
                uintBitsToFloat(gAux1_0._data[w + 2u]));
}

void storeVec(uint w, vec3 v)
{
    storeFloat(w, v.x);
    storeFloat(w + 1u, v.y);
    storeFloat(w + 2u, v.z);
}

void curlAxesOf(uint c)
{
    uint K = Look_0.gFlag_0.x;
    uint from = gAux0_0._data[c];
    uint to = gAux0_0._data[c + 1u];
    uint out_ = kAxisRecord * c;
    vec3 samples[kCurlAxisSamples];
    vec3 slopes[kCurlAxisSamples];
    float members = float(to - from);
    for (uint k = 0u; k < kCurlAxisSamples; ++k) {
        precise float t = float(k) / 31.0;
        precise vec3 sum = vec3(0.0);
        for (uint m = from; m < to; ++m) {
            uint s = gAux0_0._data[K + 1u + m];
            uint n = strandCountOf(s);
            if (n >= 1u) sum = sum + curvePointAt(strandBegin(s), n, t);
        }
        precise vec3 mean = vec3(sum.x / members, sum.y / members, sum.z / members);
        samples[k] = mean;
    }
    for (uint k = 0u; k < kCurlAxisSamples; ++k) {
        if (k == 0u)
            slopes[k] = slopeOf3(samples[0], samples[1], samples[2], 0);
        else if (k == kCurlAxisSamples - 1u)
            slopes[k] = slopeOf3(samples[29], samples[30], samples[31], 2);
        else
            slopes[k] = slopeOf3(samples[k - 1u], samples[k], samples[k + 1u], 1);
    }
    for (uint k = 0u; k < kCurlAxisSamples; ++k) {
        storeVec(out_ + 3u * k, samples[k]);
        storeVec(out_ + 96u + 3u * k, slopes[k]);
    }
    uint record = 8u * c;
    vec3 normal = auxVec1(record);
    float r6 = uintBitsToFloat(gAux1_0._data[record + 6u]);
    float randomness = Look_0.gValue_0.z;
    precise float frequency = saturated(Look_0.gValue_0.y * (1.0 + (0.5 * randomness) * (-1.0 + 2.0 * r6)));
    uint key = curlSpacingKey(uintBitsToFloat(gAux1_0._data[record + 4u]), uintBitsToFloat(gAux1_0._data[record + 5u]), r6,
                              uintBitsToFloat(gAux1_0._data[record + 7u]));
    vec3 t0 = tangentOf(slopes[0], vec3(0.0, 0.0, 1.0));
    precise vec3 lead = samples[1] - samples[0];
    Frame f = curlFirstFrame(normal, t0, tangentOf(lead, t0));
    bool profiled = curlProfiled();
    bool weighed = curlWeighed();
    vec3 down = uintBitsToFloat(Look_0.gFlag2_0.yzw);
    precise float arc = 0.0;
    precise float parc = 0.0;
    float hang[kCurlAxisSamples];
    float turns[kCurlAxisSamples];
    for (uint j = 0u; j < kCurlAxisSamples; ++j) {
        hang[j] = 0.0;
        turns[j] = 0.0;
    }
    for (uint j = 0u; j < kCurlAxisSamples; ++j) {
        if (j > 0u) {
            HermiteSegment seg = hermiteSegment(samples[j - 1u], samples[j], slopes[j - 1u], slopes[j]);
            arc = arc + segmentArc(seg, 1.0);
            if (profiled) parc = parc + profiledSegmentArc(seg, 1.0, j - 1u, kCurlAxisSamples, noStretch());
            f = reflectFrame(samples[j - 1u], f, samples[j], tangentOf(slopes[j], f.tangent));
        }
        uint g = out_ + 192u + 9u * j;
        storeVec(g, f.tangent);
        storeVec(g + 3u, f.normal);
        storeVec(g + 6u, f.binormal);
        storeFloat(out_ + 480u + j, arc);
        storeFloat(out_ + 512u + j, profiled ? parc : arc);
        if (weighed) {
            hang[j] = max(0.0, vdot(f.tangent, down));
            turns[j] = curlTurns(frequency, profiled ? parc : arc, Look_0.gValue2_0.x, key);
        }
    }
    if (!weighed) return;
    float stretch[kCurlAxisSamples];
    curlStretchOf(hang, turns, kCurlAxisSamples, stretch);
    // The spaced arc lengths again, with the profile and the stretch together.
    parc = 0.0;
    storeFloat(out_ + 512u, 0.0);
    storeFloat(out_ + 544u, stretch[0]);
    for (uint j = 1u; j < kCurlAxisSamples; ++j) {
        HermiteSegment seg = hermiteSegment(samples[j - 1u], samples[j], slopes[j - 1u], slopes[j]);
        parc = parc + profiledSegmentArc(seg, 1.0, j - 1u, kCurlAxisSamples, stretchPair(stretch[j - 1u], stretch[j]));
        storeFloat(out_ + 512u + j, parc);
        storeFloat(out_ + 544u + j, stretch[j]);
    }
}

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;
void main()
{
    uint lane = gl_LocalInvocationID.x;
    if (lane != 0u && lane != 32u) return;
    uint group = threadIndex(64u) / 64u;
    uint c = 2u * group + (lane == 32u ? 1u : 0u);
    if (c >= Look_0.gFlag_0.x) return;
    curlAxesOf(c);
}
