#include "crash_texts.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

namespace quorvane::maya {

namespace {

const char* exceptionName(uint32_t code) {
    switch (code) {
        case statusAccessViolation:
            return "access violation";
        case statusStackOverflow:
            return "stack overflow";
        case statusIllegalInstruction:
            return "illegal instruction";
        case statusIntegerDivideByZero:
            return "integer division by zero";
        case statusInPageError:
            return "in-page error";
        default:
            return "exception";
    }
}

// Appends to a bounded buffer; a full buffer keeps what fitted.
template <typename... Args>
void append(char* text, size_t size, const char* format, Args... args) {
    const size_t used = std::strlen(text);
    if (used + 1 >= size) return;
    std::snprintf(text + used, size - used, format, args...);
}

}  // namespace

const char* moduleBaseName(const char* path) {
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '\\' || *p == '/') name = p + 1;
    return name;
}

bool isOwnModule(const char* path) { return path && strncasecmp(moduleBaseName(path), "Quorvane", 8) == 0; }

void describeException(const ExceptionRecord* record, const CrashModule* faultModule, char* text, size_t size) {
    if (size == 0) return;
    text[0] = '\0';
    if (!record) {
        append(text, size, "%s", "unknown exception");
        return;
    }
    // Addresses print as the Windows runtime prints %p: 16 upper-case digits.
    append(text, size, "%s 0x%08lx at 0x%016llX", exceptionName(record->code), static_cast<unsigned long>(record->code),
           static_cast<unsigned long long>(record->address));
    const bool memoryFault = record->code == statusAccessViolation || record->code == statusInPageError;
    if (memoryFault && record->parameterCount >= 2) {
        const uint64_t access = record->parameters[0];
        append(text, size, " (%s 0x%llx)",
               access == 0   ? "reading"
               : access == 1 ? "writing"
                             : "executing",
               static_cast<unsigned long long>(record->parameters[1]));
    }
    if (!faultModule) {
        append(text, size, "%s", "\nfaulting module: none (a jump to a bad address)");
        return;
    }
    const char* path = faultModule->path ? faultModule->path : "?";
    const char* name = moduleBaseName(path);
    // Arnold's library on Windows, and on Linux.
    const bool arnold = strcasecmp(name, "ai.dll") == 0 || strcasecmp(name, "libai.so") == 0;
    append(text, size, "\nfaulting module: %s+0x%llx (%s)%s", name,
           static_cast<unsigned long long>(record->address - faultModule->base), path,
           arnold ? "\n(the fault is inside Arnold: send the Arnold log of the render too, if there is one)" : "");
}

void formatFrameLine(unsigned index, const CrashFrame& frame, char* text, size_t size) {
    if (size == 0) return;
    text[0] = '\0';
    const bool known = frame.module && frame.module->path;
    const char* name = known ? moduleBaseName(frame.module->path) : "?";
    const uintptr_t offset = frame.module ? frame.address - frame.module->base : frame.address;
    append(text, size, "%2u  %s+0x%llx", index, name, static_cast<unsigned long long>(offset));
    if (known && isOwnModule(frame.module->path)) {
        if (frame.symbol) append(text, size, "  %s", frame.symbol);
        if (frame.file) append(text, size, "  (%s:%lu)", frame.file, frame.line);
    }
    append(text, size, "%s", "\n");
}

}  // namespace quorvane::maya
