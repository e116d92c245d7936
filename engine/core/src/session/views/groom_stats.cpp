// What the last view cost and produced, gathered for hosts.

#include <quorvane/cards/card_mesh.h>
#include <quorvane/foundation/id_hash.h>
#include <quorvane/collision/distance_field.h>
#include <quorvane/graph/graph_document.h>
#include <quorvane/nodes/graph_edit.h>
#include <quorvane/session/groom_session.h>
#include <quorvane/session/groom_stats.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/foundation/instance_set.h>
#include <quorvane/graph/operator.h>

#include "color_nodes.h"

#include <quorvane/platform/json.h>
#include <quorvane/foundation/id_hash.h>

#include <unordered_map>

namespace quorvane {
namespace {

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// The entries below a rename key, without those that are keys themselves.
template <typename Map, typename Take>
void forInner(const Map& entries, const std::map<std::string, std::string>& renames, const std::string& key,
              Take take) {
    // The trailing slash keeps neighbours out: for key "fur" the walk takes "fur/comb" but not
    // "furry/comb". The map is sorted, so entries with one prefix stand side by side, and the loop
    // can start at lower_bound and stop at the first name that lacks the prefix.
    const std::string prefix = key + "/";
    // The callback gets the name with key and slash cut off, so "fur/comb" arrives as "comb". It
    // must not insert into or erase from the map being walked; the folds here write their result
    // only after the walk has ended.
    for (auto it = entries.lower_bound(prefix); it != entries.end() && startsWith(it->first, prefix); ++it)
        if (renames.count(it->first) == 0) take(it->first.substr(prefix.size()), it->second);
}

// "name:stamp" items by name; items without ':' are skipped, a later item
// replaces an earlier one of the same name.
std::map<std::string, std::string> parseStampText(const std::string& text) {
    std::map<std::string, std::string> items;
    std::size_t start = 0;
    // The test is <= so that the end position itself is still a valid start; start passes the size
    // only after the last item. For "a:1,b:2" (7 characters) the items end at 3 and 7, start goes
    // 0, 4, 8, and 8 ends the loop. Empty text makes one pass and yields nothing.
    while (start <= text.size()) {
        std::size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        const std::string item = text.substr(start, end - start);
        // Splitting at the last colon lets a node name hold colons itself: "x:y:5" gives the name
        // "x:y" with stamp "5".
        const std::size_t colon = item.rfind(':');
        if (colon != std::string::npos) items[item.substr(0, colon)] = item.substr(colon + 1);
        start = end + 1;
    }
    return items;
}

}  // namespace

// Gives each rename key the sum of the times below it, so 2.0 for "fur/comb" and 1.5 for
// "fur/noise" set "fur" to 3.5. The inner entries stay in the map. Inner names that are rename
// keys are left out of the sum, because the nodes below them share the outer prefix too and would
// otherwise be counted twice.
void foldInnerTimes(std::map<std::string, double>& times, const std::map<std::string, std::string>& renames) {
    for (const auto& rename : renames) {
        double sum = 0.0;
        // Tells "nothing below this key" from a sum of 0.0. Without it, a key with no inner times
        // would have its own entry overwritten, or a new zero entry made for it.
        bool any = false;
        forInner(times, renames, rename.first, [&](const std::string&, double ms) {
            sum += ms;
            any = true;
        });
        if (any) times[rename.first] = sum;
    }
}

// Works as foldInnerTimes does, but joins text: one line per inner node, as "comb: its note", in
// name order. The joined text replaces a note the key already had, so notes that belong to the key
// itself have to be added after this step.
void foldInnerNotes(std::map<std::string, std::string>& notes, const std::map<std::string, std::string>& renames) {
    for (const auto& rename : renames) {
        std::string joined;
        bool any = false;
        forInner(notes, renames, rename.first, [&](const std::string& inner, const std::string& note) {
            if (any) joined += "\n";
            joined += inner + ": " + note;
            any = true;
        });
        if (any) notes[rename.first] = joined;
    }
}

// Leaves one run word per rename key. A missing entry takes the first inner word, and after that
// only words other than "cached" overwrite it, so the last such word in name order wins. Inner
// words "cached", w, "cached" leave w; only "cached" below a key without an entry leaves "cached".
// Unlike the other two folds, the walk does not skip inner names that are rename keys.
void foldInnerRuns(std::map<std::string, std::string>& runs, const std::map<std::string, std::string>& renames) {
    for (const auto& rename : renames) {
        const std::string& key = rename.first;
        const std::string prefix = key + "/";
        // The compound's own entry sorts before its inner ones, so writing it
        // moves nothing the walk is still to meet: no copy of every run.
        for (auto it = runs.lower_bound(prefix); it != runs.end() && startsWith(it->first, prefix); ++it) {
            // Looked up again on each step because the assignment below may just have created the
            // entry. Inserting into a std::map leaves the walk's iterator valid.
            const auto own = runs.find(key);
            if (own == runs.end() || it->second != "cached") runs[key] = it->second;
        }
    }
}

// Writes the "name:stamp" list that parseStampText reads back, for instance "a:5,b:9". The two
// must keep the same separators, since gatherCardNodeStats compares a text of this form with the
// current stamps.
std::string cardStampText(const std::vector<CardNodeStamp>& stamps) {
    std::string text;
    for (const CardNodeStamp& stamp : stamps) {
        if (!text.empty()) text += ",";
        text += stamp.node + ":" + std::to_string(stamp.stamp);
    }
    return text;
}

// Compares the card nodes as they are now with the bake's record of them. Feathers are added to
// the running total for each stamp, while cardNodes holds one entry per node name, so a repeated
// name keeps its last entry.
void gatherCardNodeStats(GroomStats& stats, const std::map<std::string, std::string>& cardBake,
                         const std::vector<CardNodeStamp>& stamps) {
    const auto coverage = cardBake.find("Coverage");
    // The cards count as baked only when the "Coverage" entry exists and holds text; an empty
    // value is the same as no entry.
    stats.cardsBaked = coverage != cardBake.end() && !coverage->second.empty();
    const auto strandsEntry = cardBake.find("Strands");
    const std::string strandsText = strandsEntry == cardBake.end() ? std::string() : strandsEntry->second;
    const std::map<std::string, std::string> baked = parseStampText(strandsText);
    for (const CardNodeStamp& stamp : stamps) {
        bool stale = false;
        // Staleness can only be judged against a record. Cards that are not baked, or a bake
        // without "Strands" text, therefore report false for each node.
        if (stats.cardsBaked && !strandsText.empty()) {
            const auto entry = baked.find(stamp.node);
            // Stamps are compared as decimal text. With "a:5" recorded, node a at stamp 6 is
            // stale, and so is a node b that the record does not name.
            stale = entry == baked.end() || entry->second != std::to_string(stamp.stamp);
        }
        stats.cardsStale = stats.cardsStale || stale;
        stats.cardFeathers += stamp.feathers;
        stats.cardNodes[stamp.node] =
            CardNodeStats{stamp.cards, stamp.triangles, stamp.textures, stamp.feathers, stale};
    }
}

std::string GroomStats::toJson() const {
    using nlohmann::json;
    // Started as an object because a default json value is null: with no card nodes the host then
    // reads {} and not null. The other containers below are started the same way.
    json cardNodesJson = json::object();
    for (const auto& [name, node] : cardNodes)
        cardNodesJson[name] = json{{"cards", node.cards},
                                   {"feathers", node.feathers},
                                   {"stale", node.stale},
                                   {"textures", node.textures},
                                   {"triangles", node.triangles}};
    json channelsJson = json::object();
    for (const auto& [name, list] : channels) channelsJson[name] = list;
    json out = json::object();
    out["cacheBytes"] = cacheBytes;
    out["cacheEvictions"] = cacheEvictions;
    out["cardFeathers"] = cardFeathers;
    out["cardNodes"] = std::move(cardNodesJson);
    out["cardStrands"] = cardStrands;
    out["cardTextures"] = cardTextures;
    out["cardTriangles"] = cardTriangles;
    out["cards"] = cards;
    out["cardsBaked"] = cardsBaked;
    out["cardsStale"] = cardsStale;
    out["channels"] = std::move(channelsJson);
    out["colorBlends"] = colorBlends;
    out["colorNodes"] = colorNodes;
    out["distanceFieldsMade"] = distanceFieldsMade;
    out["guides"] = guides;
    out["hairColor"] = hairColor;
    out["instances"] = instances;
    out["notes"] = notes.empty() ? json::object() : json(notes);
    out["points"] = points;
    out["renderData"] = renderData;
    out["restEvaluations"] = restEvaluations;
    out["runs"] = runs.empty() ? json::object() : json(runs);
    out["scalpHistory"] = json{{"frames", scalpHistoryFrames}, {"reads", scalpHistoryReads}};
    json simulationsJson = json::object();
    // Simulations are keyed by node name, so a second status for the same node would replace the
    // first. Each range becomes a two-element array, [first, last], inside the "ranges" list.
    for (const SimulationStatus& sim : simulations) {
        json ranges = json::array();
        for (const auto& range : sim.ranges) ranges.push_back(json::array({range.first, range.second}));
        simulationsJson[sim.node] = json{{"bakeStale", sim.bakeStale},    {"baked", sim.baked},
                                         {"bakedFile", sim.bakedFile},    {"bakedFirst", sim.bakedFirst},
                                         {"bakedLast", sim.bakedLast},    {"bytes", sim.bytes},
                                         {"frames", sim.frames},          {"live", sim.live},
                                         {"ranges", std::move(ranges)},   {"startFrame", sim.startFrame},
                                         {"stepMs", sim.stepMilliseconds}};
    }
    out["simulations"] = std::move(simulationsJson);
    out["strands"] = strands;
    out["strokeDocument"] = strokeDocument;
    out["times"] = times.empty() ? json::object() : json(times);
    out["view"] = view;
    // An indent of -1 writes everything on one line, and non-ASCII text is kept as it is. The
    // strict handler makes dump throw when a string, such as a node name or a note, is not valid
    // UTF-8.
    return out.dump(-1, ' ', false, json::error_handler_t::strict);
}

// Reads lastResult_ and the graphs behind it, so the numbers describe the view that ran last.
// Parts that view did not produce are null pointers, and their fields keep their defaults.
GroomStats GroomSession::stats() const {
    GroomStats stats;
    const ViewResult& result = lastResult_;
    stats.view = result.viewedNode;
    stats.distanceFieldsMade = distanceFieldsMade();
    if (result.sourceStrands) {
        stats.strands = result.sourceStrands->strandCount();
        stats.points = result.sourceStrands->pointCount();
    }
    if (result.cards) {
        stats.cards = result.cards->cards.size();
        stats.cardTriangles = result.cards->triangleCount();
        // A card with variationOf at zero or above adds no texture of its own: values of -1, 0 and
        // -1 count as 2 textures for 3 cards.
        for (const CardMesh::Card& card : result.cards->cards) stats.cardTextures += card.variationOf < 0 ? 1 : 0;
    }
    if (result.cardStrands) stats.cardStrands = result.cardStrands->strandCount();
    if (activeHierarchy_) stats.guides = activeHierarchy_->guides.size();
    gatherCardNodeStats(stats, cardBake_, result.cardStamps);

    if (evaluationGraph_) {
        // Costs, run words, notes and channels are read from the graph the last view ran on, which
        // is the reduced one only while it still exists. The colour nodes and blends come from
        // evaluationGraph_ in either case.
        const GraphDocument& counting = lastViewReduced_ && reducedGraph_ ? *reducedGraph_ : *evaluationGraph_;
        stats.cacheBytes = counting.graph.cachedBytes();
        stats.cacheEvictions = counting.graph.cacheEvictions();
        if (activeNode(*evaluationGraph_, "HairColor", &stats.hairColor) == nullptr) stats.hairColor.clear();
        if (activeNode(*evaluationGraph_, "RenderData", &stats.renderData) == nullptr) stats.renderData.clear();
        if (evaluationGraph_->graph.hasNode(evaluationGraph_->output))
            evaluationGraph_->graph.forEachActiveUpstream(evaluationGraph_->output,
                                                          [&](const std::string& path, const Operator& op) {
                                                              if (isColorNodeType(op.typeName()))
                                                                  stats.colorNodes.push_back(path);
                                                              // Returning true keeps the walk going, so all
                                                              // matching nodes are listed; activeNode returns
                                                              // false on a match to stop at the first.
                                                              return true;
                                                          });
        stats.colorBlends = colorBlendNodes(*evaluationGraph_);
        const Graph& graph = counting.graph;
        std::map<std::string, uint32_t> byName;
        for (const auto& [name, id] : counting.names) byName[name] = id;
        for (const auto& [name, id] : byName) {
            // A name can outlast its node, and such an id must not be looked up further.
            if (!graph.hasNode(id)) continue;
            const auto time = graph.lastEvaluationTimes().find(id);
            if (time != graph.lastEvaluationTimes().end()) {
                stats.times[name] = time->second;
                // The word is reported only for nodes that have a time. A time of 0.0 reads as
                // "cached" whatever word the graph still holds for the node.
                const auto words = graph.evaluationWords().find(id);
                if (words != graph.evaluationWords().end())
                    stats.runs[name] = time->second > 0.0 ? words->second : std::string("cached");
            }
            const auto note = graph.notes().find(id);
            if (note != graph.notes().end()) stats.notes[name] = note->second;
            std::vector<std::string> channels;
            if (graph.cachedChannels(id, channels)) stats.channels[name] = std::move(channels);
        }
        // The order matters for notes: folding replaces a rename key's note with the joined inner
        // ones, so input notes added earlier under that key would be lost. Added afterwards, they
        // are appended to the folded text.
        foldInnerTimes(stats.times, nodeRenames_);
        foldInnerNotes(stats.notes, nodeRenames_);
        addInputNotes(stats.notes);
        foldInnerRuns(stats.runs, nodeRenames_);
        // A rename key is reported with the channels of the node it resolves to, when that node is
        // named in this graph and its cached channel list is not empty.
        for (const auto& rename : nodeRenames_) {
            const auto target = counting.names.find(resolveRenamedNode(nodeRenames_, rename.first));
            std::vector<std::string> channels;
            if (target != counting.names.end() && graph.cachedChannels(target->second, channels) && !channels.empty())
                stats.channels[rename.first] = std::move(channels);
        }
    }
    stats.scalpHistoryFrames = scalpHistoryFrames(result.viewedNode);

    const auto& strands = result.sourceStrands;
    if (strands && strands->instances()) {
        const auto& instances = strands->instances();
        // Counting walks all strands and instances, so the total is kept for as long as both
        // objects are the very ones counted last. The remembered pointers are weak: they keep
        // neither object alive, and once one has expired, lock() gives null and the count is made
        // again.
        if (countedStrands_.lock() != strands || countedInstances_.lock() != instances) {
            std::unordered_map<uint64_t, std::size_t, IdHash> index;
            index.reserve(strands->strandCount());
            // Instances name their strand by id, not by position, hence this index. If an id
            // occurs twice, emplace keeps the first position.
            for (std::size_t i = 0; i < strands->strandCount(); ++i) index.emplace(strands->ids()[i], i);
            const auto& offsets = strands->offsets();
            uint64_t count = 0;
            for (const InstanceSet::Instance& instance : instances->instances) {
                const auto found = index.find(instance.strand);
                // Strand i owns the points from offsets[i] up to offsets[i + 1]. With offsets 0,
                // 4, 4, 7 the middle strand is empty, so instances on it are not counted, nor are
                // those whose strand id is not found.
                if (found != index.end() && offsets[found->second + 1] > offsets[found->second]) ++count;
            }
            countedStrands_ = strands;
            countedInstances_ = instances;
            countedInstanceTotal_ = count;
        }
        stats.instances = countedInstanceTotal_;
    }
    stats.restEvaluations = restEvaluations();
    stats.strokeDocument = reducedGraph_ != nullptr;
    stats.simulations = simulationStatus();
    return stats;
}

}  // namespace quorvane
