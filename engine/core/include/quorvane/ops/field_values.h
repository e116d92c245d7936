/*
 * Answers numeric queries at a surface root, a strand or a point along a strand through a tree of
 * immutable FieldValue objects. The leaves read maps through ScalarField or compute noise; the
 * remap and the combination hold other fields and transform their answers, so a query runs down to
 * the leaves and back up. Properties such as strand dependence and the scale hint come up the same
 * way. Links are shared_ptr to const, so one field can feed several others.
 */
#pragma once

// The field values the field nodes hand on: a map, a map's colour, noise
// over the scalp, a remap through a curve and a combination of two fields.
// Immutable once made; prepared() gives each consumer its own bound copy.

#include <quorvane/graph/field_value.h>
#include <quorvane/graph/param.h>
#include <quorvane/foundation/ramp.h>
#include <quorvane/graph/scalar_field.h>
#include <quorvane/foundation/vec.h>

#include <array>
#include <cstdint>
#include <memory>

namespace quorvane {

// A declaration is enough here, since these types appear only behind references and shared_ptr.
// ScalarField and Ramp are held by value and need their full headers.
class GuideSet;
class ScalpMesh;
class StrandSet;

// A map (the param "map" of a one-param set) read through a ScalarField.
class MapFieldValue final : public FieldValue {
public:
    // Throws the ScalarField's GraphError.
    MapFieldValue(ParamSet params, std::shared_ptr<const ScalpMesh> scalp, std::shared_ptr<const GuideSet> guides);

    float atSurfacePoint(const StrandRoot& root) const override { return field_.atSurfacePoint(root); }
    float at(const StrandSet& strands, std::size_t strand) const override { return field_.at(strands, strand); }
    float atPoint(const StrandSet& strands, std::size_t strand, std::size_t point) const override {
        return field_.atPoint(strands, strand, point);
    }
    bool variesAlongStrand() const override { return field_.variesAlongStrand(); }
    float upperBound() const override { return field_.upperBound(); }
    void validate(const StrandSet& strands) const override;
    std::shared_ptr<const FieldValue> prepared(const StrandSet& strands) const override;
    bool readsStrands() const override { return field_.readsStrands(); }
    bool isUniform() const override { return field_.isUniform(); }
    // variedFieldsStamp uses a field value's scale hint as the stamp that decides whether a node
    // may reuse its last output, so a hint that misses a dependence would let stale strands
    // through.
    float scaleHint() const override;
    // Points into this object and owns nothing: it is valid only as long as the field value lives.
    // The remap and the combination do not override this, so their callers get the base class's
    // answer.
    const ScalarField* scalarField() const override { return &field_; }

private:
    ParamSet params_;
    std::shared_ptr<const ScalpMesh> scalp_;
    std::shared_ptr<const GuideSet> guides_;
    // Declared last, so it is constructed after the params, scalp and guides and destroyed before
    // them. Keep that order if it is to refer to them.
    ScalarField field_;
};

// A map's red, green, blue and luminance; the scalar answers are luminance's.
class MapColorFieldValue final : public FieldValue {
public:
    MapColorFieldValue(const MapRef& ref, std::shared_ptr<const ScalpMesh> scalp,
                       std::shared_ptr<const GuideSet> guides);

    float atSurfacePoint(const StrandRoot& root) const override { return luminance().atSurfacePoint(root); }
    float at(const StrandSet& strands, std::size_t strand) const override { return luminance().at(strands, strand); }
    float atPoint(const StrandSet& strands, std::size_t strand, std::size_t point) const override {
        return luminance().atPoint(strands, strand, point);
    }
    bool variesAlongStrand() const override { return luminance().variesAlongStrand(); }
    float upperBound() const override { return luminance().upperBound(); }
    void validate(const StrandSet& strands) const override;
    std::shared_ptr<const FieldValue> prepared(const StrandSet& strands) const override;
    bool readsStrands() const override { return luminance().readsStrands(); }
    bool isUniform() const override { return luminance().isUniform(); }
    float scaleHint() const override;
    const ScalarField* scalarField() const override { return &luminance(); }
    // Only this class overrides the colour queries. A colour map wrapped in a remap or a
    // combination is therefore seen through its luminance.
    bool hasColor() const override { return true; }
    Vec3f colorAt(const StrandSet& strands, std::size_t strand) const override;
    Vec3f colorAtPoint(const StrandSet& strands, std::size_t strand, std::size_t point) const override;

private:
    // Unchecked index: fields_ must hold all four entries before any scalar query runs.
    const ScalarField& luminance() const { return fields_[3]; }

