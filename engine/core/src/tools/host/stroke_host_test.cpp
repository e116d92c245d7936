/*
 * Checks the stroke host defaults, the edit record and the session-backed host with its undo
 * history. A minimal host exercises the defaults, while the session tests apply edits and compare
 * the session's texts after each undo and redo. The larger tests bend a few guides at a time in a
 * big groom and hold the history to a memory bound far below whole copies of the text. Strokes
 * there are made from the fixture's own guides, so those must be brought back in line whenever the
 * session's text is changed by another route.
 */
#include <quorvane/tools/session_stroke_host.h>
#include <quorvane/tools/stroke_host.h>

#include <quorvane/graph/graph_error.h>
#include <quorvane/session/groom_data.h>
#include <quorvane/session/groom_session.h>
#include <quorvane/guides/guide_hierarchy.h>
#include <quorvane/session/parts.h>
#include <quorvane/session/scalp_maps.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/session/sculpt.h>

#include "guides/hierarchy_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/heap_in_use.h"

namespace quorvane {
namespace {

// A host that answers only what it must.
class BareHost : public StrokeHost {
public:
    std::shared_ptr<const ScalpMesh> scalp() override { return scalp_; }
    std::shared_ptr<const GuideHierarchy> rootedGuides() override { return rooted_; }
    std::shared_ptr<const GuideHierarchy> hierarchy() override { return active_; }
    std::string sessionData(StrokeEdit::Kind) override { return {}; }
    const ScalpMaps& scalpMaps() override { return maps_; }
    void setPreviewHierarchy(std::shared_ptr<const GuideHierarchy>, bool) override {}
    void setPreviewParts(std::shared_ptr<const PartSet>, std::shared_ptr<const FlowSet>) override {}
    void setPreviewVertexMap(const std::string&, std::shared_ptr<const std::vector<float>>, int32_t) override {}
    void setPreviewTexture(const std::string&, std::shared_ptr<const TexturePreview>) override {}
    bool setLiveStroke(bool) override { return false; }
    void applyEdit(StrokeEdit) override {}
    void addNote(const std::string&) override {}

