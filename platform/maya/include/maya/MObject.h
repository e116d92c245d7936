/*
 * Wraps a shared pointer to a scene entity, so copying an MObject copies the handle and not the
 * thing it stands for. A default-made handle is null, and equality means the same entity, not
 * equal content.
 */
#pragma once

// A handle to a node, an attribute or a data object of the stand-in's scene.

#include <maya/MFn.h>

#include <memory>

namespace mayastandin {
struct Entity;
}

class MObject {
public:
    MObject() = default;
    explicit MObject(std::shared_ptr<mayastandin::Entity> entity) : entity_(std::move(entity)) {}

    bool isNull() const { return !entity_; }
    MFn::Type apiType() const;
    bool hasFn(MFn::Type type) const;
    const char* apiTypeStr() const;
    // Compares pointers, so two null handles are equal.
    bool operator==(const MObject& other) const { return entity_ == other.entity_; }
    bool operator!=(const MObject& other) const { return entity_ != other.entity_; }

    static const MObject kNullObj;

    // The raw pointer is borrowed; it is null for a null handle.
    mayastandin::Entity* standinEntity() const { return entity_.get(); }
    const std::shared_ptr<mayastandin::Entity>& standinShared() const { return entity_; }

private:
    std::shared_ptr<mayastandin::Entity> entity_;
};

#include <mayastandin/array.h>
MAYASTANDIN_ARRAY(MObjectArray, MObject);
