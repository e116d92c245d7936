#pragma once

// Tells whether a node still exists; a deleted node's handle is dead.

#include <maya/MObject.h>

class MObjectHandle {
public:
    MObjectHandle() = default;
    MObjectHandle(const MObject& object) : object_(object), weak_(object.standinShared()) {}

    bool isAlive() const;
    bool isValid() const { return isAlive(); }
    MObject object() const { return isAlive() ? object_ : MObject(); }
    const MObject& objectRef() const { return object_; }
    unsigned int hashCode() const;
    bool operator==(const MObjectHandle& o) const { return object_ == o.object_; }

private:
    MObject object_;
    std::weak_ptr<mayastandin::Entity> weak_;
};