    MapRef ref_;
    std::shared_ptr<const ScalpMesh> scalp_;
    std::shared_ptr<const GuideSet> guides_;
    // The order is fixed, as luminance() picks its entry by position.
    std::vector<ScalarField> fields_;  // red, green, blue, luminance
};

// fbm over the scalp's rest pose, from minimum (troughs) to maximum (peaks).
class NoiseFieldValue final : public FieldValue {
public:
    NoiseFieldValue(std::shared_ptr<const ScalpMesh> scalp, float frequency, Vec3f offset, uint64_t seed,
                    int32_t octaves, float minimum, float maximum);

    float atSurfacePoint(const StrandRoot& root) const override;
    float at(const StrandSet& strands, std::size_t strand) const override;
    // The range may be given reversed: with minimum 1 and maximum 0.2 the troughs are the higher
    // end, and the bound is 1.
    float upperBound() const override { return maximum_ > minimum_ ? maximum_ : minimum_; }
    bool readsStrands() const override { return false; }
    bool isUniform() const override { return true; }

private:
    std::shared_ptr<const ScalpMesh> scalp_;
    float frequency_;
    Vec3f offset_;
    uint64_t seed_;
    int32_t octaves_;
    float minimum_;
    float maximum_;
};

// The input through inMin..inMax, a curve and outMin..outMax.
class RemapFieldValue final : public FieldValue {
public:
    // The input must not be null, because the inline methods below dereference it unchecked.
    RemapFieldValue(std::shared_ptr<const FieldValue> input, float inMin, float inMax, Ramp curve, float outMin,
                    float outMax);

    float remap(float x) const;
    float atSurfacePoint(const StrandRoot& root) const override { return remap(input_->atSurfacePoint(root)); }
    float at(const StrandSet& strands, std::size_t strand) const override { return remap(input_->at(strands, strand)); }
    float atPoint(const StrandSet& strands, std::size_t strand, std::size_t point) const override {
        return remap(input_->atPoint(strands, strand, point));
    }
    bool variesAlongStrand() const override { return input_->variesAlongStrand(); }
    // Not simply remap() of the input's bound, as a remap may fall: with input 0..1, a rising
    // linear curve and output 1..0, the input's bound 1 maps to 0 while input 0 gives 1.
    float upperBound() const override;
    void validate(const StrandSet& strands) const override { input_->validate(strands); }
    std::shared_ptr<const FieldValue> prepared(const StrandSet& strands) const override;
    bool readsStrands() const override { return input_->readsStrands(); }
    bool isUniform() const override { return input_->isUniform(); }
    // The curve and ranges are fixed numbers, so the input's hint covers the whole result.
    float scaleHint() const override { return input_->scaleHint(); }

private:
    std::shared_ptr<const FieldValue> input_;
    float inMin_;
    float inMax_;
    Ramp curve_;
    float outMin_;
    float outMax_;
};

// a and b (or a number) multiplied, added, subtracted, min, max or mixed.
class CombineFieldValue final : public FieldValue {
public:
    // The constructor takes the mode as a plain int32_t, so the type does not keep it within these
    // values.
    enum Mode : int32_t { Multiply = 0, Add = 1, Subtract = 2, Min = 3, Max = 4, Mix = 5 };

    CombineFieldValue(std::shared_ptr<const FieldValue> a, std::shared_ptr<const FieldValue> b, float bValue,
                      int32_t mode, float fraction);

    float combine(float x, float y) const;
    float atSurfacePoint(const StrandRoot& root) const override;
    float at(const StrandSet& strands, std::size_t strand) const override;
    float atPoint(const StrandSet& strands, std::size_t strand, std::size_t point) const override;
    bool variesAlongStrand() const override;
    // For Subtract, the difference of the two upper bounds is no bound: with a and b both in 0..1
    // it would be 0, yet a = 1 and b = 0 give 1.
    float upperBound() const override;
    void validate(const StrandSet& strands) const override;
    std::shared_ptr<const FieldValue> prepared(const StrandSet& strands) const override;
    bool readsStrands() const override;
    bool isUniform() const override;
    float scaleHint() const override;

private:
    std::shared_ptr<const FieldValue> a_;
    std::shared_ptr<const FieldValue> b_;
    // The number used in place of a second field.
    float bValue_;
    int32_t mode_;
    float fraction_;
};

}  // namespace quorvane
