/*
 * Registers callbacks on a named condition and reads its present state.
 */
#pragma once

#include <maya/MMessage.h>
#include <maya/MString.h>

class MConditionMessage : public MMessage {
public:
    using MMessageFunction = void (*)(bool state, void* clientData);
    /* clientData is handed back to the function untouched, so it must outlive the registration. */
    static MCallbackId addConditionCallback(const MString& condition, MMessageFunction function,
                                            void* clientData = nullptr, MStatus* status = nullptr);
    static bool getConditionState(const MString& condition, MStatus* status = nullptr);
};
