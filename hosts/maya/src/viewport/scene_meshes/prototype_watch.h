#pragma once

// The scene meshes an instance set names as prototypes, read for the
// viewport's instance meshes and reread when they change: a node-dirty
// callback on each mesh marks its prototype changed, and a throttled stamp
// check catches what the callbacks miss.

#include <maya/MMessage.h>
#include <maya/MObjectHandle.h>

#include <quorvane/foundation/instance_prototype.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quorvane::maya {

struct PrototypeWatch {
    static constexpr int64_t kNeverChecked = INT64_MIN;
    struct Entry {
        uint64_t stamp = 0;    // meshStampByName when last read
        bool valid = false;    // the name gave a mesh when last read
        bool changed = false;  // its node was dirtied since
    };
    // What display building reads, by mesh name.
    std::map<std::string, InstancePrototype> meshes;
    std::map<std::string, Entry> entries;
    int64_t checkedAt = kNeverChecked;  // steady-clock nanoseconds
    // The watched nodes, the name each stands for, and the callbacks.
    std::vector<MObjectHandle> handles;
    std::vector<std::string> handleNames;
    std::vector<MCallbackId> callbacks;
};

constexpr int64_t kPrototypeCheckEveryNs = 500000000;

}  // namespace quorvane::maya
