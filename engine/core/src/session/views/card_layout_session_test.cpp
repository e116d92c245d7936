/*
 * Tests how a session lays card layers out into one mesh, takes cells from an atlas file named in
 * the card maps text, and reports cards in its statistics. A test operator adds one straight card
 * per strand to the strands of TestSource, and graphWith joins the two nodes. The fixture gives
 * each test its own session, a request that wants cards and a temporary folder for atlas files.
 * The reference that view returns is to a result that later views update, so tests copy the mesh
 * pointer, version or cells they mean to compare afterwards.
 */
#include <quorvane/cards/card_atlas.h>
#include <quorvane/cards/card_layout.h>
#include <quorvane/cards/card_mesh.h>
#include <quorvane/cards/card_stamps.h>
#include <quorvane/session/groom_session.h>
#include <quorvane/session/groom_stats.h>

#include "report_test_operators.h"

#include <quorvane/platform/json.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace quorvane {
namespace {

using nlohmann::json;

// Hands its strands on with one card layer of a straight card per strand,
// named after the node; "layers" 0 adds none.
class TestCardLayersOp : public Operator {
public:
    std::string typeName() const override { return "TestCardLayers"; }
    std::vector<PortSpec> inputs() const override {
        return {PortSpec{"strands", PortType::Strands, false, ValueKind::Any}};
    }
    std::vector<ParamSpec> paramSpecs() const override { return {ParamSpec("layers", ParamValue{int64_t(1)})}; }
    NodeValue evaluate(const EvalContext&, const std::vector<NodeValue>& in) override {
        ++session_testing::runs()[typeName()];
        const auto strands = strandsFromValue(&in[0]);
        if (!strands) return NodeValue{};
        auto out = std::make_shared<StrandSet>(*strands);
        // At 0 the copied strands go on without a layer; any value above 0 adds just one layer.
        if (params().getInt("layers", 1) > 0) {
            auto layer = std::make_shared<CardMesh>();
            // The layer carries the node's own name, which is how "lay" later shows up in the
            // mesh's nodes, the stamps and the statistics.
            layer->nodes.push_back(label());
            const auto& offsets = strands->offsets();
            for (std::size_t i = 0; i < strands->strandCount(); ++i) {
                CardMesh::Card card;
                card.stations = 5;
                // offsets[i] is the index of strand i's first point, so each card starts at its
                // strand's root.
                const Vec3f root = strands->positions()[offsets[i]];
                // Nine points 0.25 apart run from 0 to 2 along y, the default length of a
                // TestSource strand. The path is finer than the 5 stations.
                for (int k = 0; k < 9; ++k) {
                    card.path.push_back(root + Vec3f(0.0f, 0.25f * static_cast<float>(k), 0.0f));
                    card.pathSide.push_back(Vec3f(1, 0, 0));
                    card.pathNormal.push_back(Vec3f(0, 0, 1));
                    card.pathWidth.push_back(0.2f);
                }
                card.maxWidth = 0.2f;
                // The index refers to the set held in source, which is the input and not the copy
                // that goes out; holding it there keeps the index meaningful.
                card.strands = {i};
                card.source = strands;
                // Comes last, once the stations, path, side and normal vectors and widths are all
                // filled in.
                card.resample();
                layer->cards.push_back(std::move(card));
            }
            out->addCardLayer(std::move(layer));
        }
        return std::shared_ptr<const StrandSet>(out);
    }
};

// src -> lay, the output; "spare" adds a node that feeds nothing.
std::string graphWith(int layers, int count = 4, bool spare = false) {
    // An unconnected "spare" changes the graph text without touching anything the output depends
    // on, while another count changes the strands and so the cards.
    return "{\"nodes\": [{\"name\": \"src\", \"type\": \"TestSource\", \"params\": {\"count\": " +
           std::to_string(count) +
           "}},"
           "{\"name\": \"lay\", \"type\": \"TestCardLayers\", \"params\": {\"layers\": " +
           std::to_string(layers) + "}}" + (spare ? ",{\"name\": \"spare\", \"type\": \"TestSource\"}" : "") +
           "], \"connections\": [{\"from\": \"src\", \"to\": \"lay\", \"input\": \"strands\"}],"
           " \"output\": \"lay\"}";
}

// Gives each test a new session on a graph with one card layer, so no mesh, cache or reported
// message comes over from another test. The registry and the run counts are shared by the whole
// program and do carry over.
class CardLayoutSessionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        session_testing::registerReportTestOperators();
        // The registry outlives the suite, so the check keeps a repeated suite setup from adding
        // the type twice.
        OperatorRegistry& registry = OperatorRegistry::builtin();
        if (!registry.contains("TestCardLayers"))
            registry.add("TestCardLayers", OperatorInfo{},
                         [] { return std::unique_ptr<Operator>(new TestCardLayersOp); });
    }

    // The folder name holds the process id and the test name, so tests running at once in several
    // processes do not write over each other's files.
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() /
                  ("qv_card_layout_" + std::to_string(::getpid()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder_);
        GroomData data;
        data.graphJson = graphWith(1);
        session_ = std::make_unique<GroomSession>(std::move(data));
        request_.wantCards = true;
    }
    // The error_code overload reports a failed removal through its argument instead of throwing
    // out of TearDown.
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    // Binary mode writes the text byte for byte. The stream is a temporary, closed at the end of
    // its statement, so the file is complete before the path is returned. An existing file of that
    // name is replaced.
    std::string write(const std::string& name, const std::string& text) const {
        const std::string path = (folder_ / name).string();
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // Keeps only errors whose text starts with "card atlas ", so other messages of the view do not
    // disturb the counts. An empty list means the atlas gave no complaint.
    std::vector<std::string> errorTexts(const ViewResult& result) const {
        std::vector<std::string> texts;
        for (const SessionMessage& message : result.messages)
            if (message.isError && message.text.rfind("card atlas ", 0) == 0) texts.push_back(message.text);
        return texts;
    }

    std::filesystem::path folder_;
    std::unique_ptr<GroomSession> session_;
    ViewRequest request_;
};