    // Held as a member so that each call returns the same pointer, which the cage scalp check
    // compares.
    std::shared_ptr<const ScalpMesh> scalp_ = std::make_shared<const ScalpMesh>(testing::flatScalp());
    // Null at first, so editableGuides takes its empty branch until a test assigns it.
    std::shared_ptr<const GuideHierarchy> rooted_;
    // Exactly one guide, which is the count the copied hierarchy must show later.
    std::shared_ptr<const GuideHierarchy> active_ = std::make_shared<const GuideHierarchy>(testing::primaries({0.0f}));
    ScalpMaps maps_;
};

// Overriding hasGroom alone is enough to turn the default canStroke to false.
class NoGroomHost : public BareHost {
public:
    bool hasGroom() override { return false; }
};

// Returns the message of a runtime_error so that a test can compare its wording. Any other
// exception type passes through and fails the test.
template <typename Call>
std::string runtimeMessage(Call call) {
    try {
        call();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(StrokeHost, DefaultsOfAMinimalHost) {
    BareHost host;
    EXPECT_TRUE(host.canStroke());
    EXPECT_TRUE(host.hasGroom());
    // These two compare pointers: the defaults hand on the very object the host returned, not an
    // equal one.
    EXPECT_EQ(host.cageScalp(), host.scalp());
    EXPECT_EQ(host.posedGuides(), host.hierarchy());
    EXPECT_EQ(host.changeStamp(), nullptr);
    EXPECT_EQ(host.sculptTarget(), "");
    EXPECT_TRUE(host.selection().empty());
    EXPECT_TRUE(host.hiddenGroups().empty());
    EXPECT_EQ(host.softRadius(), 0.0f);
    EXPECT_FALSE(host.hasCorrectiveWeights());
    EXPECT_EQ(host.correctiveWeight(7), 1.0f);
    EXPECT_EQ(host.scalpMapChannel(), "rgb");
    EXPECT_EQ(runtimeMessage([&] { host.sculptInput("Sculpt1"); }), "this host cannot sculpt node Sculpt1");
    EXPECT_EQ(runtimeMessage([&] { host.texturePaint("dirt", 1, 512); }), "this groom has no texture map named dirt");
    // Without rooted guides each call makes a new empty hierarchy.
    const auto a = host.editableGuides(), b = host.editableGuides();
    ASSERT_TRUE(a);
    // Distinct pointers show that one caller's changes cannot reach another caller's hierarchy.
    EXPECT_NE(a, b);
    EXPECT_TRUE(a->guides.empty());
    host.rooted_ = host.active_;
    EXPECT_EQ(host.editableGuides()->guides.size(), 1u);
    EXPECT_FALSE(NoGroomHost().canStroke());
}

TEST(StrokeEdit, KindsBytesAndEmptiness) {
    // Spelled out again in enum order, so reordering the kinds or the name table on its own fails
    // here.
    const char* names[] = {"guideData", "partData",  "flowData", "correctiveData",
                           "scalpMaps", "shotLayer", "graph",    "sculptData"};
    for (int32_t k = 0; k < StrokeEdit::kKindCount; ++k) EXPECT_STREQ(strokeEditKindName(k), names[k]);
    // Eight is the first index past the table and -1 the last before it.
    EXPECT_STREQ(strokeEditKindName(8), "");
    EXPECT_STREQ(strokeEditKindName(-1), "");
    StrokeEdit edit;
    EXPECT_TRUE(edit.empty());
    EXPECT_EQ(edit.bytes(), 0u);
    // The map name alone makes the edit count as a change, even with no tiles listed.
    edit.textureMap = "dirt";
    EXPECT_FALSE(edit.empty());
    edit.textureTiles.tiles = {1, 2};
    edit.textureTiles.before.assign(3, 0.0f);
    edit.textureTiles.after.assign(3, 0.0f);
    edit.texts[StrokeEdit::PartData].before = "abcd";  // counted, flag or not
    // Four characters, plus two tile indices and six floats at four bytes each: 4 + 32 = 36.
    EXPECT_EQ(edit.bytes(), 4u + 4u * 8u);
    StrokeEdit texts;
    // Setting an empty text raises the flag, so clearing the shot layer is a real edit.
    texts.setAfter(StrokeEdit::ShotLayer, "");
    EXPECT_FALSE(texts.empty());
}

// Goes through toJson so that the texts compared below have the exact form the part set writes.
std::string partsText(const std::string& name) {
    PartSet parts;
    parts.parts.push_back(Part{name, {StrandRoot{0, 0.2f, 0.2f}, StrandRoot{5, 0.2f, 0.2f}}});
    return parts.toJson();
}

// Leaves the hierarchy text unset, which is why a session made from it reads back empty guide
// data.
GroomData flatGroom() {
    GroomData data;
    data.scalp = std::make_shared<const ScalpMesh>(testing::flatScalp());
    data.partsJson = partsText("first");
    return data;
}

// Follows one history through apply, undo, redo and a branch, checking both the edit list and the
// session after the steps.
TEST(SessionStrokeHost, EditsApplyUndoAndRedo) {
    GroomSession session(flatGroom());
    SessionStrokeHost host(session);
    const std::string first = partsText("first");
    EXPECT_EQ(host.sessionData(StrokeEdit::PartData), first);
    EXPECT_FALSE(host.undo());
    EXPECT_FALSE(host.redo());

    StrokeEdit edit;
    edit.label = "part";
    // Only the after texts are given; the host has to fill in the before texts when it applies the
    // edit.
    edit.setAfter(StrokeEdit::PartData, partsText("second"));
    edit.setAfter(StrokeEdit::FlowData, "");  // empty before, empty after
    host.applyEdit(edit);
    ASSERT_EQ(host.edits().size(), 1u);
    // Copied, because the undo below takes this edit off the list.
    const StrokeEdit kept = host.edits()[0];
    EXPECT_TRUE(kept.texts[StrokeEdit::PartData].hasBefore);
    EXPECT_EQ(kept.texts[StrokeEdit::PartData].before, first);
    // An empty before text is still recorded as present, which sets it apart from a kind the edit
    // never touched, such as the guide data below.
    EXPECT_TRUE(kept.texts[StrokeEdit::FlowData].hasBefore);
    EXPECT_EQ(kept.texts[StrokeEdit::FlowData].before, "");
    EXPECT_FALSE(kept.texts[StrokeEdit::GuideData].hasBefore);
    EXPECT_EQ(session.data().partsJson, partsText("second"));

    ASSERT_TRUE(host.undo());
    EXPECT_EQ(session.data().partsJson, first);
    EXPECT_TRUE(host.edits().empty());
    ASSERT_TRUE(host.redo());
    EXPECT_EQ(session.data().partsJson, partsText("second"));
    EXPECT_EQ(host.edits().size(), 1u);
    // Leaves one edit waiting to be redone, so that the next edit has something to discard.
    ASSERT_TRUE(host.undo());
    // A new edit empties the redo list.
    StrokeEdit other;
    other.setAfter(StrokeEdit::ShotLayer, "shot12");
    host.applyEdit(other);
    EXPECT_EQ(host.shotLayer(), "shot12");
    // The part edit can no longer be redone, since it was made on a state the new edit has
    // replaced.
    EXPECT_FALSE(host.redo());
    ASSERT_TRUE(host.undo());
    EXPECT_EQ(host.shotLayer(), "");
}

// A groom of many guides and the strokes that bend a few of them at a time.
struct ManyGuides {
    // Guides stand 0.01 apart, and the session starts from the same text that the fixture's guides
    // write, so the first stroke differs from it only by its bends.
    explicit ManyGuides(int count) {
        std::vector<float> xs;
        for (int i = 0; i < count; ++i) xs.push_back(0.01f * static_cast<float>(i));
        guides = testing::primaries(xs, 12);
        GroomData data = flatGroom();
        data.hierarchyJson = guides.toJson();
        session = std::make_unique<GroomSession>(data);
        host = std::make_unique<SessionStrokeHost>(*session);
    }
    // Bends three guides spread over the groom.
    StrokeEdit stroke(int n) {
        // Picks guides (n * 37 + k * 701) modulo the count. With 300 guides, stroke 1 bends guides
        // 37, 138 and 239, far enough apart to make separate changes in the text.
        for (int k = 0; k < 3; ++k) {
            HierarchyGuide& g = guides.guides[static_cast<std::size_t>(n * 37 + k * 701) % guides.guides.size()];
            // Bends add up in the fixture, so each stroke's text also carries the strokes before
            // it.
            g.points.back().x += 0.01f;
        }
        StrokeEdit edit;
        edit.label = "comb";
        edit.setAfter(StrokeEdit::GuideData, guides.toJson());
        return edit;
    }
    std::string text() { return host->sessionData(StrokeEdit::GuideData); }

    // The working copy the strokes bend. Undo and redo in the host do not touch it.
    GuideHierarchy guides;
    // Declared before the host, which is built on it, so that it is destroyed after the host.
    std::unique_ptr<GroomSession> session;
    std::unique_ptr<SessionStrokeHost> host;
};

TEST(SessionStrokeHost, StrokesDoNotKeepTheWholeText) {
#if !QV_PLAIN_MALLOC
    GTEST_SKIP() << "reads the plain allocator's counts";
#endif
    ManyGuides groom(2000);
    const std::size_t size = groom.text().size();
    // The bound is a share of this size, so the text must be large enough to dwarf small
    // allocations.
    ASSERT_GT(size, 1000000u);
    // The first stroke goes in before counting starts, so whatever the history holds for its first
    // edit is not charged to the twenty that follow.
    groom.host->applyEdit(groom.stroke(0));
    const std::size_t start = testing::heapInUse();
    for (int n = 1; n <= 20; ++n) groom.host->applyEdit(groom.stroke(n));
    // Twenty strokes of three guides each: far less than one whole text.
    EXPECT_LT(testing::heapInUse() - std::min<std::size_t>(testing::heapInUse(), start), size / 2);
}

TEST(SessionStrokeHost, UndoAndRedoGiveEveryTextBackByteForByte) {
    // Comes to 24576 bytes per stroke, a fixed amount that does not grow with the length of the
    // text.
    constexpr uint64_t kStrokeBound = 3u * 2u * 2u * 2048u;
    ManyGuides groom(300);
    // Entry 0 is the starting text and each stroke adds one. The text set from outside adds one
    // more at index 61, so later entries sit one place further along.
    std::vector<std::string> texts{groom.text()};
    const uint64_t empty = groom.host->keptBytes();
    for (int n = 0; n < 100; ++n) {
        if (n == 60) {
            // Set outside the host: the next stroke starts from another text.
            groom.guides.guides[5].points[1].z = 0.25f;
            groom.session->setHierarchyJson(groom.guides.toJson());
            texts.push_back(groom.text());
        }
        // Read just before each stroke, so the difference is the cost of that stroke alone.
        const uint64_t kept = groom.host->keptBytes();
        groom.host->applyEdit(groom.stroke(n));
        texts.push_back(groom.text());
        // Strokes 0 and 60 are left out because neither starts from the text a previous edit ended
        // with, so each may need whole texts.
        if (n != 0 && n != 60) {
            // Three bent guides and a chunk or two around each, not the text.
            EXPECT_LT(groom.host->keptBytes() - kept, kStrokeBound) << n;
        }
    }
    // Whole texts: the newest, and the two sides of the break.
    EXPECT_LT(groom.host->keptBytes() - empty, 3u * texts.back().size() + 100u * kStrokeBound);

    // The edits list every text as it was; the set one between is the break.
    const std::vector<StrokeEdit>& edits = groom.host->edits();
    ASSERT_EQ(edits.size(), 100u);
    for (std::size_t i = 0; i < edits.size(); ++i) {
        // Edit 59 runs from texts[59] to texts[60], but edit 60 runs from texts[61] to texts[62],
        // because texts[60] was replaced outside the host.
        const std::size_t at = i + (i >= 60 ? 1 : 0);
        EXPECT_EQ(edits[i].texts[StrokeEdit::GuideData].before, texts[at]) << i;
        EXPECT_EQ(edits[i].texts[StrokeEdit::GuideData].after, texts[at + 1]) << i;
        // The listed edit reports both whole texts, although the history keeps far less for it.
        EXPECT_EQ(edits[i].bytes(), texts[at].size() + texts[at + 1].size()) << i;
    }

    // All the way back, all the way forward, half back, a new stroke, back again.
    for (std::size_t i = 100; i-- > 0;) {
        ASSERT_TRUE(groom.host->undo());
        EXPECT_EQ(groom.text(), texts[i + (i >= 60 ? 1 : 0)]) << i;
    }
    // An exhausted history answers false in either direction instead of throwing.
    EXPECT_FALSE(groom.host->undo());
    for (std::size_t i = 0; i < 100; ++i) {
        ASSERT_TRUE(groom.host->redo());
        EXPECT_EQ(groom.text(), texts[i + 1 + (i >= 60 ? 1 : 0)]) << i;
    }
    EXPECT_FALSE(groom.host->redo());
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(groom.host->undo());
    EXPECT_EQ(groom.text(), texts[50]);
    EXPECT_EQ(groom.host->edits().size(), 50u);
    // The fixture still carries the bends of all hundred strokes. Reloading it makes the new
    // stroke differ from texts[50] by three guides only.
    groom.guides = GuideHierarchy::fromJson(texts[50]);
    groom.host->applyEdit(groom.stroke(7));
    const std::string branch = groom.text();
    // The fifty undone edits are gone once the branch is applied.
    EXPECT_FALSE(groom.host->redo());
    ASSERT_TRUE(groom.host->undo());
    EXPECT_EQ(groom.text(), texts[50]);
    // One step further back than the branch, so the history must join the older edits to the new
    // one correctly.
    ASSERT_TRUE(groom.host->undo());
    EXPECT_EQ(groom.text(), texts[49]);
    // Two redos are needed: the first replays edit 49 up to texts[50], the second replays the
    // branch.
    ASSERT_TRUE(groom.host->redo());
    ASSERT_TRUE(groom.host->redo());
    EXPECT_EQ(groom.text(), branch);
    EXPECT_EQ(groom.host->edits().back().texts[StrokeEdit::GuideData].before, texts[50]);
}

// Reading the edits builds their texts for the reader and keeps none of them;
// one edit alone is built with only its own texts.
TEST(SessionStrokeHost, EditsAreBuiltWhenAskedAndNotKept) {
    ManyGuides groom(2000);
    const std::size_t size = groom.text().size();
    ASSERT_GT(size, 1000000u);
    for (int n = 0; n < 20; ++n) {
        // Breaks the chain between edits 11 and 12, so rebuilding must also work from a text that
        // no edit produced.
        if (n == 12) {
            groom.guides.guides[3].points[1].z = 0.5f;
            groom.session->setHierarchyJson(groom.guides.toJson());
        }
        groom.host->applyEdit(groom.stroke(n));
    }
    ASSERT_EQ(groom.host->editCount(), 20u);
    // A zero reading turns off the heap check further down.
    const std::size_t start = testing::heapInUse();
    {
        // Lives in its own block, so the rebuilt texts are freed before the heap is read again.
        const std::vector<StrokeEdit> all = groom.host->edits();
        ASSERT_EQ(all.size(), 20u);
        // Covers both ends, the middle of a run, and the edits on each side of the break at 12.
        for (const std::size_t i : {0u, 5u, 11u, 12u, 19u}) {
            const StrokeEdit one = groom.host->edit(i);
            EXPECT_EQ(one.label, all[i].label) << i;
            EXPECT_EQ(one.texts[StrokeEdit::GuideData].before, all[i].texts[StrokeEdit::GuideData].before) << i;
            EXPECT_EQ(one.texts[StrokeEdit::GuideData].after, all[i].texts[StrokeEdit::GuideData].after) << i;
            EXPECT_FALSE(one.texts[StrokeEdit::PartData].hasAfter) << i;
        }
        // The outside change lies between these two texts and belongs to neither edit.
        EXPECT_NE(all[12].texts[StrokeEdit::GuideData].before, all[11].texts[StrokeEdit::GuideData].after);
    }
    // Forty whole texts were written out; none of them stays behind.
    if (start != 0) EXPECT_LT(testing::heapInUse() - std::min<std::size_t>(testing::heapInUse(), start), size / 2);
    // Twenty edits have indices 0 to 19, so 20 is the first one out of range.
    EXPECT_THROW(groom.host->edit(20), std::out_of_range);
    ASSERT_TRUE(groom.host->undo());
    EXPECT_EQ(groom.host->editCount(), 19u);
    // Undone edits leave the count, so index 18 is now the last and its after text is the current
    // one.
    EXPECT_EQ(groom.host->edit(18).texts[StrokeEdit::GuideData].after, groom.text());
}

TEST(SessionStrokeHost, ARefusedGraphChangesNothing) {
    GroomSession session(flatGroom());
    SessionStrokeHost host(session);
    StrokeEdit edit;
    edit.setAfter(StrokeEdit::PartData, partsText("second"));
    // This parses as JSON, but the graph is refused because its nodes are a number.
    edit.setAfter(StrokeEdit::Graph, "{\"nodes\": 12}");
    EXPECT_THROW(host.applyEdit(edit), GraphError);
    // The part text was valid, yet it must not land either: an edit applies as a whole or not at
    // all.
    EXPECT_EQ(session.data().partsJson, partsText("first"));
    EXPECT_TRUE(host.edits().empty());

    // A good edit stays where it is when its graph is refused on the way back.
    StrokeEdit good;
    good.setAfter(StrokeEdit::PartData, partsText("second"));
    host.applyEdit(good);
    ASSERT_TRUE(host.undo());
    EXPECT_EQ(session.data().partsJson, partsText("first"));
    ASSERT_TRUE(host.redo());
    EXPECT_EQ(host.edits().size(), 1u);
}

TEST(SessionStrokeHost, SettingsPaintsAndNotes) {
    GroomSession session(flatGroom());
    SessionStrokeHost host(session);
    EXPECT_FALSE(host.hasCorrectiveWeights());
    host.setCorrectiveWeights({{2, 0.5f}});
    EXPECT_TRUE(host.hasCorrectiveWeights());
    EXPECT_EQ(host.correctiveWeight(2), 0.5f);
    // A corrective with no weight set falls back to 1, as it does in the base host.
    EXPECT_EQ(host.correctiveWeight(3), 1.0f);
    host.setSelection({4, 5}, 0.25f);
    EXPECT_EQ(host.selection(), (std::vector<uint64_t>{4, 5}));
    EXPECT_EQ(host.softRadius(), 0.25f);
    host.setHiddenGroups({"a"});
    EXPECT_EQ(host.hiddenGroups(), (std::set<std::string>{"a"}));
    host.setShotSculpt(true, 0.5, 12, "layer");
    EXPECT_TRUE(host.shotSculpt());
    EXPECT_EQ(host.shotFrame(), 12);
    // The layer passed with the shot settings is the same text that the shot layer kind reads.
    EXPECT_EQ(host.sessionData(StrokeEdit::ShotLayer), "layer");
    const std::string missing = "no paint for texture map dirt (SessionStrokeHost::setTexturePaint)";
    EXPECT_EQ(runtimeMessage([&] { host.texturePaint("dirt", 1, 64); }), missing);
    // Registering a null paint counts as having none and gives the same message.
    host.setTexturePaint("dirt", nullptr);
    EXPECT_EQ(runtimeMessage([&] { host.texturePaint("dirt", 1, 64); }), missing);
    // Only the node name is required, leaving the rest of the wording free.
    EXPECT_EQ(runtimeMessage([&] { host.sculptInput("Sculpt1"); }).find("Sculpt1") != std::string::npos, true);
    host.addNote("one");
    host.addNote("two");
    EXPECT_EQ(host.warnings().size(), 2u);
    host.clearWarnings();
    EXPECT_TRUE(host.warnings().empty());
    EXPECT_EQ(host.scalp(), session.scalp());
    EXPECT_EQ(host.sessionData(StrokeEdit::GuideData), "");
    // With no maps text set on the session, the host writes one from the session's maps.
    EXPECT_EQ(host.sessionData(StrokeEdit::ScalpMapsData), session.scalpMaps().toJson());
    session.setScalpMapsJson("{not json");
    // Text that does not parse comes back as it was set, so nothing is lost by reading it.
    EXPECT_EQ(host.sessionData(StrokeEdit::ScalpMapsData), "{not json");
}

}  // namespace
}  // namespace quorvane
