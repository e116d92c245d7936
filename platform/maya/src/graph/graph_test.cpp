// The graph is strict where Maya is: dirty propagation by attributeAffects,
// pulls that compute once, unknown plugs, names, registration and undo.

#include <maya/MAnimControl.h>
#include <maya/MDGContext.h>
#include <maya/MGlobal.h>
#include <maya/MDGModifier.h>
#include <maya/MDagModifier.h>
#include <maya/MDagPath.h>
#include <maya/MDoubleArray.h>
#include <maya/MFloatPointArray.h>
#include <maya/MFnAnimCurve.h>
#include <maya/MFnAttribute.h>
#include <maya/MFnDagNode.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnGeometryData.h>
#include <maya/MFnMatrixData.h>
#include <maya/MFnMesh.h>
#include <maya/MFnNurbsCurve.h>
#include <maya/MFnPlugin.h>
#include <maya/MFnStringData.h>
#include <maya/MFnTransform.h>
#include <maya/MIntArray.h>
#include <maya/MNodeMessage.h>
#include <maya/MObjectHandle.h>
#include <maya/MPointArray.h>
#include <maya/MPxNode.h>
#include <maya/MSelectionList.h>
#include <maya/MDGMessage.h>
#include <mayastandin/scene.h>

#include "model/model.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

// in -> out (computed), side is affected by nothing; extra is added to the
// dirty set by setDependentsDirty.
class CounterNode : public MPxNode {
public:
    // Hands the new instance to the graph, which calls this through the pointer given to
    // registerNode; make() later gets the same instance back from userNode().
    static void* creator() { return new CounterNode; }
    // Fills the static attribute objects from which the tests build their plugs. The order
    // matters: an attribute is created, configured through the function set that made it, added to
    // the type, and then named in attributeAffects, which needs both of its ends added already.
    static MStatus initialize() {
        MFnNumericAttribute n;
        in = n.create("input", "in", MFnNumericData::kDouble, 0.0);
        side = n.create("side", "sd", MFnNumericData::kInt, 0);
        // The function set still points at the attribute it created last, so these limits belong
        // to side and not to in. Moving them below the next create would limit output instead.
        n.setMin(-5);
        n.setMax(5);
        out = n.create("output", "out", MFnNumericData::kDouble, 0.0);
        n.setWritable(false);
        n.setStorable(false);
        extra = n.create("extra", "ex", MFnNumericData::kDouble, 0.0);
        // Declared as affected by in but refused by compute, so it shows what a plug reads when
        // its node does not compute it: the default 7.0.
        unhandled = n.create("unhandled", "uh", MFnNumericData::kDouble, 7.0);
        MFnTypedAttribute t;
        text = t.create("text", "tx", MFnData::kString);
        MFnCompoundAttribute c;
        MObject childMesh = t.create("elementText", "et", MFnData::kString);
        MFnNumericAttribute e;
        MObject childValue = e.create("elementValue", "ev", MFnNumericData::kDouble, 0.0);
        items = c.create("items", "it");
        c.addChild(childMesh);
        // The order of the children matters: childValueAttr() finds elementValue as child 1, after
        // elementText as child 0.
        c.addChild(childValue);
        c.setArray(true);
        // With kDelete, breaking the connection into an element removes the element itself, not
        // just the connection.
        c.setDisconnectBehavior(MFnAttribute::kDelete);
        MFnMessageAttribute m;
        loose = m.create("loose", "lo");
        m.setArray(true);
        // Without meaningful indices a connection may name the array plug itself and is given the
        // next element.
        m.setIndexMatters(false);
        // The compound stands for its two children here; they come in with items and are not added
        // a second time.
        for (MObject* a : {&in, &side, &out, &extra, &unhandled, &text, &items, &loose}) {
            MStatus s = addAttribute(*a);
            if (!s) return s;
        }
        // Each pair is one path of dirtiness: a change of in reaches out and unhandled, a change
        // of items reaches out. side, text and loose have no pair, so setting them leaves the
        // outputs clean.
        attributeAffects(in, out);
        attributeAffects(in, unhandled);
        attributeAffects(items, out);
        return MStatus::kSuccess;
    }

    // Gives twice the sum of in and every elementValue. With in at 1.5 and no elements the result
    // is 3.0; an element holding 5.0 would raise it to 13.0. The call is counted only after the
    // plug is accepted, so refused plugs leave computes alone.
    MStatus compute(const MPlug& plug, MDataBlock& data) override {
        if (plug != MPlug(thisMObject(), out)) return MStatus::kUnknownParameter;
        ++computes;
        double sum = data.inputValue(in).asDouble();
        MArrayDataHandle elements = data.inputArrayValue(items);
        // Walks the elements that exist, by position and not by logical index, so an array holding
        // only element 4 takes one turn. The handle has to be advanced along with the counter or
        // the first element would be summed again.
        for (unsigned int i = 0; i < elements.elementCount(); ++i, elements.next())
            sum += elements.inputValue().child(childValueAttr()).asDouble();
        data.outputValue(out).setDouble(sum * 2.0);
        // Marks the output as up to date, so further pulls return the stored value until an input
        // dirties it again.
        data.setClean(plug);
        return MStatus::kSuccess;
    }