TEST_F(CardLayoutSessionTest, CardLayersAreLaidOutInOneMeshWithStamps) {
    const ViewResult& result = session_->view(request_);
    ASSERT_TRUE(result.errors.empty()) << result.errors.front();
    ASSERT_TRUE(result.cards);
    const CardMesh& mesh = *result.cards;
    ASSERT_EQ(mesh.cards.size(), 4u);
    EXPECT_EQ(mesh.nodes, std::vector<std::string>{"lay"});
    // 5 stations, one across: 10 vertices and 4 quads a card.
    EXPECT_EQ(mesh.vertexCount(), 40u);
    // Two triangles a quad: 4 cards of 4 quads give 32.
    EXPECT_EQ(mesh.triangleCount(), 32u);
    for (const CardMesh::Card& card : mesh.cards) {
        // cell[0] and cell[2] are the bounds of a card across the atlas; both have to stay at
        // least the padding away from the edges 0 and 1.
        EXPECT_GE(card.cell[0], mesh.padding);
        EXPECT_LE(card.cell[2], 1.0f - mesh.padding);
    }
    ASSERT_EQ(result.cardStamps.size(), 1u);
    // The stamps are worked out again from the finished mesh and its strands, so the view's stamp
    // is checked against a separate calculation.
    const std::vector<CardNodeStamp> expected = cardNodeStamps(mesh, result.cardStrands);
    EXPECT_EQ(result.cardStamps[0].node, "lay");
    EXPECT_EQ(result.cardStamps[0].stamp, expected[0].stamp);
    EXPECT_EQ(result.cardStamps[0].cards, 4u);

    // The statistics describe the last view, so they have to agree with the mesh just checked.
    const GroomStats stats = session_->stats();
    EXPECT_EQ(stats.cards, 4u);
    EXPECT_EQ(stats.cardTriangles, 32u);
    EXPECT_EQ(stats.cardTextures, textureCount(mesh.cards));
    EXPECT_EQ(stats.cardStrands, 4u);
    ASSERT_EQ(stats.cardNodes.count("lay"), 1u);
    EXPECT_EQ(stats.cardNodes.at("lay").cards, 4u);
    EXPECT_FALSE(stats.cardsStale);

    // An unchanged view keeps the mesh; one without cards drops it.
    const auto first = result.cards;
    const uint64_t version = result.cardsVersion;
    // Compares pointers: an equal mesh built anew would fail here.
    EXPECT_EQ(session_->view(request_).cards, first);
    EXPECT_EQ(session_->view(request_).cardsVersion, version);
    request_.wantCards = false;
    EXPECT_EQ(session_->view(request_).cards, nullptr);
    EXPECT_TRUE(session_->view(request_).cardStamps.empty());
    // Once the last view asked for no cards, the statistics count none either.
    EXPECT_EQ(session_->stats().cards, 0u);
}

