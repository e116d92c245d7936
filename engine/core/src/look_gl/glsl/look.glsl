layout(binding = 0)
layout(std140) uniform block_SLANG_ParameterGroup_Look_0
{
    uint gStrandCount_0;
    uint gUniformCount_0;
    uint gPointCount_0;
    uint gDataBlock_0;
    vec4 gValue_0;
    uvec4 gFlag_0;
    uvec4 gOctaveSeeds_0[4];
    uvec4 gRamp_0;
    uvec4 gTable_0;
    uvec4 gField_0;
    uvec4 gAux_0;
    uvec4 gDispatch_0;
    vec4 gValue2_0;
    uvec4 gFlag2_0;
    uvec4 gRamp2_0;
    uvec4 gTable2_0;
} Look_0;