    // Records the long name of each dirtied plug and how many dependents attributeAffects had
    // already supplied. The count is taken before extra is appended: a set of in gives 2 (out and
    // unhandled), not 3.
    MStatus setDependentsDirty(const MPlug& plug, MPlugArray& plugs) override {
        dirtied.push_back(plug.partialName(false, false, false, false, false, true).asChar());
        seen = plugs.length();
        if (plug == MPlug(thisMObject(), in)) plugs.append(MPlug(thisMObject(), extra));
        return MStatus::kSuccess;
    }

    // Looked up through the compound because the child has no static member of its own; valid only
    // once initialize has run.
    static MObject childValueAttr() { return MFnCompoundAttribute(items).child(1); }

    // Belongs to one instance, so a test can tell the pulls of an upstream node from those of a
    // downstream one.
    int computes = 0;
    unsigned int seen = 0;
    std::vector<std::string> dirtied;
    // Shared by all nodes of the type and assigned again whenever initialize runs, which SetUp
    // causes before each test.
    static MObject in, side, out, extra, unhandled, text, items, loose;
};
MObject CounterNode::in, CounterNode::side, CounterNode::out, CounterNode::extra, CounterNode::unhandled,
    CounterNode::text, CounterNode::items, CounterNode::loose;

// output = input at the context's time minus input one frame earlier: a
// compute that reads its input at another time, as a scalp's history does.
class LagNode : public MPxNode {
public:
    static void* creator() { return new LagNode; }
    static MStatus initialize() {
        MFnNumericAttribute n;
        in = n.create("input", "in", MFnNumericData::kDouble, 0.0);
        out = n.create("output", "out", MFnNumericData::kDouble, 0.0);
        n.setWritable(false);
        n.setStorable(false);
        for (MObject* a : {&in, &out}) {
            MStatus s = addAttribute(*a);
            if (!s) return s;
        }
        return attributeAffects(in, out);
    }
    // Takes the time from the data block's context, not from the animation control, so a timed
    // evaluation looks back from its own frame. For an input in seconds at frame 3 this gives 3/24
    // - 2/24 = 1/24.
    MStatus compute(const MPlug& plug, MDataBlock& data) override {
        if (plug != MPlug(thisMObject(), out)) return MStatus::kUnknownParameter;
        const MTime now = data.context().getTime();
        // Starts a second evaluation of the input, one film frame earlier, while the first is
        // still running. The two contexts must not share a stored value, or the difference would
        // come out as 0.
        const double earlier = MPlug(thisMObject(), in).asDouble(MDGContext(now - MTime(1.0, MTime::kFilm)));
        data.outputValue(out).setDouble(data.inputValue(in).asDouble() - earlier);
        data.setClean(plug);
        return MStatus::kSuccess;
    }
    static MObject in, out;
};
MObject LagNode::in, LagNode::out;

// Gives each test an empty scene with the counter and lag types registered under fixed ids. Tests
// create counters through make(), which returns the C++ object for its counters and logs, and
// reach plugs through the matching MObject.
class GraphTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to come before the registrations: a type name or id still held from the previous
        // test would make registerNode fail, and the asserts below would stop the test.
        mayastandin::reset();
        MObject plugin;
        MFnPlugin fn(plugin, "test", "1.0");
        ASSERT_TRUE(fn.registerNode("counter", 0x7F900, CounterNode::creator, CounterNode::initialize));
        ASSERT_TRUE(fn.registerNode("lag", 0x7F903, LagNode::creator, LagNode::initialize));
    }
    // Creates a counter and returns its instance; object, when given, receives the node's handle.
    // The name is a wish, since the graph may change it to keep names legal and unique.
    CounterNode* make(const char* name, MObject* object = nullptr) {
        MFnDependencyNode fn;
        MObject o = fn.create("counter", name);
        if (object) *object = o;
        // The cast holds because "counter" was registered with CounterNode::creator.
        return static_cast<CounterNode*>(fn.userNode());
    }
};

// Checks both ways of telling failure: the plug is null and the status is kInvalidParameter. The
// successful lookup in front shows that the same status variable is overwritten by each call.
TEST_F(GraphTest, FindPlugOfAnAbsentAttributeFails) {
    MObject node;
    make("a", &node);
    MStatus status;
    MFnDependencyNode fn(node);
    EXPECT_FALSE(fn.findPlug("output", true, &status).isNull());
    EXPECT_TRUE(status);
    EXPECT_TRUE(fn.findPlug("nothing", true, &status).isNull());
    EXPECT_EQ(status, MStatus::kInvalidParameter);
    EXPECT_FALSE(fn.findPlug("out", true).isNull()) << "short names find plugs too";
}

// Tells a stored value from a computed one by the call count: two reads after one set cost one
// compute, and the set of 2.0 costs none until the next read gives 2.0 * 2 = 4.0.
TEST_F(GraphTest, APullComputesOnceUntilDirtied) {
    MObject node;
    CounterNode* user = make("a", &node);
    MPlug input(node, CounterNode::in), output(node, CounterNode::out);
    ASSERT_TRUE(input.setDouble(1.5));
    EXPECT_EQ(output.asDouble(), 3.0);
    EXPECT_EQ(output.asDouble(), 3.0);
    EXPECT_EQ(user->computes, 1);
    input.setDouble(2.0);
    EXPECT_EQ(user->computes, 1) << "dirtying does not compute";
    EXPECT_EQ(output.asDouble(), 4.0);
    EXPECT_EQ(user->computes, 2);
}

