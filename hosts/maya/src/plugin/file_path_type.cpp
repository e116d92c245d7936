/*
 * Puts the plug-in's file attribute on the list of types in Maya's file path editor and takes it
 * off again, through MEL commands. Both functions ask the editor for its list first, so no state
 * is kept here and a second call finds the work done.
 */
#include "file_path_type.h"

#include <maya/MGlobal.h>
#include <maya/MStringArray.h>

#include <string>

namespace quorvane::maya {

const char* const filePathEditorType = "quorvaneFile.fileName";

namespace {

// A type name as a MEL string: the names come from Maya's preferences, so
// a quote or backslash in one must not end the string.
std::string melQuoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        // The name a"b becomes "a\"b", which MEL reads back as a"b.
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

MStringArray listedTypes() {
    MStringArray types;
    MGlobal::executeCommand("filePathEditor -query -listRegisteredTypes", types);
    return types;
}

}  // namespace

void registerFilePathType() {
    const std::string ours = filePathEditorType;
    bool listed = false;
    const MStringArray types = listedTypes();
    for (unsigned int i = 0; i < types.length(); ++i) {
        const std::string type = types[i].asChar();
        // Our own type is compared before the prefix, which it shares, so it is kept. Names that
        // do not start with "quorvane" are left alone.
        if (type == ours)
            listed = true;
        else if (type.rfind("quorvane", 0) == 0)
            MGlobal::executeCommand(MString(("filePathEditor -deregisterType " + melQuoted(type)).c_str()));
    }
    if (!listed)
        MGlobal::executeCommand(MString(
            ("filePathEditor -registerType " + melQuoted(ours) + " -typeLabel \"Quorvane\" -temporary").c_str()));
}

void deregisterFilePathType() {
    const std::string ours = filePathEditorType;
    const MStringArray types = listedTypes();
    for (unsigned int i = 0; i < types.length(); ++i)
        if (ours == types[i].asChar()) {
            MGlobal::executeCommand(
                MString(("filePathEditor -deregisterType " + melQuoted(ours) + " -temporary").c_str()));
            // One entry is enough, since the name is the same wherever it stands in the list.
            return;
        }
}

}  // namespace quorvane::maya
