#include "core/raised_past.h"

#include <pybind11/pybind11.h>

#include <unordered_set>

namespace quorvane::py_bind {

namespace {

// The writers a going traceback's frames held, marked as the traceback goes:
// each mark stays until its writer's end takes it, however long something
// else keeps the writer past the traceback (an exporter in a reference cycle
// lives until the next collection). In the module's own storage, the
// interpreter lock held: a traceback goes where memory may have run out, so
// the first marks need no allocation. Marks past that room go to a set made
// when first needed, and never destroyed, since writers may end as the
// process's statics do; where even that set has no room, a mark is lost, and
// every writer that wrote nothing is taken for one an error left from then
// on: its old file stays, which an unmarked writer's end would have replaced
// with an empty one.
struct LeftByAnError {
    static constexpr int kRoom = 4096;
    PyObject* marked[kRoom];
    int count;
    std::unordered_set<PyObject*>* beyond;
    bool lost;
};
LeftByAnError leftByAnError{};
thread_local bool endRaised = false;

void markLeft(PyObject* object) noexcept {
    LeftByAnError& left = leftByAnError;
    for (int i = 0; i < left.count; ++i)
        if (left.marked[i] == object) return;
    if (left.beyond != nullptr && left.beyond->count(object) != 0) return;
    if (left.count < LeftByAnError::kRoom) {
        left.marked[left.count++] = object;
        return;
    }
    try {
        if (left.beyond == nullptr) left.beyond = new std::unordered_set<PyObject*>;
        left.beyond->insert(object);
    } catch (...) {
        left.lost = true;
    }
}

// Whether `self` was marked, which is then forgotten: its memory may be
// another instance's once it is gone.
bool takeMark(PyObject* self) noexcept {
    LeftByAnError& left = leftByAnError;
    for (int i = 0; i < left.count; ++i)
        if (left.marked[i] == self) {
            left.marked[i] = left.marked[--left.count];
            return true;
        }
    if (left.beyond != nullptr && left.beyond->erase(self) != 0) return true;
    return left.lost;
}

PyTypeObject* instanceBase = nullptr;

// The bound types whose instances' end asks (those entered as a context
// manager): only theirs are noted, so a frame's other instances (its points,
// sets and meshes) never fill the room before its writer. Past this many
// every instance is noted again.
constexpr int kAskingRoom = 32;
PyTypeObject* askingTypes[kAskingRoom];
int askingCount = 0;
bool everyTypeAsks = false;

bool endAsks(PyTypeObject* type) {
    if (everyTypeAsks) return true;
    for (int i = 0; i < askingCount; ++i)
        if (PyType_IsSubtype(type, askingTypes[i])) return true;
    return false;
}

// The interpreter's traceback end this one hands over to (another module
// may have put its own there first).
destructor tracebackEnd = nullptr;

// What a going frame holds inside what it holds: a writer reached from the
// frame's references the way the collector reaches it (every object's
// referents: an exporter's attributes, a deque, a bound method's object, a
// closure's cells, whatever made them) is left by the error as one the frame
// holds itself. The walk does not go where the frame's work ends: other
// frames (each traceback notes its own), classes, modules, code, and a
// function's globals and defaults, which are its module's, not the frame's;
// the frame's module's names are cut for the same reason, for a statement at
// a module's level. It is bounded in the objects it looks into, nearest
// first, and in the references it looks at in each, so a frame holding a
// large list costs its traceback's end no more than a small one, and a large
// list before an exporter does not hide the exporter's writer.
struct HeldWithin {
    static constexpr int kRoom = 64;
    static constexpr int kLooks = 64;
    PyObject* moduleNames[2];
    PyObject* within[kRoom];
    int count = 0;
    int looks = 0;
};

bool followed(PyObject* object, const HeldWithin& held) {
    if (!PyObject_IS_GC(object) || Py_TYPE(object)->tp_traverse == nullptr) return false;
    if (PyType_Check(object) || PyModule_Check(object) || PyFrame_Check(object) || PyCode_Check(object)) return false;
    return object != held.moduleNames[0] && object != held.moduleNames[1];
}

int noteInstance(PyObject* object, void* into) {
    auto* held = static_cast<HeldWithin*>(into);
    if (++held->looks > HeldWithin::kLooks) return 1;
    if (object != nullptr && PyCell_Check(object)) object = PyCell_GET(object);
    if (object == nullptr) return 0;
    if (PyObject_TypeCheck(object, instanceBase) && endAsks(Py_TYPE(object))) {
        markLeft(object);
        return 0;
    }
    if (!followed(object, *held) || held->count >= HeldWithin::kRoom) return 0;
    for (int i = 0; i < held->count; ++i)
        if (held->within[i] == object) return 0;
    held->within[held->count++] = object;
    return 0;
}

// A function holds of the frames that made it only its closure's cells.
void lookInto(PyObject* object, HeldWithin& held) {
    held.looks = 0;
    if (!PyFunction_Check(object)) {
        Py_TYPE(object)->tp_traverse(object, noteInstance, &held);
        return;
    }
    PyObject* closure = PyFunction_GET_CLOSURE(object);
    if (closure == nullptr || !PyTuple_Check(closure)) return;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(closure); ++i)
        if (noteInstance(PyTuple_GET_ITEM(closure, i), &held) != 0) return;
}

// A traceback visits the next traceback (whose end notes its own frame) and
// its frame; a frame visits its caller's frame and, once it has returned or
// raised, what it holds. Its own references are all looked at, then what
// they hold within the bounds, nearest first.
int noteFrameInstances(PyObject* object, void* into) {
    if (object == nullptr || !PyFrame_Check(object)) return 0;
    (void)into;
    HeldWithin held;
    auto* frame = reinterpret_cast<PyFrameObject*>(object);
#if PY_VERSION_HEX >= 0x030B0000
    held.moduleNames[0] = PyFrame_GetGlobals(frame);
    held.moduleNames[1] = PyFrame_GetBuiltins(frame);
    Py_XDECREF(held.moduleNames[0]);  // the frame keeps both
    Py_XDECREF(held.moduleNames[1]);
#else
    held.moduleNames[0] = frame->f_globals;
    held.moduleNames[1] = frame->f_builtins;
#endif
    held.looks = -(1 << 30);
    Py_TYPE(object)->tp_traverse(object, noteInstance, &held);
    for (int i = 0; i < held.count; ++i) lookInto(held.within[i], held);
    return 0;
}

// The interpreter's own end frees a long chain of tracebacks a bounded depth
// at a time, but only as the end its type holds: this one bounds the depth
// the same way (the chain's rest goes once the stack has unwound), or the
// traceback of a deep recursion would overflow the stack. A traceback set
// aside comes back here, and notes its frame then.
extern "C" void notedTracebackEnd(PyObject* traceback) {
    PyObject_GC_UnTrack(traceback);
    // clang-format off
    Py_TRASHCAN_BEGIN(traceback, notedTracebackEnd)
    Py_TYPE(traceback)->tp_traverse(traceback, noteFrameInstances, nullptr);
    tracebackEnd(traceback);
    Py_TRASHCAN_END
    // clang-format on
}

}  // namespace

bool endingWhileRaised() noexcept { return endRaised; }

InstanceEndScope::InstanceEndScope(PyObject* self) noexcept : outer_(endRaised) {
    endRaised = PyErr_Occurred() != nullptr || takeMark(self);
}

InstanceEndScope::~InstanceEndScope() { endRaised = outer_; }

void noteEndThatAsks(PyTypeObject* type) {
    if (askingCount < kAskingRoom)
        askingTypes[askingCount++] = type;
    else
        everyTypeAsks = true;
}

void noteTracebacksGoing(PyTypeObject* instances) {
    if (tracebackEnd != nullptr) return;
    instanceBase = instances;
    tracebackEnd = PyTraceBack_Type.tp_dealloc;
    PyTraceBack_Type.tp_dealloc = notedTracebackEnd;
}

}  // namespace quorvane::py_bind