TEST_F(GraphTest, AnUnhandledPlugReturnsUnknownParameterAndKeepsItsValue) {
    MObject node;
    CounterNode* user = make("a", &node);
    MPlug unhandled(node, CounterNode::unhandled);
    // Calls compute directly with a block of its own, so the status the node returns can be
    // checked; a read through the plug returns just the value.
    MDataBlock block(user->standinNode, MDGContext());
    EXPECT_EQ(user->compute(unhandled, block), MStatus::kUnknownParameter);
    EXPECT_EQ(unhandled.asDouble(), 7.0);
    // in affects unhandled, so this dirties it. The following read finds a dirty plug that compute
    // refuses, and still has to give the old 7.0.
    MPlug(node, CounterNode::in).setDouble(3.0);
    EXPECT_EQ(unhandled.asDouble(), 7.0);
}

TEST_F(GraphTest, AnInputDirtiesOnlyWhatItAffectsThenTheNodeAddsItsOwn) {
    MObject a, b;
    CounterNode* up = make("up", &a);
    CounterNode* down = make("down", &b);
    // Pulls the output once so it is clean before the connection. This is the first of the two
    // computes counted at the end; the second follows the set of in.
    MPlug(a, CounterNode::out).asDouble();
    ASSERT_TRUE(mayastandin::connect("up.output", "down.input"));
    // Making the connection dirties plugs as well, so both logs are emptied to leave only what the
    // sets below cause.
    down->dirtied.clear();
    up->dirtied.clear();
    MPlug(a, CounterNode::side).setInt(3);
    EXPECT_EQ(up->dirtied, std::vector<std::string>{"side"});
    EXPECT_EQ(up->seen, 0u) << "side affects nothing";
    EXPECT_TRUE(down->dirtied.empty());
    MPlug(a, CounterNode::in).setDouble(1.0);
    EXPECT_EQ(up->seen, 2u) << "output and unhandled, from attributeAffects";
    EXPECT_EQ(down->dirtied, std::vector<std::string>{"input"}) << "the dirty output reached downstream";
    // The value passes through both nodes: up gives 1.0 * 2 = 2.0, and down doubles that to 4.0.
    EXPECT_EQ(MPlug(b, CounterNode::out).asDouble(), 4.0);
    EXPECT_EQ(up->computes, 2);
}

// A value outside the limits is stored as the nearest limit: 9 becomes 5 and -9 becomes -5.
TEST_F(GraphTest, NumbersAreClampedToHardLimits) {
    MObject node;
    make("a", &node);
    MPlug side(node, CounterNode::side);
    side.setInt(9);
    EXPECT_EQ(side.asInt(), 5);
    side.setInt(-9);
    EXPECT_EQ(side.asInt(), -5);
}

// A plug locked alone refuses a set and a modifier's change by name, as
// Maya's setAttr -lock does; the node's other plugs still change.
TEST_F(GraphTest, ALockedPlugRefusesEveryChangeOfItsValue) {
    MObject node;
    make("a", &node);
    MPlug side(node, CounterNode::side), in(node, CounterNode::in);
    side.setInt(1);
    ASSERT_TRUE(side.setLocked(true));
    EXPECT_TRUE(side.isLocked());
    EXPECT_FALSE(in.isLocked());
    // The status is kept so its text can be compared: the error has to name both the node and the
    // attribute.
    const MStatus set = side.setInt(2);
    EXPECT_FALSE(set);
    EXPECT_EQ(std::string(set.errorString().asChar()), "the attribute 'a.side' is locked");
    MDGModifier modifier;
    // Queueing a change to the locked plug succeeds; the refusal comes in doIt. The unlocked in is
    // queued first, so the modifier holds one change that is allowed and one that is not.
    ASSERT_TRUE(modifier.newPlugValueDouble(in, 3.0));
    ASSERT_TRUE(modifier.newPlugValueInt(side, 4));
    EXPECT_FALSE(modifier.doIt());
    // After the failed doIt and this undo, side still has the 1 it held when it was locked.
    modifier.undoIt();
    EXPECT_EQ(side.asInt(), 1);
    EXPECT_TRUE(in.setDouble(5.0));
    ASSERT_TRUE(side.setLocked(false));
    EXPECT_TRUE(side.setInt(2));
    EXPECT_EQ(side.asInt(), 2);
}

TEST_F(GraphTest, NamesAreMadeLegalAndUnique) {
    struct Case {
        const char* wanted;
        const char* got;
    };
    MObject first;
    make("taken", &first);
    make("taken9", nullptr);
    // Illegal characters become underscores, and a leading digit gets one in front. A taken name
    // loses its trailing digits before a free number is sought, so "taken9" gives "taken1" and not
    // "taken10".
    const Case cases[] = {
        {"bad name!", "bad_name_"}, {"taken", "taken1"}, {"taken9", "taken1"}, {"3d", "_3d"}, {"", "counter1"}};
    for (const Case& c : cases) {
        MFnDependencyNode fn;
        fn.create("counter", c.wanted);
        EXPECT_EQ(fn.name(), c.got) << c.wanted;
        MObject made = fn.object();
        // Frees the name for the next case. Without it the node made for "taken" would still hold
        // "taken1" when "taken9" asks for it.
        MGlobal::deleteNode(made);
    }
}

