#include "command_frame.h"

#include <maya/MDGModifier.h>

#include <cmath>

namespace quorvane::maya {

void reportCommandError(MStatus& status, const MString& command, const MString& message) {
    MGlobal::displayError(command + ": " + message);
    status = MStatus::kFailure;
}

MStatus reportCommandError(const MString& command, const MString& message) {
    MStatus status;
    reportCommandError(status, command, message);
    return status;
}

double flagDouble(const MArgDatabase& args, const char* flag, double fallback) {
    double value = fallback;
    if (args.isFlagSet(flag)) args.getFlagArgument(flag, 0, value);
    return value;
}

MString flagString(const MArgDatabase& args, const char* flag, const MString& fallback) {
    MString value = fallback;
    if (args.isFlagSet(flag)) args.getFlagArgument(flag, 0, value);
    return value;
}

int flagInt(const MArgDatabase& args, const char* flag, int fallback) {
    int value = fallback;
    if (args.isFlagSet(flag)) args.getFlagArgument(flag, 0, value);
    return value;
}

bool flagBool(const MArgDatabase& args, const char* flag, bool fallback) {
    bool value = fallback;
    if (args.isFlagSet(flag)) args.getFlagArgument(flag, 0, value);
    return value;
}

std::optional<double> finiteFlagDouble(const MArgDatabase& args, const char* flag, double fallback) {
    const double value = flagDouble(args, flag, fallback);
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<float> finiteFlagFloat(const MArgDatabase& args, const char* flag, double fallback) {
    const std::optional<double> value = finiteFlagDouble(args, flag, fallback);
    if (!value || !std::isfinite(static_cast<float>(*value))) return std::nullopt;
    return static_cast<float>(*value);
}

std::string notFiniteText(const char* flag) { return std::string(flag) + " is a finite number"; }

void declareGroomTarget(MSyntax& syntax) {
    syntax.setObjectType(MSyntax::kSelectionList, 1, 1);
    syntax.useSelectionAsDefault(true);
    syntax.enableQuery(false);
    syntax.enableEdit(false);
}

MStatus undoKeptHandle(MObjectHandle& kept) {
    if (!kept.isValid() || !kept.isAlive()) return MStatus::kSuccess;
    MObject top = kept.object();
    kept = MObjectHandle();
    MDGModifier modifier;
    const MStatus deleted = modifier.deleteNode(top);
    if (!deleted) return deleted;
    return modifier.doIt();
}

}  // namespace quorvane::maya
