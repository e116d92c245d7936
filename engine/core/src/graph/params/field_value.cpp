/*
 * Builds fields that give the same answer at every strand and point, one kind holding a number and
 * the other a colour. A param value becomes the matching kind through constantFieldFromValue, and
 * the result is shared as const with no state that changes after construction. A colour can also
 * be read as a plain number, through the mean of its channels.
 */
#include <quorvane/graph/field_value.h>

namespace quorvane {

namespace {

class ConstantFieldValue final : public FieldValue {
public:
    explicit ConstantFieldValue(float value) : value_(value) {}
    float atSurfacePoint(const StrandRoot&) const override { return value_; }
    float at(const StrandSet&, std::size_t) const override { return value_; }
    float upperBound() const override { return value_; }
    bool readsStrands() const override { return false; }
    bool isUniform() const override { return true; }

private:
    float value_;
};

class ConstantColorField final : public FieldValue {
public:
    explicit ConstantColorField(const Vec3f& color) : color_(color) {}
    float atSurfacePoint(const StrandRoot&) const override { return grey(); }
    float at(const StrandSet&, std::size_t) const override { return grey(); }
    float upperBound() const override {
        float m = color_.x;
        if (color_.y > m) m = color_.y;
        if (color_.z > m) m = color_.z;
        return m;
    }
    bool readsStrands() const override { return false; }
    bool isUniform() const override { return true; }
    bool hasColor() const override { return true; }
    Vec3f colorAt(const StrandSet&, std::size_t) const override { return color_; }
    Vec3f colorAtPoint(const StrandSet&, std::size_t, std::size_t) const override { return color_; }

private:
    // The mean cannot exceed the largest channel, so upperBound holds for it too: (0.2, 0.5, 0.8)
    // reads as 0.5 under a bound of 0.8.
    float grey() const { return (color_.x + color_.y + color_.z) / 3.0f; }
    Vec3f color_;
};

}  // namespace

std::shared_ptr<const FieldValue> constantField(float value) {
    return std::make_shared<const ConstantFieldValue>(value);
}

// Null gives null, and so does a kind with no constant form here, such as a string or a ramp, so
// the caller has to test the result.
std::shared_ptr<const FieldValue> constantFieldFromValue(const ParamValue* value) {
    if (!value) return nullptr;
    if (const double* d = std::get_if<double>(value)) return constantField(static_cast<float>(*d));
    if (const int64_t* i = std::get_if<int64_t>(value)) return constantField(static_cast<float>(*i));
    if (const bool* b = std::get_if<bool>(value)) return constantField(*b ? 1.0f : 0.0f);
    if (const Vec3f* v = std::get_if<Vec3f>(value)) return std::make_shared<const ConstantColorField>(*v);
    return nullptr;
}

}  // namespace quorvane
