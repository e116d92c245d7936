// The MEL "optionVar" command's two read forms plug-ins run at load:
// optionVar -exists <name> (1 or 0) and optionVar -query <name> (the stored
// number, or its text). Maya answers -query of a missing variable with 0.

#include "model/model.h"

#include <maya/MGlobal.h>

namespace mayastandin {

bool runOptionVarCommand(const std::vector<std::string>& words, CommandResult* result, MStatus& status) {
    if (words.empty() || words.front() != "optionVar") return false;
    auto fail = [&](const std::string& message) {
        MGlobal::displayError(MString(message.c_str()));
        status = MStatus(MStatus::kFailure, MString(message.c_str()));
        return true;
    };
    if (words.size() != 3) return fail("optionVar: only -exists <name> and -query <name> are supported here");
    const std::string& flag = words[1];
    const auto found = scene().optionVars.find(words[2]);
    CommandResult r;
    if (flag == "-exists" || flag == "-ex") {
        r.kind = CommandResult::Kind::integer;
        r.numbers = {found != scene().optionVars.end() ? 1.0 : 0.0};
    } else if (flag == "-query" || flag == "-q") {
        auto* text = found != scene().optionVars.end() ? dynamic_cast<StringData*>(found->second.data.get()) : nullptr;
        if (text) {
            r.kind = CommandResult::Kind::text;
            r.texts = {text->text};
        } else {
            r.kind = CommandResult::Kind::integer;
            r.numbers = {found != scene().optionVars.end() ? found->second.number : 0.0};
        }
    } else {
        return fail("optionVar: flag " + flag + " is not supported here");
    }
    scene().melLog.push_back(words[0] + " " + flag + " " + words[2]);
    if (result) *result = r;
    status = MStatus::kSuccess;
    return true;
}

}  // namespace mayastandin
