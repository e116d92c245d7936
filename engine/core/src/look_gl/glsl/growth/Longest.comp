#buffer gOffsets
#buffer gIn
#buffer gOut rw
#buffer gAux0
#include "common.glsl"

// The 256 lanes of the one group take every 256th strand of the list, then
// halve their maxima in shared memory. The maximum does not depend on the
// order (a NaN length is passed over, as the CPU form's std::max does), and
// spreading the list keeps each lane's loops short: a driver may stop a
// loop of one invocation after 65,535 iterations in all (llvmpipe does).

shared float lanes_[256];

layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;
void main()
{
    uint lane = gl_LocalInvocationID.x;
    bool first = gl_WorkGroupID.x == 0u && gl_WorkGroupID.y == 0u;
    float longest = 0.0;
    if (first) {
        uint from = Look_0.gAux_0.x;
        uint count = Look_0.gAux_0.y;
        for (uint j = lane; j < count; j += 256u) {
            uint s = gAux0_0._data[from + j];
            float l = strandLength(strandBegin(s), strandCountOf(s));
            if (longest < l) longest = l;
        }
    }
    lanes_[lane] = longest;
    barrier();
    for (uint half_ = 128u; half_ > 0u; half_ >>= 1) {
        if (lane < half_ && lanes_[lane] < lanes_[lane + half_]) lanes_[lane] = lanes_[lane + half_];
        barrier();
    }
    if (first && lane == 0u) storeFloat(0u, lanes_[0]);
}
