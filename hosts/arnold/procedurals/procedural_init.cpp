#include "procedural.h"

namespace quorvane::arnold {

int ProceduralInit(AtNode* node, void** user_ptr) {
    *user_ptr = nullptr;
    AiMsgError("[quorvane] %s: %s", AiNodeGetName(node), "evaluation is not built yet");
    return 0;
}

}  // namespace quorvane::arnold
