#pragma once

// Test driver of the MtoA stand-in: it loads extensions, configures a session
// and drives translators as MtoA does, writing to the Arnold stand-in's
// default universe. Not part of the SDK; only tests include it.

#include <extension/Extension.h>
#include <translators/NodeTranslator.h>

#include <maya/MDagPath.h>
#include <maya/MPlug.h>

#include <memory>
#include <string>
#include <vector>

namespace mtoastandin {

struct SessionState;

class MtoaSession {
public:
    using ExtensionFunction = void (*)(CExtension&);

    MtoaSession();
    // Deletes every translator still held; the extensions are dropped
    // without their deinitializer.
    ~MtoaSession();
    MtoaSession(const MtoaSession&) = delete;
    MtoaSession& operator=(const MtoaSession&) = delete;

    // Motion steps (1: no motion data) and their frames; the export frame.
    void setMotionSteps(unsigned int steps);
    void setMotionFrames(const std::vector<double>& frames);
    void setExportFrame(double frame);
    void setInteractive(bool interactive);
    void setBatch(bool batch);
    void setFileExport(bool fileExport);
    void setExportCamera(const MDagPath& camera);
    void setShaderExport(bool exportShaders);
    // What ExportConnectedNode gives for a plug (by its name, "node.attr").
    void registerConnectedNode(const std::string& plugName, AtNode* node);
    // What GetNodeShadingGroup gives for a node's instance.
    void setShadingGroup(const std::string& nodeName, int instance, const MPlug& plug);

    // Runs the extension's initializer with a new CExtension, then each
    // registration's node initializer.
    void loadExtension(ExtensionFunction initialize, const std::string& name = "extension");
    // Runs the deinitializer on the loaded extension of that name.
    void unloadExtension(ExtensionFunction deinitialize, const std::string& name = "extension");
    const CExtension* extension(const std::string& name = "extension") const;

    // Creates the translator registered for the node's type (the named one,
    // else the first), its nodes, runs Export and ExportMotion per further
    // step, each with Maya at the step's motion frame when there is motion
    // data (the time is put back afterwards). Null when no translator is registered for the type or the path
    // already has one.
    CNodeTranslator* exportShape(const MDagPath& path, const std::string& translatorName = std::string());
    // Export again on the path's translator, and ExportMotion per further
    // step as for a new one; false when it has none.
    bool update(const MDagPath& path);
    // Deletes the path's translator; false when it has none.
    bool release(const MDagPath& path);
    CNodeTranslator* translator(const MDagPath& path) const;

    // "creator quorvane", "CreateArnoldNodes", "Export", "ExportMotion 1",
    // "AddArnoldNode curves <tag>", "reuse <tag>", "delete", ... in order.
    const std::vector<std::string>& log() const;
    void clearLog();

private:
    // Export, then ExportMotion per further step, each at its motion frame.
    void exportSteps(CNodeTranslator* translator, AtNode* main);

    std::unique_ptr<SessionState> state_;
};

}  // namespace mtoastandin
