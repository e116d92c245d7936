#pragma once

// DAG messages: a node given a parent, or losing one (reparenting is both).

#include <maya/MDagPath.h>
#include <maya/MMessage.h>

class MDagMessage : public MMessage {
public:
    using MParentChildFunction = void (*)(MDagPath& child, MDagPath& parent, void* clientData);
    static MCallbackId addParentAddedCallback(MParentChildFunction function, void* clientData = nullptr,
                                              MStatus* status = nullptr);
    static MCallbackId addParentRemovedCallback(MParentChildFunction function, void* clientData = nullptr,
                                                MStatus* status = nullptr);
};