// A new graph text keeps what the card graph made: cards its change leaves
// alone are served from the cache as the same mesh, while a change that
// reaches them lays them out again.
TEST_F(CardLayoutSessionTest, ANewGraphTextKeepsTheCardsItDoesNotChange) {
    using session_testing::runs;
    // A reference on purpose: the later calls to view discard their return value and the checks
    // read the update through this name.
    const ViewResult& result = session_->view(request_);
    ASSERT_TRUE(result.cards);
    const auto first = result.cards;
    const uint64_t version = result.cardsVersion;
    // Earlier tests in the process have added to this count, so only its change from here on means
    // anything.
    const int layerRuns = runs()["TestCardLayers"];

    // Only the spare node is new, and it does not feed the output, so the card node must not run
    // again.
    session_->setGraphJson(graphWith(1, 4, true));
    session_->view(request_);
    EXPECT_EQ(runs()["TestCardLayers"], layerRuns);
    EXPECT_EQ(result.cards, first);
    EXPECT_EQ(result.cardsVersion, version);
    ASSERT_EQ(result.cardStamps.size(), 1u);

    // Going from 4 to 6 strands reaches the card node: it runs again, and the one new layout
    // raises the version by exactly 1.
    session_->setGraphJson(graphWith(1, 6, true));
    session_->view(request_);
    EXPECT_GT(runs()["TestCardLayers"], layerRuns);
    ASSERT_TRUE(result.cards);
    EXPECT_NE(result.cards, first);
    EXPECT_EQ(result.cards->cards.size(), 6u);
    EXPECT_EQ(result.cardsVersion, version + 1);
    ASSERT_EQ(result.cardStamps.size(), 1u);
    EXPECT_EQ(result.cardStamps[0].cards, 6u);
}

TEST_F(CardLayoutSessionTest, AnAbsentAtlasGivesNoMessageAndAFreshLayout) {
    const ViewResult& fresh = session_->view(request_);
    ASSERT_TRUE(fresh.cards);
    // Copied by value, since each view in the loop updates the result that fresh refers to.
    const std::vector<CardMesh::Card> cells = fresh.cards->cards;
    // No "Atlas" entry, an empty one, and one naming a missing file.
    for (const std::string& maps :
         {std::string("Coverage=c.png"), std::string("Atlas="), "Atlas=" + (folder_ / "missing.json").string()}) {
        // The text is made of key=value entries, and an "Atlas" entry names the file to read.
        session_->setCardMaps(maps);
        const ViewResult& result = session_->view(request_);
        EXPECT_TRUE(errorTexts(result).empty()) << maps;
        ASSERT_TRUE(result.cards) << maps;
        // Equal cells show that the cards fell back to the same layout as with no maps at all.
        for (std::size_t i = 0; i < cells.size(); ++i) EXPECT_EQ(result.cards->cards[i].cell, cells[i].cell) << maps;
    }
}

// An atlas text holding a NUL names no file the system can open as the
// text shows: it is an atlas that cannot be read, named whole, and the
// strands and cards go on with a fresh layout.
TEST_F(CardLayoutSessionTest, AnAtlasTextHoldingANulIsReportedAndTheCardsGoOn) {
    const auto freshCells = session_->view(request_).cards->cards[0].cell;
    // This file exists and can be read, so a path cut short at the NUL would open it and give the
    // first card the whole square, 0 to 1. The comparison with freshCells below would then fail.
    write("a.json", "{\"cards\": [{\"cell\": [0, 0, 1, 1]}]}");
    // Adding '\0' as a char appends it; inside a string literal the text would end there.
    const std::string text = (folder_ / "a.json").string() + '\0' + "/../a.json";
    session_->setCardMaps("Atlas=" + text);
    const ViewResult& result = session_->view(request_);
    EXPECT_TRUE(result.errors.empty()) << result.errors.front();
    // The NUL appears in the message as the two characters \0, with the rest of the text after it.
    ASSERT_EQ(errorTexts(result), std::vector<std::string>{"card atlas '" + (folder_ / "a.json").string() +
                                                           "\\0/../a.json' holds a NUL character (the cards use a "
                                                           "fresh layout)"});
    ASSERT_TRUE(result.cards);
    EXPECT_EQ(result.cards->cards[0].cell, freshCells);
    // The same text viewed a second time is not reported again.
    EXPECT_TRUE(errorTexts(session_->view(request_)).empty());
}

