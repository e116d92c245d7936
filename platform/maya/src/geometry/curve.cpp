// MFnNurbsCurve: de Boor evaluation over the devkit's knot form, and arc
// length by Gauss-Legendre quadrature per span.

#include "model/model.h"

#include <maya/MDGContext.h>
#include <maya/MFnNurbsCurve.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace mayastandin;

namespace {

// Evaluates and measures curves held as control points, weights and knots, and lets callers read,
// edit and create them. Queries resolve the attached object through read(), which yields a curve
// only when its knot and point counts agree, so the code behind it can index without further
// checks. Points come from evaluate(), speed from differences of evaluate(), and length from
// integrating that speed, so a change to evaluate() reaches tangents and lengths too. create()
// fills a data object or builds a shape node, and edits to a node mark its "create" plug dirty.
void report(MStatus* status, MStatus::MStatusCode code) {
    if (status) *status = code;
}

// A data object answers with its own curve. A node is read through its "local" plug in the current
// context, so the answer can depend on the time and on what feeds the node.
std::shared_ptr<CurveGeometry> geometryOf(const MObject& object) {
    if (auto data = std::dynamic_pointer_cast<CurveGeometry>(dataOf(object))) return data;
    Node* node = nodeOf(object);
    const Attribute* local = node ? node->findAttribute("local") : nullptr;
    // local is null whenever node is, so the type test never touches a null node.
    if (!local || node->type != MFn::kNurbsCurve) return nullptr;
    const MDGContext context = MDGContext::current();
    return std::dynamic_pointer_cast<CurveGeometry>(readPlug(node, PlugPath{Step{local, -1}}, &context).data);
}

// The full knot vector's entry i: the devkit's knots with one more at each end.
double fullKnot(const CurveGeometry& c, int i) {
    // Clamping the index repeats the end knots. Knots 0 0 0 1 1 1 read as 0 0 0 0 1 1 1 1: entries
    // 0 and 1 both give knots[0], and entry 7 gives knots[5].
    const int last = static_cast<int>(c.knots.size()) - 1;
    return c.knots[static_cast<size_t>(std::min(std::max(i - 1, 0), last))];
}

// De Boor: the span k with u[k] <= t < u[k+1] (the last span takes the
// domain's end), then degree rounds of affine blends of the rational points.
MPoint evaluate(const CurveGeometry& c, double t) {
    const int p = c.degree;
    const int n = static_cast<int>(c.cvs.size());
    // The domain starts at full knot p, so the search does too. Stopping at n - 1 keeps j + k - p
    // inside cvs; a t before the start stays in the first span, and >= steps over empty spans left
    // by repeated knots.
    int k = p;
    while (k < n - 1 && t >= fullKnot(c, k + 1)) ++k;
    // Curves of low degree, the common case, blend on the stack.
    MPoint small[8];
    std::vector<MPoint> large;
    MPoint* d = small;
    // Degree 7 needs eight points and is the highest that fits in small. d points into whichever
    // buffer is used, so large must not be resized after this.
    if (p + 1 > 8) {
        large.resize(static_cast<size_t>(p) + 1);
        d = large.data();
    }
    for (int j = 0; j <= p; ++j) {
        const MPoint& cv = c.cvs[static_cast<size_t>(j + k - p)];
        // Coordinates are multiplied by their weight so that plain linear blends are right for
        // rational curves too: a point (2, 0, 0) of weight 3 enters as (6, 0, 0, 3). The division
        // at the end undoes it.
        d[j] = MPoint(cv.x * cv.w, cv.y * cv.w, cv.z * cv.w, cv.w);
    }
    // Each round overwrites d in place. j runs downwards so that d[j - 1] still holds the previous
    // round's value when d[j] is computed; running upwards would mix rounds.
    for (int r = 1; r <= p; ++r)
        for (int j = p; j >= r; --j) {
            const double left = fullKnot(c, j + k - p);
            const double right = fullKnot(c, j + 1 + k - r);
            // Repeated knots can make the interval empty; alpha 0 then keeps the left point and
            // avoids a division by zero.
            const double alpha = right > left ? (t - left) / (right - left) : 0.0;
            const MPoint& a = d[j - 1];
            const MPoint& b = d[j];
            // b refers to the element being assigned, which works because the new point is built
            // completely before it is stored.
            d[j] = MPoint((1.0 - alpha) * a.x + alpha * b.x, (1.0 - alpha) * a.y + alpha * b.y,
                          (1.0 - alpha) * a.z + alpha * b.z, (1.0 - alpha) * a.w + alpha * b.w);
        }
    const MPoint& h = d[p];
    // With a total weight of zero the sum is returned undivided instead of as infinities.
    return h.w != 0.0 ? MPoint(h.x / h.w, h.y / h.w, h.z / h.w) : MPoint(h.x, h.y, h.z);
}

// A central difference with a step of one millionth of the domain. At an end one side is clamped,
// and dividing by b - a rather than 2h keeps the quotient right: on the domain 0 to 1 at t = 0, a
// is 0 and b is 1e-6.
MVector derivative(const CurveGeometry& c, double t) {
    double start = c.knots[static_cast<size_t>(c.degree) - 1], end = c.knots[c.cvs.size() - 1];
    const double h = (end - start) * 1e-6;
    const double a = std::fmax(start, t - h), b = std::fmin(end, t + h);
    return (evaluate(c, b) - evaluate(c, a)) / (b - a);
}

// Arc length of span s from its start to t (its end at most).
double spanLengthTo(const CurveGeometry& c, size_t s, double t) {
    // Nodes and weights are for the interval -1 to 1. The weights add up to 2, which is why each
    // piece is scaled by half its width below.
    static const double x[8] = {-0.9602898564975363, -0.7966664774136267, -0.5255324099163290, -0.1834346424956498,
                                0.1834346424956498,  0.5255324099163290,  0.7966664774136267,  0.9602898564975363};
    static const double w[8] = {0.1012285362903763, 0.2223810344533745, 0.3137066458778873, 0.3626837833783620,
                                0.3626837833783620, 0.3137066458778873, 0.2223810344533745, 0.1012285362903763};
    // Taking the smaller of the span's end and t lets one function measure both whole and partial
    // spans. An empty span, or a t before the span, gives zero.
    const double a = c.knots[s], b = std::fmin(c.knots[s + 1], t);
    double total = 0.0;
    if (b <= a) return total;
    // Eight pieces a span keep the quadrature well inside 1e-9 for smooth spans.
    const int pieces = 8;
    for (int q = 0; q < pieces; ++q) {
        const double lo = a + (b - a) * q / pieces, hi = a + (b - a) * (q + 1) / pieces;
        for (int i = 0; i < 8; ++i) {
            const double tt = (lo + hi) / 2 + (hi - lo) / 2 * x[i];
            // At a constant speed of 3, a piece of width 0.125 adds 3 * 0.125 = 0.375 over its
            // eight samples.
            total += w[i] * (hi - lo) / 2 * derivative(c, tt).length();
        }
    }
    return total;
}

// Arc length from the domain start to t.
double lengthTo(const CurveGeometry& c, double t) {
    double total = 0.0;
    // Spans are numbered by their starting knot. Degree 3 with seven points runs from knot 2 to
    // knot 6, so s takes the values 2 to 5.
    const size_t first = static_cast<size_t>(c.degree) - 1, last = c.cvs.size() - 1;
    for (size_t s = first; s < last; ++s) {
        if (std::fmin(c.knots[s + 1], t) <= c.knots[s]) break;
        total += spanLengthTo(c, s, t);
    }
    return total;
}

// The count rule of the devkit's knot form: degree 3 needs 6 knots for 4 points and 9 for 7. Knot
// order is not looked at here; create() tests that itself.
bool valid(const CurveGeometry& c) {
    return c.degree >= 1 && c.cvs.size() > static_cast<size_t>(c.degree) &&
           c.knots.size() == c.cvs.size() + static_cast<size_t>(c.degree) - 1;
}

}  // namespace

