#include "unread_inputs.h"

#include "node_evaluator.h"

#include <maya/MGlobal.h>

namespace quorvane::maya {

std::vector<std::string> unreadInputsOf(const NodeInputCache& inputs, const SimCacheInputs& bakes) {
    std::vector<std::string> unread;
    if (!inputs.guideCacheNote.empty()) unread.push_back(inputs.guideCacheNote);
    // A text that is not a set of bakes has no entries: its error says it.
    if (bakes.failed.empty() && !bakes.error.empty()) unread.push_back(bakes.error);
    for (const FailedBake& failed : bakes.failed) unread.push_back(failed.error);
    return unread;
}

void UnreadInputs::sayNew(const NodeEvaluator& evaluator) { sayNew(evaluator.unreadInputs()); }

void UnreadInputs::sayNew(const std::vector<std::string>& unread) {
    for (const std::string& text : unread) {
        if (!said_.insert(text).second) continue;
        MGlobal::displayWarning(command_ + ": exported without " + text.c_str());
    }
}

}  // namespace quorvane::maya
