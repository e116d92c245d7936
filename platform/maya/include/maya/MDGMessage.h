/*
 * Registers callbacks for nodes being added or removed and for connections changing. Each
 * registration returns an id, which is needed to remove the callback again.
 */
#pragma once

#include <maya/MMessage.h>
#include <maya/MObject.h>
#include <maya/MString.h>

class MDGMessage : public MMessage {
public:
    using MNodeFunction = void (*)(MObject& node, void* clientData);
    // The default "dependNode" is the base of all node types, so without a type the callback hears
    // of every node.
    static MCallbackId addNodeAddedCallback(MNodeFunction function, const MString& nodeType = "dependNode",
                                            void* clientData = nullptr, MStatus* status = nullptr);
    static MCallbackId addNodeRemovedCallback(MNodeFunction function, const MString& nodeType = "dependNode",
                                              void* clientData = nullptr, MStatus* status = nullptr);
    // Every connection made or broken in the scene, on the main thread.
    static MCallbackId addConnectionCallback(MPlugFunction function, void* clientData = nullptr,
                                             MStatus* status = nullptr);
};
