// What the viewport, the brush hosts and the commands ask of the shape
// between evaluations: the session brought in step, the painted scalp map
// to draw (cached, since the viewport asks on every update), whether cards
// show, and keys the viewport compares.

#include "groom_shape.h"

#include "common/map_files.h"
#include "node_settings.h"
#include "scene_folders.h"

#include <maya/MPlug.h>
#include <maya/MTimer.h>

#include <quorvane/cards/card_mesh.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/scalp/scalp_mesh.h>

namespace quorvane::maya {

namespace {

// Nanoseconds of Maya's wall clock since the first call: steady, and the
// same clock Maya times its own work with. Main thread only, as the
// viewport's queries are.
int64_t steadyNanoseconds() {
    static MTimer clock = [] {
        MTimer timer;
        timer.beginTimer();
        return timer;
    }();
    clock.endTimer();
    return static_cast<int64_t>(clock.elapsedTime() * 1e9);
}

constexpr int64_t textureViewLifetime = 500'000'000;  // half a second
constexpr uint64_t guideSelectionSeed = 0x67756964652d7365ull;

}  // namespace

GroomSession& GroomShape::session() {
    settleFor("session");
    return groomSession;
}

const ScalpMaps& GroomShape::scalpMapsOf(std::string* text) {
    settleFor("scalpMaps");
    groomSession.setScalpMapsJson(MPlug(thisMObject(), scalpMaps).asString().asChar());
    if (text) *text = groomSession.scalpMapsText();
    return groomSession.scalpMaps();
}

ScalpMapView GroomShape::scalpMapView() {
    settleFor("scalpMapView");
    const std::shared_ptr<const GroomFrame> frame = currentFrame();
    uint64_t key = hashCombine(frame ? frame->evaluationStamp : 0, frame ? frame->guidesStamp : 0);
    const ScalpMesh* scalp = frame ? frame->view.scalp.get() : nullptr;
    key = hashCombine(key, scalp ? scalp->contentHash : 0);
    key = hashCombine(key, drawVersion);
    key = hashCombine(key, groomSession.scalpMapsVersion());
    key = hashCombine(key, scalpMapVersion);
    key = hashCombine(key, mapFileWriteCount());  // a painted map file rewritten under the same name
    const int64_t now = steadyNanoseconds();
    ScalpMapViewCache& cache = scalpMapViewCache;
    if (cache.valid && cache.key == key &&
        (cache.view.kind != "texture" || now - cache.builtAt < textureViewLifetime))
        return cache.view;

    scalpMapsOf(nullptr);
    const MObject self = thisMObject();
    if (const SharedResolver resolver = nodeResolver(self)) groomSession.setPathResolver(resolver);
    const std::string channel = MPlug(self, scalpMapChannel).asString().asChar();
    const std::string display = MPlug(self, scalpMapDisplay).asString().asChar();
    cache.view = groomSession.scalpMapView(display, channel);
    cache.key = key;
    cache.valid = true;
    cache.builtAt = now;
    return cache.view;
}

bool GroomShape::outCardsConnected() const { return MPlug(thisMObject(), outCards).isConnected(); }

bool GroomShape::showsCards() const {
    if (!MPlug(thisMObject(), displayCards).asBool()) return false;
    const std::shared_ptr<const CardMesh> cards = frameCards();
    return (cards && !cards->cards.empty()) || outCardsConnected();
}

uint64_t GroomShape::cardsStamp() const {
    const std::shared_ptr<const GroomFrame> frame = currentFrame();
    return frame ? frame->cardsStamp : 0;
}

std::shared_ptr<const std::vector<Vec3f>> GroomShape::frameClumpCenters() const {
    const std::shared_ptr<const GroomFrame> frame = currentFrame();
    return frame ? frame->view.clumpCenters : nullptr;
}

bool GroomShape::viewsRoots() const {
    const std::shared_ptr<const GroomFrame> frame = currentFrame();
    return frame && frame->view.viewedRoots;
}

uint64_t GroomShape::guideSelectionKey() const {
    const MObject self = thisMObject();
    uint64_t key = guideSelectionSeed;
    for (const uint64_t id : readGuideSelection(self)) key = hashCombine(key, id);
    return hashCombineFloat(key, readSoftSelectRadius(self));
}

}  // namespace quorvane::maya
