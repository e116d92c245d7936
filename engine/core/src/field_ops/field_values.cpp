// The field values of the field nodes.

#include <quorvane/ops/field_values.h>

#include <quorvane/guides/guide.h>
#include <quorvane/expr/noise.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace quorvane {

namespace {

// Gives the numbers and colours of a field at a scalp point, a strand or a point along a strand,
// from maps, noise, a remapping curve or two fields combined. Fields that read the strands are
// bound first: validate() tries the binding on a copy it discards, while prepared() returns a new
// bound value and leaves the present one unchanged. A null from prepared() means there was nothing
// to bind. Remapping and combining wrap other values, so their prepared() binds the inputs and
// builds a new wrapper around the results.
ParamSet mapParams(MapRef ref) {
    ParamSet params;
    params.set("map", ParamValue{std::move(ref)});
    return params;
}

// Binding writes the field; only fields that read the strands need it.
bool bindsToStrands(const ScalarField& field) {
    if (field.input) return true;
    if (!field.mapped) return false;
    switch (field.source) {
        case MapRef::Source::Expression:
        case MapRef::Source::Attribute:
        case MapRef::Source::Guide:
            return true;
        default:
            return false;
    }
}

// A negative result means there is no hint. An expression that reads the longest strand has one
// only after preparation, because binding.longest is taken from the bound strands; before that it
// answers -1.
float mapScaleHint(const ScalarField& field) {
    if (field.input) return field.input->scaleHint();
    if (field.mapped && field.source == MapRef::Source::Expression && field.expression &&
        field.expression->readsLongest && field.preparedStrands)
        return field.binding.longest;
    return -1.0f;
}

}  // namespace

// field_ is built from the members because the parameters have been moved from by then. Members
// are initialised in declaration order, so params_, scalp_ and guides_ must stay declared ahead of
// field_.
MapFieldValue::MapFieldValue(ParamSet params, std::shared_ptr<const ScalpMesh> scalp,
                             std::shared_ptr<const GuideSet> guides)
    : params_(std::move(params)),
      scalp_(std::move(scalp)),
      guides_(std::move(guides)),
      field_(params_, "map", scalp_.get(), guides_.get()) {}

void MapFieldValue::validate(const StrandSet& strands) const {
    // A throwaway binding: the errors are the same as a real one's.
    if (!bindsToStrands(field_)) return;
    ScalarField probe(params_, "map", scalp_.get(), guides_.get());
    probe.prepare(strands);
}

std::shared_ptr<const FieldValue> MapFieldValue::prepared(const StrandSet& strands) const {
    if (!bindsToStrands(field_)) return nullptr;
    // The method is const and binding writes the field, so a fresh value is bound instead. This
    // one can then be prepared again for another strand set.
    auto bound = std::make_shared<MapFieldValue>(params_, scalp_, guides_);
    bound->field_.prepare(strands);
    return bound;
}

float MapFieldValue::scaleHint() const { return mapScaleHint(field_); }

MapColorFieldValue::MapColorFieldValue(const MapRef& ref, std::shared_ptr<const ScalpMesh> scalp,
                                       std::shared_ptr<const GuideSet> guides)
    : ref_(ref), scalp_(std::move(scalp)), guides_(std::move(guides)) {
    fields_.reserve(4);
    // The order matters: colorAt() and colorAtPoint() read red, green and blue as fields 0, 1 and
    // 2.
    for (MapRef::Component c :
         {MapRef::Component::R, MapRef::Component::G, MapRef::Component::B, MapRef::Component::Luminance}) {
        MapRef one = ref_;
        one.component = c;
        // The key set by mapParams() has to match the name given to the field on the next line.
        const ParamSet params = mapParams(std::move(one));
        fields_.emplace_back(params, "map", scalp_.get(), guides_.get());
    }
}

void MapColorFieldValue::validate(const StrandSet& strands) const {
    // The four fields differ only in their component, so one of them tells whether the whole set
    // needs binding.
    if (!bindsToStrands(luminance())) return;
    MapColorFieldValue probe(ref_, scalp_, guides_);
    for (ScalarField& field : probe.fields_) field.prepare(strands);
}

std::shared_ptr<const FieldValue> MapColorFieldValue::prepared(const StrandSet& strands) const {
    if (!bindsToStrands(luminance())) return nullptr;
    auto bound = std::make_shared<MapColorFieldValue>(ref_, scalp_, guides_);
    for (ScalarField& field : bound->fields_) field.prepare(strands);
    return bound;
}

