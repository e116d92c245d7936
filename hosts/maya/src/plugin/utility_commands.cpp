/*
 * Answers script queries through the command result. Three commands return a ready-made text,
 * while the expression command reads its flags, compiles the text and answers with the error, or
 * with nothing when it compiles. Each doIt runs its body inside runGuarded under its own name.
 */
#include "utility_commands.h"

#include "command_frame.h"
#include "crash_reporter.h"

#include <maya/MArgDatabase.h>

#include <quorvane/expr/expression.h>
#include <quorvane/graph/graph_json.h>
#include <quorvane/graph/node_spec_json.h>

namespace quorvane::maya {

namespace {

const char* const checkFlag = "-c";
const char* const checkLongFlag = "-check";
const char* const variablesFlag = "-v";
const char* const variablesLongFlag = "-variables";

MStatus checkExpression(const MSyntax& syntax, const MArgList& argList) {
    MStatus status;
    // An unknown flag or a flag without its value fails here, so the script sees a failed command
    // and not an answer text.
    const MArgDatabase args(syntax, argList, &status);
    if (!status) return status;
    const std::string text = flagString(args, checkFlag, "").asChar();
    // Leaving the flag out gives "{}", a JSON object with no variables; passing "" takes the
    // unparsed branch below and declares none either.
    const std::string variablesText = flagString(args, variablesFlag, "{}").asChar();
    std::string error;
    try {
        // An empty variables text declares none and is not parsed.
        const std::vector<ExpressionVariable> variables =
            variablesText.empty() ? std::vector<ExpressionVariable>() : parseExpressionVariables(variablesText);
        // Built only for its constructor's check and dropped at once. An ExpressionError becomes
        // the answer; other exceptions leave this function for runGuarded.
        Expression(text, variables, ExpressionKind::Number);
    } catch (const ExpressionError& e) {
        error = e.what();
    }
    MPxCommand::setResult(MString(error.c_str()));
    return MStatus::kSuccess;
}

}  // namespace

MStatus VersionCmd::doIt(const MArgList&) {
    return runGuarded("VersionCmd::doIt", [] {
        setResult(MString(pluginVersionText));
        return MStatus(MStatus::kSuccess);
    });
}

MStatus DefaultGraphCmd::doIt(const MArgList&) {
    return runGuarded("DefaultGraphCmd::doIt", [] {
        setResult(MString(defaultGraphJson().c_str()));
        return MStatus(MStatus::kSuccess);
    });
}

MStatus OperatorsCmd::doIt(const MArgList&) {
    return runGuarded("OperatorsCmd::doIt", [] {
        setResult(MString(nodeSpecJson().c_str()));
        return MStatus(MStatus::kSuccess);
    });
}

MSyntax ExpressionCmd::newSyntax() {
    MSyntax syntax;
    syntax.addFlag(checkFlag, checkLongFlag, MSyntax::kString);
    syntax.addFlag(variablesFlag, variablesLongFlag, MSyntax::kString);
    return syntax;
}

MStatus ExpressionCmd::doIt(const MArgList& args) {
    return runGuarded("ExpressionCmd::doIt", [&] { return checkExpression(syntax(), args); });
}

}  // namespace quorvane::maya