// Three refusals: a taken name with a free id, a free name with a taken id, and the name of a
// built-in type. Afterwards "counter" still creates nodes and "other" does not exist.
TEST_F(GraphTest, ATakenNameOrIdFailsARegistrationAndEarlierOnesStay) {
    MObject plugin;
    MFnPlugin fn(plugin, "test", "1.0");
    EXPECT_FALSE(fn.registerNode("counter", 0x7F901, CounterNode::creator, CounterNode::initialize));
    EXPECT_FALSE(fn.registerNode("other", 0x7F900, CounterNode::creator, CounterNode::initialize));
    EXPECT_FALSE(fn.registerNode("transform", 0x7F902, CounterNode::creator, CounterNode::initialize));
    MFnDependencyNode node;
    EXPECT_FALSE(node.create("counter").isNull());
    EXPECT_TRUE(node.create("other").isNull());
}

TEST_F(GraphTest, ADeletedNodesHandleIsDeadUntilTheDeleteIsUndone) {
    MObject node;
    make("a", &node);
    MObjectHandle handle(node);
    EXPECT_TRUE(handle.isAlive());
    MDGModifier m;
    m.deleteNode(node);
    ASSERT_TRUE(m.doIt());
    EXPECT_FALSE(handle.isAlive());
    EXPECT_TRUE(mayastandin::nodeNamed("a").isNull());
    m.undoIt();
    EXPECT_TRUE(handle.isAlive());
    // The undo has to bring back the same node and not a lookalike under the old name, so the hash
    // of the old handle is compared with that of a handle made from the node now found.
    EXPECT_EQ(handle.hashCode(), MObjectHandle(mayastandin::nodeNamed("a")).hashCode());
}

TEST_F(GraphTest, ArraysWithoutIndicesTakeTheNextAndDeletingDisconnectsRemoveElements) {
    MObject a, b;
    make("a", &a);
    make("b", &b);
    MDGModifier m;
    // The destination is the array plug itself, with no index. Both connections wait in one
    // modifier, so the second has to see the element taken by the first; they land on logical
    // indices 0 and 1.
    m.connect(MPlug(a, CounterNode::loose).elementByLogicalIndex(0), MPlug(b, CounterNode::loose));
    m.connect(MPlug(a, CounterNode::loose).elementByLogicalIndex(1), MPlug(b, CounterNode::loose));
    ASSERT_TRUE(m.doIt());
    MPlug loose(b, CounterNode::loose);
    ASSERT_EQ(loose.numConnectedElements(), 2u);
    EXPECT_EQ(loose.connectionByPhysicalIndex(1).logicalIndex(), 1u);

    // Index 4 in an empty array gives one element, not five: numElements counts those that exist.
    MPlug element = MPlug(b, CounterNode::items).elementByLogicalIndex(4);
    element.child(CounterNode::childValueAttr()).setDouble(5.0);
    MDGModifier c;
    c.connect(MPlug(a, CounterNode::out), element.child(CounterNode::childValueAttr()));
    ASSERT_TRUE(c.doIt());
    EXPECT_EQ(MPlug(b, CounterNode::items).numElements(), 1u);
    MDGModifier d;
    d.disconnect(MPlug(a, CounterNode::out), element.child(CounterNode::childValueAttr()));
    ASSERT_TRUE(d.doIt());
    EXPECT_EQ(MPlug(b, CounterNode::items).numElements(), 0u) << "disconnect deletes the element";
    const std::string afterDelete = mayastandin::dump();
    // The undo has to restore two things, the deleted element and the connection into its child.
    // The dump from after the delete proves that the scene really changed back.
    d.undoIt();
    EXPECT_EQ(MPlug(b, CounterNode::items).numElements(), 1u);
    EXPECT_EQ(element.child(CounterNode::childValueAttr()).source().node(), a);
    EXPECT_NE(mayastandin::dump(), afterDelete);
}

// 100 random sets, connects and disconnects, each its own modifier, then 100
// undos: the scene is as it was, byte for byte.
TEST_F(GraphTest, RandomEditsUndoToTheSameScene) {
    std::vector<MObject> nodes(4);
    // The names n0 to n3 are distinct, so make() keeps them as given.
    for (size_t i = 0; i < nodes.size(); ++i) make(("n" + std::to_string(i)).c_str(), &nodes[i]);
    MPlug(nodes[0], CounterNode::side).setInt(2);
    const std::string before = mayastandin::dump();
    // A fixed seed gives the same sequence of edits in each run, so a failure can be repeated.
    std::mt19937 random(85);
    std::vector<std::unique_ptr<MDGModifier>> done;
    auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
    // Counts finished edits, not attempts: a case that cannot apply uses continue to draw again,
    // and nothing is added to done.
    while (done.size() < 100) {
        auto m = std::make_unique<MDGModifier>();
        const MObject a = nodes[pick(nodes.size())], b = nodes[pick(nodes.size())];
        switch (pick(5)) {
            case 0:
                m->newPlugValueDouble(MPlug(a, CounterNode::in), static_cast<double>(random()) / 7.0);
                break;
            case 1:
                // pick(11) gives 0 to 10, so the value lies between -5 and 5, inside side's hard
                // limits, and is never clamped.
                m->newPlugValueInt(MPlug(a, CounterNode::side), static_cast<int>(pick(11)) - 5);
                break;
            case 2: {
                MFnStringData text;
                m->newPlugValue(MPlug(a, CounterNode::text), text.create(MString(std::to_string(random()))));
                break;
            }
            case 3:
                // Passes over a node connected to itself and an input that already has a source,
                // so each connect made here is a plain new connection.
                if (a == b || MPlug(b, CounterNode::in).isDestination()) continue;
                m->connect(MPlug(a, CounterNode::out), MPlug(b, CounterNode::in));
                break;
            default: {
                MPlug in(b, CounterNode::in);
                if (!in.isDestination()) continue;
                m->disconnect(in.source(), in);
                break;
            }
        }
        ASSERT_TRUE(m->doIt());
        done.push_back(std::move(m));
    }
    // Makes sure the edits left a trace; otherwise the final comparison would hold even if undo
    // did nothing.
    EXPECT_NE(mayastandin::dump(), before);
    // Undone from the last to the first, since each modifier remembers the state its own edit
    // found.
    for (auto it = done.rbegin(); it != done.rend(); ++it) (*it)->undoIt();
    EXPECT_EQ(mayastandin::dump(), before);
}

