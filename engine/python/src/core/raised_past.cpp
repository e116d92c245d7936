#include "core/raised_past.h"

#include <pybind11/pybind11.h>

namespace quorvane::py_bind {

namespace {

// The instances whose end asks (below) that the frame of a traceback being
// freed on this thread holds (its locals, the cells of its closures and its
// value stack), in room on the C stack of that traceback's end, each record
// over the one of the traceback whose end freed it: a traceback goes where
// memory may have run out, and a thread's own block of the module stays
// small. An instance past the room is taken for one no error left, and is
// finished.
struct GoingFrame {
    static constexpr int kRoom = 32;
    PyObject* held[kRoom];
    int count = 0;
    GoingFrame* outer = nullptr;
};
thread_local GoingFrame* innermostGoing = nullptr;
thread_local bool endRaised = false;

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

// What a going frame holds inside what it holds: a writer kept by an object
// of the script's (an exporter made in the frame, or whose making raised) or
// in a list, tuple, dictionary or set is left by the error as one the frame
// holds itself. The walk is bounded in the objects it looks into and in the
// references it looks at in each, so a frame holding a large list costs its
// traceback's end no more than a small one, and a large list before an
// exporter does not hide the exporter's writer.
struct HeldWithin {
    static constexpr int kRoom = 16;
    static constexpr int kLooks = 32;
    GoingFrame* going;
    PyObject* within[kRoom];
    int count = 0;
    int looks = 0;
};

int noteInstance(PyObject* object, void* into) {
    auto* held = static_cast<HeldWithin*>(into);
    if (++held->looks > HeldWithin::kLooks) return 1;
    if (object != nullptr && PyCell_Check(object)) object = PyCell_GET(object);
    if (object == nullptr) return 0;
    PyTypeObject* type = Py_TYPE(object);
    bool within = PyList_Check(object) || PyTuple_Check(object) || PyDict_Check(object) || PyAnySet_Check(object);
    // The module's classes and the script's are made at run time; plain
    // numbers and texts, the commonest references, go no further.
    if (!within && (type->tp_flags & Py_TPFLAGS_HEAPTYPE) == 0) return 0;
    if (PyObject_TypeCheck(object, instanceBase) && endAsks(type)) {
        GoingFrame* going = held->going;
        if (going->count < GoingFrame::kRoom) going->held[going->count++] = object;
        return 0;
    }
    // An object of a class the script made is looked into; not a class,
    // whose references lead to what the frame never held.
    within = within || (!PyType_Check(object) && PyObject_IS_GC(object) && type->tp_traverse != nullptr);
    if (!within || held->count >= HeldWithin::kRoom) return 0;
    for (int i = 0; i < held->count; ++i)
        if (held->within[i] == object) return 0;
    held->within[held->count++] = object;
    return 0;
}

// A traceback visits the next traceback (whose end notes its own frame) and
// its frame; a frame visits its caller's frame and, once it has returned or
// raised, what it holds. Its own references are all looked at, then what
// they hold within the bounds, nearest first.
int noteFrameInstances(PyObject* object, void* into) {
    if (object == nullptr || !PyFrame_Check(object)) return 0;
    HeldWithin held;
    held.going = static_cast<GoingFrame*>(into);
    held.looks = -(1 << 30);
    Py_TYPE(object)->tp_traverse(object, noteInstance, &held);
    for (int i = 0; i < held.count; ++i) {
        held.looks = 0;
        Py_TYPE(held.within[i])->tp_traverse(held.within[i], noteInstance, &held);
    }
    return 0;
}

// The interpreter's own end frees a long chain of tracebacks a bounded depth
// at a time, but only as the end its type holds: this one bounds the depth
// the same way (the chain's rest goes once the stack has unwound), or the
// traceback of a deep recursion would overflow the stack. The frame is let go
// only after that bound's scope: freed within it, at the bound's last level,
// the frame's own end would wait for the unwound stack too, and its instances
// would go once this traceback's record is gone, taken for ones no error left.
extern "C" void notedTracebackEnd(PyObject* traceback) {
    PyObject_GC_UnTrack(traceback);
    GoingFrame going;
    PyObject* frame = nullptr;
    bool ended = false;
    // clang-format off
    Py_TRASHCAN_BEGIN(traceback, notedTracebackEnd)
    Py_TYPE(traceback)->tp_traverse(traceback, noteFrameInstances, &going);
    frame = reinterpret_cast<PyObject*>(reinterpret_cast<PyTracebackObject*>(traceback)->tb_frame);
    Py_XINCREF(frame);
    going.outer = innermostGoing;
    innermostGoing = &going;
    tracebackEnd(traceback);
    ended = true;
    Py_TRASHCAN_END
    if (!ended) return;  // set aside for the unwound stack
    Py_XDECREF(frame);
    innermostGoing = going.outer;
    // clang-format on
}

// Whether a going traceback's frame held `self`, which is then forgotten: its
// memory may be another instance's before that traceback is gone.
bool heldByGoingFrame(PyObject* self) noexcept {
    bool held = false;
    for (GoingFrame* going = innermostGoing; going != nullptr; going = going->outer)
        for (int i = 0; i < going->count; ++i)
            if (going->held[i] == self) {
                going->held[i] = nullptr;
                held = true;
            }
    return held;
}

}  // namespace

bool endingWhileRaised() noexcept { return endRaised; }

InstanceEndScope::InstanceEndScope(PyObject* self) noexcept : outer_(endRaised) {
    endRaised = PyErr_Occurred() != nullptr || heldByGoingFrame(self);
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
