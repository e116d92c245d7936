#include "renderman_messages.h"

#include <RixInterfaces.h>

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace quorvane::renderman {
namespace {

thread_local HeldWarnings* tHeld = nullptr;

}  // namespace

RixMessages* renderManMessages() {
    static RixMessages* const messages = []() -> RixMessages* {
        RixContext* context = RixGetContext();
        return context ? static_cast<RixMessages*>(context->GetRixInterface(k_RixMessages)) : nullptr;
    }();
    return messages;
}

void renderManWarning(const char* format, ...) {
    RixMessages* messages = renderManMessages();
    if (messages == nullptr || format == nullptr) return;
    // RixMessages takes no va_list: the text is formatted here and passed whole.
    va_list args;
    va_start(args, format);
    va_list sizing;
    va_copy(sizing, args);
    const int length = std::vsnprintf(nullptr, 0, format, sizing);
    va_end(sizing);
    if (length >= 0) {
        std::vector<char> text(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(text.data(), text.size(), format, args);
        if (tHeld != nullptr)
            tHeld->texts_.emplace_back(text.data());
        else
            messages->Warning("%s", text.data());
    }
    va_end(args);
}

HeldWarnings::HeldWarnings() : outer_(tHeld) { tHeld = this; }

HeldWarnings::~HeldWarnings() { tHeld = outer_; }

void HeldWarnings::show() {
    RixMessages* messages = renderManMessages();
    if (messages != nullptr)
        for (const std::string& text : texts_) messages->Warning("%s", text.c_str());
    texts_.clear();
}

}  // namespace quorvane::renderman
