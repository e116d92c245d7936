#pragma once

// The render items of one sub-scene override, owned by the container.

#include <maya/MHWGeometry.h>

#include <map>
#include <string>

namespace MHWRender {

class MSubSceneContainer {
public:
    MSubSceneContainer() = default;
    ~MSubSceneContainer();
    MSubSceneContainer(const MSubSceneContainer&) = delete;
    MSubSceneContainer& operator=(const MSubSceneContainer&) = delete;

    // False for a null item or a name already held.
    bool add(MRenderItem* item);
    // Destroys the item; false when no item has that name.
    bool remove(const MString& name);
    MRenderItem* find(const MString& name) const;
    unsigned int count() const { return static_cast<unsigned int>(items_.size()); }
    void clear();

    std::vector<std::string> standinNames() const;

private:
    std::map<std::string, MRenderItem*> items_;
};

}  // namespace MHWRender
