#include "renderman_messages.h"

#include <RixInterfaces.h>

namespace quorvane::renderman {

RixMessages* renderManMessages() {
    static RixMessages* const messages = []() -> RixMessages* {
        RixContext* context = RixGetContext();
        return context ? static_cast<RixMessages*>(context->GetRixInterface(k_RixMessages)) : nullptr;
    }();
    return messages;
}

}  // namespace quorvane::renderman
