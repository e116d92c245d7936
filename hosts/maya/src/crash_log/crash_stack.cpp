#include "crash_stack.h"

#include <dlfcn.h>
#include <execinfo.h>

#include <cstdio>

namespace quorvane::maya {

namespace {

// A fault's walk stops after this many frames, as on Windows.
constexpr unsigned maxFaultFrames = 64;

// One frame: its module always; its function only in the system's own
// modules, whose lines are the only ones that show it. `lookup` is the
// address that names it (a return address less one lies in its call).
void describeFrame(CrashStack& stack, uintptr_t address, uintptr_t lookup) {
    const unsigned i = stack.count++;
    CrashFrame& frame = stack.frames[i];
    frame = CrashFrame{};
    frame.address = address;
    CrashModule& module = stack.modules[i];
    if (!crashModuleOf(lookup, module)) return;
    frame.module = &module;
    if (!isOwnModule(module.path)) return;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(lookup), &info) == 0 || !info.dli_sname) return;
    // As the symbol table spells it: demangling allocates, and the heap may
    // be the thing that failed (c++filt reads the name afterwards).
    std::snprintf(stack.symbols[i], sizeof stack.symbols[i], "%s", info.dli_sname);
    frame.symbol = stack.symbols[i];
}

}  // namespace

bool crashModuleOf(uintptr_t address, CrashModule& module) {
    module = CrashModule{};
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(address), &info) == 0 || !info.dli_fbase) return false;
    module.path = info.dli_fname && info.dli_fname[0] ? info.dli_fname : nullptr;
    module.base = reinterpret_cast<uintptr_t>(info.dli_fbase);
    return true;
}

void prepareCrashStack() {
    void* first[2];
    backtrace(first, 2);
}

void captureCurrentStack(CrashStack& stack, unsigned skip) {
    void* addresses[maxCrashFrames + 16];
    const int taken = backtrace(addresses, static_cast<int>(sizeof addresses / sizeof addresses[0]));
    stack.count = 0;
    // One more than asked: this function's own frame.
    for (int i = static_cast<int>(skip) + 1; i < taken && stack.count < maxCrashFrames; ++i) {
        const auto address = reinterpret_cast<uintptr_t>(addresses[i]);
        describeFrame(stack, address, address - 1);
    }
}

void captureFaultStack(CrashStack& stack, uintptr_t faultAddress) {
    stack.count = 0;
    describeFrame(stack, faultAddress, faultAddress);
    // A jump to a bad address: the unwinder would read the code at it to
    // tell a signal frame, and fault again. The fault alone is shown.
    if (!stack.frames[0].module) return;
    void* addresses[maxCrashFrames + 16];
    const int taken = backtrace(addresses, static_cast<int>(sizeof addresses / sizeof addresses[0]));
    // The unwinder passes the signal frame to the faulting instruction:
    // its callers follow it. Without it in the walk only the fault shows.
    int from = taken;
    for (int i = 0; i < taken; ++i)
        if (reinterpret_cast<uintptr_t>(addresses[i]) == faultAddress) {
            from = i + 1;
            break;
        }
    for (int i = from; i < taken && stack.count < maxFaultFrames; ++i) {
        const auto address = reinterpret_cast<uintptr_t>(addresses[i]);
        if (address == 0) break;
        describeFrame(stack, address, address - 1);
    }
}

}  // namespace quorvane::maya
