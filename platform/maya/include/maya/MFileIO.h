#pragma once

// The scene file's name and the read/write states, settable by tests.

#include <maya/MStatus.h>
#include <maya/MString.h>

class MFileIO {
public:
    static MString currentFile();
    static bool isReadingFile();
    static bool isOpeningFile();
    static bool isImportingFile();
    static bool isReferencingFile();
    static bool isWritingFile();
};
