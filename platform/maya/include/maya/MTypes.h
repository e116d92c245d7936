#pragma once

// Basic types shared by the stand-in's classes.

#include <cstdint>

// How a plug-in exports its entry points, which Maya looks up by name.
#define PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

using MCallbackId = uint64_t;
using float2 = float[2];
using float3 = float[3];
using double3 = double[3];

class MSpace {
public:
    enum Space { kInvalid = 0, kTransform, kPreTransform, kPostTransform, kWorld, kObject = kPreTransform, kLast };
};

class MObject;
class MString;
using MCreatorFunction = void* (*)();
using MInitializeFunction = class MStatus (*)();
