// MGlobal: messages, command text, Python records, selection and option variables.

#include "model/model.h"

#include <maya/MGlobal.h>

#include <algorithm>
#include <cstdlib>

using namespace mayastandin;

// Answers MGlobal calls from the shared scene() state. The executeCommand overloads hand their
// text to runText and differ in how they unpack the CommandResult that comes back. Idle commands
// are just queued, while Python text is logged and then passed to the scene's handler if one is
// set. Selection by name ends in setActiveSelectionList, which edits the scene's list in place. An
// option variable holds either a number or a StringData, and the typed getters report a variable
// of the other kind as missing.
void MGlobal::displayError(const MString& text) { logMessage("error", text.asChar()); }
void MGlobal::displayWarning(const MString& text) { logMessage("warning", text.asChar()); }
void MGlobal::displayInfo(const MString& text) { logMessage("info", text.asChar()); }

MStatus MGlobal::executeCommand(const MString& command, bool, bool undoEnabled) {
    return runText(command.asChar(), undoEnabled, nullptr);
}

MStatus MGlobal::executeCommand(const MString& command, MString& result, bool, bool undoEnabled) {
    CommandResult r;
    const MStatus status = runText(command.asChar(), undoEnabled, &r);
    // Assigned even when the command fails, from whatever r then holds, so the caller's old text
    // does not survive.
    result = MString(resultText(r));
    return status;
}

MStatus MGlobal::executeCommand(const MString& command, int& result, bool, bool undoEnabled) {
    CommandResult r;
    const MStatus status = runText(command.asChar(), undoEnabled, &r);
    // A number wins over text, and text is parsed, so "12" gives 12. With neither, the caller's
    // variable keeps its old value; initialise it before the call.
    if (!r.numbers.empty())
        result = static_cast<int>(r.numbers.front());
    else if (!r.texts.empty())
        result = MString(r.texts.front()).asInt();
    return status;
}

MStatus MGlobal::executeCommand(const MString& command, double& result, bool, bool undoEnabled) {
    CommandResult r;
    const MStatus status = runText(command.asChar(), undoEnabled, &r);
    // Same order as the int overload, but a number keeps its fraction: 2.5 stays 2.5 here and
    // becomes 2 there.
    if (!r.numbers.empty())
        result = r.numbers.front();
    else if (!r.texts.empty())
        result = MString(r.texts.front()).asDouble();
    return status;
}

MStatus MGlobal::executeCommand(const MString& command, MStringArray& result, bool, bool undoEnabled) {
    CommandResult r;
    const MStatus status = runText(command.asChar(), undoEnabled, &r);
    result.clear();
    for (const auto& t : r.texts) result.append(MString(t));
    return status;
}

MStatus MGlobal::executeCommand(const MString& command, MIntArray& result, bool, bool undoEnabled) {
    CommandResult r;
    const MStatus status = runText(command.asChar(), undoEnabled, &r);
    result.clear();
    // The cast cuts toward zero, so 2.9 becomes 2 and -2.9 becomes -2.
    for (double n : r.numbers) result.append(static_cast<int>(n));
    return status;
}

MString MGlobal::executeCommandStringResult(const MString& command, bool, bool undoEnabled, MStatus* status) {
    MString result;
    const MStatus s = executeCommand(command, result, false, undoEnabled);
    if (status) *status = s;
    return result;
}

MStatus MGlobal::executeCommandOnIdle(const MString& command, bool) {
    call("MGlobal::executeCommandOnIdle");
    // The flag tells the queue's two languages apart: false here for MEL, true in
    // executePythonCommandOnIdle. Success means queued, not run.
    scene().idleQueue.emplace_back(command.asChar(), false);
    return MStatus::kSuccess;
}

MStatus MGlobal::executePythonCommand(const MString& command, bool, bool) {
    MString ignored;
    return executePythonCommand(command, ignored);
}

MStatus MGlobal::executePythonCommand(const MString& command, MString& result, bool, bool) {
    call("MGlobal::executePythonCommand");
    Scene& s = scene();
    s.pythonLog.push_back(command.asChar());
    // With no handler the text still counts as run: it is in pythonLog, the status is success and
    // result keeps what the caller had in it.
    if (!s.pythonHandler) return MStatus::kSuccess;
    std::string out;
    const MStatus status = s.pythonHandler(command.asChar(), &out);
    result = MString(out);
    return status;
}

MString MGlobal::executePythonCommandStringResult(const MString& command, bool, bool, MStatus* status) {
    MString result;
    const MStatus s = executePythonCommand(command, result);
    if (status) *status = s;
    return result;
}

MStatus MGlobal::executePythonCommandOnIdle(const MString& command, bool) {
    call("MGlobal::executePythonCommandOnIdle");
    scene().idleQueue.emplace_back(command.asChar(), true);
    return MStatus::kSuccess;
}

