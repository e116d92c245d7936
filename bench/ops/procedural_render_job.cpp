// One render of one groom through a procedural on its stand-in, as its
// renderer drives it, for the memory-group sweep (group_limit_sweep.py): the
// Arnold procedural's init, children and cleanup, or the RenderMan
// procedural's Bound then Subdivide2. Built with the benchmarks, never
// installed; its blocks pass the large-block gate as the modules' do.
//
//   procedural_render_job arnold|renderman <file.groom>
//
// Exits 0 when the render got the whole groom's curves; 1 when the
// procedural refused it in an error of its own ("[quorvane] <node>: ..."),
// shown on standard error, and handed the renderer nothing; 3 when it
// refused but handed something all the same; 4 when it said nothing and
// handed no curves; 2 for a wrong call.

#include "child_nodes.h"
#include "procedural_exports.h"
#include "test_parameters.h"

#include <ai.h>
#include <aistandin/universe.h>
#include <ristandin/recorder.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kWhole = 0, kRefused = 1, kUsage = 2, kHalfMade = 3, kEmpty = 4;

// The procedural's own error lines.
template <typename Messages, typename Severity>
std::vector<std::string> errorsOf(const Messages& messages, Severity error) {
    std::vector<std::string> lines;
    for (const auto& m : messages)
        if (m.severity == error && m.text.rfind("[quorvane] ", 0) == 0) lines.push_back(m.text);
    return lines;
}

int verdict(const std::vector<std::string>& errors, std::size_t curves, std::size_t points) {
    for (const std::string& line : errors) std::fprintf(stderr, "%s\n", line.c_str());
    if (!errors.empty()) return curves == 0 ? kRefused : kHalfMade;
    if (curves == 0 || points == 0) {
        std::fprintf(stderr, "no error and no curves\n");
        return kEmpty;
    }
    std::printf("%zu curves node(s), %zu points\n", curves, points);
    return kWhole;
}

int renderArnold(const char* path) {
    aistandin::reset();
    if (!aistandin::loadNodeLoader(&NodeLoader)) {
        std::fprintf(stderr, "the procedural does not load\n");
        return kUsage;
    }
    AtNode* procedural = AiNode(nullptr, "quorvane_procedural", "/job/groom");
    AiNodeSetStr(procedural, "filename", path);
    std::vector<AtNode*> children;
    const int made = aistandin::runProcedural(procedural, &children);
    std::size_t curves = 0, points = 0;
    for (AtNode* child : children) {
        if (!AiNodeIs(child, AtString("curves"))) continue;
        ++curves;
        if (const AtArray* array = AiNodeGetArray(child, "points")) points += AiArrayGetNumElements(array);
    }
    std::vector<std::string> errors = errorsOf(aistandin::log(), aistandin::Severity::Error);
    if (made == 0 && errors.empty()) errors.push_back("init failed without a word");
    if (made != 0) return verdict(errors, curves, points);
    // A refused init hands no children, and a child it made before the
    // shortage is left retired (hidden, its parameters reset), as every
    // child of a failed expansion is: nothing of it renders.
    std::size_t left = children.size();
    AtNodeIterator* nodes = AiUniverseGetNodeIterator(nullptr, AI_NODE_ALL);
    while (!AiNodeIteratorFinished(nodes)) {
        AtNode* node = AiNodeIteratorGetNext(nodes);
        if (node == nullptr || AiNodeGetParent(node) != procedural) continue;
        const AtArray* points = AiNodeEntryLookUpParameter(AiNodeGetNodeEntry(node), "points") != nullptr
                                    ? AiNodeGetArray(node, "points")
                                    : nullptr;
        const bool visible = AiNodeEntryLookUpParameter(AiNodeGetNodeEntry(node), "visibility") != nullptr &&
                             AiNodeGetByte(node, "visibility") != 0;
        if (visible || (points != nullptr && AiArrayGetNumElements(points) != 0)) ++left;
    }
    AiNodeIteratorDestroy(nodes);
    if (left != 0) std::fprintf(stderr, "%zu node(s) left to render after the refusal\n", left);
    return verdict(errors, left, points);
}

int renderRenderMan(const char* path) {
    ristandin::reset();
    quorvane::renderman::test::ParameterList list;
    list.text("constant string filename", path).text("name", "job");
    RtBound bound;
    Bound(list.count(), list.tokens(), list.values(), bound);
    Subdivide2(nullptr, 1.0f, list.count(), list.tokens(), list.values());
    std::size_t points = 0;
    const std::vector<const ristandin::Call*> curves = ristandin::curvesCalls();
    for (const ristandin::Call* call : curves)
        if (const ristandin::Param* p = call->param("P")) points += p->floats.size() / 3;
    const std::vector<std::string> errors = errorsOf(ristandin::messages(), ristandin::Severity::Error);
    if (errors.empty()) return verdict(errors, curves.size(), points);
    // A refused subdivision hands no curves, and nothing the renderer would
    // refuse: every block it opened is closed.
    const std::size_t open =
        ristandin::countCalls(ristandin::CallKind::AttributeBegin) -
        std::min(ristandin::countCalls(ristandin::CallKind::AttributeBegin),
                 ristandin::countCalls(ristandin::CallKind::AttributeEnd)) +
        ristandin::countCalls(ristandin::CallKind::MotionBegin) -
        std::min(ristandin::countCalls(ristandin::CallKind::MotionBegin),
                 ristandin::countCalls(ristandin::CallKind::MotionEnd));
    const std::size_t made = curves.size() + ristandin::faults().size() + open;
    if (made != 0)
        std::fprintf(stderr, "%zu curves call(s), %zu fault(s) and %zu block(s) left open after the refusal\n",
                     curves.size(), ristandin::faults().size(), open);
    return verdict(errors, made, points);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "arnold") != 0 && std::strcmp(argv[1], "renderman") != 0)) {
        std::fprintf(stderr, "usage: procedural_render_job arnold|renderman <file.groom>\n");
        return kUsage;
    }
    const int status = std::strcmp(argv[1], "arnold") == 0 ? renderArnold(argv[2]) : renderRenderMan(argv[2]);
    std::fflush(stdout);
    std::fflush(stderr);
    return status;
}
