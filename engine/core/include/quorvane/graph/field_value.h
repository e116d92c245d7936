#pragma once

// A scalar per strand (and per point, and per root on the scalp): what a
// Field port carries. Immutable once made, shared as pointer to const, and
// read from many threads at once.

#include <quorvane/graph/param.h>
#include <quorvane/foundation/strand_root.h>
#include <quorvane/foundation/vec.h>

#include <cstddef>
#include <memory>

namespace quorvane {

class StrandSet;
class ScalarField;

class FieldValue {
public:
    virtual ~FieldValue() = default;
    // The value at a root on the scalp, before strands exist.
    virtual float atSurfacePoint(const StrandRoot& root) const = 0;
    virtual float at(const StrandSet& strands, std::size_t strand) const = 0;
    virtual float atPoint(const StrandSet& strands, std::size_t strand, std::size_t point) const {
        (void)point;
        return at(strands, strand);
    }
    virtual bool variesAlongStrand() const { return false; }
    virtual float upperBound() const = 0;
    // Throws GraphError when the field cannot be read on these strands.
    virtual void validate(const StrandSet& strands) const { (void)strands; }
    // A copy bound to these strands for one consumer, or null when the value
    // needs no binding and is read as it is. Consumers that may run at once
    // each take their own, so nothing shared is ever written. Throws
    // GraphError like validate.
    virtual std::shared_ptr<const FieldValue> prepared(const StrandSet& strands) const {
        validate(strands);
        return nullptr;
    }
    virtual bool readsStrands() const { return true; }
    virtual bool isUniform() const { return false; }
    // A non-negative length the values were computed with, or -1 for none.
    virtual float scaleHint() const { return -1.0f; }
    virtual const ScalarField* scalarField() const { return nullptr; }
    virtual bool hasColor() const { return false; }
    virtual Vec3f colorAt(const StrandSet& strands, std::size_t strand) const {
        const float v = at(strands, strand);
        return Vec3f{v, v, v};
    }
    virtual Vec3f colorAtPoint(const StrandSet& strands, std::size_t strand, std::size_t point) const {
        const float v = atPoint(strands, strand, point);
        return Vec3f{v, v, v};
    }
};

// The same value for every strand, point and root.
std::shared_ptr<const FieldValue> constantField(float value);

// A number, integer or bool gives a constant field, a vector a constant
// colour field; text, ramps, maps and null give null.
std::shared_ptr<const FieldValue> constantFieldFromValue(const ParamValue* value);

}  // namespace quorvane
