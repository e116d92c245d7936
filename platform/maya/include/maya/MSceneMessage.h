/*
 * Gives scene events the numbers Maya uses and declares the two static registrations a plug-in
 * calls to hear of them. The caller picks an event and a function of the matching shape: one form
 * hands back only the client pointer, the other a string array as well. Each returns an
 * MCallbackId and can report its outcome through an optional MStatus pointer.
 */
#pragma once

#include <maya/MMessage.h>
#include <maya/MStringArray.h>

class MSceneMessage : public MMessage {
public:
    // Numbered as Maya's API numbers them: plug-ins built against Maya pass
    // these numbers, so a message fired by its name must reach them.
    enum Message {
        // Values are written out so that inserting or moving a name cannot shift the others.
        kSceneUpdate = 0,
        kBeforeNew = 1,
        kAfterNew = 2,
        kBeforeImport = 3,
        kAfterImport = 4,
        kBeforeOpen = 5,
        kAfterOpen = 6,
        kBeforeFileRead = 7,
        kAfterFileRead = 8,
        kAfterSceneReadAndRecordEdits = 9,
        kBeforeExport = 10,
        kAfterExport = 11,
        kBeforeSave = 12,
        kAfterSave = 13,
        kBeforeReference = 14,
        kAfterReference = 15,
        kBeforeRemoveReference = 16,
        kAfterRemoveReference = 17,
        kBeforeImportReference = 18,
        kAfterImportReference = 19,
        kBeforeExportReference = 20,
        kAfterExportReference = 21,
        kBeforeUnloadReference = 22,
        kAfterUnloadReference = 23,
        kBeforeSoftwareRender = 24,
        kAfterSoftwareRender = 25,
        kBeforeSoftwareFrameRender = 26,
        kAfterSoftwareFrameRender = 27,
        kSoftwareRenderInterrupted = 28,
        kMayaInitialized = 29,
        kMayaExiting = 30,
        kBeforeNewCheck = 31,
        kBeforeOpenCheck = 32,
        kBeforeSaveCheck = 33,
        kBeforeImportCheck = 34,
        kBeforeExportCheck = 35,
        kBeforeLoadReference = 36,
        kAfterLoadReference = 37,
        kBeforeLoadReferenceCheck = 38,
        kBeforeReferenceCheck = 39,
        // A second name for 39, not a new event: the next number in use is 40. A switch cannot
        // have a case for both names.
        kBeforeCreateReferenceCheck = kBeforeReferenceCheck,
        kBeforePluginLoad = 40,
        kAfterPluginLoad = 41,
        kBeforePluginUnload = 42,
        kAfterPluginUnload = 43,
        kBeforeCreateReference = 44,
        kAfterCreateReference = 45,
        kExportStarted = 46,
        kBeforeLoadReferenceAndRecordEdits = 47,
        kAfterLoadReferenceAndRecordEdits = 48,
        kBeforeCreateReferenceAndRecordEdits = 49,
        kAfterCreateReferenceAndRecordEdits = 50,
        // One past the highest event, 50. The numbers from 0 to 50 have no gaps, so an index below
        // kLast names an event.
        kLast = 51
    };
    using MBasicFunction = void (*)(void* clientData);
    using MStringArrayFunction = void (*)(const MStringArray& strings, void* clientData);

    // The function is a plain pointer, so a lambda with captures does not convert to it. State
    // travels through clientData, which is a raw pointer and must stay valid for as long as the
    // callback can fire.
    static MCallbackId addCallback(Message message, MBasicFunction function, void* clientData = nullptr,
                                   MStatus* status = nullptr);
    static MCallbackId addStringArrayCallback(Message message, MStringArrayFunction function,
                                              void* clientData = nullptr, MStatus* status = nullptr);
};
