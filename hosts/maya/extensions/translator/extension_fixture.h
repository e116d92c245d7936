#pragma once

// The Maya plug-in and the translator extension loaded in the stand-ins,
// with a small translator that leases its node's evaluator on Export and
// releases it when MtoA deletes it, as the groom translator does.

#include "evaluator_leases.h"
#include "plugin_entry.h"
#include "translator_extension.h"

#include <mtoastandin/session.h>
#include <translators/shape/ShapeTranslator.h>

#include <aistandin/universe.h>
#include <maya/MDagPath.h>
#include <maya/MFnTransform.h>
#include <maya/MGlobal.h>
#include <maya/MObjectHandle.h>
#include <maya/MVector.h>
#include <mayastandin/scene.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace quorvane::maya::testing {

class LeaseProbe : public CShapeTranslator {
public:
    // Does nothing when Export never ran, since an empty lease is ignored.
    ~LeaseProbe() override { releaseEvaluator(lease); }
    AtNode* CreateArnoldNodes() override { return AddArnoldNode("curves"); }
    void Export(AtNode*) override {
        // A repeated Export keeps the lease it has, even if the cache has dropped that entry in
        // the meantime.
        if (!lease) lease = leaseEvaluator(GetMayaObject(), GetMayaDagPath().instanceNumber());
    }
    std::shared_ptr<NodeEvaluator> lease;
};

inline void* createLeaseProbe() { return new LeaseProbe(); }
inline void initializeLeaseProbe(CExtension& extension) {
    // Registered for the same node type as the groom translator, so an export has to ask for
    // "leaseProbe" by name to get this one.
    extension.RegisterTranslator("quorvaneShape", "leaseProbe", createLeaseProbe);
}

class ExtensionTest : public ::testing::Test {
protected:
    void SetUp() override {
        mayastandin::reset();
        aistandin::reset();
        plugin = mayastandin::pluginObject("Quorvane");
        ASSERT_TRUE(initializePlugin(plugin));
        // Drops what loading the plug-in logged, so tests can expect no errors or warnings of
        // their own.
        mayastandin::clearLogs();
        session = std::make_unique<mtoastandin::MtoaSession>();
    }
    void TearDown() override {
        // Deleting the translators releases their leases and may arm an idle trim, which the
        // unload on the next line then removes.
        session.reset();
        unloadExtension();
        for (MObject node : created) {
            // A test may have deleted the node already.
            if (!MObjectHandle(node).isAlive()) continue;
            MGlobal::deleteNode(node);
        }
        created.clear();
        EXPECT_TRUE(uninitializePlugin(plugin));
        mayastandin::reset();
        aistandin::reset();
    }

    void loadExtension() {
        session->loadExtension(initializeExtension);
        session->loadExtension(initializeLeaseProbe, "probe");
        loaded = true;
    }
    // MtoA deletes the translators before it unloads the extension.
    void unloadExtension() {
        // Makes a second call harmless: a test may unload by itself and TearDown still calls this.
        // A test that loads through the session directly must set the flag, or its callbacks stay
        // registered.
        if (!loaded) return;
        CExtension extension;
        deinitializeExtension(extension);
        loaded = false;
    }

    // A groom's shape and its DAG path.
    MDagPath groom(const std::string& name) {
        const mayastandin::GroomNodes nodes = mayastandin::createGroom(name);
        created.push_back(nodes.transform);
        created.push_back(nodes.scalpTransform);
        MDagPath path;
        MDagPath::getAPathTo(nodes.shape, path);
        return path;
    }
    // A camera shape under its transform, moved to `at`.
    MDagPath camera(const std::string& name, const MVector& at = MVector(0, 0, 0)) {
        MObject shape = mayastandin::createCamera(name);
        MDagPath shapePath;
        MDagPath::getAPathTo(shape, shapePath);
        MDagPath transformPath = shapePath;
        transformPath.pop();
        // The transform is recorded, not the shape, since deleting it takes the shape along.
        created.push_back(transformPath.node());
        MFnTransform(transformPath).setTranslation(at, MSpace::kTransform);
        return shapePath;
    }
    // How often the Arnold log holds exactly this message.
    static std::size_t said(aistandin::Severity severity, const std::string& text) {
        return static_cast<std::size_t>(
            std::count_if(aistandin::log().begin(), aistandin::log().end(),
                          [&](const aistandin::Message& m) { return m.severity == severity && m.text == text; }));
    }
    LeaseProbe* exportProbe(const MDagPath& path) {
        // The cast holds only because the translator is asked for by name; a failed export stays
        // null.
        return static_cast<LeaseProbe*>(session->exportShape(path, "leaseProbe"));
    }
    static std::vector<std::string> cacheKeys() { return evaluatorCache().keys(); }

    MObject plugin;
    std::unique_ptr<mtoastandin::MtoaSession> session;
    std::vector<MObject> created;
    bool loaded = false;
};

}  // namespace quorvane::maya::testing
