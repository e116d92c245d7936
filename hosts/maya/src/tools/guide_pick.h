#pragma once

// Picking guides of the tools' groom in the active view, and turning a pick
// into one guides command, for the guide selection tool and the brush.

#include <quorvane/tools/guide_picking.h>

#include <cstdint>
#include <string>
#include <vector>

namespace quorvane::maya {

struct GuidePickRequest {
    int32_t level = 0;          // negative: any level
    std::string group;          // overrides the level when set
    bool rootsOnly = false;     // a lasso tests roots only
    float pickRadius = 12.0f;   // port pixels a click reaches
    bool soloSelection = true;  // the command also freezes every other guide
    std::string symmetry = "none";
};

// The ids a click or lasso (port pixels, origin bottom left) picks on the
// tools' groom, in pick order; none without a groom or an evaluated frame.
std::vector<uint64_t> pickViewGuides(const std::vector<ScreenPoint>& lasso, const GuidePickRequest& request);

// Runs the selection as one quorvaneGuides command; false when none ran
// (no groom, or nothing picked outside the replace mode).
bool runGuideSelect(const std::vector<uint64_t>& ids, const std::string& mode, bool freezeOthers, bool undoable);

// Picks and runs the command with undo; the number of picked guides.
int selectGuidesInView(const GuidePickRequest& request, const std::vector<ScreenPoint>& lasso,
                       const std::string& mode);

}  // namespace quorvane::maya
