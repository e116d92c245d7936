// MtoaSession: loads extensions and drives translators in MtoA's order.

#include "model.h"

#include <mtoastandin/session.h>
#include <translators/DagTranslator.h>

#include <maya/MAnimControl.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MTime.h>

#include <map>
#include <string>

namespace mtoastandin {

namespace {
// Translators see this session while the driver runs them.
class Current {
public:
    // The running one, not the newest: restoring the newest would leave a
    // destroyed session current.
    explicit Current(SessionState* state) : previous_(runningSession()) { setCurrentSession(state); }
    ~Current() { setCurrentSession(previous_); }

private:
    SessionState* previous_;
};

std::string keyOf(const MDagPath& path) { return path.fullPathName().asChar(); }

// With motion data MtoA moves Maya to each step's motion frame before the
// step's Export or ExportMotion, and back to where it was afterwards.
class MotionFrameTime {
public:
    explicit MotionFrameTime(const SessionState& state) : state_(state), before_(MAnimControl::currentTime()) {}
    ~MotionFrameTime() {
        if (moved_) MAnimControl::setCurrentTime(before_);
    }
    void moveTo(unsigned int step, bool motion) {
        if (!motion || state_.motionSteps < 2 || step >= state_.motionFrames.size()) return;
        MAnimControl::setCurrentTime(MTime(state_.motionFrames[step], MTime::uiUnit()));
        moved_ = true;
    }

private:
    const SessionState& state_;
    MTime before_;
    bool moved_ = false;
};
}  // namespace

MtoaSession::MtoaSession() : state_(std::make_unique<SessionState>()) { setLatestSession(state_.get()); }

MtoaSession::~MtoaSession() {
    {
        Current current(state_.get());
        while (!state_->translators.empty()) state_->translators.pop_back();
        state_->extensions.clear();
    }
    if (latestSession() == state_.get()) setLatestSession(nullptr);
}

void MtoaSession::setMotionSteps(unsigned int steps) { state_->motionSteps = steps == 0 ? 1 : steps; }
void MtoaSession::setMotionFrames(const std::vector<double>& frames) { state_->motionFrames = frames; }
void MtoaSession::setExportFrame(double frame) { state_->exportFrame = frame; }
void MtoaSession::setInteractive(bool interactive) { state_->interactive = interactive; }
void MtoaSession::setBatch(bool batch) { state_->batch = batch; }
void MtoaSession::setFileExport(bool fileExport) { state_->fileExport = fileExport; }
void MtoaSession::setExportCamera(const MDagPath& camera) { state_->options.SetExportCamera(camera); }
void MtoaSession::setShaderExport(bool exportShaders) { state_->exportShaders = exportShaders; }

void MtoaSession::registerConnectedNode(const std::string& plugName, AtNode* node) {
    state_->connectedNodes[plugName] = node;
}

void MtoaSession::setShadingGroup(const std::string& nodeName, int instance, const MPlug& plug) {
    state_->shadingGroups[{nodeName, instance}] = plug;
}

void MtoaSession::loadExtension(ExtensionFunction initialize, const std::string& name) {
    Current current(state_.get());
    state_->log.push_back("load " + name);
    LoadedExtension loaded{name, std::make_unique<CExtension>(MString(name.c_str()))};
    if (initialize) initialize(*loaded.extension);
    for (const CExtension::Registration& r : loaded.extension->registrations()) {
        if (!r.nodeInit) continue;
        state_->log.push_back(std::string("nodeInit ") + r.description.maya.asChar() + " " +
                              r.description.name.asChar());
        r.nodeInit(r.description);
    }
    state_->extensions.push_back(std::move(loaded));
}

void MtoaSession::unloadExtension(ExtensionFunction deinitialize, const std::string& name) {
    Current current(state_.get());
    for (auto it = state_->extensions.begin(); it != state_->extensions.end(); ++it) {
        if (it->name != name) continue;
        state_->log.push_back("unload " + name);
        if (deinitialize) deinitialize(*it->extension);
        state_->extensions.erase(it);
        return;
    }
}

const CExtension* MtoaSession::extension(const std::string& name) const {
    for (const LoadedExtension& e : state_->extensions)
        if (e.name == name) return e.extension.get();
    return nullptr;
}

CNodeTranslator* MtoaSession::exportShape(const MDagPath& path, const std::string& translatorName) {
    Current current(state_.get());
    if (!path.isValid() || translator(path) != nullptr) return nullptr;
    const MObject node = path.node();
    const MString type = MFnDependencyNode(node).typeName();
    const CExtension::Registration* chosen = nullptr;
    for (const LoadedExtension& e : state_->extensions)
        for (const CExtension::Registration& r : e.extension->registrations())
            if (!chosen && r.description.maya == type &&
                (translatorName.empty() || translatorName == r.description.name.asChar()))
                chosen = &r;
    if (chosen == nullptr) return nullptr;

    state_->log.push_back(std::string("creator ") + chosen->description.name.asChar());
    CNodeTranslator* made = static_cast<CNodeTranslator*>(chosen->creator());
    if (made == nullptr) return nullptr;
    state_->translators.emplace_back(keyOf(path), std::unique_ptr<CNodeTranslator>(made));
    made->session_ = state_.get();
    made->object_ = node;
    made->nodeName_ = keyOf(path);
    if (auto* dag = dynamic_cast<CDagTranslator*>(made)) dag->dagPath_ = path;

    made->Init();
    state_->log.push_back("CreateArnoldNodes");
    AtNode* main = made->CreateArnoldNodes();
    if (main && made->nodes_.count("") == 0) made->nodes_[""] = main;
    exportSteps(made, main);
    return made;
}

void MtoaSession::exportSteps(CNodeTranslator* translator, AtNode* main) {
    MotionFrameTime time(*state_);
    time.moveTo(0, translator->RequiresMotionData());
    state_->log.push_back("Export");
    translator->Export(main);
    for (unsigned int step = 1; step < state_->motionSteps && translator->RequiresMotionData(); ++step) {
        translator->motionStep_ = step;
        time.moveTo(step, true);
        state_->log.push_back("ExportMotion " + std::to_string(step));
        translator->ExportMotion(main);
    }
    translator->motionStep_ = 0;
}

bool MtoaSession::update(const MDagPath& path) {
    Current current(state_.get());
    CNodeTranslator* t = translator(path);
    if (t == nullptr) return false;
    exportSteps(t, t->GetArnoldNode());
    return true;
}

bool MtoaSession::release(const MDagPath& path) {
    Current current(state_.get());
    auto& list = state_->translators;
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->first != keyOf(path)) continue;
        state_->log.push_back("delete");
        std::unique_ptr<CNodeTranslator> gone = std::move(it->second);
        list.erase(it);
        // MtoA destroys a deleted translator's Arnold nodes with it.
        const std::map<std::string, AtNode*> nodes = gone->nodes_;
        gone.reset();
        for (const auto& entry : nodes) AiNodeDestroy(entry.second);
        return true;
    }
    return false;
}

CNodeTranslator* MtoaSession::translator(const MDagPath& path) const {
    for (const auto& t : state_->translators)
        if (t.first == keyOf(path)) return t.second.get();
    return nullptr;
}

const std::vector<std::string>& MtoaSession::log() const { return state_->log; }
void MtoaSession::clearLog() { state_->log.clear(); }

}  // namespace mtoastandin
