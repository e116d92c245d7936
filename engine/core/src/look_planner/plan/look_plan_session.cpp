// What the look plan entry reads of a groom session, taken as it is now.

#include "quorvane/session/groom_session.h"
#include "quorvane/look/look_plan_state.h"

namespace quorvane {

LookPlanSession lookPlanSession(GroomSession& session) {
    LookPlanSession s;
    s.graph = session.evaluationGraph();
    s.graphGeneration = session.evaluationGeneration();
    s.previewHierarchy = session.previewHierarchy() != nullptr;
    s.liveStroke = session.liveStroke();
    s.sculptTarget = session.previewSculptSet() ? session.previewSculptNode() : session.sculptTarget();
    s.sculptTargetEdits = session.previewSculptSet();
    s.partPreviews = session.previewPartsSet();
    s.sculptEdits = &session.sculptEdits();
    s.flattening = &session.flattening();
    s.groomScale = session.groomScale();
    s.scalp = session.scalp();
    s.parts = session.currentPartLines();
    return s;
}

}  // namespace quorvane