MFnNurbsCurve::MFnNurbsCurve(const MObject& object, MStatus* status) {
    const MStatus s = setObject(object);
    if (status) *status = s;
}

MFnNurbsCurve::MFnNurbsCurve(const MDagPath& path, MStatus* status) {
    const MStatus s = attachShape(path);
    if (status) *status = s;
}

// Names the two kinds of object that geometryOf() can read, the data object and the shape node.
MStatus MFnNurbsCurve::setObject(const MObject& object) {
    return attachGeometry(object, MFn::kNurbsCurveData, MFn::kNurbsCurve, "a NURBS curve");
}

// Gives null both for an object without a curve and for a curve whose counts do not fit, so
// callers need a single test. The geometry is handed out uncopied, which setCVs() relies on to
// edit it.
std::shared_ptr<CurveGeometry> MFnNurbsCurve::read() const {
    auto c = geometryOf(object_);
    return c && valid(*c) ? c : nullptr;
}

// Spaces other than world give the identity, so points stay in object space. For world space a
// valid path wins; without one the matrix carried by the geometry is used.
MMatrix MFnNurbsCurve::spaceMatrix(MSpace::Space space) const {
    if (space != MSpace::kWorld) return MMatrix();
    if (path_.isValid()) return path_.inclusiveMatrix();
    auto c = geometryOf(object_);
    return c ? c->matrix : MMatrix();
}

