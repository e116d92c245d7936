/*
 * Converts guides to strands and back, which lets guides pass through code that works on strands.
 * Values per guide become strand channels and values per point become point channels. Channels are
 * dense while a guide may lack a name, so gaps are filled with 0, and on the way back a guide
 * receives those zeros as real attributes.
 */
#include <quorvane/graph/graph.h>

#include <quorvane/guides/guide.h>
#include <quorvane/foundation/parallel.h>
#include <quorvane/foundation/strand_set.h>

#include <set>

namespace quorvane {

std::shared_ptr<StrandSet> Graph::strandsFromGuides(const GuideSet& guides) {
    auto strands = std::make_shared<StrandSet>();
    // Names are gathered over all guides first, as one may carry an attribute that another lacks.
    // With stiff 1.5 on the first of two guides only, the channel becomes 1.5, 0.
    std::set<std::string> attributes;
    std::set<std::string> layers;
    for (const Guide& guide : guides.guides) {
        strands->addStrand(guide.id, guide.points, {}, guide.root);
        for (const auto& a : guide.attributes) attributes.insert(a.first);
        for (const auto& l : guide.pointAttributes) layers.insert(l.first);
    }
    // Channels are indexed by guide, so they are added only once all the strands are in.
    for (const std::string& name : attributes) {
        std::vector<float>& channel = strands->addStrandChannel(name, 0.0f);
        for (std::size_t i = 0; i < guides.guides.size(); ++i) {
            auto it = guides.guides[i].attributes.find(name);
            channel[i] = it == guides.guides[i].attributes.end() ? 0.0f : it->second;
        }
    }
    for (const std::string& name : layers) {
        std::vector<float>& channel = strands->addPointChannel(name, 0.0f);
        for (std::size_t i = 0; i < guides.guides.size(); ++i) {
            const Guide& guide = guides.guides[i];
            auto it = guide.pointAttributes.find(name);
            // A layer whose length does not match the guide's points cannot be lined up with them,
            // so that guide keeps the 0 fill.
            if (it == guide.pointAttributes.end() || it->second.size() != guide.points.size()) continue;
            // Point channels run through all strands in one array. After a first guide of 3
            // points, the second begins at 3 and its point 1 lands at index 4.
            const std::size_t first = strands->strandBegin(i);
            for (std::size_t j = 0; j < it->second.size(); ++j) channel[first + j] = it->second[j];
        }
    }
    return strands;
}

std::shared_ptr<GuideSet> Graph::guidesFromStrands(const StrandSet& strands) {
    auto guides = std::make_shared<GuideSet>();
    const std::size_t count = strands.strandCount();
    // Sized up front so that each parallel call below writes its own element and the vector never
    // moves.
    guides->guides.resize(count);
    std::vector<std::pair<std::string, const std::vector<float>*>> strandChannels;
    for (const std::string& name : strands.strandChannelNames()) {
        // The _preview channel is not carried over into the guides' attributes.
        if (name != "_preview") strandChannels.emplace_back(name, strands.strandChannel(name));
    }
    std::vector<std::pair<std::string, const std::vector<float>*>> pointChannels;
    for (const std::string& name : strands.pointChannelNames())
        pointChannels.emplace_back(name, strands.pointChannel(name));
    const auto body = [&](std::size_t i) {
        Guide& guide = guides->guides[i];
        guide.id = strands.ids()[i];
        if (i < strands.roots().size()) guide.root = strands.roots()[i];
        const std::size_t first = strands.strandBegin(i);
        const std::size_t n = strands.strandPointCount(i);
        guide.points.assign(strands.positions().begin() + first, strands.positions().begin() + first + n);
        for (const auto& channel : strandChannels) {
            if (i < channel.second->size()) guide.attributes[channel.first] = (*channel.second)[i];
        }
        for (const auto& channel : pointChannels) {
            // A channel too short to cover this strand's whole range is skipped for it, which
            // keeps the copy within bounds.
            if (first + n > channel.second->size()) continue;
            guide.pointAttributes[channel.first].assign(channel.second->begin() + first,
                                                        channel.second->begin() + first + n);
        }
    };
    parallelRange(0, count, body, 64);
    return guides;
}

}  // namespace quorvane
