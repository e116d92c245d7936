#pragma once

#include <maya/MMessage.h>
#include <maya/MStringArray.h>

class MSceneMessage : public MMessage {
public:
    enum Message {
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
        kExportStarted = 11,
        kAfterExport = 12,
        kBeforeSave = 13,
        kAfterSave = 14,
        kBeforeCreateReference = 15,
        kBeforeLoadReferenceAndRecordEdits = 16,
        kAfterCreateReference = 17,
        kAfterCreateReferenceAndRecordEdits = 18,
        kBeforeRemoveReference = 19,
        kAfterRemoveReference = 20,
        kBeforeImportReference = 21,
        kAfterImportReference = 22,
        kBeforeExportReference = 23,
        kAfterExportReference = 24,
        kBeforeUnloadReference = 25,
        kAfterUnloadReference = 26,
        kBeforeLoadReference = 29,
        kAfterLoadReference = 31,
        kBeforeSoftwareRender = 33,
        kAfterSoftwareRender = 34,
        kBeforeSoftwareFrameRender = 35,
        kAfterSoftwareFrameRender = 36,
        kSoftwareRenderInterrupted = 37,
        kMayaInitialized = 38,
        kMayaExiting = 39,
        kBeforePluginLoad = 44,
        kAfterPluginLoad = 45,
        kBeforePluginUnload = 46,
        kAfterPluginUnload = 47,
        kLast
    };
    using MBasicFunction = void (*)(void* clientData);
    using MStringArrayFunction = void (*)(const MStringArray& strings, void* clientData);

    static MCallbackId addCallback(Message message, MBasicFunction function, void* clientData = nullptr,
                                   MStatus* status = nullptr);
    static MCallbackId addStringArrayCallback(Message message, MStringArrayFunction function,
                                              void* clientData = nullptr, MStatus* status = nullptr);
};