TEST_F(GraphTest, AKeyedPlugUnderAContextGivesTheCurveThereAndLeavesTheNormalOne) {
    MObject node;
    make("a", &node);
    MPlug input(node, CounterNode::in);
    MFnAnimCurve curve;
    ASSERT_FALSE(curve.create(input).isNull());
    // The keys are 10 at frame 1 and 30 at frame 3, so frame 2 lies midway at 20. The node doubles
    // what it reads, giving outputs of 20, 40 and 60 at the three frames.
    curve.addKey(MTime(1.0, MTime::kFilm), 10.0);
    curve.addKey(MTime(3.0, MTime::kFilm), 30.0);
    MAnimControl::setCurrentTime(MTime(1.0, MTime::kFilm));
    MPlug output(node, CounterNode::out);
    EXPECT_EQ(output.asDouble(), 20.0);
    const MDGContext atFrame2(MTime(2.0, MTime::kFilm));
    EXPECT_DOUBLE_EQ(input.asDouble(atFrame2), 20.0);
    EXPECT_DOUBLE_EQ(output.asDouble(atFrame2), 40.0);
    {
        // While the guard lives, a read without a context uses the guard's; the inner block ends
        // it before the normal reads below.
        MDGContextGuard guard(atFrame2);
        EXPECT_DOUBLE_EQ(output.asDouble(), 40.0);
    }
    EXPECT_EQ(input.asDouble(), 10.0);
    EXPECT_EQ(output.asDouble(), 20.0) << "the normal context's value stands";
    // The stored 20.0 belongs to frame 1, so changing the current time has to dirty what the curve
    // drives.
    MAnimControl::setCurrentTime(MTime(3.0, MTime::kFilm));
    EXPECT_EQ(output.asDouble(), 60.0);
}

// A timed read computes for its own time whatever the normal context read
// before: time1 drives a translate, read at frames 2 and 3 before and after
// a normal read at frame 1; and a compute at one time that reads another
// (the lag node) gets each time's own value.
TEST_F(GraphTest, ATimedReadComputesForItsOwnTimeWhateverWasReadBefore) {
    MAnimControl::setCurrentTime(MTime(1.0, MTime::kFilm));
    const MObject driven = mayastandin::createNode("transform", "driven");
    ASSERT_TRUE(mayastandin::connect("time1.outTime", "driven.translateX"));
    MObject lagNode;
    MFnDependencyNode lagFn;
    lagNode = lagFn.create("lag", "lag1");
    ASSERT_TRUE(mayastandin::connect("time1.outTime", "lag1.input"));
    const MPlug translate = MFnDependencyNode(driven).findPlug("translateX", true);
    const MPlug lag(lagNode, LagNode::out);
    // A time read as a plain double is in seconds, and film runs at 24 frames a second: frame 3
    // reads as 3/24 = 0.125.
    const double frame = 1.0 / 24.0;
    auto timed = [&](double at) {
        const MDGContext context(MTime(at, MTime::kFilm));
        // Both plugs are read before the guard goes out of scope, so the pair holds values of the
        // requested frame.
        MDGContextGuard guard(context);
        return std::make_pair(translate.asDouble(), lag.asDouble());
    };
    for (const char* when : {"before a normal read", "after a normal read"}) {
        // Going back to frame 2 after frame 3 catches a value left over from the frame read just
        // before. The lag output is one frame, 1/24, at each of them.
        for (double at : {2.0, 3.0, 2.0}) {
            const auto got = timed(at);
            EXPECT_DOUBLE_EQ(got.first, at * frame) << when << ", frame " << at;
            EXPECT_DOUBLE_EQ(got.second, frame) << when << ", frame " << at;
            EXPECT_DOUBLE_EQ(translate.asDouble(MDGContext(MTime(at, MTime::kFilm))), at * frame) << when;
        }
        EXPECT_DOUBLE_EQ(translate.asDouble(), frame) << "the normal context reads the current frame";
        EXPECT_DOUBLE_EQ(lag.asDouble(), frame);
    }
    MAnimControl::setCurrentTime(MTime(5.0, MTime::kFilm));
    // The normal time has moved to 5 by now, yet the timed read still gives frame 2, and the
    // normal read after it gives frame 5.
    EXPECT_DOUBLE_EQ(timed(2.0).first, 2.0 * frame);
    EXPECT_DOUBLE_EQ(translate.asDouble(), 5.0 * frame);
}

