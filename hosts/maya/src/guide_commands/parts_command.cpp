/*
 * Edits the parting lines kept as JSON in a groom's partData plug. Each call parses the whole text
 * into a PartSet, changes that copy in memory and queues one write of the new text. The queued
 * change stays in the command object, so the first run, undo and redo all work on the same change,
 * and body applies it by calling redoIt. When several action flags are given, the first present in
 * the order -list, -fromCurves, -remove, -clear is carried out and the others are ignored.
 */
#include "parts_command.h"

#include "command_frame.h"
#include "groom_lookup.h"
#include "guide_reading.h"
#include "scalp_reading.h"

#include <maya/MArgDatabase.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MStringArray.h>

#include <quorvane/session/parts.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <algorithm>
#include <exception>

namespace quorvane::maya {

namespace {

const char* const partsCommandName = "quorvaneParts";
constexpr unsigned int partCurveSamples = 64;

MStatus refuseParts(const std::string& message) { return reportCommandError(partsCommandName, message.c_str()); }

bool hasPartNamed(const std::vector<Part>& parts, const std::string& name) {
    return std::any_of(parts.begin(), parts.end(), [&](const Part& p) { return p.name == name; });
}

MStringArray partNames(const std::vector<Part>& parts) {
    MStringArray names;
    for (const Part& part : parts) names.append(part.name.c_str());
    return names;
}

}  // namespace

// Numbers are tried upward from 1 and gaps are filled: with part, part1 and part3 taken, the base
// part gives part2. The number is appended to the base as it stands, so a base that already ends
// in a digit simply grows longer.
std::string uniquePartName(const std::vector<Part>& parts, const std::string& base) {
    if (!hasPartNamed(parts, base)) return base;
    for (unsigned long long n = 1;; ++n) {
        std::string name = base + std::to_string(n);
        if (!hasPartNamed(parts, name)) return name;
    }
}

MSyntax PartsCmd::newSyntax() {
    MSyntax syntax;
    syntax.addFlag("-fc", "-fromCurves", MSyntax::kString);
    // Lets one call turn several curves into parts; body reads each use by its index.
    syntax.makeFlagMultiUse("-fc");
    syntax.addFlag("-n", "-name", MSyntax::kString);
    syntax.addFlag("-rm", "-remove", MSyntax::kString);
    syntax.addFlag("-cl", "-clear");
    syntax.addFlag("-ls", "-list");
    declareGroomTarget(syntax);
    return syntax;
}

MStatus PartsCmd::doIt(const MArgList& args) {
    return runGuarded("PartsCmd::doIt", [&] { return body(args); });
}

MStatus PartsCmd::undoIt() {
    return runGuarded("PartsCmd::undoIt", [&] { return undoChanges(changes, partsCommandName); });
}

// Also the path of the first run, so an edit and its redo cannot differ.
MStatus PartsCmd::redoIt() {
    return runGuarded("PartsCmd::redoIt", [&] { return makeChanges(changes, partsCommandName); });
}

MStatus PartsCmd::body(const MArgList& argList) {
    MStatus status;
    MArgDatabase args(syntax(), argList, &status);
    if (!status) return status;
    MDagPath path;
    if (!resolveGroomShape(status, partsCommandName, args, path)) return MStatus::kFailure;
    // Part names are stored in partData's JSON.
    if (const char* flag = flagNotUtf8(args, {{"-name"}, {"-fromCurves"}, {"-remove"}}))
        return refuseParts(notUtf8Text(flag));
    const MObject node = path.node();
    MPlug plug = MFnDependencyNode(node).findPlug("partData", true);
    // Parsing comes before the choice of action, so a text that does not parse stops -list and
    // -clear as well. An empty text gives a set without parts.
    PartSet set;
    try {
        set = PartSet::fromJson(plug.asString().asChar());
    } catch (const std::exception& error) {
        return refuseParts(error.what());
    }

    // Returns before anything is queued, so undoable stays false and a listing adds no undo step.
    if (args.isFlagSet("-list")) {
        setResult(partNames(set.parts));
        return MStatus::kSuccess;
    }
    if (args.isFlagSet("-fromCurves")) {
        const std::shared_ptr<const ScalpMesh> scalp = readCombinedScalp(node);
        // makePart takes the scalp by reference, so a null one has to be refused before the loop
        // dereferences it.
        if (!scalp || scalp->triangles.empty()) return refuseParts("the groom has no scalp mesh");
        std::string base = "part";
        if (args.isFlagSet("-name")) {
            MString name;
            args.getFlagArgument("-name", 0, name);
            base = name.asChar();
        }
        MStringArray created;
        const unsigned int uses = args.numberOfFlagUses("-fromCurves");
        for (unsigned int use = 0; use < uses; ++use) {
            MArgList one;
            args.getFlagArgumentList("-fromCurves", use, one);
            const std::string curveName = one.asString(0).asChar();
            MObject data;
            // Leaving in the middle of the loop drops the local set with the parts already made
            // from earlier curves. Nothing has been queued yet, so the plug keeps its old text.
            if (!findCurveByName(curveName, data)) return refuseParts(curveName + " is not a nurbsCurve");
            // Caught here rather than by the guard so that the message can say which curve failed.
            try {
                const std::string name = uniquePartName(set.parts, base);
                // The part joins the set at once so that the next curve sees its name as taken:
                // two curves with the base part become part and part1.
                set.parts.push_back(makePart(name, sampleCurve(data, partCurveSamples), *scalp));
                created.append(name.c_str());
            } catch (const std::exception& error) {
                return refuseParts(curveName + ": " + error.what());
            }
        }
        setResult(created);
    } else if (args.isFlagSet("-remove")) {
        MString removeArg;
        args.getFlagArgument("-remove", 0, removeArg);
        const std::string name = removeArg.asChar();
        const std::size_t before = set.parts.size();
        // Takes every part with that name, since stored data may hold duplicates; an unchanged
        // size afterwards means that nothing matched.
        set.parts.erase(std::remove_if(set.parts.begin(), set.parts.end(), [&](const Part& p) { return p.name == name; }),
                        set.parts.end());
        if (set.parts.size() == before) return refuseParts("no part named " + name);
    } else if (args.isFlagSet("-clear")) {
        set.parts.clear();
    } else {
        return refuseParts("give -fromCurves, -remove, -clear or -list");
    }

    // A set without parts is stored as the empty text, so removing the last part and -clear leave
    // the same value.
    const std::string text = set.parts.empty() ? std::string() : set.toJson();
    // This only queues the write; the plug changes when redoIt makes the queued changes.
    const MStatus queued = changes.setString(plug, text.c_str());
    if (!queued) return refuseParts(queued.errorString().asChar());
    // Set once the change is queued, so each refusal above leaves the command not undoable.
    undoable = true;
    return redoIt();
}

}  // namespace quorvane::maya
