/*
 * Gives commands their error lines, flag values, text checks and node edits that can be taken
 * back. The number readers are layered: finiteFlagFloat narrows what finiteFlagDouble accepts, and
 * that in turn checks what flagDouble read. Refusals come back as a failed status, an empty
 * optional or the offending flag's name, and the caller words the message, with notFiniteText and
 * notUtf8Text at hand for it.
 */
#include "command_frame.h"
#include "foundation/float_range.h"

#include <maya/MArgList.h>
#include <maya/MDGModifier.h>

#include <cmath>
#include <cstdint>
#include <limits>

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
    // The fallback passes through the same check, so a fallback that is not finite also gives an
    // empty result.
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<float> finiteFlagFloat(const MArgDatabase& args, const char* flag, double fallback) {
    const std::optional<double> value = finiteFlagDouble(args, flag, fallback);
    if (!value) return std::nullopt;
    // A finite double can still be too large for a float: 1e39 passes the first check, turns into
    // infinity here and is refused by the next line.
    const float single = quorvane::detail::floatOrInfinity(*value);
    if (!std::isfinite(single)) return std::nullopt;
    return single;
}

float flagFloatOrInfinity(const MArgDatabase& args, const char* flag, double fallback) {
    return quorvane::detail::floatOrInfinity(flagDouble(args, flag, fallback));
}

std::string notFiniteText(const char* flag) { return std::string(flag) + " is a finite number"; }

// Each lead byte gives the count of bytes to follow, its own payload bits and the least code point
// that length may encode. For E2 82 AC, more is 2 and code starts at 2, becomes 0x82, then 0x20AC;
// that is at least 0x800, so it is accepted.
bool isUtf8Text(const std::string& text) {
    // Read as unsigned, because with a signed char the bytes from 0x80 up would be negative and
    // pass as ASCII below.
    const auto* at = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = at + text.size();
    while (at < end) {
        const unsigned char lead = *at++;
        if (lead < 0x80) continue;
        int more = 0;
        uint32_t code = 0, least = 0;
        if ((lead & 0xE0) == 0xC0) {
            more = 1, code = lead & 0x1F, least = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            more = 2, code = lead & 0x0F, least = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            more = 3, code = lead & 0x07, least = 0x10000;
        } else {
            // A continuation byte with no lead before it (0x80 to 0xBF) ends here, as does 0xF8
            // and above.
            return false;
        }
        // Checked before the loop so that it cannot read past the end: a lone C3 needs one more
        // byte and has none.
        if (end - at < more) return false;
        for (int k = 0; k < more; ++k, ++at) {
            if ((*at & 0xC0) != 0x80) return false;
            code = (code << 6) | (*at & 0x3F);
        }
        // Overlong forms, the surrogates and past the last code point are
        // no UTF-8 either.
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    }
    return true;
}

std::string notUtf8Text(const char* flag) { return std::string(flag) + " is UTF-8 text"; }

// The pointer returned is the caller's own flag.name, so it lives as long as the string given in
// flags.
const char* flagNotUtf8(const MArgDatabase& args, std::initializer_list<TextFlag> flags) {
    for (const TextFlag& flag : flags) {
        if (!args.isFlagSet(flag.name)) continue;
        for (unsigned use = 0; use < args.numberOfFlagUses(flag.name); ++use) {
            MArgList list;
            if (!args.getFlagArgumentList(flag.name, use, list)) continue;
            // Arguments after the first flag.texts are not looked at, and a shorter list is
            // checked as far as it goes.
            for (unsigned k = 0; k < flag.texts && k < list.length(); ++k)
                if (!isUtf8Text(list.asString(k).asChar())) return flag.name;
        }
    }
    return nullptr;
}

void declareGroomTarget(MSyntax& syntax) {
    syntax.setObjectType(MSyntax::kSelectionList, 1, 1);
    syntax.useSelectionAsDefault(true);
    syntax.enableQuery(false);
    syntax.enableEdit(false);
}

MStatus undoKeptHandle(MObjectHandle& kept) {
    if (!kept.isValid() || !kept.isAlive()) return MStatus::kSuccess;
    // The object is copied out first, since the emptied handle can no longer give it.
    MObject top = kept.object();
    kept = MObjectHandle();
    MDGModifier modifier;
    const MStatus deleted = modifier.deleteNode(top);
    if (!deleted) return deleted;
    return modifier.doIt();
}

MStatus doAllOrNothing(MDGModifier& modifier) {
    const MStatus status = modifier.doIt();
    if (!status) modifier.undoIt();
    // The caller gets the status of doIt, not that of the rollback, so a failure stays a failure
    // after a successful undo.
    return status;
}

}  // namespace quorvane::maya