// Reads the matrix carried by the geometry data itself, which shows whether the output was
// rebuilt, apart from what the DAG path says.
MMatrix geometryMatrix(const MPlug& plug) {
    MMatrix m;
    MFnGeometryData(plug.asMObject()).getMatrix(m);
    return m;
}

// A change to any matrix input of a transform dirties the world outputs of
// every shape below it (and of what they feed), however deep, as Maya does:
// a mesh's worldMesh, a curve's worldSpace, each shape's worldMatrix, a mesh
// fed by the worldMesh; each read after each change follows the new matrix.
// A new parent moves them the same way.
TEST_F(GraphTest, AMovedTransformDirtiesTheWorldOutputsOfTheShapesBelowIt) {
    const MObject outer = mayastandin::createNode("transform", "outer");
    const MObject inner = mayastandin::createNode("transform", "inner", outer);
    MFloatPointArray points;
    for (float x : {0.0f, 1.0f})
        for (float z : {0.0f, 1.0f}) points.append(MFloatPoint(x, 0.0f, z));
    MIntArray counts(1, 4), connects;
    // The points were added with z running fastest, so 0, 1, 3, 2 walks round the square; 0, 1, 2,
    // 3 would cross it.
    for (int v : {0, 1, 3, 2}) connects.append(v);
    MFnMesh mesh;
    const MObject meshShape = mesh.create(4, 1, points, counts, connects, inner);
    mesh.setName("scalpShape");
    MPointArray cvs;
    for (int i = 0; i < 4; ++i) cvs.append(MPoint(0.0, i, 0.0));
    MDoubleArray knots;
    // Maya leaves out the two outermost knots: 4 CVs of degree 3 need 4 + 3 - 1 = 6.
    for (double k : {0.0, 0.0, 0.0, 1.0, 1.0, 1.0}) knots.append(k);
    MFnNurbsCurve curve;
    const MObject curveShape = curve.create(cvs, knots, 3, MFnNurbsCurve::kOpen, false, false, inner);
    curve.setName("guideShape");
    mayastandin::createNode("mesh", "copyShape");
    // Puts a second mesh behind worldMesh, so dirtiness also has to travel on through a
    // connection.
    ASSERT_TRUE(mayastandin::connect("scalpShape.worldMesh[0]", "copyShape.inMesh"));

    const MPlug worldMesh = MFnDependencyNode(meshShape).findPlug("worldMesh", true).elementByLogicalIndex(0);
    const MPlug worldSpace = MFnDependencyNode(curveShape).findPlug("worldSpace", true).elementByLogicalIndex(0);
    const MPlug meshMatrix = MFnDependencyNode(meshShape).findPlug("worldMatrix", true).elementByLogicalIndex(0);
    const MPlug curveMatrix = MFnDependencyNode(curveShape).findPlug("worldMatrix", true).elementByLogicalIndex(0);
    const MPlug copied = mayastandin::plugNamed("copyShape.outMesh");
    MDagPath meshPath;
    MDagPath::getAPathTo(meshShape, meshPath);

    // Each read makes its output clean again, so the next change must dirty it.
    auto expectAllFollow = [&](const MMatrix& wanted, const std::string& after) {
        // One wanted matrix serves both shapes because they share the parent transform, and a
        // shape adds no matrix of its own.
        EXPECT_TRUE(geometryMatrix(worldMesh).isEquivalent(wanted)) << after;
        EXPECT_TRUE(geometryMatrix(worldSpace).isEquivalent(wanted)) << after;
        EXPECT_TRUE(MFnMatrixData(meshMatrix.asMObject()).matrix().isEquivalent(wanted)) << after;
        EXPECT_TRUE(MFnMatrixData(curveMatrix.asMObject()).matrix().isEquivalent(wanted)) << after;
        EXPECT_TRUE(geometryMatrix(copied).isEquivalent(wanted)) << after;
    };
    expectAllFollow(meshPath.inclusiveMatrix(), "the first reads");
    struct Change {
        MObject node;
        const char* plug;
        double value;
    };
    // The changes alternate between the two transforms and cover translate, rotate and scale. They
    // add up, so each wanted matrix is taken from the path after the set and not worked out from
    // one value.
    const Change changes[] = {{outer, "translateX", 2.0}, {inner, "translateY", -3.0}, {outer, "rotateY", 0.5},
                              {inner, "scaleZ", 4.0},     {outer, "scaleX", 0.25},     {inner, "rotateX", -1.0}};
    for (const Change& change : changes) {
        const MMatrix before = meshPath.inclusiveMatrix();
        MFnDependencyNode(change.node).findPlug(change.plug, true).setDouble(change.value);
        const MMatrix wanted = meshPath.inclusiveMatrix();
        // A change that left the matrix as it was would let stale outputs pass, so the test stops
        // here if that happens.
        ASSERT_FALSE(wanted.isEquivalent(before)) << change.plug;
        expectAllFollow(wanted, change.plug);
    }
    MFnTransform(outer).setTranslation(MVector(7.0, 0.0, 0.0), MSpace::kTransform);
    expectAllFollow(meshPath.inclusiveMatrix(), "MFnTransform::setTranslation");

    // A new parent moves them too, and so does its undo.
    const MObject other = mayastandin::createNode("transform", "other");
    MFnDependencyNode(other).findPlug("translateZ", true).setDouble(5.0);
    // Taken before the reparenting because the undo is checked against this fixed value, not
    // against a path read later.
    const MMatrix before = meshPath.inclusiveMatrix();
    MDagModifier reparent;
    ASSERT_TRUE(reparent.reparentNode(inner, other));
    ASSERT_TRUE(reparent.doIt());
    // The path is fetched again because the shape now hangs below other, and the old path ran
    // through outer.
    MDagPath::getAPathTo(meshShape, meshPath);
    const MMatrix moved = meshPath.inclusiveMatrix();
    ASSERT_FALSE(moved.isEquivalent(before));
    expectAllFollow(moved, "reparentNode");
    ASSERT_TRUE(reparent.undoIt());
    expectAllFollow(before, "its undo");
    // addChild takes a reference that is not const, while inner is const, so it gets a copy of the
    // handle. The undo had put inner back under outer, so this moves it a second time, to the same
    // place as before.
    MObject child = inner;
    ASSERT_TRUE(MFnDagNode(other).addChild(child));
    expectAllFollow(moved, "MFnDagNode::addChild");
}

