/*
 * Registers a plain function, with a client data pointer to pass it, against an event name, and
 * lists the event names.
 */
#pragma once

#include <maya/MMessage.h>
#include <maya/MString.h>
#include <maya/MStringArray.h>

class MEventMessage : public MMessage {
public:
    using MBasicFunction = void (*)(void* clientData);
    static MCallbackId addEventCallback(const MString& event, MBasicFunction function, void* clientData = nullptr,
                                        MStatus* status = nullptr);
    static MStatus getEventNames(MStringArray& names);
};
