// Runs command text: registered commands by their syntax, with an undo
// queue; other MEL answers from the model. MEL itself is not interpreted.

#include "model/model.h"

#include <quorvane/platform/c_number.h>

#include <maya/MArgList.h>
#include <maya/MGlobal.h>
#include <maya/MPxCommand.h>
#include <maya/MPxContext.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>

namespace mayastandin {

namespace {

// Words split at blanks; double quotes keep a word together (\" and \\ inside).
bool splitWords(const std::string& text, std::vector<std::string>& words, std::string& error) {
    // Example: addIt -n "two words" a gives the four words addIt, -n, two words and a.
    std::string current;
    // inWord is kept apart from current being empty, so that "" still counts as a word, an empty
    // one.
    bool inWord = false, quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // A backslash takes the next character with it, so \" does not end the quotes. \n and
            // \t become a newline and a tab; any other character stands for itself.
            if (c == '\\' && i + 1 < text.size()) {
                const char n = text[++i];
                current += n == 'n' ? '\n' : n == 't' ? '\t' : n;
            } else if (c == '"') {
                quoted = false;
            } else {
                current += c;
            }
        } else if (c == '"') {
            // Quotes may open inside a word and closing them does not end it: ab"c d"e is the one
            // word abc de.
            quoted = inWord = true;
        } else if (c == ' ' || c == '\t' || c == '\n' || c == ';') {
            if (inWord) words.push_back(current);
            current.clear();
            inWord = false;
        } else {
            current += c;
            inWord = true;
        }
    }
    if (quoted) {
        error = "Unterminated string";
        return false;
    }
    // The last word has no blank after it to push it.
    if (inWord) words.push_back(current);
    return true;
}

std::string numberText(double v) {
    char buffer[40];
    quorvane::platform::snprintfC(buffer, sizeof buffer, "%.17g", v);
    return buffer;
}

// A context command makes a context named after it ("<command>1", ...) and
// applies its flags; with -e or -q and a context's name it edits or queries
// that context through the command object that made it.
MStatus makeContext(const RegisteredCommand& command, const std::vector<std::string>& words, CommandResult* result) {
    Scene& s = scene();
    MArgList args;
    for (size_t i = 1; i < words.size(); ++i) args.addArg(MString(words[i]));
    const std::string last = words.size() > 1 && words.back()[0] != '-' ? words.back() : std::string();
    Scene::Context* existing = nullptr;
    for (auto& c : s.contexts)
        if (c.name == last) existing = &c;
    const bool edit = args.flagIndex("-e", "-edit") != MArgList::kInvalidArgIndex;
    const bool query = args.flagIndex("-q", "-query") != MArgList::kInvalidArgIndex;
    // Cleared before the maker runs, so an answer left by an earlier command cannot be returned as
    // this one's.
    s.result = CommandResult();
    MStatus status;
    if (edit || query) {
        if (!existing) {
            const std::string message = "No context named '" + last + "'";
            MGlobal::displayError(MString(message));
            return MStatus(MStatus::kInvalidParameter, MString(message));
        }
        // The maker was stored beside its context when that was created, and edits and queries go
        // through it instead of a new command object.
        auto* maker = static_cast<MPxContextCommand*>(existing->maker.get());
        status = maker->standinParse(args);
        // If both flags are given, the query wins. The flags are read after a successful parse,
        // since doQueryFlags and doEditFlags work on what standinParse stored.
        if (status) status = query ? maker->doQueryFlags() : maker->doEditFlags();
        if (result) *result = s.result;
        return status;
    }
    // Ownership is taken at once, so the early returns below release both the maker and the
    // context.
    std::shared_ptr<MPxContextCommand> maker(static_cast<MPxContextCommand*>(command.creator()));
    std::shared_ptr<MPxContext> context(maker->makeObj());
    if (!context) return MStatus(MStatus::kFailure, MString("makeObj of ") + command.name.c_str() + " made nothing");
    context->standinToolCommand = command.toolCommand;
    std::string name = last.empty() ? command.name + "1" : last;
    // Tries names until one is free. With ctx1 and ctx2 present, an unnamed ctx starts at ctx1,
    // moves to ctx2 and settles on ctx3.
    for (int n = 1;; ++n) {
        bool taken = false;
        for (const auto& c : s.contexts) taken = taken || c.name == name;
        if (!taken) break;
        name = command.name + std::to_string(n + 1);
    }
    // A context name alone counts as one argument and needs no parsing; anything beyond it is
    // treated as flags. If they fail, the context is never added to the scene.
    if (args.length() > (last.empty() ? 0u : 1u)) {
        status = maker->standinParse(args);
        if (status) status = maker->doEditFlags();
        if (!status) return status;
    }
    // The maker is stored too, because a later -e or -q needs it.
    s.contexts.push_back(Scene::Context{name, context, maker});
    if (result) {
        result->kind = CommandResult::Kind::text;
        result->texts = {name};
    }
    return MStatus::kSuccess;
}

}  // namespace

