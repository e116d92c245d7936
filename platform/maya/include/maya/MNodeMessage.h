/*
 * Registers callbacks on one node: attribute changes, the node's coming removal, writes to its
 * plugs and renames. Each add call takes a plain function and an untyped clientData pointer, and
 * returns an id. That id is what the remove calls inherited from MMessage need, so the caller has
 * to keep it.
 */
#pragma once

#include <maya/MMessage.h>
#include <maya/MObject.h>
#include <maya/MPlug.h>

class MNodeMessage : public MMessage {
public:
    // The values are single bits that can arrive combined, so test them with & and not with ==. An
    // incoming connection being made, for example, is 0x01 | 0x800 = 0x801, which equals neither
    // flag.
    enum AttributeMessage {
        kConnectionMade = 0x01,
        kConnectionBroken = 0x02,
        kAttributeEval = 0x04,
        kAttributeSet = 0x08,
        kAttributeLocked = 0x10,
        kAttributeUnlocked = 0x20,
        kAttributeAdded = 0x40,
        kAttributeRemoved = 0x80,
        kAttributeRenamed = 0x100,
        kAttributeKeyable = 0x200,
        kAttributeUnkeyable = 0x400,
        kIncomingDirection = 0x800,
        kAttributeArrayAdded = 0x1000,
        kAttributeArrayRemoved = 0x2000,
        kOtherPlugSet = 0x4000,
        kLast = 0x8000
    };
    using MAttr2PlugFunction = void (*)(AttributeMessage msg, MPlug& plug, MPlug& otherPlug, void* clientData);
    using MNodeFunction = void (*)(MObject& node, void* clientData);
    using MNameFunction = void (*)(MObject& node, const MString& previousName, void* clientData);

    // Whatever clientData points to must outlive the registration, since a raw pointer carries no
    // ownership.
    static MCallbackId addAttributeChangedCallback(MObject& node, MAttr2PlugFunction function,
                                                   void* clientData = nullptr, MStatus* status = nullptr);
    static MCallbackId addNodePreRemovalCallback(MObject& node, MNodeFunction function, void* clientData = nullptr,
                                                 MStatus* status = nullptr);
    // Fires when a plug of the node is written (the stand-in does not follow
    // dirty propagation to downstream nodes).
    static MCallbackId addNodeDirtyCallback(MObject& node, MNodeFunction function, void* clientData = nullptr,
                                            MStatus* status = nullptr);
    static MCallbackId addNameChangedCallback(MObject& node, MNameFunction function, void* clientData = nullptr,
                                              MStatus* status = nullptr);
};
