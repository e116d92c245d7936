// What a view tells its host beyond strands: per-node notes and times, run
// counts, the graph's contents, a viewed Clump's centres and the card layout.

#include <quorvane/cards/card_layout.h>
#include <quorvane/cards/card_stamps.h>
#include <quorvane/ops/clump_assignment_reader.h>
#include <quorvane/graph/graph_document.h>
#include <quorvane/nodes/graph_edit.h>
#include <quorvane/session/groom_session.h>
#include <quorvane/guides/guide.h>
#include <quorvane/graph/operator.h>
#include <quorvane/foundation/held_folder.h>
#include <quorvane/foundation/path_nul.h>
#include <quorvane/foundation/paths.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/image/texture.h>

#include "foundation/threads/machine_memory.h"
#include "foundation/text/path_text.h"
#include "foundation/text/regular_file.h"

#include <atomic>
#include <chrono>

namespace quorvane {
namespace {

// One reader for the whole process, null until it is set. It is atomic because the setter and a
// view may be on different threads; viewedClumpCenters loads it once and uses that copy
// throughout.
std::atomic<ClumpAssignmentReader> gClumpReader{nullptr};

// Whether the walk from the output meets a node the test accepts.
template <typename Test>
bool feedsOutput(const GraphDocument* graph, Test test) {
    // No graph, or an output that is not a node, counts as "no". The callback returns !found, so
    // the walk ends at the first accepted node and a later one cannot reset the result.
    if (!graph || !graph->graph.hasNode(graph->output)) return false;
    bool found = false;
    graph->graph.forEachActiveUpstream(graph->output, [&](const std::string& path, const Operator& op) {
        found = test(path, op);
        return !found;
    });
    return found;
}

// The root's point on the scalp, or the fallback off it.
Vec3f rootPosition(const ScalpMesh* scalp, const StrandRoot& root, const Vec3f& fallback) {
    // The negative test has to come before the cast to an unsigned type. A face equal to the
    // triangle count is already out of range and gives the fallback.
    if (!scalp || root.face < 0 || static_cast<std::size_t>(root.face) >= scalp->triangles.size()) return fallback;
    return scalp->positionAt(root);
}

}  // namespace

void setClumpAssignmentReader(ClumpAssignmentReader reader) { gClumpReader.store(reader); }

ClumpAssignmentReader clumpAssignmentReader() { return gClumpReader.load(); }

bool GroomSession::hasCardsNode() const {
    return feedsOutput(evaluationGraph_.get(),
                       [](const std::string&, const Operator& op) { return op.typeName() == "Cards"; });
}

bool GroomSession::viewRefinesStrands() const {
    return feedsOutput(evaluationGraph_.get(), [](const std::string&, const Operator& op) {
        // A Subdivide without the param reads as level 0 and does not count as refining.
        return op.typeName() == "Subdivide" && op.params().getInt("viewportLevels", 0) > 0;
    });
}

// Holds one note per name: a new note replaces the old one, and an empty note removes it.
void GroomSession::setInputNote(const std::string& name, const std::string& note) {
    if (note.empty())
        inputNotes_.erase(name);
    else
        inputNotes_[name] = note;
}

std::vector<std::pair<std::string, std::string>> GroomSession::inputNotes() const {
    std::vector<std::pair<std::string, std::string>> result;
    for (const auto& [name, note] : inputNotes_) result.emplace_back(name, anchorsShown(note));
    return result;
}

// Appends to a note already there with "; ", the same joint unreadTileNotes splits at. A name
// without a note gets a new entry, even if no node in the graph has that name.
void GroomSession::addInputNotes(std::map<std::string, std::string>& notes) const {
    for (const auto& [name, note] : inputNotes_) {
        std::string& joined = notes[name];
        joined = joined.empty() ? note : joined + "; " + note;
    }
}

std::vector<std::pair<std::string, std::string>> GroomSession::nodeNotes() const {
    std::vector<std::pair<std::string, std::string>> result;
    std::map<std::string, std::string> notes;
    if (evaluationGraph_) {
        const GraphDocument& read = lastViewReduced_ && reducedGraph_ ? *reducedGraph_ : *evaluationGraph_;
        for (const auto& [name, id] : evaluationGraph_->names) {
            // The ids come from evaluationGraph_ but may be looked up in the reduced graph, which
            // works only as long as a node keeps its id in both.
            const auto note = read.graph.notes().find(id);
            if (note != read.graph.notes().end()) notes[name] = note->second;
        }
        foldInnerNotes(notes, nodeRenames_);
    }
    // Comes after the fold, which would overwrite a rename key's input note, and outside the graph
    // test, so input notes are reported even without a graph.
    addInputNotes(notes);
    // A file read through a groom's held folder is named as the groom names it.
    for (const auto& [name, note] : notes) result.emplace_back(name, anchorsShown(note));
    return result;
}

std::vector<std::pair<std::string, std::string>> GroomSession::unreadTileNotes() const {
    std::vector<std::pair<std::string, std::string>> result;
    const std::string tail = kUnreadTileTail;
    for (const auto& [node, note] : nodeNotes()) {
        // A node's notes are joined by "; ", and each of these ends so.
        std::size_t from = 0;
        for (std::size_t end = note.find(tail); end != std::string::npos; end = note.find(tail, from)) {
            // Finds where the piece that ends at this tail begins. With a tail of " T", the note
            // "x; a T; b T" gives "a T" and then "b T", while "x" is dropped. Starting no earlier
            // than from keeps a piece from reaching back into the one before it, and the test for
            // 0 keeps end - 1 from wrapping round.
            const std::size_t joint = end == 0 ? std::string::npos : note.rfind("; ", end - 1);
            const std::size_t start = joint != std::string::npos && joint + 2 > from ? joint + 2 : from;
            result.emplace_back(node, note.substr(start, end + tail.size() - start));
            from = end + tail.size();
        }
    }
    return result;
}

// Goes through a map so that the folded times can be added by name; the list therefore comes out
// in name order. Without a graph it is empty.
std::vector<std::pair<std::string, double>> GroomSession::nodeTimes() const {
    std::vector<std::pair<std::string, double>> result;
    if (!evaluationGraph_) return result;
    const GraphDocument& read = lastViewReduced_ && reducedGraph_ ? *reducedGraph_ : *evaluationGraph_;
    std::map<std::string, double> times;
    for (const auto& [name, id] : evaluationGraph_->names) {
        const auto time = read.graph.lastEvaluationTimes().find(id);
        if (time != read.graph.lastEvaluationTimes().end()) times[name] = time->second;
    }
    foldInnerTimes(times, nodeRenames_);
    result.assign(times.begin(), times.end());
    return result;
}

// Counts across reduced graphs that come and go. runCounters_[0] is the part of the present
// reduced graph's count to leave out, and [2] holds what dropped ones contributed. A reduced graph
// at 12 with [0] at 10 adds 2.
uint64_t GroomSession::evaluationCount() const {
    uint64_t total = runCounters_[2];
    if (evaluationGraph_) total += evaluationGraph_->graph.evaluationCount();
    if (reducedGraph_) total += reducedGraph_->graph.evaluationCount() - runCounters_[0];
    return total;
}

// The same sum for incremental runs, with slot 1 as the part left out and slot 3 as the carried
// total.
uint64_t GroomSession::incrementalCount() const {
    uint64_t total = runCounters_[3];
    if (evaluationGraph_) total += evaluationGraph_->graph.incrementalCount();
    if (reducedGraph_) total += reducedGraph_->graph.incrementalCount() - runCounters_[1];
    return total;
}

void GroomSession::dropReducedGraph() {
    if (!reducedGraph_) return;
    // The counts must be saved before the graph is released. In the example of 12 and 10, slot 2
    // grows by 2, so the total from evaluationCount does not drop when the graph goes.
    runCounters_[2] += reducedGraph_->graph.evaluationCount() - runCounters_[0];
    runCounters_[3] += reducedGraph_->graph.incrementalCount() - runCounters_[1];
    runCounters_[0] = runCounters_[1] = 0;
    reducedGraph_.reset();
    ++reducedGeneration_;
    // With the graph gone, the note, time and stats readers must go back to evaluationGraph_, and
    // the memo in slot 1 is emptied with it.
    lastViewReduced_ = false;
    outputMemos_[1] = OutputMemo{};
}

void GroomSession::dropRenderGraph() { renderGraph_.reset(); }

// Returns the centre points of a clump node, taken from the reader for "pick" and otherwise from
// whatever feeds input 1. When something needed is absent the list is empty, but the pointer is
// never null.
std::shared_ptr<const std::vector<Vec3f>> GroomSession::viewedClumpCenters(GraphDocument& graph, uint32_t node,
                                                                           const EvalContext& context) const {
    auto centers = std::make_shared<std::vector<Vec3f>>();
    const std::string from = graph.graph.operatorOf(node).params().getText("centersFrom", "");
    const ScalpMesh* scalp = evaluatedScalp_.get();
    uint32_t source = 0;
    uint64_t output = 0;
    if (from == "pick") {
        const ClumpAssignmentReader reader = clumpAssignmentReader();
        // The node's own output is taken from the cache and not evaluated here. If it holds no
        // strands, the list stays empty.
        const NodeValue clumped = graph.graph.cachedOutput(node, 0);
        const auto strands = strandsFromValue(&clumped);
        ClumpAssignment clumps;
        if (!reader || !strands || !reader(graph.graph.operatorOf(node), strands, clumps)) return centers;
        std::shared_ptr<const StrandSet> input;
        if (graph.graph.inputSource(node, 0, &source, &output)) {
            // Evaluating first makes sure there is an output for the cachedOutput call below to
            // read.
            graph.graph.evaluateOutput(source, static_cast<std::size_t>(output), context);
            const NodeValue fed = graph.graph.cachedOutput(source, static_cast<std::size_t>(output));
            input = strandsFromValue(&fed);
        }
        // Without input strands or placed strands the stored axes serve instead. They hold
        // kClumpAxisSamples points per centre, so if that were 4, the points at 0, 4 and 8 would
        // be used.
        if (input && !clumps.placedStrands.empty()) {
            // The picked strands' roots, as the node received them.
            const auto& offsets = input->offsets();
            const auto& positions = input->positions();
            for (const uint64_t picked : clumps.placedStrands) {
                // A picked value is used as a position in the input strands. It is skipped when it
                // lies past the end or its strand has no points, since there would be no first
                // point to fall back on.
                if (picked >= input->strandCount() || offsets[picked + 1] == offsets[picked]) continue;
                centers->push_back(rootPosition(scalp, input->roots()[picked], positions[offsets[picked]]));
            }
        } else {
            // Each centre's first axis point.
            for (std::size_t i = 0; i < clumps.axes.size(); i += kClumpAxisSamples) centers->push_back(clumps.axes[i]);
        }
        return centers;
    }
    if (!graph.graph.inputSource(node, 1, &source, &output)) return centers;
    graph.graph.evaluateOutput(source, static_cast<std::size_t>(output), context);
    const NodeValue value = graph.graph.cachedOutput(source, static_cast<std::size_t>(output));
    // "inputPoints" accepts a guide or strand with a single point, while the other modes need two.
    // A one-point strand is thus a centre in the first case and ignored in the second.
    const std::size_t least = from == "inputPoints" ? 1 : 2;
    if (const auto guides = guidesFromValue(&value)) {
        for (const Guide& guide : guides->guides)
            if (guide.points.size() >= least) centers->push_back(rootPosition(scalp, guide.root, guide.points[0]));
    } else if (const auto strands = strandsFromValue(&value)) {
        const auto preview = strands->strandChannel("_preview");
        const auto& offsets = strands->offsets();
        const auto& positions = strands->positions();
        for (std::size_t i = 0; i < strands->strandCount(); ++i) {
            // Strands marked below 0.5 in "_preview" are left out. Without the channel, or past
            // its end, a strand is kept.
            if (preview && i < preview->size() && (*preview)[i] < 0.5f) continue;
            if (offsets[i + 1] - offsets[i] < least) continue;
            centers->push_back(rootPosition(scalp, strands->roots()[i], positions[offsets[i]]));
        }
    }
    return centers;
}

// Forgets the card graph together with the strands last laid out and everything made from them, so
// the next layoutCards call starts afresh. The atlas already read stays and is reused while its
// path and stamp match.
void GroomSession::dropCards() {
    cardsGraph_.reset();
    cardStrandsUsed_.reset();
    lastResult_.cards.reset();
    lastResult_.cardStrands.reset();
    lastResult_.cardStamps.clear();
}

namespace {

// The strands' card layers in one mesh, packed at its own padding, given the
// baked cells when a bake's atlas is held, with its node stamps.
void makeCardMesh(const std::shared_ptr<const StrandSet>& strands, const CardAtlas& baked, ViewResult& result) {
    // Builds a new mesh each time and leaves the old one untouched, so a holder of the earlier
    // cards sees no change. The layout comes first because the atlas is applied to an already
    // packed mesh, and the stamps are taken from the finished one.
    auto mesh = std::make_shared<CardMesh>(combineCardLayers(strands->cardLayers()));
    layoutCards(*mesh, mesh->padding);
    if (!baked.empty()) applyCardAtlas(*mesh, baked, strands);
    result.cardStamps = cardNodeStamps(*mesh, strands);
    result.cards = std::move(mesh);
}

}  // namespace

void GroomSession::layoutCards(const EvalContext& viewContext, float cardDensity,
                               std::vector<SessionMessage>& messages) {
    const auto start = std::chrono::steady_clock::now();
    if (!parsedGraph_) return;
    // Cards are evaluated on a graph of their own that is kept between calls, with a context that
    // differs from the view's in density, card building and point limit.
    if (!cardsGraph_) cardsGraph_ = duplicate(nullptr);
    EvalContext context = viewContext;
    context.previewDensity = cardDensity;
    context.buildCards = true;
    context.maxPoints = 0;
    const NodeValue value = cardsGraph_->graph.evaluate(cardsGraph_->outputNode(), context);
    const auto strands = carryFollowed(strandsFromValue(&value));
    ViewResult& result = lastResult_;
    // Equal pointers mean the evaluation gave the same strands again, so the mesh can stay. Null
    // strands always take this branch, which clears the old cards and makes none.
    if (!strands || strands != cardStrandsUsed_) {
        cardStrandsUsed_ = strands;
        result.cardStrands = strands;
        result.cards.reset();
        result.cardStamps.clear();
        bool layered = false;
        if (strands)
            for (const auto& layer : strands->cardLayers()) layered = layered || layer != nullptr;
        if (layered) {
            // The return value is not needed here, because the mesh is built whether or not the
            // atlas changed.
            loadBakedAtlas(messages);
            makeCardMesh(strands, bakedAtlas_, result);
        }
        // Covers evaluation, atlas reading and layout, as the clock started at the top. Calls that
        // find the strands unchanged leave the earlier figure in place.
        cardLayoutMilliseconds_ =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    } else if (result.cards && loadBakedAtlas(messages)) {
        // Reached when only the atlas changed: the same strands are laid out again with the new
        // cells. result.cards is tested first, so no atlas is read for strands without cards.
        makeCardMesh(strands, bakedAtlas_, result);
    }
}

// Returns whether the atlas state was refreshed, not whether reading worked. A failed read also
// returns true with bakedAtlas_ empty, which makes the caller rebuild the cards without the old
// cells.
bool GroomSession::loadBakedAtlas(std::vector<SessionMessage>& messages) {
    std::string path;
    const auto entry = cardBake_.find("Atlas");
    // A text holding a NUL names no file as it shows: an atlas that cannot
    // be read, which leaves the cards a fresh layout, not a failed view.
    const bool nul = entry != cardBake_.end() && holdsNul(entry->second);
    if (nul) {
        path = entry->second;
    } else if (entry != cardBake_.end() && !entry->second.empty()) {
        // The resolver applies only within this block. A missing or empty one is passed as null.
        ResolverScope scope(pathResolver_ && *pathResolver_ ? pathResolver_.get() : nullptr);
        path = resolvePath(entry->second);
    }
    const uint64_t stamp = path.empty() || nul ? 0 : imageFileStamp(path);
    // Path and stamp together decide whether to read again, so a failed read is remembered too and
    // its message is not repeated on each view. The bakedAtlasRead_ flag lets the first call
    // through even when an empty path and stamp 0 match the starting values.
    if (bakedAtlasRead_ && path == bakedAtlasPath_ && stamp == bakedAtlasStamp_) return false;
    bakedAtlasRead_ = true;
    bakedAtlasPath_ = path;
    bakedAtlasStamp_ = stamp;
    bakedAtlas_.clear();
    if (nul) {
        messages.push_back(
            SessionMessage{"card atlas " + nulInPathMessage(path) + " (the cards use a fresh layout)", true});
        return true;
    }
    // No path, or a stamp of 0, leaves the atlas empty without a message.
    if (path.empty() || stamp == 0) return true;
    std::string reason;
    // The stamp was taken by name: what is opened may since be a pipe or a
    // device, which must neither block the session nor read without end.
    std::vector<uint8_t> bytes;
    // The size limit is half of the machine's memory, so with 16 GB a file above 8 GB is refused
    // as too large.
    switch (detail::readRegularFile(detail::toPlatformPath(path), detail::machineMemoryBytes() / 2, bytes)) {
        case detail::FileReadFault::None:
            // A malformed atlas throws; caught here, it becomes a reason in the message and the
            // view goes on.
            try {
                bakedAtlas_ = readCardAtlasJson(std::string(bytes.begin(), bytes.end()));
            } catch (const std::exception& error) {
                reason = error.what();
            }
            break;
        case detail::FileReadFault::Open:
        case detail::FileReadFault::Missing:
            reason = "the file cannot be opened";
            break;
        case detail::FileReadFault::NotRegular:
            reason = "not a regular file";
            break;
        case detail::FileReadFault::TooLarge:
            reason = "larger than this machine can hold";
            break;
        case detail::FileReadFault::Read:
            reason = "the file cannot be read";
            break;
        case detail::FileReadFault::Changing:
            reason = detail::changingWhileReadText();
            break;
    }
    // All failures meet here: the atlas ends up empty and the host gets one message that names the
    // file and the reason.
    if (!reason.empty()) {
        bakedAtlas_.clear();
        messages.push_back(
            SessionMessage{"card atlas " + path + ": " + reason + " (the cards use a fresh layout)", true});
    }
    return true;
}

}  // namespace quorvane
