#include "crash_hooks.h"

#include "crash_reporter.h"
#include "crash_thread_stacks.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <typeinfo>

namespace quorvane::maya {

namespace {

constexpr int faultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr int faultSignalCount = sizeof faultSignals / sizeof faultSignals[0];

// Windows' codes of the faults that have no name of their own here.
constexpr uint32_t statusFloatInvalidOperation = 0xC0000090u;

// Set on Maya's main thread at install and removal.
struct sigaction previousAbort {};
bool hasPreviousAbort = false;
bool abortHookInstalled = false;
std::terminate_handler previousTerminate = nullptr;
bool terminateHookInstalled = false;
struct sigaction previousFault[faultSignalCount] {};
bool faultHookInstalled = false;
bool ownAlternateStack = false;
// The fault handler's own stack: a stack overflow leaves none to run on.
alignas(16) char alternateStack[64 * 1024];

// The thread whose fault the handler is reporting (0 for none): a fault
// inside that report is handed on at once. One word for the process, not a
// flag per thread: a thread-local variable either makes the module need
// static TLS, which a library loaded by dlopen may not get, or has its
// first read on a thread allocate.
std::atomic<sig_atomic_t> faultOwner{0};
static_assert(std::atomic<sig_atomic_t>::is_always_lock_free, "the fault handler's owner must be lock-free");

sig_atomic_t currentThread() { return static_cast<sig_atomic_t>(::syscall(SYS_gettid)); }

// The hand-on of the fault whose log was made provisional: its thread (0
// for none), the frame of the reporter's handler that called the handler
// before it, and whether that frame is on the alternate stack.
std::atomic<sig_atomic_t> handOnThread{0};
std::atomic<uintptr_t> handOnFrame{0};
std::atomic<int> handOnAlternate{0};

bool onAlternateStack() {
    stack_t current{};
    return sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_ONSTACK) != 0;
}

int faultIndex(int signal) {
    for (int k = 0; k < faultSignalCount; ++k)
        if (faultSignals[k] == signal) return k;
    return -1;
}

void abortHandler(int) {
    writeCrashReportHere("abort()", "");
    if (hasPreviousAbort) {
        sigaction(SIGABRT, &previousAbort, nullptr);
    } else {
        std::signal(SIGABRT, SIG_DFL);
    }
    std::raise(SIGABRT);
}

// "uncaught <type>: <what>" for a standard exception, with the type's name
// as the source spells it.
void describeCurrentException(char* detail, size_t size) {
    detail[0] = '\0';
    const std::exception_ptr current = std::current_exception();
    if (!current) return;
    try {
        std::rethrow_exception(current);
    } catch (const std::exception& error) {
        const char* mangled = typeid(error).name();
        int status = 0;
        char* plain = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
        std::snprintf(detail, size, "uncaught %s: %s", status == 0 && plain ? plain : mangled, error.what());
        std::free(plain);
    } catch (...) {
        std::snprintf(detail, size, "%s", "uncaught exception of an unknown type");
    }
}

void terminateHandler() {
    static char detail[1024];
    describeCurrentException(detail, sizeof detail);
    writeCrashReportHere("std::terminate", detail);
    if (previousTerminate && previousTerminate != terminateHandler) previousTerminate();
    std::abort();
}

// Whether the handler replaced is a function: one that may return control
// (recover by siglongjmp, or mend the fault and return) rather than end the
// process as the default action does.
bool previousIsHandler(int k) {
    const struct sigaction& previous = previousFault[k];
    if ((previous.sa_flags & SA_SIGINFO) != 0) return previous.sa_sigaction != nullptr;
    return previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN;
}

// What the handler replaced runs next: a handler is called as the kernel
// would have called it; the default action (or an ignored fault) is put
// back, and the fault, on return to the faulting instruction, takes it.
void handOn(int k, int signal, siginfo_t* info, void* context) {
    const struct sigaction& previous = previousFault[k];
    if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction) {
        previous.sa_sigaction(signal, info, context);
        return;
    }
    if ((previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(signal);
        return;
    }
    std::signal(signal, SIG_DFL);
    // A signal sent by kill or raise is not raised again by returning.
    if (info && info->si_code <= 0) std::raise(signal);
}

// Whether the fault interrupted code running on this thread's alternate
// signal stack: a signal handler, such as the one a fault was handed on to.
bool faultOnTheHandlerStack(const void* context) {
    stack_t alternate{};
    if (!context || sigaltstack(nullptr, &alternate) != 0 || (alternate.ss_flags & SS_DISABLE) != 0) return false;
    const auto* machine = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    const auto sp = static_cast<uintptr_t>(machine->uc_mcontext.gregs[REG_RSP]);
#elif defined(__aarch64__)
    const auto sp = static_cast<uintptr_t>(machine->uc_mcontext.sp);
#else
    (void)machine;
    return false;
#endif
    const auto base = reinterpret_cast<uintptr_t>(alternate.ss_sp);
    return sp >= base && sp - base < alternate.ss_size;
}

void faultHandler(int signal, siginfo_t* info, void* context) {
    const int k = faultIndex(signal);
    if (k < 0) return;
    // A fault inside the handler this thread's fault went on to: that one is
    // going down, and the log of the first fault is the process's.
    if (faultOnTheHandlerStack(context) && keepProvisionalReport()) {
        handOn(k, signal, info, context);
        return;
    }
    const sig_atomic_t self = currentThread();
    bool handOnMarked = false;
    if (faultOwner.load() != self) {
        // Not a fault inside this thread's own report. While another
        // thread's is under way, the report's latch makes this one wait for
        // that log rather than write a second.
        sig_atomic_t none = 0;
        const bool owner = faultOwner.compare_exchange_strong(none, self);
        bool wrote = false;
        if (crashReporterArmed() && info) {
            const ExceptionRecord record = faultRecord(signal, *info, context);
            wrote = writeFaultReport(record, record.address);
        }
        // A fault the handler before ours recovers from is not the process's
        // one going down: the latch stays free for a crash after it.
        if (wrote && previousIsHandler(k)) {
            releaseReportForHandOn();
            handOnFrame.store(reinterpret_cast<uintptr_t>(__builtin_frame_address(0)));
            handOnAlternate.store(onAlternateStack() ? 1 : 0);
            handOnThread.store(self);
            handOnMarked = true;
        }
        if (owner) faultOwner.store(0);
    }
    handOn(k, signal, info, context);
    // The handler before ours mended the fault and returned.
    if (handOnMarked) {
        sig_atomic_t marked = self;
        handOnThread.compare_exchange_strong(marked, 0);
    }
}

bool isReporterHandler(const struct sigaction& action) {
    return (action.sa_flags & SA_SIGINFO) != 0 && action.sa_sigaction == faultHandler;
}

bool isAbortHandler(const struct sigaction& action) {
    return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == abortHandler;
}

// Keeps the plug-in's module loaded for good: a handler installed after the
// reporter's may still call into it.
void pinOwnModule() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&faultHandler), &info) == 0 || !info.dli_fname) return;
    dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

}  // namespace