// Each report has the form head, reason, tail: the path, what went wrong, and the note that a
// fresh layout is used. The cards must come out with their fresh cells whatever the file holds.
TEST_F(CardLayoutSessionTest, AnUnreadableAtlasIsReportedOncePerPathOrStamp) {
    struct Case {
        const char* name;
        std::string text;
        // Left empty where the wording is not pinned down; the test then asks only that some
        // reason is given.
        std::string reason;
    };
    const std::vector<Case> cases = {{"bad.json", "{", ""},
                                     {"empty.json", "{\"version\":1}", "card atlas: no cards"},
                                     {"array.json", "[]", "card atlas: no cards"}};
    ASSERT_TRUE(session_->view(request_).cards);
    const auto freshCells = session_->view(request_).cards->cards[0].cell;
    for (const Case& c : cases) {
        const std::string path = write(c.name, c.text);
        // Each case writes a file of another name, so each has to be reported although the one
        // before already was.
        session_->setCardMaps("Atlas=" + path);
        const ViewResult& result = session_->view(request_);
        const std::vector<std::string> texts = errorTexts(result);
        ASSERT_EQ(texts.size(), 1u) << c.name;
        const std::string head = "card atlas " + path + ": ";
        const std::string tail = " (the cards use a fresh layout)";
        ASSERT_EQ(texts[0].rfind(head, 0), 0u) << texts[0];
        // Has to stop the test on failure: with a shorter text the unsigned subtractions below
        // would wrap round and substr would get a wrong position or length.
        ASSERT_GE(texts[0].size(), head.size() + tail.size());
        EXPECT_EQ(texts[0].substr(texts[0].size() - tail.size()), tail);
        const std::string reason = texts[0].substr(head.size(), texts[0].size() - head.size() - tail.size());
        EXPECT_FALSE(reason.empty());
        if (!c.reason.empty()) {
            EXPECT_EQ(reason, c.reason);
        }
        ASSERT_TRUE(result.cards);
        EXPECT_EQ(result.cards->cards[0].cell, freshCells) << c.name;
        // The same file again says nothing more.
        EXPECT_TRUE(errorTexts(session_->view(request_)).empty()) << c.name;
    }
    // New contents at the same path are another stamp: reported again.
    const std::string path = write("bad.json", "{\"cards\": 3}");
    session_->setCardMaps("Atlas=" + path);
    // bad.json was reported earlier with the contents "{", so a message here shows that the path
    // alone does not silence it.
    EXPECT_EQ(errorTexts(session_->view(request_)).size(), 1u);
    EXPECT_TRUE(errorTexts(session_->view(request_)).empty());
}