// The lookups of connections go through an index of each node's connections:
// through random connections, disconnections and their undos (which put a
// connection back at its former place) they give what a scan of the whole
// scene gives, in its order, and every change reaches the connection callback.
TEST_F(GraphTest, TheLookupsOfConnectionsAnswerAsTheSceneStandsInItsOrder) {
    std::vector<MObject> nodes(5);
    for (size_t i = 0; i < nodes.size(); ++i) make(("n" + std::to_string(i)).c_str(), &nodes[i]);
    std::vector<std::tuple<std::string, std::string, bool>> heard;
    // Each change is written down with its two plug names and whether it was made or broken. The
    // callback keeps a raw pointer to heard, so it has to be removed before heard goes away.
    const MCallbackId id = MDGMessage::addConnectionCallback(
        [](MPlug& source, MPlug& destination, bool made, void* client) {
            static_cast<std::vector<std::tuple<std::string, std::string, bool>>*>(client)->emplace_back(
                source.name().asChar(), destination.name().asChar(), made);
        },
        &heard);
    ASSERT_NE(id, 0u);
    const auto names = [](const MPlugArray& plugs) {
        std::vector<std::string> out;
        for (unsigned int i = 0; i < plugs.length(); ++i) out.push_back(plugs[i].name().asChar());
        return out;
    };
    // What the whole scene says, scanned in its order.
    const auto scanned = [](const MObject& node, bool asDst, bool asSrc, const MObject& attribute) {
        std::vector<std::string> out;
        for (const auto& c : mayastandin::scene().connections) {
            const MPlug dst(c.dst, c.dstPath), src(c.src, c.srcPath);
            // With no attribute given, the node's own end of each connection is listed, as
            // getConnections does; with one given, the other end is listed, as connectedTo does.
            const bool whole = attribute.isNull();
            // A node's own connections as source first, as getConnections gives them.
            if (asSrc && mayastandin::objectOf(c.src) == node && (whole || src.attribute() == attribute))
                out.push_back((whole ? src : dst).name().asChar());
            // Not an else: a node connected to itself matches both tests and is listed twice,
            // source end first.
            if (asDst && mayastandin::objectOf(c.dst) == node && (whole || dst.attribute() == attribute))
                out.push_back((whole ? dst : src).name().asChar());
        }
        return out;
    };
    const auto expectAsScanned = [&](int step) {
        for (const MObject& node : nodes) {
            MPlugArray plugs;
            ASSERT_TRUE(MFnDependencyNode(node).getConnections(plugs));
            EXPECT_EQ(names(plugs), scanned(node, true, true, MObject())) << step;
            MPlug(node, CounterNode::in).connectedTo(plugs, true, false);
            EXPECT_EQ(names(plugs), scanned(node, true, false, CounterNode::in)) << step;
            MPlug(node, CounterNode::out).connectedTo(plugs, false, true);
            EXPECT_EQ(names(plugs), scanned(node, false, true, CounterNode::out)) << step;
            // plugs still holds the destinations found by the lookup just above, so isSource has
            // to agree with whether that list is empty.
            EXPECT_EQ(MPlug(node, CounterNode::out).isSource(), plugs.length() > 0) << step;
        }
    };
    std::mt19937 random(177);
    std::vector<std::unique_ptr<MDGModifier>> done;
    size_t changes = 0;
    // Each step makes exactly one change: an undo of the newest modifier about one time in four,
    // else a disconnect if the chosen input has a source, else a connect. That is why the callback
    // count can be compared with changes after each step.
    for (int step = 0; step < 200; ++step) {
        const MObject a = nodes[random() % nodes.size()], b = nodes[random() % nodes.size()];
        MPlug in(b, CounterNode::in);
        auto m = std::make_unique<MDGModifier>();
        if (!done.empty() && random() % 4 == 0) {
            ASSERT_TRUE(done.back()->undoIt());
            // An undone modifier is dropped, so the next undo takes the one before it and history
            // is unwound strictly from the end.
            done.pop_back();
        } else if (in.isDestination()) {
            ASSERT_TRUE(m->disconnect(in.source(), in));
            ASSERT_TRUE(m->doIt());
            done.push_back(std::move(m));
        } else {
            ASSERT_TRUE(m->connect(MPlug(a, CounterNode::out), in));
            ASSERT_TRUE(m->doIt());
            done.push_back(std::move(m));
        }
        ++changes;
        expectAsScanned(step);
        ASSERT_EQ(heard.size(), changes) << step;
    }
    const auto& last = heard.back();
    EXPECT_FALSE(std::get<0>(last).empty());
    MMessage::removeCallback(id);
}

