// Drawn for every view through the draw manager: the guide dots (fixed size
// in pixels, so rebuilt for each camera), the brush's overlay line, the
// editable guides' tube outlines and the notice of a viewed inner node.

#include "ui_drawables.h"

#include "groom_subscene_override.h"

#include "groom_shape.h"

#include <maya/MColorArray.h>
#include <maya/MFrameContext.h>
#include <maya/MHWGeometry.h>
#include <maya/MPlug.h>
#include <maya/MPointArray.h>
#include <maya/MUIDrawManager.h>
#include <maya/MUintArray.h>

#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/foundation/hash.h>

#include <cmath>
#include <exception>

namespace quorvane::maya {

namespace {

constexpr unsigned int kOverlayDepthPriority = 5;
constexpr double kPi = 3.14159265358979323846;

// One unmixed combine step; the key is mixed once at the end.
uint64_t combine(uint64_t h, uint64_t v) { return h ^ (v + kHashGoldenIncrement + (h << 6) + (h >> 2)); }

MPoint pointOf(const Vec3f& v) { return MPoint(double(v.x), double(v.y), double(v.z), 1.0); }

}  // namespace

// The sum is guidePoints / 5,000 rounded up, in integers. 5,000 points give 799,999 / 400,000 = 1,
// and 5,001 give 800,079 / 400,000 = 2. No points give 0, which is raised to 1 so that the step
// stays usable.
int32_t guideTubeRingStep(uint64_t guidePoints) {
    const uint64_t step = (guidePoints * 80 + 399999) / 400000;
    return step < 2 ? 1 : static_cast<int32_t>(step);
}

// Compares the shape's current state with what the last addUIDrawables recorded. A changed guide
// selection counts only while the tubes are wanted, since nothing else drawn here depends on it.
bool GroomSubSceneOverride::areUIDrawablesDirty() const {
    if (uiDirty_) return true;
    if (!shape_) return false;
    if (shape_->brushLineVersion() != brushLineDrawn_) return true;
    if (shape_->guideTubesWanted() != guideTubesShown_) return true;
    return shape_->guideTubesWanted() && shape_->guideSelectionKey() != guideTubesSelectionHash_;
}

// Replaces the dots but leaves the dirty flag as it was. Dots without a colour of their own are
// drawn white.
void GroomSubSceneOverride::setGuideDotsForTest(std::vector<Vec3f> dots, std::vector<Vec3f> colors, float size) {
    guideDots_ = std::move(dots);
    guideDotColors_ = std::move(colors);
    guideDotSize_ = size;
}

void GroomSubSceneOverride::addUIDrawables(MHWRender::MUIDrawManager& drawManager,
                                           const MHWRender::MFrameContext& frameContext) {
    // Cleared before any drawing, so an exception below does not leave the flag raised.
    uiDirty_ = false;
    try {
        drawGuideDots(drawManager, frameContext);
        if (!shape_) return;
        // Recorded even when the line is too short to draw; otherwise a one-point line would keep
        // the drawables dirty for ever.
        brushLineDrawn_ = shape_->brushLineVersion();
        const std::vector<Vec3f>& line = shape_->brushLine();
        if (line.size() > 1) drawPolyline(drawManager, line, {1.0f, 0.15f, 0.15f, 1.0f}, 2.0f);
        drawGuideTubes(drawManager);
        const std::string viewed = shape_->viewedNode();
        if (!viewed.empty()) {
            int x = 0, y = 0, width = 0, height = 0;
            frameContext.getViewportDimensions(x, y, width, height);
            drawManager.beginDrawable(MHWRender::MUIDrawManager::kAutomatic);
            drawManager.setColor(MColor(1.0f, 0.75f, 0.2f, 1.0f));
            drawManager.setFontSize(9);
            drawManager.text2d(MPoint(double(x + width / 2), double(y + 36)),
                               MString(("Quorvane: viewing '" + viewed + "', not the output (nodes after it don't show)")
                                           .c_str()),
                               MHWRender::MUIDrawManager::kCenter);
            drawManager.endDrawable();
        }
    } catch (const std::exception&) {
        // The exception stops here instead of reaching Maya, and the dots are dropped so that the
        // next draw does not try the same ones again.
        guideDots_.clear();
        guideDotColors_.clear();
    }
}

void GroomSubSceneOverride::drawGuideDots(MHWRender::MUIDrawManager& drawManager,
                                          const MHWRender::MFrameContext& frameContext) {
    // Written as a negated comparison so that a NaN size is turned away along with zero and
    // negative ones.
    if (guideDots_.empty() || !(guideDotSize_ > 0.0f)) return;
    int x = 0, y = 0, width = 0, height = 0;
    frameContext.getViewportDimensions(x, y, width, height);
    // The height is a divisor in the pixel size below.
    if (height <= 0) return;
    const MMatrix v = frameContext.getMatrix(MHWRender::MFrameContext::kViewInverseMtx);
    const MMatrix p = frameContext.getMatrix(MHWRender::MFrameContext::kProjectionMtx);
    // In Maya's row-vector matrices this element is 1 for an orthographic projection and 0 for a
    // perspective one.
    const bool ortho = std::fabs(p[3][3] - 1.0) < 1e-9;
    // World size of one pixel at depth 1. With height 600 and p[1][1] = 2 it is 1/600, so a 6
    // pixel dot at depth 5 gets the radius 6 x 0.5 x 5 / 600 = 0.025.
    const double pixel = 2.0 / (double(height) * p[1][1]);
    // The rows of the inverse view matrix are the camera's right, up and backward axes and, last,
    // its position in world space.
    const double eye[3] = {v[3][0], v[3][1], v[3][2]};
    // Pulling moves a dot along its line to the eye, which keeps its place on screen only in a
    // perspective view, so orthographic views leave the dots where they are.
    const bool pull = shape_ && readBoolPlug(GroomShape::displayOverlaysOnTop) && overlayPull_ > 0.0f && !ortho;
    std::vector<float> limits;
    if (pull) limits = overlayPullLimits(guideDots_, Vec3f{float(eye[0]), float(eye[1]), float(eye[2])}, overlayPull_,
                                         overlayOccluders_);
    MPointArray positions;
    MColorArray colors;
    MUintArray indices;
    for (size_t i = 0; i < guideDots_.size(); ++i) {
        double q[3] = {guideDots_[i].x, guideDots_[i].y, guideDots_[i].z};
        if (pull) {
            const double d[3] = {eye[0] - q[0], eye[1] - q[1], eye[2] - q[2]};
            const double length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            if (length > 1e-6) {
                const double share = i < limits.size() ? double(limits[i]) : 1.0;
                // Half the distance is the most a dot moves, so even a large pull cannot carry it
                // to or past the eye. At distance 4 a pull of 10 moves it 2.
                const double move = std::min(length / 2.0, share * double(overlayPull_));
                for (int k = 0; k < 3; ++k) q[k] += d[k] / length * move;
            }
        }
        double depth = 1.0;
        if (!ortho) {
            // Depth along the viewing direction, taken from the already pulled position so that
            // the dot keeps its pixel size. An orthographic view keeps 1, as size there does not
            // change with distance.
            depth = v[2][0] * (eye[0] - q[0]) + v[2][1] * (eye[1] - q[1]) + v[2][2] * (eye[2] - q[2]);
            // A dot behind the eye would have a negative depth and so a negative radius.
            depth = std::max(depth, 1e-6);
        }
        const double r = double(guideDotSize_) * 0.5 * pixel * depth;
        const Vec3f c = i < guideDotColors_.size() ? guideDotColors_[i] : Vec3f{1.0f, 1.0f, 1.0f};
        const MColor color(c.x, c.y, c.z, 1.0f);
        // The dot's vertices start here, the centre first and then eight on the rim: the second
        // dot's centre is vertex 9.
        const unsigned int centre = positions.length();
        positions.append(MPoint(q[0], q[1], q[2]));
        colors.append(color);
        for (int j = 0; j < 8; ++j) {
            const double a = j * 2.0 * kPi / 8.0, ca = std::cos(a), sa = std::sin(a);
            // The rim lies in the plane of the camera's right and up axes, so the dot faces the
            // view. This is why the dots depend on the camera.
            positions.append(MPoint(q[0] + r * (ca * v[0][0] + sa * v[1][0]), q[1] + r * (ca * v[0][1] + sa * v[1][1]),
                                    q[2] + r * (ca * v[0][2] + sa * v[1][2])));
            colors.append(color);
        }
        for (unsigned int j = 0; j < 8; ++j) {
            indices.append(centre);
            indices.append(centre + 1 + j);
            // The modulo joins the last rim vertex to the first and closes the fan.
            indices.append(centre + 1 + (j + 1) % 8);
        }
    }
    drawManager.beginDrawable(MHWRender::MUIDrawManager::kAutomatic);
    drawManager.setDepthPriority(MHWRender::MRenderItem::sActiveWireDepthPriority);
    drawManager.mesh(MHWRender::MUIDrawManager::kTriangles, positions, nullptr, &colors, &indices, nullptr);
    drawManager.endDrawable();
}

void GroomSubSceneOverride::drawGuideTubes(MHWRender::MUIDrawManager& drawManager) {
    // Both values are stored before any early return, so areUIDrawablesDirty settles even when
    // there are no guides to draw.
    guideTubesShown_ = shape_->guideTubesWanted();
    guideTubesSelectionHash_ = shape_->guideSelectionKey();
    if (!guideTubesShown_) {
        guideTubeLines_.clear();
        selectedGuideTubeLines_.clear();
        // Resets the key along with the emptied lines, so that showing the tubes again rebuilds
        // them even if nothing else has changed.
        guideTubesKey_ = ~0ull;
        return;
    }
    const std::shared_ptr<const GuideHierarchy> guides = shape_->frameGuides();
    if (!guides) return;
    const std::string hidden = MPlug(shapeObject_, GroomShape::hiddenGuideGroups).asString().asChar();
    uint64_t text = 1971;
    for (const char c : hidden) text = combine(text, static_cast<unsigned char>(c));
    const auto changes = reinterpret_cast<uint64_t>(shape_->frameChanges().get());
    // Names everything the cached lines are built from: the frame's changes and guides by address,
    // the selection and the hidden groups by content. A camera move alone leaves the key as it is,
    // and the lines are drawn again without being rebuilt.
    const uint64_t key =
        hash64(combine(combine(combine(changes, guideTubesSelectionHash_), text), reinterpret_cast<uint64_t>(guides.get())));
    if (key != guideTubesKey_) {
        guideTubesKey_ = key;
        guideTubeLines_.clear();
        selectedGuideTubeLines_.clear();
        const std::map<uint64_t, float> weights = shape_->softSelection();
        const std::vector<const HierarchyGuide*> drawn = drawableGuides(*guides, hidden, "freeze");
        uint64_t points = 0;
        for (const HierarchyGuide* g : drawn) points += g->points.size();
        // The points of all drawn guides together set the step, so hiding groups can bring back
        // finer rings on the remaining ones.
        const int32_t step = guideTubeRingStep(points);
        for (const HierarchyGuide* g : drawn) {
            const auto w = weights.find(g->id);
            // Only full weight counts as selected; a guide in the soft falloff, say at 0.5, is
            // drawn with the ordinary lines.
            const bool selected = w != weights.end() && w->second >= 1.0f;
            tubeWireframe(*g, guides->groomScale, 8, step, selected ? selectedGuideTubeLines_ : guideTubeLines_);
        }
    }
    drawPolyline(drawManager, guideTubeLines_, {0.45f, 0.85f, 1.0f, 0.6f}, 1.0f);
    drawPolyline(drawManager, selectedGuideTubeLines_, {1.0f, 0.7f, 0.15f, 1.0f}, 2.0f);
}

void GroomSubSceneOverride::drawPolyline(MHWRender::MUIDrawManager& drawManager, const std::vector<Vec3f>& points,
                                         const std::array<float, 4>& color, float lineWidth) {
    if (points.size() < 2) return;
    MPointArray list;
    for (const Vec3f& p : points) list.append(pointOf(p));
    drawManager.beginDrawable(MHWRender::MUIDrawManager::kAutomatic);
    drawManager.setColor(MColor(color[0], color[1], color[2], color[3]));
    drawManager.setLineWidth(lineWidth);
    drawManager.setDepthPriority(kOverlayDepthPriority);
    // lineList takes the points two by two, each pair a separate segment. Callers must therefore
    // pass segment ends in pairs: four points give two segments, with nothing drawn between the
    // second and the third.
    drawManager.lineList(list, false);
    drawManager.endDrawable();
}

}  // namespace quorvane::maya
