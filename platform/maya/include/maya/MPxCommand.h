#pragma once

// The base of a plug-in command. The dispatcher runs doIt; a command that
// succeeds and says it is undoable goes on the undo queue.

#include <maya/MArgList.h>
#include <maya/MDoubleArray.h>
#include <maya/MIntArray.h>
#include <maya/MStatus.h>
#include <maya/MString.h>
#include <maya/MStringArray.h>
#include <maya/MSyntax.h>

class MPxCommand {
public:
    enum MResultType { kLong, kDouble, kString, kNoArg };
    MPxCommand() = default;
    virtual ~MPxCommand() = default;

    virtual MStatus doIt(const MArgList& args) = 0;
    virtual MStatus undoIt() { return MStatus::kFailure; }
    virtual MStatus redoIt() { return MStatus::kFailure; }
    virtual bool isUndoable() const { return false; }
    virtual bool hasSyntax() const { return true; }

    MSyntax syntax() const { return syntax_; }
    void setCommandString(const MString& text) { commandString_ = text; }
    MString commandString() const { return commandString_; }
    void setUndoable(bool value) { undoable_ = value; }

    static void clearResult();
    static void setResult(bool value);
    static void setResult(int value);
    static void setResult(double value);
    static void setResult(const MString& value);
    static void setResult(const char* value) { setResult(MString(value)); }
    static void setResult(const MStringArray& value);
    static void setResult(const MIntArray& value);
    static void setResult(const MDoubleArray& value);
    static void appendToResult(const MString& value);
    static void appendToResult(int value);
    static void appendToResult(double value);
    static void displayError(const MString& text);
    static void displayWarning(const MString& text);
    static void displayInfo(const MString& text);

    MSyntax syntax_;  // set by the dispatcher from the registered syntax creator

private:
    MString commandString_;
    bool undoable_ = false;
};

class MPxToolCommand : public MPxCommand {
public:
    virtual MStatus finalize() { return MStatus::kSuccess; }
    virtual MStatus cancel() { return MStatus::kSuccess; }
    // Records the journal form of what the tool did.
    MStatus doFinalize(MArgList& command);
    MArgList standinJournal;
};