ExceptionRecord faultRecord(int signal, const siginfo_t& info, const void* context) {
    ExceptionRecord record;
    const auto dataAddress = reinterpret_cast<uintptr_t>(info.si_addr);
    record.address = dataAddress;
    const auto* machine = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    if (machine) record.address = static_cast<uintptr_t>(machine->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    if (machine) record.address = static_cast<uintptr_t>(machine->uc_mcontext.pc);
#endif
    switch (signal) {
        case SIGSEGV:
        case SIGBUS:
            record.code = signal == SIGSEGV ? statusAccessViolation : statusInPageError;
#if defined(__x86_64__)
            // The page fault's error code: bit 1 a write, bit 4 a fetch.
            if (machine) {
                const auto error = static_cast<uint64_t>(machine->uc_mcontext.gregs[REG_ERR]);
                record.parameterCount = 2;
                record.parameters[0] = (error & 0x10u) != 0 ? 8 : (error & 0x2u) != 0 ? 1 : 0;
                record.parameters[1] = dataAddress;
            }
#endif
            break;
        case SIGILL:
            record.code = statusIllegalInstruction;
            break;
        case SIGFPE:
            record.code = info.si_code == FPE_INTDIV ? statusIntegerDivideByZero : statusFloatInvalidOperation;
            break;
        default:
            break;
    }
    return record;
}

void installCrashHooks() {
    startGivingThreadCrashStacks();
    if (!abortHookInstalled) {
        struct sigaction abortAction {};
        abortAction.sa_handler = abortHandler;
        sigemptyset(&abortAction.sa_mask);
        hasPreviousAbort = sigaction(SIGABRT, &abortAction, &previousAbort) == 0;
        abortHookInstalled = hasPreviousAbort;
    }
    if (!terminateHookInstalled) {
        previousTerminate = std::set_terminate(terminateHandler);
        terminateHookInstalled = true;
    }
    if (faultHookInstalled) return;
    // Maya's own alternate stack, when it has one, serves as well.
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) != 0) {
        stack_t own{};
        own.ss_sp = alternateStack;
        own.ss_size = sizeof alternateStack;
        ownAlternateStack = sigaltstack(&own, nullptr) == 0;
    }
    struct sigaction faultAction {};
    faultAction.sa_sigaction = faultHandler;
    sigemptyset(&faultAction.sa_mask);
    // No deferring: a fault while the report is written reaches the handler
    // again (and is handed on) instead of killing the process unreported.
    faultAction.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    for (int k = 0; k < faultSignalCount; ++k) sigaction(faultSignals[k], &faultAction, &previousFault[k]);
    faultHookInstalled = true;
}

