#pragma once

// The dependency node "quorvaneFile": one file a groom depends on, shown to
// Maya's file tools through its file-name plug. The package creates and keeps
// these nodes; the node's one job is to tell the package when its path is
// changed inside Maya.

#include <maya/MObject.h>
#include <maya/MPxNode.h>

namespace quorvane::maya {

class GroomFileNode : public MPxNode {
public:
    static constexpr unsigned int typeIdValue = 0x7F103;
    static const char* const typeName;

    ~GroomFileNode() override = default;
    static void* creator() { return new GroomFileNode; }
    static MStatus initialize();

    // A fileName set outside file reads queues the package's notice; the
    // value is then stored the default way.
    bool setInternalValue(const MPlug& plug, const MDataHandle& handle) override;

    static MObject fileName, groom, fileKind, fileKey;
};

// The Python text that tells the package the node's file changed; a
// missing package is ignored.
MString fileNodeChangedCommand(const MString& nodeName);

}  // namespace quorvane::maya
