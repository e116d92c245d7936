#pragma once

// The guide command's actions by family. Each runs on one call's state;
// a failed action reports itself and leaves the command's changes untouched.

#include "guide_call.h"

#include <vector>

namespace quorvane::maya {

enum class ActionKind {
    shape,      // served by the groom shape before guideData is read; never undoable
    query,      // reads the hierarchy copy; never undoable
    selection,  // queues the command's changes itself
    edit,       // edits the hierarchy copy, which the command then commits
};

struct GuideAction {
    const char* flag;
    ActionKind kind;
    MStatus (*run)(GuideCall& call);
};

// Selection actions and the queries.
const std::vector<GuideAction>& selectionActions();
// Group and hierarchy edits and the resample previews.
const std::vector<GuideAction>& groupEditActions();

// Tubes and the custom tube-shape library.
const std::vector<GuideAction>& tubeActions();
// Guides made from curves and graph nodes, and reshapes onto curves.
const std::vector<GuideAction>& curveActions();

// The groups as "name|parent|depth|guides|colour|segments" lines.
MStringArray groupLines(const GuideHierarchy& hierarchy, const std::string& transformName);

}  // namespace quorvane::maya
