#pragma once

// What every command of the plug-in shares: the guard its bodies run in, the
// error line of its own checks, flag reading with defaults, the standard
// declaration of one groom target, and undo through a kept node handle.

#include "crash_thread_stacks.h"

#include <maya/MArgDatabase.h>
#include <maya/MDGModifier.h>
#include <maya/MGlobal.h>
#include <maya/MObjectHandle.h>
#include <maya/MPlug.h>
#include <maya/MStatus.h>
#include <maya/MString.h>
#include <maya/MSyntax.h>

#include <quorvane/foundation/file_replace.h>
#include <quorvane/foundation/out_of_memory_error.h>

#include <cstdint>
#include <exception>
#include <new>
#include <initializer_list>
#include <optional>
#include <string>

namespace quorvane::maya {

// Runs body and returns its status. An escaping exception becomes one error
// line "Quorvane <where>: <what>" (or ": unexpected error" for anything not a
// std::exception) and kFailure, so no command or tool event brings Maya down.
// The thread Maya runs it on (a script's own, in a batch or mayapy session)
// is entered first, so that a crash in the body is logged.
// Memory that ran out is said so, not by the C++ class's name; once the
// command's files were written, as a shortage after them (the files are done).
template <class Body>
MStatus runGuarded(const char* where, Body&& body) noexcept {
    enterFromHost();
    const std::uint64_t writesBefore = writesDone();
    try {
        return body();
    } catch (const OutOfMemoryError& e) {
        try {
            MGlobal::displayError(MString("Quorvane ") + where + ": " + e.what());
        } catch (...) {
        }
    } catch (const std::bad_alloc&) {
        try {
            MGlobal::displayError(MString("Quorvane ") + where +
                                  (writesDone() != writesBefore
                                       ? ": the output is written, but the command ran out of memory after it"
                                       : ": out of memory"));
        } catch (...) {
        }
    } catch (const std::exception& e) {
        try {
            MGlobal::displayError(MString("Quorvane ") + where + ": " + e.what());
        } catch (...) {
        }
    } catch (...) {
        try {
            MGlobal::displayError(MString("Quorvane ") + where + ": unexpected error");
        } catch (...) {
        }
    }
    return MStatus::kFailure;
}

// A command's own refusal: "<command>: <message>" as an error, status failed.
void reportCommandError(MStatus& status, const MString& command, const MString& message);
// The same, for callers that return the failed status directly.
MStatus reportCommandError(const MString& command, const MString& message);

// A flag's first argument, or the default when the flag is not given.
double flagDouble(const MArgDatabase& args, const char* flag, double fallback);
MString flagString(const MArgDatabase& args, const char* flag, const MString& fallback);
int flagInt(const MArgDatabase& args, const char* flag, int fallback);
bool flagBool(const MArgDatabase& args, const char* flag, bool fallback);

// Runs a command's body; memory that ran out and says what (the graph's
// node, a frame's writing) is the command's own error line, "<command>:
// not enough memory to ...", and fails.
template <class Body>
MStatus reportingShortage(const MString& command, Body&& body) {
    try {
        return body();
    } catch (const OutOfMemoryError& shortage) {
        return reportCommandError(command, shortage.what());
    }
}

// A number flag's first argument, or the fallback when the flag is not
// given; empty when the number given is not finite (NaN or infinite), to be
// refused before any check or clamp (NaN passes std::clamp and fails every
// comparison). The float form is also empty past a float's range, for the
// numbers a setting keeps as a float.
std::optional<double> finiteFlagDouble(const MArgDatabase& args, const char* flag, double fallback);
std::optional<float> finiteFlagFloat(const MArgDatabase& args, const char* flag, double fallback);
// A number flag kept as a float for a reader that gives NaN and infinities a
// meaning of its own (the hair cap's reach): past a float's range is the
// infinity of its sign, NaN stays NaN, nothing is refused.
float flagFloatOrInfinity(const MArgDatabase& args, const char* flag, double fallback);
// "<flag> is a finite number", the refusal of a number flag that is not.
std::string notFiniteText(const char* flag);

// Whether a text is well-formed UTF-8. Texts a command stores go into JSON,
// whose writer throws on any other bytes: a text flag is checked so first.
bool isUtf8Text(const std::string& text);
// "<flag> is UTF-8 text", the refusal of a text flag that is not.
std::string notUtf8Text(const char* flag);
// A text flag and how many of its leading arguments are texts.
struct TextFlag {
    const char* name;
    unsigned texts = 1;
};
// The first of the flags given with a text that is not UTF-8, in any use;
// nullptr when every one is.
const char* flagNotUtf8(const MArgDatabase& args, std::initializer_list<TextFlag> flags);

// The objects of a command acting on one groom shape: one selection-list
// item, the active selection when none is named, no query or edit.
void declareGroomTarget(MSyntax& syntax);

// Undo of a command that made nodes under one top node: deletes the kept top
// node and empties the handle. A node the user already deleted (or none)
// leaves nothing to do, which is success.
MStatus undoKeptHandle(MObjectHandle& kept);

// Runs the modifier's edits all or none: when one fails, those it did are
// undone, so that a command that fails part-way leaves the scene as it was.
MStatus doAllOrNothing(MDGModifier& modifier);

}  // namespace quorvane::maya
