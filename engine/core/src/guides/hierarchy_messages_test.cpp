#include <quorvane/guides/correctives.h>
#include <quorvane/guides/guide_hierarchy.h>

#include <quorvane/scalp/transfer.h>

#include "hierarchy_test_support.h"

#include <gtest/gtest.h>

#include <functional>

namespace quorvane {
namespace {

using testing::standingGuide;

// Root groups "a" (1, guides 1 and 2) and "b" (2, no guides); "kids" (3)
// under "a" with one child of guide 1; "grand" (4) under "kids"; library
// shapes "leaf" and "petal"; attributes "a" on guide 1 and "b" on guide 2.
GuideHierarchy fixture() {
    GuideHierarchy h;
    h.addGroup("a", 0);
    h.addGroup("b", 0);
    h.addGuide(1, standingGuide(0, 0), TubeProfile());
    h.addGuide(1, standingGuide(1, 0), TubeProfile());
    h.addGroup("kids", 1);
    h.addChildGuide(3, 1, standingGuide(0.02f, 0));
    h.addGroup("grand", 3);
    h.setTubeShape("leaf", {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}, 1);
    h.setTubeShape("petal", {{-1, -1}, {1, -1}, {0, 1}}, 1);
    h.setAttribute(1, "a", 1.0f);
    h.setAttribute(2, "b", 1.0f);
    return h;
}

struct MessageCase {
    const char* message;
    std::function<void(GuideHierarchy&)> call;
};

TEST(HierarchyMessages, EveryEditMessage) {
    const ScalpMesh scalp = testing::flatScalp();
    const std::vector<MessageCase> cases = {
        {"addGroup: unknown parent group", [](GuideHierarchy& h) { h.addGroup("x", 99); }},
        {"addGroup: group 'kids' exists", [](GuideHierarchy& h) { h.addGroup("kids", 0); }},
        {"addGuide: unknown group", [](GuideHierarchy& h) { h.addGuide(99, {}, TubeProfile()); }},
        {"addGuide: primary guides belong in root groups", [](GuideHierarchy& h) { h.addGuide(3, {}, TubeProfile()); }},
        {"addGuide: duplicate guide id", [](GuideHierarchy& h) { h.addGuide(1, {}, TubeProfile(), 2); }},
        {"addChildGuide: not a child group", [](GuideHierarchy& h) { h.addChildGuide(1, 1, standingGuide(0, 0)); }},
        {"addChildGuide: the parent must be in the group's parent group",
         [](GuideHierarchy& h) { h.addChildGuide(4, 1, standingGuide(0, 0)); }},
        {"addChildGuide: a guide needs at least 2 points", [](GuideHierarchy& h) { h.addChildGuide(3, 1, {Vec3f()}); }},
        {"generateChildren: unknown parent group",
         [](GuideHierarchy& h) { h.generateChildren(99, "x", ChildGenerationParams()); }},
        {"generateChildren: guide 3 is not in the parent group",
         [](GuideHierarchy& h) {
             const std::vector<uint64_t> parents{1, 3};
             h.generateChildren(1, "x", ChildGenerationParams(), &parents);
         }},
        {"generateChildren: group 'grand' belongs to another parent group",
         [](GuideHierarchy& h) { h.generateChildren(1, "grand", ChildGenerationParams()); }},
        {"demoteGroup: unknown group", [](GuideHierarchy& h) { h.demoteGroup(1, 99); }},
        {"demoteGroup: the new parent group must be a sibling of 'a'", [](GuideHierarchy& h) { h.demoteGroup(1, 3); }},
        {"demoteGroup: 'b' has no guides to follow", [](GuideHierarchy& h) { h.demoteGroup(1, 2); }},
        {"promoteGroup: unknown group", [](GuideHierarchy& h) { h.promoteGroup(99); }},
        {"promoteGroup: 'a' is already a root group", [](GuideHierarchy& h) { h.promoteGroup(1); }},
        {"reparent: unknown parent guide", [](GuideHierarchy& h) { h.reparent({3}, 99); }},
        {"reparent: unknown guide", [](GuideHierarchy& h) { h.reparent({99}, 2); }},
        {"reparent: the new parent must be in the guide's parent group", [](GuideHierarchy& h) { h.reparent({1}, 2); }},
        {"a guide group needs a name", [](GuideHierarchy& h) { h.renameGroup(1, ""); }},
        {"a guide group named 'b' exists", [](GuideHierarchy& h) { h.renameGroup(1, "b"); }},
        {"no such guide group", [](GuideHierarchy& h) { h.renameGroup(99, "z"); }},
        {"setGroupColor: unknown group", [](GuideHierarchy& h) { h.setGroupColor(99, Vec3f()); }},
        {"setGroupSegments: segments are 0 to 256", [](GuideHierarchy& h) { h.setGroupSegments(99, 257); }},
        {"setGroupSegments: unknown group", [](GuideHierarchy& h) { h.setGroupSegments(99, 4); }},
        {"resetGroupSegments: unknown group", [](GuideHierarchy& h) { h.resetGroupSegments(99); }},
        {"setPoints: unknown guide", [](GuideHierarchy& h) { h.setPoints(99, {}); }},
        {"resample: segments are 1 to 256", [](GuideHierarchy& h) { h.resample({99}, 0, false); }},
        {"resample: no guide 99", [](GuideHierarchy& h) { h.resample({99}, 4, false); }},
        {"a guide attribute named 'b' already exists", [](GuideHierarchy& h) { h.renameAttribute("a", "b"); }},
        {"no tube shape named 'fin'", [](GuideHierarchy& h) { h.removeTubeShape("fin"); }},
        {"no tube shape named 'fin'", [](GuideHierarchy& h) { h.renameTubeShape("fin", "x"); }},
        {"a tube shape named 'petal' exists", [](GuideHierarchy& h) { h.renameTubeShape("leaf", "petal"); }},
        {"mirrorAll: axis must be 0, 1 or 2", [](GuideHierarchy& h) { h.mirrorAll(3, 0.0f, true); }},
        {"mirrorGroup: unknown group", [](GuideHierarchy& h) { h.mirrorGroup(99, 3, 0.0f, true); }},
        {"mirrorGroup: mirror root groups (then regenerate children)",
         [](GuideHierarchy& h) { h.mirrorGroup(3, 0, 0.0f, true); }},
        {"mirrorGroup: axis must be 0, 1 or 2", [](GuideHierarchy& h) { h.mirrorGroup(1, -1, 0.0f, true); }},
        {"transfer: the new scalp has no faces",
         [&scalp](GuideHierarchy& h) { h.transfer(scalp, ScalpMesh(), ScalpFit::identity()); }},
    };
    for (const MessageCase& c : cases) {
        GuideHierarchy h = fixture();
        const GuideHierarchy before = h;
        try {
            c.call(h);
            ADD_FAILURE() << "no error for: " << c.message;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        // Refused edits leave the records alone (resample and a few others may
        // only have cleared the change-hash flag).
        EXPECT_EQ(h.computeChangeHash(), before.computeChangeHash()) << c.message;
    }
}

TEST(HierarchyMessages, ReaderMessages) {
    struct ReadCase {
        const char* text;
        const char* prefix;
    };
    const ReadCase cases[] = {
        {"{\"groups\":[{\"name\":\"a\"}]}", "invalid guide data: "},
        {"{\"guides\":[", "invalid guide data: "},
    };
    for (const ReadCase& c : cases) {
        try {
            GuideHierarchy::fromJson(c.text);
            ADD_FAILURE() << c.text;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.prefix, 0), 0u) << e.what();
        }
    }