float MapColorFieldValue::scaleHint() const { return mapScaleHint(luminance()); }

Vec3f MapColorFieldValue::colorAt(const StrandSet& strands, std::size_t strand) const {
    return Vec3f{fields_[0].at(strands, strand), fields_[1].at(strands, strand), fields_[2].at(strands, strand)};
}

Vec3f MapColorFieldValue::colorAtPoint(const StrandSet& strands, std::size_t strand, std::size_t point) const {
    return Vec3f{fields_[0].atPoint(strands, strand, point), fields_[1].atPoint(strands, strand, point),
                 fields_[2].atPoint(strands, strand, point)};
}

NoiseFieldValue::NoiseFieldValue(std::shared_ptr<const ScalpMesh> scalp, float frequency, Vec3f offset, uint64_t seed,
                                 int32_t octaves, float minimum, float maximum)
    : scalp_(std::move(scalp)),
      frequency_(frequency),
      offset_(offset),
      seed_(seed),
      octaves_(octaves),
      minimum_(minimum),
      maximum_(maximum) {}

float NoiseFieldValue::atSurfacePoint(const StrandRoot& root) const {
    Vec3f p{0.0f, 0.0f, 0.0f};
    // Without a scalp, or with a root that is not on it, p stays at the origin, so such strands
    // share one noise value. The current position is only the fallback for the rest position.
    if (scalp_ && scalp_->contains(root)) p = scalp_->restPositionOr(root, scalp_->positionAt(root));
    // The offset is added after scaling, so it shifts the pattern by the same amount in noise
    // space whatever the frequency.
    const Vec3f q{p.x * frequency_ + offset_.x, p.y * frequency_ + offset_.y, p.z * frequency_ + offset_.z};
    // Moves the noise from around -1..1 to 0..1 and cuts off what overshoots. A noise of 0.2 gives
    // n = 0.6, which a range of 2..12 turns into 8.
    const float n = std::min(std::max(fbm(q, seed_, octaves_) * 0.5f + 0.5f, 0.0f), 1.0f);
    return minimum_ + (maximum_ - minimum_) * n;
}

float NoiseFieldValue::at(const StrandSet& strands, std::size_t strand) const {
    const std::vector<StrandRoot>& roots = strands.roots();
    // An index past the roots gets a default root instead of reading out of range.
    return atSurfacePoint(strand < roots.size() ? roots[strand] : StrandRoot());
}

RemapFieldValue::RemapFieldValue(std::shared_ptr<const FieldValue> input, float inMin, float inMax, Ramp curve,
                                 float outMin, float outMax)
    : input_(std::move(input)),
      inMin_(inMin),
      inMax_(inMax),
      curve_(std::move(curve)),
      outMin_(outMin),
      outMax_(outMax) {}

// A reversed input range works too: with inMin_ 10 and inMax_ 0, x = 2 gives t = -8 / -10 = 0.8.
// Equal ends would divide by zero, so they make a step that is 1 from inMin_ upwards. Only t is
// clamped; a curve value outside 0..1 carries the result past the output ends.
float RemapFieldValue::remap(float x) const {
    float t;
    // Differ also when either is NaN.
    if (!(inMin_ == inMax_))
        t = (x - inMin_) / (inMax_ - inMin_);
    else
        t = x >= inMin_ ? 1.0f : 0.0f;
    t = std::min(std::max(t, 0.0f), 1.0f);
    const float y = curve_.evaluate(t);
    return outMin_ + y * (outMax_ - outMin_);
}

// Takes the largest output over the curve's start, its keys and 32 even steps, without asking the
// input for its bound. Outputs are compared rather than curve values, so a falling range works:
// for 10..0 the largest output comes from the lowest curve value.
float RemapFieldValue::upperBound() const {
    // Exactly the ends at 0 and 1, so that a straight 0..10 is bounded by 10.
    auto out = [&](float y) {
        if (y == 0.0f) return outMin_;
        if (y == 1.0f) return outMax_;
        return outMin_ + (outMax_ - outMin_) * y;
    };
    float best = out(curve_.evaluate(0.0f));
    // A narrow peak can sit between two of the even steps, so the keys are sampled themselves.
    for (const auto& key : curve_.keys) best = std::max(best, out(curve_.evaluate(key.first)));
    for (int i = 1; i <= 32; ++i) best = std::max(best, out(curve_.evaluate(static_cast<float>(i) / 32.0f)));
    return best;
}

