// The file path editor command: the types whose file plugs the editor lists,
// registered for the session (-temporary) or kept in the preferences. As in
// Maya, a type registers once and deregisters only while listed.

#include "model/model.h"

#include <maya/MGlobal.h>
#include <mayastandin/file_path_editor.h>

#include <algorithm>

namespace mayastandin {

namespace {

// Whether a type is temporary changes what is reported about it; both sorts live in the same list.
struct EditorType {
    std::string name, label;
    bool temporary = false;
};

struct EditorState {
    std::vector<EditorType> types;
    std::vector<std::string> log;
};

// One state for the whole process, made at first use. It lasts from command to command until
// resetFilePathEditor replaces it.
EditorState& editor() {
    static EditorState state;
    return state;
}

MStatus fail(const std::string& message) {
    MGlobal::displayError(MString(message));
    return MStatus(MStatus::kFailure, MString(message));
}

// Skips the first word, the command's own name, so the list must not be empty. runText returns
// early on blank text and so keeps to this.
bool has(const std::vector<std::string>& words, const char* longName, const char* shortName) {
    return std::any_of(words.begin() + 1, words.end(),
                       [&](const std::string& w) { return w == longName || w == shortName; });
}

// The word after a flag, or empty when the flag is missing or last.
std::string valueOf(const std::vector<std::string>& words, const char* longName, const char* shortName) {
    // Stops one short of the end, so a flag in last place has no value to read. If a flag is
    // repeated, the first one counts.
    for (size_t i = 1; i + 1 < words.size(); ++i)
        if (words[i] == longName || words[i] == shortName) return words[i + 1];
    return std::string();
}

// Gives end() when the type is not listed. The iterator holds until the list changes, so use it
// before adding or erasing.
std::vector<EditorType>::iterator listed(const std::string& name) {
    auto& types = editor().types;
    return std::find_if(types.begin(), types.end(), [&](const EditorType& t) { return t.name == name; });
}

}  // namespace

// Does one thing per call, in the order query, register, deregister. With both a -registerType and
// a -deregisterType value, just the registration is carried out.
MStatus runFilePathEditor(const std::vector<std::string>& words, CommandResult* result) {
    const bool temporary = has(words, "-temporary", "-tmp");
    if (has(words, "-query", "-q")) {
        if (!has(words, "-listRegisteredTypes", "-lrt"))
            return fail("filePathEditor: the stand-in queries only -listRegisteredTypes");
        if (result) {
            result->kind = CommandResult::Kind::texts;
            // Cleared so that the caller's earlier texts do not mix with the list.
            result->texts.clear();
            for (const EditorType& t : editor().types) result->texts.push_back(t.name);
        }
        return MStatus::kSuccess;
    }
    const std::string added = valueOf(words, "-registerType", "-rt");
    if (!added.empty()) {
        // Checked before anything is stored, so a refused type leaves the first label, the list
        // and the log as they were.
        if (listed(added) != editor().types.end())
            return fail("filePathEditor: the type \"" + added + "\" is already registered.");
        const std::string label = valueOf(words, "-typeLabel", "-tl");
        editor().types.push_back(EditorType{added, label, temporary});
        // For a temporary type the line reads "registerType node.fileName Node files temporary";
        // the label is not quoted.
        editor().log.push_back("registerType " + added + " " + label + (temporary ? " temporary" : ""));
        return MStatus::kSuccess;
    }
    const std::string removed = valueOf(words, "-deregisterType", "-drt");
    if (!removed.empty()) {
        const auto at = listed(removed);
        if (at == editor().types.end()) return fail("filePathEditor: the type \"" + removed + "\" is not registered.");
        editor().types.erase(at);
        // The suffix tells whether this command carried -temporary, not how the type was
        // registered.
        editor().log.push_back("deregisterType " + removed + (temporary ? " temporary" : ""));
        return MStatus::kSuccess;
    }
    // Also reached when a flag has no value, or when -typeLabel stands alone.
    return fail("filePathEditor: the stand-in knows -query -listRegisteredTypes, -registerType and -deregisterType");
}

std::vector<std::string> filePathEditorTypes() {
    std::vector<std::string> out;
    for (const EditorType& t : editor().types)
        out.push_back(t.name + " " + t.label + (t.temporary ? " temporary" : " saved"));
    return out;
}

// Refers to the live log, so a later command or a reset changes what the caller sees; copy it to
// compare before and after.
const std::vector<std::string>& filePathEditorLog() { return editor().log; }

void resetFilePathEditor() { editor() = EditorState(); }

}  // namespace mayastandin
