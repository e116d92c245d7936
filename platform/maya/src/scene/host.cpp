// The animation controls, animation curves, file states and interrupts.

#include "model/model.h"

#include <maya/MAnimControl.h>
#include <maya/MComputation.h>
#include <maya/MDGModifier.h>
#include <maya/MFileIO.h>
#include <maya/MFnAnimCurve.h>

using namespace mayastandin;

namespace {
MTime inUiUnit(double seconds) {
    MTime t(seconds, MTime::kSeconds);
    t.setUnit(MTime::uiUnit());
    return t;
}

void dirtyTimeReaders() {
    // What reads the time without a connection: the time node, animation
    // curves and the test deformer.
    for (const auto& n : scene().nodes) {
        const Attribute* a = timeOutputOf(n.get());
        if (!a) continue;
        n->dirty.insert(a);
        dirtyFrom(n.get(), PlugPath{Step{a, -1}});
    }
}
}  // namespace

MTime MAnimControl::currentTime() { return inUiUnit(scene().currentSeconds); }

MStatus MAnimControl::setCurrentTime(const MTime& time) {
    call("MAnimControl::setCurrentTime");
    scene().currentSeconds = time.as(MTime::kSeconds);
    dirtyTimeReaders();
    return MStatus::kSuccess;
}

MTime MAnimControl::minTime() { return inUiUnit(scene().minTime); }
MTime MAnimControl::maxTime() { return inUiUnit(scene().maxTime); }
MTime MAnimControl::animationStartTime() { return inUiUnit(scene().animationStartTime); }
MTime MAnimControl::animationEndTime() { return inUiUnit(scene().animationEndTime); }

MStatus MAnimControl::setMinMaxTime(const MTime& min, const MTime& max) {
    if (max < min) return MStatus::kInvalidParameter;
    scene().minTime = min.as(MTime::kSeconds);
    scene().maxTime = max.as(MTime::kSeconds);
    return MStatus::kSuccess;
}

MStatus MAnimControl::setAnimationStartEndTime(const MTime& start, const MTime& end) {
    if (end < start) return MStatus::kInvalidParameter;
    scene().animationStartTime = start.as(MTime::kSeconds);
    scene().animationEndTime = end.as(MTime::kSeconds);
    return MStatus::kSuccess;
}

bool MAnimControl::isPlaying() { return scene().playing; }
bool MAnimControl::isScrubbing() { return scene().scrubbing; }

MFnAnimCurve::MFnAnimCurve(const MObject& node, MStatus* status) {
    Node* n = nodeOf(node);
    if (n && animKeysOf(n)) object_ = node;
    if (status) *status = object_.isNull() ? MStatus::kInvalidParameter : MStatus::kSuccess;
}

MFnAnimCurve::MFnAnimCurve(const MPlug& plug, MStatus* status) {
    const MPlug source = plug.source();
    Node* n = source.standinNode();
    if (n && animKeysOf(n)) object_ = objectOf(n);
    if (status) *status = object_.isNull() ? MStatus::kInvalidParameter : MStatus::kSuccess;
}

MObject MFnAnimCurve::create(const MPlug& plug, MDGModifier* modifier, MStatus* status) {
    return create(plug, kAnimCurveTU, modifier, status);
}

MObject MFnAnimCurve::create(const MPlug& plug, AnimCurveType type, MDGModifier* modifier, MStatus* status) {
    if (plug.isNull() || plug.isDestination()) {
        if (status) *status = MStatus(MStatus::kInvalidParameter, "the plug is null or already driven");
        return MObject();
    }
    static const char* names[] = {"animCurveTA", "animCurveTL", "animCurveTT", "animCurveTU", "animCurveTU"};
    MDGModifier own;
    MDGModifier& m = modifier ? *modifier : own;
    MObject node = m.createNode(names[type], status);
    // The new node is in the graph once the modifier has run.
    MStatus done = m.doIt();
    if (done) done = m.connect(MFnDependencyNode(node).findPlug("output", true), plug);
    if (done) done = m.doIt();
    if (status) *status = done;
    object_ = node;
    return node;
}