// The curve is built and checked before anything is touched, so bad input changes neither owner
// nor scene. A data owner is overwritten and returned, a transform owner gets a new shape and the
// shape is returned, and a null owner gets a new transform, which is returned. The two unnamed
// flags have no effect.
MObject MFnNurbsCurve::create(const MPointArray& cvs, const MDoubleArray& knots, unsigned int degree, Form form, bool,
                              bool, MObject owner, MStatus* status) {
    auto geometry = std::make_shared<CurveGeometry>();
    geometry->cvs = cvs.standinItems();
    geometry->knots = knots.standinItems();
    geometry->degree = static_cast<int>(degree);
    geometry->form = form;
    // Equal neighbours are allowed, since clamped ends repeat their knots: 0 0 0 1 passes and 0 1
    // 0.5 does not.
    bool rising = true;
    for (size_t i = 1; i < geometry->knots.size(); ++i) rising = rising && geometry->knots[i] >= geometry->knots[i - 1];
    if (!valid(*geometry) || !rising) {
        report(status, MStatus::kInvalidParameter);
        return MObject();
    }
    if (auto data = std::dynamic_pointer_cast<CurveGeometry>(dataOf(owner))) {
        // The assignment below replaces the whole structure, so the owner's own matrix is saved
        // and put back.
        const MMatrix matrix = data->matrix;
        *data = *geometry;
        data->matrix = matrix;
        setObject(owner);
        report(status, MStatus::kSuccess);
        return owner;
    }
    Node* parent = nodeOf(owner);
    // A null owner is fine and leads to a new transform, but an owner that is something other than
    // a transform is refused.
    if (!owner.isNull() && (!parent || !parent->nodeType->transform)) {
        report(status, MStatus::kInvalidParameter);
        return MObject();
    }
    if (sceneChangeRefused(status)) return MObject();
    // Must be noted before parent is filled in, because the return value depends on whether the
    // transform was new.
    const bool made = !parent;
    if (made) parent = createNode(scene().findType("transform"), "curve1", nullptr, nullptr).get();
    auto shape = createNode(scene().findType("nurbsCurve"), "curveShape1", parent, nullptr);
    shape->values["create"] = Value::ofData(geometry);
    // The value was stored directly on the node, so what depends on the plug has to be marked out
    // of date by hand.
    dirtyFrom(shape.get(), PlugPath{Step{shape->findAttribute("create"), -1}});
    // The function set is attached to the shape even when the transform is what the caller gets
    // back.
    setObject(objectOf(shape));
    report(status, MStatus::kSuccess);
    return made ? objectOf(parent) : objectOf(shape);
}