void removeCrashHooks() {
    // Threads keep the stacks they were given until they end.
    stopGivingThreadCrashStacks();
    // A handler another library put in place since (Python's faulthandler,
    // a render farm's reporter) stays, and may chain into the reporter's.
    bool replacedSince = false;
    if (abortHookInstalled) {
        struct sigaction current {};
        if (sigaction(SIGABRT, nullptr, &current) == 0 && !isAbortHandler(current)) {
            replacedSince = true;
        } else {
            sigaction(SIGABRT, &previousAbort, nullptr);
            abortHookInstalled = false;
            hasPreviousAbort = false;
        }
    }
    if (terminateHookInstalled) {
        if (std::get_terminate() != terminateHandler) {
            replacedSince = true;
        } else {
            std::set_terminate(previousTerminate);
            terminateHookInstalled = false;
            previousTerminate = nullptr;
        }
    }
    if (!faultHookInstalled) {
        if (replacedSince) pinOwnModule();
        return;
    }

    for (int k = 0; k < faultSignalCount; ++k) {
        struct sigaction current {};
        if (sigaction(faultSignals[k], nullptr, &current) != 0) continue;
        if (isReporterHandler(current))
            sigaction(faultSignals[k], &previousFault[k], nullptr);
        else
            replacedSince = true;
    }
    if (replacedSince) {
        pinOwnModule();
        return;
    }
    faultHookInstalled = false;
    if (ownAlternateStack) {
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
        ownAlternateStack = false;
    }
}

bool crashFaultHookInstalled() { return faultHookInstalled; }
bool crashAbortHookInstalled() { return abortHookInstalled; }
bool crashTerminateHookInstalled() { return terminateHookInstalled; }

bool faultHandOnUnderWay() {
    if (handOnThread.load() != currentThread()) return false;
    // Stacks grow down: a call made inside the handler lies below its frame.
    if (reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) >= handOnFrame.load()) return false;
    // A jump out of a handler on the alternate stack left that stack.
    return handOnAlternate.load() == 0 || onAlternateStack();
}

}  // namespace quorvane::maya