TEST_F(CardLayoutSessionTest, AGoodAtlasGivesItsCellsAndAStampChangeLaysOutAgain) {
    const ViewResult& fresh = session_->view(request_);
    ASSERT_TRUE(fresh.cards);
    // Holds the first mesh itself, because fresh, baked and gone all refer to the session's one
    // updated result.
    const auto freshMesh = fresh.cards;
    // Built from the session's own mesh and strands, so that the atlas matches these four cards.
    CardAtlas atlas = cardAtlasFromMesh(*freshMesh, fresh.cardStrands);
    ASSERT_EQ(atlas.size(), 4u);
    // Swap the cells of the first two cards, as a bake of another layout would.
    std::swap(atlas[0].cell, atlas[1].cell);
    const std::string path = write("Atlas.json", writeCardAtlasJson(atlas));
    session_->setCardMaps("Atlas=" + path);
    const ViewResult& baked = session_->view(request_);
    EXPECT_TRUE(errorTexts(baked).empty());
    ASSERT_TRUE(baked.cards);
    EXPECT_NE(baked.cards, freshMesh);  // same strands, new atlas: laid out again
    // Cells are compared exactly, so writing the atlas as JSON and reading it back must not change
    // a value.
    EXPECT_EQ(baked.cards->cards[0].cell, atlas[0].cell);
    EXPECT_EQ(baked.cards->cards[1].cell, atlas[1].cell);
    for (std::size_t c = 0; c < 2; ++c) {
        const CardMesh::Card& card = baked.cards->cards[c];
        // A card's vertices lie together, one row per station. With one quad across, a row has 2
        // vertices, so 5 stations cover the 10 from firstVertex on.
        const std::size_t end = card.firstVertex + cardRowVertices(card) * static_cast<std::size_t>(card.stations);
        for (std::size_t k = card.firstVertex; k < end; ++k) {
            // Checks the coordinates as well as the cell, since a card given a new cell but
            // keeping its old u would be drawn from its neighbour's place.
            EXPECT_GE(baked.cards->u[k], card.cell[0]);
            EXPECT_LE(baked.cards->u[k], card.cell[2]);
        }
    }
    const auto bakedMesh = baked.cards;
    EXPECT_EQ(session_->view(request_).cards, bakedMesh);  // nothing changed

    // The file gone: a fresh layout again, without a message.
    std::filesystem::remove(path);
    const ViewResult& gone = session_->view(request_);
    EXPECT_TRUE(errorTexts(gone).empty());
    ASSERT_TRUE(gone.cards);
    // bakedMesh still holds the old mesh, so its address cannot be used again and a different
    // pointer does mean a new mesh.
    EXPECT_NE(gone.cards, bakedMesh);
    EXPECT_EQ(gone.cards->cards[0].cell, freshMesh->cards[0].cell);
}

TEST_F(CardLayoutSessionTest, StatisticsTellStaleNodesAgainstTheBakesStamps) {
    const ViewResult& result = session_->view(request_);
    ASSERT_EQ(result.cardStamps.size(), 1u);
    const std::string stamps = cardStampText(result.cardStamps);
    // One node's entry is its name, a colon and the stamp; the cases below put this text after
    // "Strands=".
    EXPECT_EQ(stamps, "lay:" + std::to_string(result.cardStamps[0].stamp));
    struct Case {
        std::string maps;
        bool baked;
        bool stale;
    };
    // The current stamp is not stale; another number for "lay", or a list that lacks "lay", is.
    // Without a "Coverage" entry the cards do not count as baked, and then even a differing stamp
    // is not stale.
    const std::vector<Case> cases = {{"Coverage=c.png;Strands=" + stamps, true, false},
                                     {"Coverage=c.png;Strands=lay:1", true, true},
                                     {"Coverage=c.png;Strands=other:5", true, true},
                                     {"Strands=lay:1", false, false}};
    for (const Case& c : cases) {
        session_->setCardMaps(c.maps);
        // The view has to follow setCardMaps, so that the statistics are those of the new maps.
        session_->view(request_);
        const GroomStats stats = session_->stats();
        EXPECT_EQ(stats.cardsBaked, c.baked) << c.maps;
        EXPECT_EQ(stats.cardsStale, c.stale) << c.maps;
        EXPECT_EQ(stats.cardNodes.at("lay").stale, c.stale) << c.maps;
        // The JSON form must agree with the field it is written from.
        EXPECT_EQ(json::parse(stats.toJson())["cardNodes"]["lay"]["stale"], c.stale) << c.maps;
    }
}

// The atlas here is malformed and would be reported if it were read, so the absence of a message
// shows that strands without card layers never get as far as the file. The result then holds a
// null mesh, not an empty one.
TEST_F(CardLayoutSessionTest, StrandsWithoutLayersReadNoAtlas) {
    GroomData data;
    data.graphJson = graphWith(0);
    // A session of its own, as the fixture's graph has a card layer.
    GroomSession session(std::move(data));
    session.setCardMaps("Atlas=" + write("bad.json", "{"));
    const ViewResult& result = session.view(request_);
    EXPECT_EQ(result.cards, nullptr);
    EXPECT_TRUE(result.cardStamps.empty());
    EXPECT_TRUE(errorTexts(result).empty());
}

}  // namespace
}  // namespace quorvane