MGlobal::MMayaState MGlobal::mayaState(MStatus* status) {
    if (status) *status = MStatus::kSuccess;
    return static_cast<MMayaState>(scene().mayaState);
}

MString MGlobal::mayaVersion() { return MString(scene().mayaVersion); }
// atoi stops at the first character that is not a digit, so a version text of "2024" gives
// 20240000, and so would "2024.1".
int MGlobal::apiVersion() { return std::atoi(scene().mayaVersion.c_str()) * 10000; }

bool MGlobal::isZAxisUp(MStatus* status) {
    if (status) *status = MStatus::kSuccess;
    return scene().zUp;
}

MStatus MGlobal::getActiveSelectionList(MSelectionList& list, bool) {
    list.clear();
    // Entries that no longer resolve to a node are left out of the answer but stay in the scene's
    // own list.
    for (const MObject& o : scene().activeSelection)
        if (nodeOf(o)) list.add(o);
    return MStatus::kSuccess;
}

MStatus MGlobal::setActiveSelectionList(const MSelectionList& list, ListAdjustment mode) {
    auto& active = scene().activeSelection;
    // Once the list is cleared, replacing runs through the same append path as adding, which also
    // drops duplicates in the incoming list.
    if (mode == kReplaceList) active.clear();
    for (const auto& item : list.standinItems()) {
        auto at = std::find(active.begin(), active.end(), item.node);
        // XOR removes a node that is already active and otherwise falls through to the append
        // below. With A and B active, XOR with B and C leaves A and C. Removing a node that is not
        // active does nothing.
        if (mode == kRemoveFromList || (mode == kXORWithList && at != active.end())) {
            if (at != active.end()) active.erase(at);
        } else if (at == active.end()) {
            if (mode == kAddToHeadOfList)
                active.insert(active.begin(), item.node);
            else
                active.push_back(item.node);
        }
    }
    return MStatus::kSuccess;
}

MStatus MGlobal::selectByName(const MString& name, ListAdjustment mode) {
    MSelectionList list;
    const MStatus status = list.add(name);
    // Leaving here keeps the active selection as it was, even in replace mode, when the name
    // cannot be added.
    if (!status) return status;
    return setActiveSelectionList(list, mode);
}

MStatus MGlobal::getSelectionListByName(const MString& name, MSelectionList& list) {
    list.clear();
    return list.add(name);
}

MStatus MGlobal::deleteNode(MObject& node) {
    Node* n = nodeOf(node);
    if (!n) return MStatus(MStatus::kInvalidParameter, "deleteNode: not a node");
    // The checks run from the node itself to the scene as a whole, and all of them come before
    // removeNode, so a refused delete changes nothing.
    if (n->defaultNode) return MStatus(MStatus::kFailure, MString("Cannot delete the default node ") + n->name.c_str());
    MStatus refused;
    if (sceneChangeRefused(&refused)) return refused;
    removeNode(n);
    return MStatus::kSuccess;
}

bool MGlobal::optionVarExists(const MString& name) { return scene().optionVars.count(name.asChar()) > 0; }

int MGlobal::optionVarIntValue(const MString& name, bool* exists) {
    // Goes through the double getter, so a stored 2.9 reads as 2, and a text or missing variable
    // reads as 0 with exists set to false.
    return static_cast<int>(optionVarDoubleValue(name, exists));
}

double MGlobal::optionVarDoubleValue(const MString& name, bool* exists) {
    const auto found = scene().optionVars.find(name.asChar());
    // A variable with data set holds text, so it counts as absent here although optionVarExists
    // says true for it.
    const bool has = found != scene().optionVars.end() && !found->second.data;
    if (exists) *exists = has;
    return has ? found->second.number : 0.0;
}

MString MGlobal::optionVarStringValue(const MString& name, bool* exists) {
    const auto found = scene().optionVars.find(name.asChar());
    // dynamic_cast turns a null data pointer into null, so a number variable and a missing one
    // both end as an empty string with exists false.
    auto* text = found != scene().optionVars.end() ? dynamic_cast<StringData*>(found->second.data.get()) : nullptr;
    if (exists) *exists = text != nullptr;
    return text ? MString(text->text) : MString();
}

// The cast to double selects the overload below; without it this function would call itself.
bool MGlobal::setOptionVarValue(const MString& name, int value) { return setOptionVarValue(name, double(value)); }

bool MGlobal::setOptionVarValue(const MString& name, double value) {
    // Replaces the whole Value, so a variable that held text becomes a number, and the MString
    // overload does the reverse.
    scene().optionVars[name.asChar()] = Value::ofNumber(value);
    return true;
}

bool MGlobal::setOptionVarValue(const MString& name, const MString& value) {
    auto data = std::make_shared<StringData>();
    data->text = value.asChar();
    scene().optionVars[name.asChar()] = Value::ofData(data);
    return true;
}

void MGlobal::removeOptionVar(const MString& name) { scene().optionVars.erase(name.asChar()); }
