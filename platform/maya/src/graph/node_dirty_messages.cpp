// Node-dirty callbacks: added per node, fired when one of its plugs is written.

#include "model/model.h"

#include <maya/MNodeMessage.h>

namespace mayastandin {

// Runs the callbacks added for this node in turn. The registry is asked again before each call, so
// one that an earlier callback has removed is skipped.
void fireNodeDirty(Node* node) {
    MObject object = objectOf(node);
    for (auto& c : callbacksOf("nodeDirty")) {
        if (c.second.node.get() != node || !scene().callbacks.count(c.first)) continue;
        // Kept and put back after the call, so that a callback which sets off another one still
        // finds its own id here afterwards.
        const MCallbackId previous = scene().runningCallback;
        scene().runningCallback = c.first;
        reinterpret_cast<MNodeMessage::MNodeFunction>(c.second.function)(object, c.second.clientData);
        scene().runningCallback = previous;
    }
}

}  // namespace mayastandin

MCallbackId MNodeMessage::addNodeDirtyCallback(MObject& node, MNodeFunction function, void* clientData,
                                               MStatus* status) {
    using namespace mayastandin;
    Callback c;
    c.kind = "nodeDirty";
    c.function = reinterpret_cast<void*>(function);
    c.clientData = clientData;
    c.node = sharedNodeOf(node);
    // An unknown node gives id 0, and nothing is registered.
    if (!c.node) {
        if (status) *status = MStatus(MStatus::kInvalidParameter, "callback on a node that does not exist");
        return 0;
    }
    return addCallback(std::move(c), status);
}
