/*
 * Gathers the host services that need no object: messages, command execution, selection and option
 * variables. Its functions are all static and the class declares no data, so whatever they change
 * is shared by every caller in the process. Results come back through reference or pointer
 * arguments, with an MStatus either returned or written to an optional pointer.
 */
#pragma once

// Host-wide calls. Messages go to the stand-in's log; MEL runs registered
// commands and answers the few queries the plug-in makes from a settable
// model; Python texts are recorded (and handed to a test's handler).

#include <maya/MDagPath.h>
#include <maya/MDoubleArray.h>
#include <maya/MIntArray.h>
#include <maya/MObject.h>
#include <maya/MSelectionList.h>
#include <maya/MStatus.h>
#include <maya/MString.h>
#include <maya/MStringArray.h>

class MGlobal {
public:
    enum MMayaState { kInteractive, kBatch, kLibraryApp, kBaseUIMode };
    enum ListAdjustment { kReplaceList, kXORWithList, kAddToList, kRemoveFromList, kAddToHeadOfList };

    static void displayError(const MString& text);
    static void displayWarning(const MString& text);
    static void displayInfo(const MString& text);

    static MStatus executeCommand(const MString& command, bool displayEnabled = false, bool undoEnabled = false);
    // The type of the result variable picks the overload, and it must match exactly. A float
    // variable cannot bind to int& or double&, so it converts to bool and selects the overload
    // without a result: the call compiles, but the variable is never written.
    static MStatus executeCommand(const MString& command, MString& result, bool displayEnabled = false,
                                  bool undoEnabled = false);
    static MStatus executeCommand(const MString& command, int& result, bool displayEnabled = false,
                                  bool undoEnabled = false);
    static MStatus executeCommand(const MString& command, double& result, bool displayEnabled = false,
                                  bool undoEnabled = false);
    static MStatus executeCommand(const MString& command, MStringArray& result, bool displayEnabled = false,
                                  bool undoEnabled = false);
    static MStatus executeCommand(const MString& command, MIntArray& result, bool displayEnabled = false,
                                  bool undoEnabled = false);
    // Returns the text directly, so the status moves to the last argument; a caller who wants it
    // must spell out both flags first.
    static MString executeCommandStringResult(const MString& command, bool displayEnabled = false,
                                              bool undoEnabled = false, MStatus* status = nullptr);
    // There is no result argument here, so a caller that needs the command's answer has to use
    // executeCommand.
    static MStatus executeCommandOnIdle(const MString& command, bool displayEnabled = false);
    static MStatus executePythonCommand(const MString& command, bool displayEnabled = false, bool undoEnabled = false);
    static MStatus executePythonCommand(const MString& command, MString& result, bool displayEnabled = false,
                                        bool undoEnabled = false);
    static MString executePythonCommandStringResult(const MString& command, bool displayEnabled = false,
                                                    bool undoEnabled = false, MStatus* status = nullptr);
    static MStatus executePythonCommandOnIdle(const MString& command, bool displayEnabled = false);

    static MMayaState mayaState(MStatus* status = nullptr);
    static MString mayaVersion();
    static int apiVersion();
    static bool isZAxisUp(MStatus* status = nullptr);
    // Defined as the negation of isZAxisUp, so the two answers cannot agree. If the query fails,
    // the returned value is still just the inverse, and the status has to be checked.
    static bool isYAxisUp(MStatus* status = nullptr) { return !isZAxisUp(status); }

    static MStatus getActiveSelectionList(MSelectionList& list, bool orderedSelectionIfAvailable = false);
    static MStatus setActiveSelectionList(const MSelectionList& list, ListAdjustment mode = kReplaceList);
    // Adds to the selection by default, whereas setActiveSelectionList replaces it by default.
    static MStatus selectByName(const MString& name, ListAdjustment mode = kAddToList);
    static MStatus getSelectionListByName(const MString& name, MSelectionList& list);
    static MStatus deleteNode(MObject& node);

    static bool optionVarExists(const MString& name);
    static int optionVarIntValue(const MString& name, bool* exists = nullptr);
    static double optionVarDoubleValue(const MString& name, bool* exists = nullptr);
    static MString optionVarStringValue(const MString& name, bool* exists = nullptr);
    // A bool promotes to int and a float to double, but an unsigned int matches both numeric
    // overloads equally well and needs a cast.
    static bool setOptionVarValue(const MString& name, int value);
    static bool setOptionVarValue(const MString& name, double value);
    static bool setOptionVarValue(const MString& name, const MString& value);
    static void removeOptionVar(const MString& name);
};
