#include "unread_inputs.h"

#include "node_evaluator.h"

#include <maya/MGlobal.h>

namespace quorvane::maya {

void UnreadInputs::sayNew(const NodeEvaluator& evaluator) { sayNew(evaluator.unreadInputs()); }

void UnreadInputs::sayNew(const std::vector<std::string>& unread) {
    for (const std::string& text : unread) {
        if (!said_.insert(text).second) continue;
        MGlobal::displayWarning(command_ + ": exported without " + text.c_str());
    }
}

}  // namespace quorvane::maya
