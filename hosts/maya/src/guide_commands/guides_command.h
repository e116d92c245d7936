#pragma once

// quorvaneGuides: how scripts, menus and the selection tool edit and query a
// groom's guide hierarchy. Exactly one action flag per call; an edit is one
// set of plug changes, so undo gives back the previous texts exactly.
// GuidesCmd is the guarded frame (doIt, redoIt, undoIt) this fills in.

#include "guides_cmd.h"

#include <maya/MSyntax.h>

namespace quorvane::maya {

struct GuideCall;

class GuidesCommand final : public GuidesCmd {
public:
    static void* creator() { return new GuidesCommand; }
    static MSyntax newSyntax();

protected:
    MStatus body(const MArgList& args) override;

private:
    MStatus commit(GuideCall& call);
};

}  // namespace quorvane::maya