unsigned int MFnAnimCurve::addKey(const MTime& time, double value, TangentType, TangentType, MDGModifier*,
                                  MStatus* status) {
    AnimKeys* keys = animKeysOf(nodeOf(object_));
    if (!keys) {
        if (status) *status = MStatus::kInvalidParameter;
        return 0;
    }
    const double seconds = time.as(MTime::kSeconds);
    auto& k = keys->keys;
    size_t at = 0;
    while (at < k.size() && k[at].first < seconds) ++at;
    if (at < k.size() && k[at].first == seconds)
        k[at].second = value;
    else
        k.insert(k.begin() + static_cast<std::ptrdiff_t>(at), {seconds, value});
    Node* n = nodeOf(object_);
    const Attribute* out = n->findAttribute("output");
    n->dirty.insert(out);
    dirtyFrom(n, PlugPath{Step{out, -1}});
    if (status) *status = MStatus::kSuccess;
    return static_cast<unsigned int>(at);
}

MStatus MFnAnimCurve::addKeyframe(const MTime& time, double value, MDGModifier* modifier) {
    MStatus status;
    addKey(time, value, kTangentGlobal, kTangentGlobal, modifier, &status);
    return status;
}

unsigned int MFnAnimCurve::numKeys(MStatus* status) const {
    AnimKeys* keys = animKeysOf(nodeOf(object_));
    if (status) *status = keys ? MStatus::kSuccess : MStatus::kInvalidParameter;
    return keys ? static_cast<unsigned int>(keys->keys.size()) : 0;
}

MTime MFnAnimCurve::time(unsigned int index, MStatus* status) const {
    AnimKeys* keys = animKeysOf(nodeOf(object_));
    const bool ok = keys && index < keys->keys.size();
    if (status) *status = ok ? MStatus::kSuccess : MStatus::kInvalidParameter;
    return ok ? inUiUnit(keys->keys[index].first) : MTime();
}

double MFnAnimCurve::value(unsigned int index, MStatus* status) const {
    AnimKeys* keys = animKeysOf(nodeOf(object_));
    const bool ok = keys && index < keys->keys.size();
    if (status) *status = ok ? MStatus::kSuccess : MStatus::kInvalidParameter;
    return ok ? keys->keys[index].second : 0.0;
}

MStatus MFnAnimCurve::evaluate(const MTime& time, double& value) const {
    AnimKeys* keys = animKeysOf(nodeOf(object_));
    if (!keys) return MStatus::kInvalidParameter;
    value = keys->evaluate(time.as(MTime::kSeconds));
    return MStatus::kSuccess;
}

double MFnAnimCurve::evaluate(const MTime& time, MStatus* status) const {
    double v = 0.0;
    const MStatus s = evaluate(time, v);
    if (status) *status = s;
    return v;
}

bool MFnAnimCurve::isStatic(MStatus* status) const {
    AnimKeys* keys = animKeysOf(nodeOf(object_));
    if (status) *status = keys ? MStatus::kSuccess : MStatus::kInvalidParameter;
    if (!keys) return true;
    for (const auto& k : keys->keys)
        if (k.second != keys->keys.front().second) return false;
    return true;
}

MString MFileIO::currentFile() { return MString(scene().currentFile); }
bool MFileIO::isReadingFile() { return scene().readingFile; }
bool MFileIO::isOpeningFile() { return scene().openingFile; }
bool MFileIO::isImportingFile() { return scene().importingFile; }
bool MFileIO::isReferencingFile() { return scene().referencingFile; }
bool MFileIO::isWritingFile() { return scene().writingFile; }

void MComputation::beginComputation(bool, bool, bool) {
    if (!running_) ++scene().openComputations;
    running_ = true;
    scene().interruptChecks = 0;
}

void MComputation::endComputation() {
    if (running_) --scene().openComputations;
    running_ = false;
}

bool MComputation::isInterruptRequested() {
    // Esc is seen at the n-th check a test asks for, and from then on.
    const int n = ++scene().interruptChecks;
    return scene().interruptAt > 0 && n >= scene().interruptAt;
}

void MComputation::setProgressRange(int, int) {}
void MComputation::setProgress(int value) { progress_ = value; }
