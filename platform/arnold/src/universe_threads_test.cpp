// The universe from several threads at once, as procedurals of different
// nodes use it while they expand: nodes made, found, linked, walked over and
// destroyed, each thread below a parent of its own.

#include <ai.h>
#include <aistandin/universe.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

using aistandin::Severity;

class UniverseThreads : public ::testing::Test {
protected:
    void SetUp() override { aistandin::reset(); }
    void TearDown() override { aistandin::reset(); }
};

TEST_F(UniverseThreads, NodesMadeFoundLinkedAndDestroyedOnEightThreads) {
    constexpr int kThreads = 8, kNodes = 300;
    std::vector<AtNode*> parents;
    for (int t = 0; t < kThreads; ++t)
        parents.push_back(AiNode(nullptr, "polymesh", ("/obj/p" + std::to_string(t)).c_str()));
    std::atomic<int> waiting{kThreads};
    std::vector<int> misses(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            --waiting;
            while (waiting.load() > 0) std::this_thread::yield();
            AtNode* parent = parents[t];
            std::vector<AtNode*> made;
            for (int i = 0; i < kNodes; ++i) {
                // The same names below every parent: only the scope tells them apart.
                const std::string name = "/child" + std::to_string(i);
                AtNode* node = AiNode(nullptr, i % 2 ? "standard_surface" : "polymesh", name.c_str(), parent);
                if (node == nullptr || AiNodeLookUpByName(nullptr, name.c_str(), parent) != node) ++misses[t];
                // Each surface feeds the mesh before it.
                if (i % 2 == 1 && !AiNodeLink(node, "visibility", made.back())) ++misses[t];
                made.push_back(node);
                if (i % 50 == 0) {
                    AtNodeIterator* it = AiUniverseGetNodeIterator(nullptr, AI_NODE_SHAPE);
                    while (!AiNodeIteratorFinished(it)) AiNodeIteratorGetNext(it);
                    AiNodeIteratorDestroy(it);
                }
            }
            // The surfaces go again, and with them the links out of them.
            for (int i = 1; i < kNodes; i += 2)
                if (!AiNodeDestroy(made[static_cast<std::size_t>(i)])) ++misses[t];
        });
    for (std::thread& t : threads) t.join();

    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(misses[t], 0) << "thread " << t;
        for (int i = 0; i < kNodes; ++i) {
            const AtNode* found = AiNodeLookUpByName(nullptr, ("/child" + std::to_string(i)).c_str(), parents[t]);
            EXPECT_EQ(found != nullptr, i % 2 == 0) << t << " " << i;
            if (found != nullptr) {
                EXPECT_EQ(aistandin::linkSource(found, "visibility"), nullptr);
            }
        }
    }
    EXPECT_EQ(aistandin::countMessages(Severity::Error, ""), 0u);
}

}  // namespace