// Declares c in the calling method, writes status either way and leaves with VALUE when there is
// no curve. It needs a parameter named status and expands to several statements.
#define MAYASTANDIN_CURVE_OR(VALUE)                                     \
    auto c = read();                                                    \
    report(status, c ? MStatus::kSuccess : MStatus::kInvalidParameter); \
    if (!c) return VALUE;

int MFnNurbsCurve::numCVs(MStatus* status) const {
    MAYASTANDIN_CURVE_OR(0)
    return static_cast<int>(c->cvs.size());
}

int MFnNurbsCurve::numKnots(MStatus* status) const {
    MAYASTANDIN_CURVE_OR(0)
    return static_cast<int>(c->knots.size());
}

// Seven points at degree 3 give 4 spans; spans left empty by repeated knots are counted too.
int MFnNurbsCurve::numSpans(MStatus* status) const {
    MAYASTANDIN_CURVE_OR(0)
    return static_cast<int>(c->cvs.size()) - c->degree;
}

int MFnNurbsCurve::degree(MStatus* status) const {
    MAYASTANDIN_CURVE_OR(0)
    return c->degree;
}

MFnNurbsCurve::Form MFnNurbsCurve::form(MStatus* status) const {
    MAYASTANDIN_CURVE_OR(kInvalid)
    return static_cast<Form>(c->form);
}

double MFnNurbsCurve::knot(unsigned int index, MStatus* status) const {
    MAYASTANDIN_CURVE_OR(0.0)
    if (index >= c->knots.size()) {
        // The macro has already reported success, so a bad index has to overwrite it.
        report(status, MStatus::kInvalidParameter);
        return 0.0;
    }
    return c->knots[index];
}

// The tolerance argument is ignored; the accuracy is that of the fixed quadrature.
double MFnNurbsCurve::length(double, MStatus* status) const {
    MAYASTANDIN_CURVE_OR(0.0)
    return lengthTo(*c, c->knots[c->cvs.size() - 1]);
}

// Inverts the arc length numerically. Lengths of zero or less give the start of the domain, and
// lengths beyond the curve give its end.
double MFnNurbsCurve::findParamFromLength(double length, MStatus* status) const {
    MAYASTANDIN_CURVE_OR(0.0)
    double lo = c->knots[static_cast<size_t>(c->degree) - 1], hi = c->knots[c->cvs.size() - 1];
    if (length <= 0.0) return lo;
    // The span the length ends in, then Newton steps inside it, kept within
    // a shrinking bracket (bisection when a step would leave it).
    const size_t first = static_cast<size_t>(c->degree) - 1, last = c->cvs.size() - 1;
    double before = 0.0, full = 0.0;
    size_t span = first;
    for (; span < last; ++span) {
        full = spanLengthTo(*c, span, c->knots[span + 1]);
        // before is the length of the spans already passed and full that of this one. With spans
        // of 2 and 3 and a length of 4, the search stops in the second with before at 2.
        if (before + full >= length) break;
        before += full;
    }
    if (span >= last) return hi;
    lo = c->knots[span];
    hi = c->knots[span + 1];
    // The first guess assumes constant speed in the span; in that example it lies (4 - 2) / 3 of
    // the way along.
    double t = full > 0.0 ? lo + (hi - lo) * std::fmin(1.0, (length - before) / full) : (lo + hi) / 2;
    for (int i = 0; i < 60; ++i) {
        const double f = before + spanLengthTo(*c, span, t) - length;
        // The tolerance is absolute for lengths up to 1 and relative above that.
        if (std::fabs(f) <= 1e-13 * std::fmax(1.0, length)) break;
        (f < 0.0 ? lo : hi) = t;
        if (hi - lo <= 1e-15 * (std::fabs(hi) + 1.0)) break;
        // The derivative of arc length by parameter is the speed, so f / speed is the Newton step.
        const double speed = derivative(*c, t).length();
        double next = speed > 0.0 ? t - f / speed : (lo + hi) / 2;
        // Written as a negation so that a NaN, which fails both comparisons, also falls back to
        // bisection.
        if (!(next > lo && next < hi)) next = (lo + hi) / 2;
        t = next;
    }
    return t;
}

