#pragma once

// The texts of the crash log: an exception's description and one line per
// stack frame. They format into fixed buffers and never allocate, because
// they run while the process is going down.

#include <cstddef>
#include <cstdint>

namespace quorvane::maya {

// Windows' exception codes the description names.
constexpr uint32_t statusAccessViolation = 0xC0000005u;
constexpr uint32_t statusInPageError = 0xC0000006u;
constexpr uint32_t statusIllegalInstruction = 0xC000001Du;
constexpr uint32_t statusIntegerDivideByZero = 0xC0000094u;
constexpr uint32_t statusStackOverflow = 0xC00000FDu;

// What the description reads of an exception record.
struct ExceptionRecord {
    uint32_t code = 0;
    uintptr_t address = 0;
    uint32_t parameterCount = 0;
    uint64_t parameters[15] = {};
};

// A loaded module: its full file path (null when it cannot be read) and base.
struct CrashModule {
    const char* path = nullptr;
    uintptr_t base = 0;
};

// One frame of a stack: the address, the module holding it (null for
// none) and, for the system's own modules, what symbols gave.
struct CrashFrame {
    uintptr_t address = 0;
    const CrashModule* module = nullptr;
    const char* symbol = nullptr;  // null when no symbol was found
    const char* file = nullptr;    // null when no source line was found
    unsigned long line = 0;
};

// "unknown exception" without a record; else the code's name, the code, the
// fault address, the access for memory faults and the faulting-module line.
void describeException(const ExceptionRecord* record, const CrashModule* faultModule, char* text, size_t size);

// "%2u  %s+0x%llx", with the symbol and source line only for modules whose
// base name begins with "Quorvane", and a line end.
void formatFrameLine(unsigned index, const CrashFrame& frame, char* text, size_t size);

// The text after the last '\' or '/'.
const char* moduleBaseName(const char* path);
// Whether a module's base name begins with "Quorvane" in any letter case.
bool isOwnModule(const char* path);

}  // namespace quorvane::maya
