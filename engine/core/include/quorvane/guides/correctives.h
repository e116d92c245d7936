#pragma once

// Shot-sculpt layers: per guide, frame-local offsets for every point, with a
// weight that varies over time so a sculpt fades in and out around its moment.

#include <quorvane/foundation/vec.h>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace quorvane {

class GuideHierarchy;
class ScalpMesh;

struct CorrectiveLayer {
    std::string name;
    double time = 0.0;     // seconds of full weight
    double fadeIn = 0.5;   // seconds of rise before `time`
    double fadeOut = 0.5;  // seconds of fall after `time`
    bool holdBefore = false;
    bool holdAfter = false;
    float weight = 1.0f;
    bool enabled = true;
    int32_t slot = -1;  // host weight channel; -1 for none
    // (seconds, weight) keys ordered by time; when not empty it replaces the
    // time, fades, holds and weight.
    std::vector<std::pair<double, float>> weightCurve;
    // Per guide id, one offset per point in the guide's frames (x normal,
    // y binormal, z tangent), divided by the groom scale.
    std::map<uint64_t, std::vector<Vec3f>> offsets;

    float weightAt(double seconds) const;
};

struct Correctives {
    std::vector<CorrectiveLayer> layers;

    // The first layer of this name, or null.
    CorrectiveLayer* layer(const std::string& name);
    const CorrectiveLayer* layer(const std::string& name) const;

    // No layer holds offsets for any guide.
    bool empty() const;

    // std::invalid_argument "correctives: ..." on any error.
    static Correctives fromJson(const std::string& text);
    // std::invalid_argument for values JSON cannot hold (NaN, infinity).
    std::string toJson() const;

    // Ids of guides with active offsets at the time, by group depth.
    std::map<int32_t, std::vector<uint64_t>> activeGuidesByDepth(const GuideHierarchy& hierarchy, double seconds) const;
    // Moves every guide with active offsets in its own frames, depth by depth,
    // and re-derives what follows it. Guides in `skip` get none of their own.
    void apply(GuideHierarchy& hierarchy, double seconds, const ScalpMesh* scalp,
               const std::set<uint64_t>* skip = nullptr) const;
    // Stores in the named layer the offsets that turn `posed` into `sculpted`
    // at the time; returns the ids that got offsets.
    std::vector<uint64_t> record(const std::string& name, const GuideHierarchy& posed, const GuideHierarchy& sculpted,
                                 double seconds, const ScalpMesh* scalp);
};

// Every layer with a slot of 0 or more takes the weight of its slot, held
// before and after its time, in place of its envelope and curve.
void applyCorrectiveWeights(std::vector<CorrectiveLayer>& layers, const std::function<float(int32_t)>& weight);

}  // namespace quorvane
