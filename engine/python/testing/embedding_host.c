/* A program that embeds the interpreter as applications do, for the tests to
 * build: each argument is one step, run in order.
 *   main:CODE   runs CODE in the main interpreter
 *   new         starts a subinterpreter (Py_NewInterpreter), which becomes current
 *   sub:CODE    runs CODE in the newest subinterpreter still running
 *   lent:CODE   runs CODE in the newest subinterpreter from a thread of its
 *               own, under the thread state the main thread made it with
 *   end         ends the newest subinterpreter
 *   restart     ends the interpreter (Py_FinalizeEx) and starts it again
 *   fill-exits  fills the interpreter's table of exit functions (Py_AtExit)
 * A step whose code raises is reported on stderr and counted; the exit status
 * is the count. An alarm ends a run that waits for ever, so a hang is a failure
 * of its own (the status of SIGALRM) and never holds the tests up.
 *
 * Built as C++ against another C++ runtime than the module's (LLVM's libc++),
 * the host throws and catches an exception of its own before the interpreter
 * starts, as such an application does, so that runtime is loaded and bound
 * first. */

#include <Python.h>

#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#ifdef __cplusplus
#include <stdexcept>
#include <string>

static int hostsOwnException(void) {
    try {
        throw std::runtime_error(std::string("the host's own error"));
    } catch (const std::exception& error) {
        return error.what()[0] == 't' ? 0 : 1;
    }
}
#else
static int hostsOwnException(void) { return 0; }
#endif

#define MAX_SUBINTERPRETERS 16

static void hostsExitFunction(void) {}

struct LentRun {
    PyThreadState* state;
    const char* code;
    int failed;
};

static void* runLent(void* argument) {
    struct LentRun* run = (struct LentRun*)argument;
    PyEval_RestoreThread(run->state);
    run->failed = PyRun_SimpleString(run->code) != 0;
    fflush(stdout);
    PyEval_SaveThread();
    return NULL;
}

int main(int argc, char** argv) {
    const char* seconds = getenv("EMBEDDING_HOST_ALARM");
    alarm(seconds ? (unsigned)atoi(seconds) : 60u);
    if (hostsOwnException() != 0) return 100;

    Py_Initialize();
    PyThreadState* mainState = PyThreadState_Get();
    PyThreadState* subs[MAX_SUBINTERPRETERS];
    int running = 0;
    int failures = 0;
    for (int i = 1; i < argc; ++i) {
        const char* step = argv[i];
        if (strncmp(step, "main:", 5) == 0 || strncmp(step, "sub:", 4) == 0) {
            const int inMain = step[0] == 'm';
            if (!inMain && running == 0) {
                fprintf(stderr, "step %d: no subinterpreter runs\n", i);
                return 101;
            }
            PyThreadState_Swap(inMain ? mainState : subs[running - 1]);
            if (PyRun_SimpleString(strchr(step, ':') + 1) != 0) {
                fprintf(stderr, "step %d raised\n", i);
                ++failures;
            }
            fflush(stdout);
        } else if (strncmp(step, "lent:", 5) == 0) {
            if (running == 0) {
                fprintf(stderr, "step %d: no subinterpreter runs\n", i);
                return 101;
            }
            struct LentRun run = {subs[running - 1], step + 5, 0};
            PyThreadState_Swap(mainState);
            PyThreadState* held = PyEval_SaveThread();
            pthread_t thread;
            if (pthread_create(&thread, NULL, runLent, &run) != 0) return 105;
            pthread_join(thread, NULL);
            PyEval_RestoreThread(held);
            if (run.failed) {
                fprintf(stderr, "step %d raised\n", i);
                ++failures;
            }
        } else if (strcmp(step, "fill-exits") == 0) {
            int room = 0;
            while (room < 1000 && Py_AtExit(&hostsExitFunction) == 0) ++room;
            if (room == 1000) return 106;
        } else if (strcmp(step, "new") == 0) {
            if (running == MAX_SUBINTERPRETERS) return 102;
            PyThreadState_Swap(mainState);
            PyThreadState* sub = Py_NewInterpreter();
            if (!sub) {
                fprintf(stderr, "step %d: no subinterpreter\n", i);
                return 103;
            }
            subs[running++] = sub;
        } else if (strcmp(step, "end") == 0) {
            if (running == 0) return 101;
            PyThreadState_Swap(subs[running - 1]);
            Py_EndInterpreter(subs[--running]);
            PyThreadState_Swap(mainState);
        } else if (strcmp(step, "restart") == 0) {
            while (running > 0) {
                PyThreadState_Swap(subs[running - 1]);
                Py_EndInterpreter(subs[--running]);
            }
            PyThreadState_Swap(mainState);
            if (Py_FinalizeEx() != 0) ++failures;
            Py_Initialize();
            mainState = PyThreadState_Get();
        } else {
            fprintf(stderr, "step %d: unknown step %s\n", i, step);
            return 104;
        }
    }
    while (running > 0) {
        PyThreadState_Swap(subs[running - 1]);
        Py_EndInterpreter(subs[--running]);
    }
    PyThreadState_Swap(mainState);
    if (Py_FinalizeEx() != 0) ++failures;
    return failures;
}
