#pragma once

// Callback registration. Removing an id that is not registered fails; a
// removed callback never fires. Tests can make adds fail.

#include <maya/MStatus.h>

class MPlug;
#include <maya/MTypes.h>
#include <mayastandin/array.h>

MAYASTANDIN_ARRAY(MCallbackIdArray, MCallbackId);

class MMessage {
public:
    // A connection made (made true) or broken between two plugs.
    using MPlugFunction = void (*)(MPlug& srcPlug, MPlug& destPlug, bool made, void* clientData);
    static MStatus removeCallback(MCallbackId id);
    static MStatus removeCallbacks(MCallbackIdArray& ids);
    static MCallbackId currentCallbackId(MStatus* status = nullptr);
};