// Joins the entries with single blanks. The default branch serves the four numeric kinds, which
// all keep their values as doubles in numbers.
std::string resultText(const CommandResult& r) {
    std::string out;
    switch (r.kind) {
        case CommandResult::Kind::none:
            return out;
        case CommandResult::Kind::text:
        case CommandResult::Kind::texts:
            for (size_t i = 0; i < r.texts.size(); ++i) out += (i ? " " : "") + r.texts[i];
            return out;
        default:
            for (size_t i = 0; i < r.numbers.size(); ++i) out += (i ? " " : "") + numberText(r.numbers[i]);
            return out;
    }
}

// Looks for a handler in a fixed order: registered command, filePathEditor, MEL script, option
// variables, sets, and last the answers set for the exact text. A text with a set answer skips the
// script, option variable and sets handlers, so a test can override them, but not a registered
// command or filePathEditor.
MStatus runText(const std::string& text, bool undoable, CommandResult* result) {
    call("command");
    Scene& s = scene();
    std::vector<std::string> words;
    std::string error;
    if (!splitWords(text, words, error)) {
        MGlobal::displayError(MString(error));
        return MStatus(MStatus::kFailure, MString(error));
    }
    // Blank text succeeds and leaves the caller's result untouched.
    if (words.empty()) return MStatus::kSuccess;
    const RegisteredCommand* command = nullptr;
    for (const auto& c : s.commands)
        if (c.name == words.front()) command = &c;
    if (command && command->context) return makeContext(*command, words, result);
    if (!command && words.front() == "filePathEditor") return runFilePathEditor(words, result);
    if (!command) {
        MStatus scriptStatus;
        if (!s.melAnswers.count(text) && runMelScript(text, scriptStatus, result)) return scriptStatus;
        if (!s.melAnswers.count(text) && runOptionVarCommand(words, result, scriptStatus)) return scriptStatus;
        std::function<void()> undoSets;
        if (!s.melAnswers.count(text) && runSetsCommand(words, scriptStatus, &undoSets)) {
            s.melLog.push_back(text);
            // Queued only if the command succeeded, may be undone, a list is collecting undos, and
            // the handler supplied a function.
            if (scriptStatus && undoable && s.commandUndos && undoSets) s.commandUndos->push_back(undoSets);
            return scriptStatus;
        }
        // Logged before the lookup, so a text that turns out to be unknown is in the log as well.
        s.melLog.push_back(text);
        const auto answer = s.melAnswers.find(text);
        if (answer == s.melAnswers.end()) {
            const std::string message = "Cannot find procedure \"" + words.front() + "\".";
            MGlobal::displayError(MString(message));
            return MStatus(MStatus::kFailure, MString(message));
        }
        if (result) {
            result->kind = CommandResult::Kind::text;
            result->texts = {answer->second};
        }
        return MStatus::kSuccess;
    }
    MArgList args;
    for (size_t i = 1; i < words.size(); ++i) args.addArg(MString(words[i]));
    auto* cmd = static_cast<MPxCommand*>(command->creator());
    // Must come before doIt, which parses its arguments against this syntax.
    if (command->syntaxCreator) cmd->syntax_ = command->syntaxCreator();
    cmd->setCommandString(MString(text));
    // The setResult and appendToResult methods write into the scene, not the command, so the
    // scene's result has to start empty.
    s.result = CommandResult();
    const MStatus status = cmd->doIt(args);
    if (result) *result = s.result;
    // A failed doIt is not queued for undo.
    if (status && undoable && cmd->isUndoable() && s.commandUndos) {
        // std::function must be copyable, so the command is held by a shared pointer. It is
        // deleted when the last copy of the closure goes.
        std::shared_ptr<MPxCommand> owned(cmd);
        s.commandUndos->push_back([owned] { owned->undoIt(); });
    } else if (status && undoable && cmd->isUndoable()) {
        // The queue now owns the raw pointer. What could be redone no longer follows from the
        // present state, so those commands are deleted before their list is cleared.
        s.undoQueue.push_back(cmd);
        for (MPxCommand* r : s.redoQueue) delete r;
        s.redoQueue.clear();
    } else {
        // Reached when doIt failed, the command is not undoable, or the caller asked for a run
        // without undo.
        delete cmd;
    }
    return status;
}

}  // namespace mayastandin

using namespace mayastandin;

