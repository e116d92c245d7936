#pragma once

// Tells whether a node still exists; a deleted node's handle is dead.

#include <maya/MObject.h>

class MObjectHandle {
public:
    MObjectHandle() = default;
    // Like Maya's, a handle does not keep its object: it only watches it.
    MObjectHandle(const MObject& object) : entity_(object.standinEntity()), weak_(object.standinShared()) {}

    bool isAlive() const;
    bool isValid() const { return isAlive(); }
    MObject object() const;
    unsigned int hashCode() const;
    bool operator==(const MObjectHandle& o) const { return entity_ == o.entity_; }

private:
    const void* entity_ = nullptr;  // identity only, never followed
    std::weak_ptr<mayastandin::Entity> weak_;
};
