/*
 * Keeps an axis-aligned box as two corners and a flag for the empty state, which a default box
 * starts in.
 */
#pragma once

#include <maya/MPoint.h>

class MMatrix;

class MBoundingBox {
public:
    MBoundingBox() = default;
    MBoundingBox(const MPoint& corner1, const MPoint& corner2);

    /* Only the flag changes; min, max and center still return the old corners, so check
       standinEmpty first. */
    void clear() { empty_ = true; }
    void expand(const MPoint& point);
    void expand(const MBoundingBox& box);
    void transformUsing(const MMatrix& m);
    bool contains(const MPoint& point) const;
    bool intersects(const MBoundingBox& box, double tolerance = 0.0) const;
    /* With x from -1 to 3 the width is 4; an empty box gives 0 whatever its corners hold. */
    double width() const { return empty_ ? 0.0 : max_.x - min_.x; }
    double height() const { return empty_ ? 0.0 : max_.y - min_.y; }
    double depth() const { return empty_ ? 0.0 : max_.z - min_.z; }
    MPoint center() const { return MPoint((min_.x + max_.x) / 2, (min_.y + max_.y) / 2, (min_.z + max_.z) / 2); }
    MPoint min() const { return min_; }
    MPoint max() const { return max_; }
    bool standinEmpty() const { return empty_; }

private:
    MPoint min_, max_;
    bool empty_ = true;
};