    struct CorrectiveCase {
        const char* text;
        const char* message;  // empty: only the prefix is ours
    };
    const CorrectiveCase corrective[] = {
        {"[]", ""},
        {"{\"layers\":[{}]}", ""},
        {"{\"layers\":[{\"name\":1}]}", ""},
        {"{\"layers\":[{\"name\":\"a\",\"weightCurve\":[[1]]}]}", ""},
        {"{\"layers\":[{\"name\":\"a\",\"offsets\":{\"x\":[]}}]}", "correctives: invalid stoull argument"},
        {"{\"layers\":[{\"name\":\"a\",\"offsets\":{\"99999999999999999999\":[]}}]}",
         "correctives: stoull argument out of range"},
        {"{\"layers\":[{\"name\":\"a\",\"offsets\":{\"1\":{\"a\":1,\"b\":2,\"c\":3}}}]}", ""},
    };
    for (const CorrectiveCase& c : corrective) {
        try {
            Correctives::fromJson(c.text);
            ADD_FAILURE() << c.text;
        } catch (const std::invalid_argument& e) {
            const std::string what = e.what();
            if (*c.message) {
                EXPECT_EQ(what, c.message);
            } else {
                EXPECT_EQ(what.rfind("correctives: ", 0), 0u) << what;
            }
        }
    }

    Correctives c;
    c.layers.emplace_back();
    c.layers[0].name = "late";
    c.layers[0].time = 5.0;
    const GuideHierarchy h = fixture();
    try {
        c.record("late", h, h, 0.0, nullptr);
        ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(
            e.what(),
            "corrective layer 'late' has no weight on this frame: raise its weight (and key it) to sculpt here");
    }
}

}  // namespace
}  // namespace quorvane
