// Instance prototype meshes: read by name, reread when their stamp changes
// or when Maya dirties their node. A stamp samples only 64 points of a large
// mesh, so the node-dirty callback marks its prototype changed and the next
// update rereads it whatever the stamp says; the stamp check stays for
// changes no callback reports.

#include "prototype_watch.h"

#include "groom_subscene_override.h"
#include "mesh_stamps.h"
#include "steady_time.h"

#include "named_meshes.h"
#include "prototype_mesh.h"

#include <maya/MNodeMessage.h>
#include <maya/MRenderer.h>

#include <quorvane/foundation/instance_set.h>
#include <quorvane/foundation/strand_set.h>

#include <set>

namespace quorvane::maya {

// Instances are drawn with their prototypes only while the hair shows, the
// instances are on and the strands carry an instance set.
void GroomSubSceneOverride::readPrototypeMeshes(DisplayInputs& inputs, const DisplaySettings& settings) {
    // A stroke with sculpt_display 2 counts as hidden hair, so the prototypes are dropped for its
    // duration.
    const bool hidden = !settings.show_hair || (inputs.stroke && settings.sculpt_display == 2);
    const std::shared_ptr<const InstanceSet> set = inputs.strands ? inputs.strands->instances() : nullptr;
    // An empty list is not a no-op: it drops the kept meshes and removes their callbacks.
    updatePrototypeMeshes(set && !hidden && settings.instances ? set->prototypes : std::vector<std::string>());
    // Hands out the watch's own map, not a copy, so a later updatePrototypeMeshes changes what
    // these inputs see.
    inputs.prototypes = &prototypeWatch_.meshes;
}

bool GroomSubSceneOverride::prototypeMeshesChanged() const {
    PrototypeWatch& watch = prototypeWatch_;
    if (watch.entries.empty()) return false;
    const int64_t now = steadyNanoseconds();
    // Marks are looked at before the throttle, so a dirtied node is reported at once. They are
    // left set; updatePrototypeMeshes clears them after rereading.
    for (const auto& entry : watch.entries) {
        if (!entry.second.changed) continue;
        watch.checkedAt = now;
        return true;
    }
    // As with the occluders, the sentinel is tested before the subtraction, which would overflow
    // on INT64_MIN.
    if (watch.checkedAt != PrototypeWatch::kNeverChecked && now - watch.checkedAt < kPrototypeCheckEveryNs)
        return false;
    watch.checkedAt = now;
    // Stops at the first stamp that differs. The check time is already set, so a repeated call
    // within half a second returns false unless a node is marked.
    for (const auto& entry : watch.entries) {
        if (meshStampByName(MString(entry.first.c_str())) != entry.second.stamp) return true;
    }
    return false;
}

void GroomSubSceneOverride::updatePrototypeMeshes(const std::vector<std::string>& names) {
    PrototypeWatch& watch = prototypeWatch_;
    // The set removes duplicate names, so a prototype named twice is read once.
    const std::set<std::string> wanted(names.begin(), names.end());
    for (auto it = watch.entries.begin(); it != watch.entries.end();) {
        if (wanted.count(it->first)) {
            ++it;
            continue;
        }
        // Must come before the entry is erased, since the key is read through the iterator.
        watch.meshes.erase(it->first);
        it = watch.entries.erase(it);
    }
    for (const std::string& name : wanted) {
        // A new name starts with stamp 0 and not valid. If no mesh has that name its stamp is 0
        // too, nothing is read, and meshes gets no element for it.
        PrototypeWatch::Entry& entry = watch.entries[name];
        const uint64_t stamp = meshStampByName(MString(name.c_str()));
        // Besides a new stamp, two cases force a read: a mesh exists although the last read found
        // none, or its node was dirtied without the sampled stamp noticing.
        if (stamp != entry.stamp || (!entry.valid && stamp != 0) || entry.changed) {
            watch.meshes[name] = readPrototypeMesh(name, &entry.valid);
            entry.stamp = stamp;
        }
        entry.changed = false;
    }
    watch.checkedAt = steadyNanoseconds();
    watchPrototypeMeshes();
}

void GroomSubSceneOverride::watchPrototypeMeshes() {
    PrototypeWatch& watch = prototypeWatch_;
    std::vector<MObject> nodes;
    std::vector<std::string> names;
    for (const auto& entry : watch.entries) {
        MDagPath path;
        if (!entry.second.valid || !findMeshPath(entry.first, path)) continue;
        nodes.push_back(path.node());
        names.push_back(entry.first);
    }
    // Refreshed even when the nodes are unchanged, because a different name can lead to the same
    // node.
    watch.handleNames = names;
    bool same = nodes.size() == watch.handles.size();
    // A handle must still be valid as well as equal: a deleted node needs its callbacks set up
    // anew.
    for (size_t i = 0; same && i < nodes.size(); ++i)
        same = watch.handles[i].isValid() && watch.handles[i].object() == nodes[i];
    if (same) return;
    // Clears the handles but not handleNames, which already holds the new names.
    unwatchPrototypes();
    for (MObject& node : nodes) {
        // Added whether or not the callback registers, so that handles and handleNames keep
        // matching indices; callbacks may be shorter.
        watch.handles.emplace_back(node);
        MStatus status;
        const MCallbackId id = MNodeMessage::addNodeDirtyCallback(node, markPrototypesChanged, this, &status);
        if (status) watch.callbacks.push_back(id);
    }
}

void GroomSubSceneOverride::unwatchPrototypes() {
    PrototypeWatch& watch = prototypeWatch_;
    // The callbacks carry a raw pointer to this override, so they must be gone before it is
    // destroyed.
    for (MCallbackId id : watch.callbacks) MMessage::removeCallback(id);
    watch.callbacks.clear();
    watch.handles.clear();
}

void GroomSubSceneOverride::markPrototypesChanged(MObject& node, void* clientData) {
    auto* self = static_cast<GroomSubSceneOverride*>(clientData);
    PrototypeWatch& watch = self->prototypeWatch_;
    // Goes on after a match, since two names can stand for one node. It only sets marks; the mesh
    // is read in the next update, not while Maya is passing on the dirty state.
    for (size_t i = 0; i < watch.handles.size() && i < watch.handleNames.size(); ++i) {
        if (!(watch.handles[i].object() == node)) continue;
        const auto entry = watch.entries.find(watch.handleNames[i]);
        if (entry != watch.entries.end()) entry->second.changed = true;
    }
    watch.checkedAt = PrototypeWatch::kNeverChecked;
    // Asks Maya to draw the groom shape again; without it the mark could wait until something else
    // causes a refresh.
    MHWRender::MRenderer::setGeometryDrawDirty(self->shapeObject_, true);
}

}  // namespace quorvane::maya