// A node of the scene before a reset, gone after it, removes only its own
// callback: the ids of the new scene are new.
TEST_F(GraphTest, CallbackIdsAreNotGivenAgainAfterAReset) {
    const auto none = [](MPlug&, MPlug&, bool, void*) {};
    const MCallbackId before = MDGMessage::addConnectionCallback(none);
    // Drops the first callback with its scene, so only the one added afterwards is left to count.
    mayastandin::reset();
    const MCallbackId after = MDGMessage::addConnectionCallback(none);
    EXPECT_GT(after, before);
    // The old id no longer names anything: removing it fails and leaves the new callback in place,
    // so the count stays 1.
    EXPECT_FALSE(MMessage::removeCallback(before));
    EXPECT_EQ(mayastandin::callbackCount(), 1u);
    EXPECT_TRUE(MMessage::removeCallback(after));
}

// Lookups of connections made on several threads at once after a change (as
// grooms evaluated side by side on Maya's workers make them) each answer as
// the scene stands, and every one of them is named, none lost.
TEST_F(GraphTest, LookupsOfConnectionsOnSeveralThreadsAtOnceAnswerAndAreEachNamed) {
    constexpr int kNodes = 400, kThreads = 8;
    std::vector<MObject> nodes(kNodes);
    for (int i = 0; i < kNodes; ++i) make(("c" + std::to_string(i)).c_str(), &nodes[static_cast<size_t>(i)]);
    // Links the nodes into one chain of 399 connections, in which each node but c0 has a source.
    for (int i = 0; i + 1 < kNodes; ++i)
        ASSERT_TRUE(mayastandin::connect("c" + std::to_string(i) + ".out", "c" + std::to_string(i + 1) + ".in"));
    for (int round = 0; round < 10; ++round) {
        // A change on the scene's thread before each round: the lookups find it.
        MDGModifier change;
        const MPlug from(nodes[0], CounterNode::out), to(nodes[1], CounterNode::in);
        // Even rounds break the link from c0 to c1 and odd rounds make it again. Round 0 therefore
        // finds 398 connected inputs, and round 1 finds 399.
        ASSERT_TRUE(round % 2 ? change.connect(from, to) : change.disconnect(from, to));
        ASSERT_TRUE(change.doIt());
        const int expected = round % 2 ? kNodes - 1 : kNodes - 2;
        // Emptied in each round, so the count below covers just this round's lookups: 8 threads *
        // 400 nodes = 3200 messages.
        mayastandin::clearLogs();
        // Each thread writes its own slot, so no lock is needed, and the slots are read only after
        // the joins. The -1 cannot be mistaken for a real count.
        std::vector<int> found(kThreads, -1);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                int connected = 0;
                for (const MObject& node : nodes) connected += MPlug(node, CounterNode::in).isDestination() ? 1 : 0;
                found[static_cast<size_t>(t)] = connected;
            });
        for (std::thread& thread : threads) thread.join();
        for (int t = 0; t < kThreads; ++t) EXPECT_EQ(found[static_cast<size_t>(t)], expected) << round << " " << t;
        EXPECT_EQ(mayastandin::messagesOf("thread").size(), static_cast<size_t>(kThreads * kNodes)) << round;
    }
}

// A name callback given the null object hears every node renamed, by a
// rename and its undo, as Maya's does; one given a node hears that node alone.
TEST_F(GraphTest, ANameCallbackOnTheNullObjectHearsEveryNode) {
    MObject a, b;
    make("a", &a);
    make("b", &b);
    std::vector<std::string> heard, heardOfA;
    const auto note = [](MObject& node, const MString& previous, void* client) {
        // By the time this runs the node already has its new name, so the old one has to come from
        // the argument. A rename of a to a2 is noted as "a>a2".
        static_cast<std::vector<std::string>*>(client)->push_back(std::string(previous.asChar()) + ">" +
                                                                  MFnDependencyNode(node).name().asChar());
    };
    MObject none;
    MStatus status;
    const MCallbackId every = MNodeMessage::addNameChangedCallback(none, note, &heard, &status);
    ASSERT_TRUE(status);
    const MCallbackId one = MNodeMessage::addNameChangedCallback(a, note, &heardOfA, &status);
    ASSERT_TRUE(status);
    MDGModifier rename;
    ASSERT_TRUE(rename.renameNode(a, "a2"));
    ASSERT_TRUE(rename.renameNode(b, "b2"));
    ASSERT_TRUE(rename.doIt());
    ASSERT_TRUE(rename.undoIt());
    // The undo runs the renames backwards, so b returns to its name before a does.
    EXPECT_EQ(heard, (std::vector<std::string>{"a>a2", "b>b2", "b2>b", "a2>a"}));
    EXPECT_EQ(heardOfA, (std::vector<std::string>{"a>a2", "a2>a"}));
    // Both callbacks hold pointers to vectors local to this test and are removed while those still
    // exist.
    MMessage::removeCallback(every);
    MMessage::removeCallback(one);
}

}  // namespace
