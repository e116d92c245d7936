/*
 * Wraps a std::vector in a template that reports edits through MStatus, and supplies a macro that
 * turns one instantiation into a named class. Edits at an index check the range first and leave
 * the contents alone on failure, while operator[] trusts its caller.
 */
#pragma once

// The shared body of the devkit's array classes (MIntArray and the rest).

#include <maya/MStatus.h>

#include <vector>

namespace mayastandin {

template <class T>
class Array {
public:
    Array() = default;
    Array(unsigned int length, const T& value = T()) : items_(length, value) {}
    Array(const T* values, unsigned int count) : items_(values, values + count) {}

    unsigned int length() const { return static_cast<unsigned int>(items_.size()); }
    // Growing adds value-initialised elements, zero for numbers; shrinking drops the tail.
    MStatus setLength(unsigned int length) {
        items_.resize(length);
        return MStatus::kSuccess;
    }
    MStatus append(const T& value) {
        items_.push_back(value);
        return MStatus::kSuccess;
    }
    // An index equal to the length is allowed and appends: with 3 items, 3 succeeds and 4 fails.
    MStatus insert(const T& value, unsigned int index) {
        if (index > items_.size()) return MStatus::kFailure;
        items_.insert(items_.begin() + index, value);
        return MStatus::kSuccess;
    }
    MStatus remove(unsigned int index) {
        if (index >= items_.size()) return MStatus::kFailure;
        items_.erase(items_.begin() + index);
        return MStatus::kSuccess;
    }
    MStatus set(const T& value, unsigned int index) {
        if (index >= items_.size()) return MStatus::kFailure;
        items_[index] = value;
        return MStatus::kSuccess;
    }
    MStatus copy(const Array& other) {
        items_ = other.items_;
        return MStatus::kSuccess;
    }
    MStatus clear() {
        items_.clear();
        return MStatus::kSuccess;
    }
    // out must have room for length() elements, since no size is passed.
    MStatus get(T* out) const {
        for (size_t i = 0; i < items_.size(); ++i) out[i] = items_[i];
        return MStatus::kSuccess;
    }
    // The index must be below length(); the reference is invalidated when the vector reallocates.
    T& operator[](unsigned int index) { return items_[index]; }
    const T& operator[](unsigned int index) const { return items_[index]; }
    bool operator==(const Array& other) const { return items_ == other.items_; }
    bool operator!=(const Array& other) const { return items_ != other.items_; }

    const std::vector<T>& standinItems() const { return items_; }
    std::vector<T>& standinItems() { return items_; }

private:
    std::vector<T> items_;
};

}  // namespace mayastandin

// Inherits the base constructors so the named class builds the same way. The closing semicolon is
// left to the place of use.
#define MAYASTANDIN_ARRAY(NAME, TYPE)              \
    class NAME : public mayastandin::Array<TYPE> { \
    public:                                        \
        using mayastandin::Array<TYPE>::Array;     \
    }