// Normalising comes after the matrix, since scaling in it would change the vector's length.
MVector MFnNurbsCurve::tangent(double param, MSpace::Space space, MStatus* status) const {
    MAYASTANDIN_CURVE_OR(MVector())
    return (derivative(*c, param) * spaceMatrix(space)).normal();
}
#undef MAYASTANDIN_CURVE_OR

MStatus MFnNurbsCurve::getCVs(MPointArray& cvs, MSpace::Space space) const {
    auto c = read();
    if (!c) return MStatus::kInvalidParameter;
    const MMatrix m = spaceMatrix(space);
    cvs.clear();
    for (const MPoint& p : c->cvs) cvs.append(p * m);
    return MStatus::kSuccess;
}

MStatus MFnNurbsCurve::getCV(unsigned int index, MPoint& cv, MSpace::Space space) const {
    auto c = read();
    if (!c || index >= c->cvs.size()) return MStatus::kInvalidParameter;
    cv = c->cvs[index] * spaceMatrix(space);
    return MStatus::kSuccess;
}

// Knots and degree stay as they are, so the number of points must too.
MStatus MFnNurbsCurve::setCVs(const MPointArray& cvs, MSpace::Space space) {
    auto c = read();
    if (!c || cvs.length() != c->cvs.size()) return MStatus::kInvalidParameter;
    MStatus refused;
    // Asked only for nodes, and before the first point is written, so a refused edit leaves the
    // curve whole.
    if (nodeOf(object_) && sceneChangeRefused(&refused)) return refused;
    // Incoming points are in the given space while the curve stores object space, hence the
    // inverse.
    const MMatrix inverse = spaceMatrix(space).inverse();
    for (unsigned int i = 0; i < cvs.length(); ++i) c->cvs[i] = cvs[i] * inverse;
    if (Node* node = nodeOf(object_)) dirtyFrom(node, PlugPath{Step{node->findAttribute("create"), -1}});
    return MStatus::kSuccess;
}

MStatus MFnNurbsCurve::getKnots(MDoubleArray& knots) const {
    auto c = read();
    if (!c) return MStatus::kInvalidParameter;
    knots.standinItems() = c->knots;
    return MStatus::kSuccess;
}

// With four points of degree 3 and knots 0 0 0 1 1 1, the domain runs from knots[2] = 0 to
// knots[3] = 1.
MStatus MFnNurbsCurve::getKnotDomain(double& start, double& end) const {
    auto c = read();
    if (!c) return MStatus::kInvalidParameter;
    start = c->knots[static_cast<size_t>(c->degree) - 1];
    end = c->knots[c->cvs.size() - 1];
    return MStatus::kSuccess;
}

MStatus MFnNurbsCurve::getPointAtParam(double param, MPoint& point, MSpace::Space space) const {
    auto c = read();
    if (!c) return MStatus::kInvalidParameter;
    const double start = c->knots[static_cast<size_t>(c->degree) - 1], end = c->knots[c->cvs.size() - 1];
    // Both ends belong to the domain and there is no tolerance. Without this test evaluate() would
    // extend the first or last span past its end.
    if (param < start || param > end) return MStatus(MStatus::kInvalidParameter, "the parameter is outside the curve");
    point = evaluate(*c, param) * spaceMatrix(space);
    return MStatus::kSuccess;
}
