#pragma once

// What one guide command call works on: its parsed flags, the groom node,
// the private hierarchy copy read from guideData, the current selection and
// the command's scene changes; and the target guides its selector flags choose.

#include "scene_changes.h"

#include <maya/MArgDatabase.h>
#include <maya/MObject.h>
#include <maya/MPlug.h>
#include <maya/MStatus.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvane {
class GuideHierarchy;
class ScalpMesh;
}  // namespace quorvane

namespace quorvane::maya {

class GroomShape;

extern const char* const guidesCommandName;

struct GuideCall {
    const MArgDatabase& args;
    MObject node;
    GroomShape* shape = nullptr;  // null unless the node is a loaded groom shape
    SceneChanges& changes;
    MPlug guideData;
    std::shared_ptr<const ScalpMesh> scalp;
    std::shared_ptr<GuideHierarchy> hierarchy;
    std::vector<uint64_t> selection;
    bool unchanged = false;  // an edit that found nothing to change commits nothing

    bool has(const char* flag) const { return args.isFlagSet(flag); }
    std::string text(const char* flag, unsigned int index = 0) const;
    // Every use of a multi-use text flag, in the order given.
    std::vector<std::string> texts(const char* flag) const;
};

// "quorvaneGuides: <message>" as an error; failed status.
MStatus refuse(const std::string& message);

// The flag's number as the float the hierarchy keeps, or the fallback when
// the flag is not given; empty when it is not finite (NaN or past a float's
// range), before any engine call could store it or clamp it.
std::optional<float> finiteFlag(const GuideCall& call, const char* flag, double fallback);
// "<flag> is a finite number" as an error; failed status.
MStatus refuseNotFinite(const char* flag);

// The -guide IDs, else the -group's guides, else the -level's, else the selection.
std::vector<uint64_t> explicitTargets(const GuideCall& call, const GuideHierarchy& hierarchy);
// The same, but every guide when no selector is given and nothing is selected.
std::vector<uint64_t> targetsOrAll(const GuideCall& call, const GuideHierarchy& hierarchy);
bool usesWholeGroom(const GuideCall& call);

// False, with the first ID that names no guide in `missing`, unless all do.
bool allExist(const GuideHierarchy& hierarchy, const std::vector<uint64_t>& ids, uint64_t& missing);

// The hierarchy evaluated on the scalp, as guideData stores it: the empty
// text for a hierarchy of no guides and no groups.
std::string storedText(GuideHierarchy& hierarchy, const ScalpMesh* scalp);

}  // namespace quorvane::maya
