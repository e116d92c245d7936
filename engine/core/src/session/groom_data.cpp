/*
 * Moves a groom's record from one owner to another and leaves the source in a known state. Text
 * and container fields go through take(), which clears the source; others are plainly moved, and
 * the remaining values are copied, so the source keeps those. The constructor and the assignment
 * handle each field the same way.
 */
#include <quorvane/session/groom_data.h>

#include <quorvane/guides/guide.h>
#include <quorvane/graph/scalp_history.h>
#include <quorvane/scalp/scalp_mesh.h>

#include <utility>

namespace quorvane {

namespace {

// A moved-from standard container is only "valid but unspecified"; the
// record promises empty ones.
template <class T>
T take(T& from) {
    // The move comes before clear(), so clearing empties whatever the move left behind and does
    // not touch the contents now in out.
    T out = std::move(from);
    from.clear();
    return out;
}

}  // namespace

GroomData::GroomData(GroomData&& o) noexcept
    : graphJson(take(o.graphJson)),
      hierarchyJson(take(o.hierarchyJson)),
      scalp(std::move(o.scalp)),
      scalps(take(o.scalps)),
      guides(std::move(o.guides)),
      guidePoses(std::move(o.guidePoses)),
      partsJson(take(o.partsJson)),
      correctivesJson(take(o.correctivesJson)),
      flowJson(take(o.flowJson)),
      sculptsJson(take(o.sculptsJson)),
      controls(take(o.controls)),
      maps(take(o.maps)),
      meshes(take(o.meshes)),
      scalpFingerprint(o.scalpFingerprint),
      time(o.time),
      scalpHistory(std::move(o.scalpHistory)),
      followScalp(o.followScalp),
      scaleSource(o.scaleSource),
      scaleReference(o.scaleReference),
      scaleTransformReference(o.scaleTransformReference) {}

// A new field has to be added here as well as in the constructor: one left out here keeps the
// target's old value without any error, mixing two grooms in one record.
GroomData& GroomData::operator=(GroomData&& o) noexcept {
    if (this == &o) return *this;
    graphJson = take(o.graphJson);
    hierarchyJson = take(o.hierarchyJson);
    scalp = std::move(o.scalp);
    scalps = take(o.scalps);
    guides = std::move(o.guides);
    guidePoses = std::move(o.guidePoses);
    partsJson = take(o.partsJson);
    correctivesJson = take(o.correctivesJson);
    flowJson = take(o.flowJson);
    sculptsJson = take(o.sculptsJson);
    controls = take(o.controls);
    maps = take(o.maps);
    meshes = take(o.meshes);
    scalpFingerprint = o.scalpFingerprint;
    time = o.time;
    scalpHistory = std::move(o.scalpHistory);
    followScalp = o.followScalp;
    scaleSource = o.scaleSource;
    scaleReference = o.scaleReference;
    scaleTransformReference = o.scaleTransformReference;
    return *this;
}

GroomData::~GroomData() = default;

}  // namespace quorvane
