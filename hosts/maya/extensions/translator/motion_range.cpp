/*
 * Writes a node's motion range as offsets from the export frame, or zeros when there is no motion
 * to cover.
 */
#include "motion_range.h"

#include <translators/NodeTranslator.h>

namespace quorvane::maya {

void setMotionRange(CNodeTranslator& translator, AtNode* node) {
    if (node == nullptr) return;
    float start = 0.0f;
    float end = 0.0f;
    if (translator.RequiresMotionData()) {
        const std::vector<double>& frames = translator.GetMotionFrames();
        const double frame = translator.GetExportFrame();
        if (frames.size() > 1) {
            // Export frame 10 with motion frames from 9.75 to 10.25 gives -0.25 and 0.25.
            // Subtracting in double keeps the fraction exact at high frame numbers.
            start = static_cast<float>(frames.front() - frame);
            end = static_cast<float>(frames.back() - frame);
        }
    }
    AiNodeSetFlt(node, AtString("motion_start"), start);
    AiNodeSetFlt(node, AtString("motion_end"), end);
}

}  // namespace quorvane::maya
