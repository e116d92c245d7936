#pragma once

// Callback registration. Removing an id that is not registered fails; a
// removed callback never fires. Tests can make adds fail.

#include <maya/MStatus.h>
#include <maya/MTypes.h>
#include <mayastandin/array.h>

MAYASTANDIN_ARRAY(MCallbackIdArray, MCallbackId);

class MMessage {
public:
    static MStatus removeCallback(MCallbackId id);
    static MStatus removeCallbacks(MCallbackIdArray& ids);
    static MCallbackId currentCallbackId(MStatus* status = nullptr);
};