// Builds the syntax anew on each call, because the same maker parses again for every edit and
// query, and adding a flag twice fails. The parser is kept in parser_ for the flag methods that
// follow.
MStatus MPxContextCommand::standinParse(const MArgList& args) {
    // The syntax: edit and query, one context name, and what appendSyntax adds.
    syntax_ = MSyntax();
    syntax_.enableEdit();
    syntax_.enableQuery();
    // The name is taken as a plain string, as a context is not a scene object that could be looked
    // up.
    syntax_.setObjectType(MSyntax::kStringObjects, 0, 1);
    appendSyntax();
    MStatus status;
    parser_ = std::make_unique<MArgParser>(syntax_, args, &status);
    return status;
}

void MPxContextCommand::setResult(int value) { MPxCommand::setResult(value); }
void MPxContextCommand::setResult(double value) { MPxCommand::setResult(value); }
void MPxContextCommand::setResult(const MString& value) { MPxCommand::setResult(value); }

void MPxCommand::clearResult() { scene().result = CommandResult(); }

// Stored as an integer, so true reads back as 1.
void MPxCommand::setResult(bool v) { setResult(v ? 1 : 0); }

void MPxCommand::setResult(int v) {
    scene().result = CommandResult();
    scene().result.kind = CommandResult::Kind::integer;
    // A double holds every 32-bit int exactly, so one list can serve both number types.
    scene().result.numbers = {static_cast<double>(v)};
}

void MPxCommand::setResult(double v) {
    scene().result = CommandResult();
    scene().result.kind = CommandResult::Kind::number;
    scene().result.numbers = {v};
}

void MPxCommand::setResult(const MString& v) {
    scene().result = CommandResult();
    scene().result.kind = CommandResult::Kind::text;
    scene().result.texts = {v.asChar()};
}

// An empty array still sets the kind to texts, which resultText turns into an empty string.
void MPxCommand::setResult(const MStringArray& v) {
    scene().result = CommandResult();
    scene().result.kind = CommandResult::Kind::texts;
    for (unsigned int i = 0; i < v.length(); ++i) scene().result.texts.push_back(v[i].asChar());
}

void MPxCommand::setResult(const MIntArray& v) {
    scene().result = CommandResult();
    scene().result.kind = CommandResult::Kind::integers;
    for (unsigned int i = 0; i < v.length(); ++i) scene().result.numbers.push_back(v[i]);
}

void MPxCommand::setResult(const MDoubleArray& v) {
    scene().result = CommandResult();
    scene().result.kind = CommandResult::Kind::numbers;
    for (unsigned int i = 0; i < v.length(); ++i) scene().result.numbers.push_back(v[i]);
}

// Appending widens a single text to a list and keeps it: "a" followed by "b" gives both. An empty
// result becomes a list with one entry.
void MPxCommand::appendToResult(const MString& v) {
    CommandResult& r = scene().result;
    if (r.kind == CommandResult::Kind::none || r.kind == CommandResult::Kind::text) r.kind = CommandResult::Kind::texts;
    r.texts.push_back(v.asChar());
}

void MPxCommand::appendToResult(int v) {
    CommandResult& r = scene().result;
    // A single integer turns into a list here; the value already stored stays in front of the new
    // one.
    if (r.kind == CommandResult::Kind::none || r.kind == CommandResult::Kind::integer)
        r.kind = CommandResult::Kind::integers;
    r.numbers.push_back(v);
}

void MPxCommand::appendToResult(double v) {
    CommandResult& r = scene().result;
    if (r.kind == CommandResult::Kind::none || r.kind == CommandResult::Kind::number)
        r.kind = CommandResult::Kind::numbers;
    r.numbers.push_back(v);
}

void MPxCommand::displayError(const MString& text) { MGlobal::displayError(text); }
void MPxCommand::displayWarning(const MString& text) { MGlobal::displayWarning(text); }
void MPxCommand::displayInfo(const MString& text) { MGlobal::displayInfo(text); }

// As in Maya, a finalized tool command goes on the undo queue, which owns it
// from then on (and drops what could be redone).
MStatus MPxToolCommand::doFinalize(MArgList& command) {
    Scene& s = scene();
    standinJournal = command;
    s.calls.push_back("MPxToolCommand::doFinalize");
    // Finalizing again must not queue the command twice, since the queue owns raw pointers and
    // would hold two claims to one object.
    if (std::find(s.undoQueue.begin(), s.undoQueue.end(), this) == s.undoQueue.end()) {
        s.undoQueue.push_back(this);
        for (MPxCommand* r : s.redoQueue) delete r;
        s.redoQueue.clear();
    }
    return MStatus::kSuccess;
}
