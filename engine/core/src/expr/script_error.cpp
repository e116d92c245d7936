/*
 * Builds the text of a script error: the message with its line and column, or the message alone
 * when the line is below 1, as for errors raised during a run.
 */
#include <quorvane/expr/script.h>

namespace quorvane {

namespace {

std::string scriptErrorText(const std::string& message, int line, int column) {
    if (line < 1) return message;
    return message + " (line " + std::to_string(line) + ", column " + std::to_string(column) + ")";
}

}  // namespace

ScriptError::ScriptError(const std::string& message, int line, int column)
    : ExpressionError(scriptErrorText(message, line, column)), message_(message), line_(line), column_(column) {}

ScriptError::~ScriptError() = default;

}  // namespace quorvane