std::shared_ptr<const FieldValue> RemapFieldValue::prepared(const StrandSet& strands) const {
    std::shared_ptr<const FieldValue> bound = input_->prepared(strands);
    if (!bound) return nullptr;
    return std::make_shared<RemapFieldValue>(std::move(bound), inMin_, inMax_, curve_, outMin_, outMax_);
}

CombineFieldValue::CombineFieldValue(std::shared_ptr<const FieldValue> a, std::shared_ptr<const FieldValue> b,
                                     float bValue, int32_t mode, float fraction)
    : a_(std::move(a)), b_(std::move(b)), bValue_(bValue), mode_(mode), fraction_(fraction) {}

// Mix goes from x to y by the fraction: 2 and 10 at 0.25 give 4. An unknown mode passes x through,
// and upperBound() answers with the first input's bound to match.
float CombineFieldValue::combine(float x, float y) const {
    switch (mode_) {
        case Multiply:
            return x * y;
        case Add:
            return x + y;
        case Subtract:
            return x - y;
        case Min:
            return std::min(x, y);
        case Max:
            return std::max(x, y);
        case Mix:
            return x + (y - x) * fraction_;
        default:
            return x;
    }
}

float CombineFieldValue::atSurfacePoint(const StrandRoot& root) const {
    // A null b_ stands for the constant bValue_, here and in the other methods.
    return combine(a_->atSurfacePoint(root), b_ ? b_->atSurfacePoint(root) : bValue_);
}

float CombineFieldValue::at(const StrandSet& strands, std::size_t strand) const {
    return combine(a_->at(strands, strand), b_ ? b_->at(strands, strand) : bValue_);
}

float CombineFieldValue::atPoint(const StrandSet& strands, std::size_t strand, std::size_t point) const {
    return combine(a_->atPoint(strands, strand, point), b_ ? b_->atPoint(strands, strand, point) : bValue_);
}

bool CombineFieldValue::variesAlongStrand() const { return a_->variesAlongStrand() || (b_ && b_->variesAlongStrand()); }

bool CombineFieldValue::readsStrands() const { return a_->readsStrands() || (b_ && b_->readsStrands()); }

bool CombineFieldValue::isUniform() const { return a_->isUniform() && (!b_ || b_->isUniform()); }

float CombineFieldValue::upperBound() const {
    const float ua = a_->upperBound();
    const float ub = b_ ? b_->upperBound() : bValue_;
    switch (mode_) {
        case Multiply:
            return ua * ub;
        case Add:
            return ua + ub;
        case Subtract:
            // A constant is taken off in full: 5 less 3 is 2. A field bounded by 3 may be 0
            // somewhere, so there the bound stays 5.
            return b_ ? ua - std::min(ub, 0.0f) : ua - bValue_;
        case Min:
            return std::min(ua, ub);
        case Max:
        case Mix:
            return std::max(ua, ub);
        default:
            return ua;
    }
}

// A uniform side counts as 0 and leaves the hint to the other: 12 beside a constant gives 12, and
// 12 beside 30 gives 30. A varying side without a hint leaves the whole without one. Two uniform
// sides also answer -1, as the 0 they would yield is no real scale.
float CombineFieldValue::scaleHint() const {
    const float sa = a_->isUniform() ? 0.0f : a_->scaleHint();
    const float sb = !b_ || b_->isUniform() ? 0.0f : b_->scaleHint();
    if (sa < 0.0f || sb < 0.0f || isUniform()) return -1.0f;
    return std::max(sa, sb);
}

void CombineFieldValue::validate(const StrandSet& strands) const {
    a_->validate(strands);
    if (b_) b_->validate(strands);
}

std::shared_ptr<const FieldValue> CombineFieldValue::prepared(const StrandSet& strands) const {
    std::shared_ptr<const FieldValue> a = a_->prepared(strands);
    std::shared_ptr<const FieldValue> b = b_ ? b_->prepared(strands) : nullptr;
    if (!a && !b) return nullptr;
    // A side that had nothing to bind is shared as it is. If b_ is null it stays null, so the new
    // value still uses bValue_.
    return std::make_shared<CombineFieldValue>(a ? std::move(a) : a_, b ? std::move(b) : b_, bValue_, mode_, fraction_);
}

}  // namespace quorvane
