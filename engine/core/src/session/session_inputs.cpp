// Session inputs beyond the graph and the guides: painted scalp maps and their
// live preview, the scalp fingerprint, scaling with the scalp and the working
// hierarchy at the groom scale. Setters compare and store; the next view
// rebuilds what depends on them from its keys.

#include <quorvane/groom_session.h>

#include <quorvane/graph_document.h>
#include <quorvane/guide_hierarchy.h>
#include <quorvane/texture.h>

#include <exception>
#include <utility>

namespace quorvane {

void GroomSession::setScalpMapsJson(const std::string& text) {
    if (scalpMapsSet_ && scalpMapsFromText_ && text == scalpMapsText_) return;
    scalpMapsText_ = text;
    scalpMapsSet_ = scalpMapsFromText_ = true;
    scalpMapsError_.clear();
    try {
        scalpMaps_ = parseScalpMaps(text);
    } catch (const std::exception& error) {
        // The reader's messages already name their data kind.
        scalpMaps_ = ScalpMaps();
        scalpMapsError_ = error.what();
    }
    scalpMapsHash_ = scalpMaps_.contentHash();
    ++scalpMapsSerial_;
    data_.maps = scalpMaps_.catalog();
}

void GroomSession::setScalpMaps(ScalpMaps maps) {
    const uint64_t hash = maps.contentHash();
    if (scalpMapsSet_ && !scalpMapsFromText_ && hash == scalpMapsHash_) return;
    scalpMapsText_.clear();
    scalpMapsSet_ = true;
    scalpMapsFromText_ = false;
    scalpMapsError_.clear();
    scalpMaps_ = std::move(maps);
    scalpMapsHash_ = hash;
    ++scalpMapsSerial_;
    data_.maps = scalpMaps_.catalog();
}

void GroomSession::setPreviewVertexMap(const std::string& name, std::shared_ptr<const std::vector<float>> values,
                                       int32_t channels) {
    previewMapName_ = name;
    previewVertexValues_ = std::move(values);
    previewChannels_ = channels == 4 ? 4 : 1;
    ++previewSerial_;
}

void GroomSession::setPreviewTexture(const std::string& name, std::shared_ptr<const Texture> texture) {
    previewMapName_ = name;
    previewTexture_ = std::move(texture);
    ++previewSerial_;
}

void GroomSession::setScalpFingerprint(uint64_t fingerprint) {
    if (fingerprint == data_.scalpFingerprint) return;
    data_.scalpFingerprint = fingerprint;
    topologyKey_ = 0;  // the next preparation tests the topology again
}

void GroomSession::setScaleWithScalp(bool on) {
    if (on == scaleWithScalp()) return;
    data_.scaleSource = on ? 0 : 2;
    updateScale();
}

void GroomSession::scaleHierarchy() {
    std::shared_ptr<const GuideHierarchy> scaled = storedHierarchy_;
    if (storedHierarchy_ && storedHierarchy_->groomScale != static_cast<float>(groomScale_)) {
        auto copy = std::make_shared<GuideHierarchy>(*storedHierarchy_);
        copy->setGroomScale(static_cast<float>(groomScale_));
        scaled = std::move(copy);
    }
    if (scaled == workingHierarchy_) return;
    workingHierarchy_ = std::move(scaled);
    ++hierarchySerial_;
}

// The stroke graph, made on first use. A new one is a new generation, so a
// warm-up taken from a graph that is gone cannot match one made at its address.
std::unique_ptr<GraphDocument>& GroomSession::reducedGraph() {
    if (!reducedGraph_) {
        reducedGraph_ = duplicate(nullptr);
        ++reducedGeneration_;
    }
    return reducedGraph_;
}

}  // namespace quorvane
