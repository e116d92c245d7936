#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvane {

struct GraphDocument;
class Graph;
class StrandSet;
class ScalpMesh;
class GuideSet;
struct Guide;
struct Vec3f;

// What a graph node is to the GPU preview's upstream walk.
enum class LookNodeRole : int32_t { Pass = 0, Stage = 1, Source = 2, Refuse = 3 };

// The input the walk follows through a node: a live Switch's "index", else 0.
std::size_t switchIndex(const Graph& graph, uint32_t id);
// The node feeding input i as the GPU run follows it: only a first output
// counts, except a Split's; 0 for none.
uint32_t upstreamNode(const Graph& graph, uint32_t id, std::size_t input);
// The strands cached at the node's first output, or null.
std::shared_ptr<const StrandSet> cachedStrands(const Graph& graph, uint32_t id);
// The strands cached at the output feeding input i, or null.
std::shared_ptr<const StrandSet> cachedInputStrands(const Graph& graph, uint32_t id, std::size_t input);

// The node handed its upstream node's strands on unchanged.
bool outputIsInput(const Graph& graph, uint32_t id);
// A Wet whose "wetness" is not above 0 (NaN included).
bool isDryWet(const Graph& graph, uint32_t id);
bool curlAddsPoints(const Graph& graph, uint32_t id);
// The meshes with triangles cached at inputs 1 and 2; a mesh from input 2
// sets the mask bit of its place in the list.
std::vector<std::shared_ptr<const ScalpMesh>> colliderMeshes(const Graph& graph, uint32_t id,
                                                             uint32_t* mask = nullptr);
bool collidersDeformed(const Graph& graph, uint32_t id);
// The node's "mode" is "even".
bool isEvenMode(const Graph& graph, uint32_t id);
// Guides with at least two points, in order.
std::vector<const Guide*> usableGuides(const GuideSet& guides);

// How far two point arrays lie apart, index by index.
struct PointDeviation {
    double largest = 0.0;
    double mean = 0.0;
    std::size_t count = 0;
};
// The signed gap a - b of two values compared; a value non-finite on one side
// only (or two different infinities) is +infinity, the same non-finite value
// on both sides 0.
double valueGap(float a, float b);
// Unequal lengths give a largest distance of +infinity and no points; a
// point non-finite on one side only is infinitely far.
PointDeviation pointDeviation(const std::vector<Vec3f>& a, const std::vector<Vec3f>& b);

// The node's "affect" param input is connected.
bool affectPlugged(const Graph& graph, uint32_t id);
// A Bands node that picks its guard hairs by length.
bool guardsByLength(const Graph& graph, uint32_t id);

// Node ids from the start upstream along switchIndex inputs, the stopping
// node included, at most 256.
std::vector<uint32_t> upstreamRun(const GraphDocument& doc, uint32_t start);

// kind is written for Stage only; why for Refuse, and for a Source the GPU
// would run but for this node's settings (a Curl that adds points).
LookNodeRole classifyLookNode(const GraphDocument& doc, uint32_t id, int32_t& kind, std::string& why,
                              std::size_t outputIndex = 0);

}  // namespace quorvane
