// Tools, views, cameras, sets, references, extension and dynamic attributes,
// and the host's settable states.

#include <maya/M3dView.h>
#include <maya/MComputation.h>
#include <maya/MFileIO.h>
#include <maya/MFnAttribute.h>
#include <maya/MFnCamera.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnPlugin.h>
#include <maya/MFnReference.h>
#include <maya/MFnSet.h>
#include <maya/MGlobal.h>
#include <maya/MNodeClass.h>
#include <maya/MNodeMessage.h>
#include <maya/MPxContext.h>
#include <maya/MPxToolCommand.h>
#include <maya/MRenderer.h>
#include <mayastandin/scene.h>

#include <gtest/gtest.h>

#include <cmath>

namespace {

class StrokeCommand : public MPxToolCommand {
public:
    static void* creator() { return new StrokeCommand; }
    MStatus doIt(const MArgList&) override { return MStatus::kSuccess; }
    MStatus finalize() override {
        MArgList journal;
        journal.addArg(MString("strokeTool"));
        journal.addArg(points);
        return doFinalize(journal);
    }
    int points = 0;
};

class BrushContext : public MPxContext {
public:
    BrushContext() { setTitleString("Brush"); }
    MStatus doPress(MEvent& event, MHWRender::MUIDrawManager& draw, const MHWRender::MFrameContext&) override {
        short x, y;
        event.getPosition(x, y);
        draw.beginDrawable();
        draw.circle2d(MPoint(x, y), 10.0);
        draw.endDrawable();
        command = static_cast<StrokeCommand*>(newToolCommand());  // the undo queue owns it once finalized
        return command ? MStatus::kSuccess : MStatus::kFailure;
    }
    MStatus doDrag(MEvent&, MHWRender::MUIDrawManager&, const MHWRender::MFrameContext&) override {
        ++command->points;
        MToolsInfo::setDirtyFlag(*this);
        return MStatus::kSuccess;
    }
    MStatus doRelease(MEvent& event, MHWRender::MUIDrawManager&, const MHWRender::MFrameContext&) override {
        released = event.mouseButton() == MEvent::kMiddleMouse && event.isModifierShift();
        return command->finalize();
    }
    StrokeCommand* command = nullptr;
    bool released = false;
    double radius = 1.0;
};

class BrushContextCommand : public MPxContextCommand {
public:
    static void* creator() { return new BrushContextCommand; }
    MPxContext* makeObj() override { return made = new BrushContext; }
    MStatus appendSyntax() override {
        MSyntax s = syntax();
        return s.addFlag("-r", "-radius", MSyntax::kDouble);
    }
    MStatus doEditFlags() override {
        if (parser()->isFlagSet("-r")) return parser()->getFlagArgument("-r", 0, made->radius);
        return MStatus::kSuccess;
    }
    MStatus doQueryFlags() override {
        if (parser()->isFlagSet("-r")) setResult(made->radius);
        return MStatus::kSuccess;
    }
    BrushContext* made = nullptr;
};

class HostTest : public ::testing::Test {
protected:
    void SetUp() override { mayastandin::reset(); }
};

TEST_F(HostTest, AToolRunsItsHandlersAndJournalsItsCommand) {
    MObject plugin;
    MFnPlugin fn(plugin, "test", "1.0");
    ASSERT_TRUE(
        fn.registerContextCommand("brushCtx", BrushContextCommand::creator, "strokeTool", StrokeCommand::creator));
    ASSERT_TRUE(mayastandin::runCommand("brushCtx"));
    EXPECT_EQ(mayastandin::lastResult(), "brushCtx1");
    EXPECT_FALSE(mayastandin::setTool("nothing"));
    ASSERT_TRUE(mayastandin::setTool("brushCtx1"));
    auto* context = static_cast<BrushContext*>(mayastandin::contextNamed("brushCtx1"));
    EXPECT_EQ(context->standinTitle, "Brush");
    ASSERT_TRUE(mayastandin::press(100, 50));
    EXPECT_EQ(mayastandin::lastDrawing(),
              (std::vector<std::string>{"beginDrawable 2 0", "circle2d 100,50,0 10", "endDrawable"}));
    mayastandin::drag(110, 55);
    mayastandin::drag(120, 60);
    EXPECT_TRUE(MToolsInfo::isDirty(*context));
    ASSERT_TRUE(mayastandin::release(120, 60, MEvent::kMiddleMouse, MEvent::shiftKey));
    EXPECT_TRUE(context->released);
    const auto& journal = context->command->standinJournal.standinWords();
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[1], "2");
}

TEST_F(HostTest, AContextCommandEditsAndQueriesTheContextItMade) {
    MObject plugin;
    MFnPlugin fn(plugin, "test", "1.0");
    ASSERT_TRUE(
        fn.registerContextCommand("brushCtx", BrushContextCommand::creator, "strokeTool", StrokeCommand::creator));
    ASSERT_TRUE(mayastandin::runCommand("brushCtx -radius 2.5 myBrush"));
    EXPECT_EQ(mayastandin::lastResult(), "myBrush");
    auto* context = static_cast<BrushContext*>(mayastandin::contextNamed("myBrush"));
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->radius, 2.5);
    ASSERT_TRUE(mayastandin::runCommand("brushCtx -e -r 4 myBrush"));
    EXPECT_EQ(context->radius, 4.0);
    ASSERT_TRUE(mayastandin::runCommand("brushCtx -q -radius myBrush"));
    EXPECT_EQ(mayastandin::lastResult(), "4");
    EXPECT_FALSE(mayastandin::runCommand("brushCtx -e -r 4 other"));
    EXPECT_FALSE(mayastandin::runCommand("brushCtx -e -size 4 myBrush"));
    EXPECT_EQ(mayastandin::messagesOf("error").back(), "Invalid flag '-size'");
}

TEST_F(HostTest, TheViewProjectsAndItsSkewMovesOnlyWorldToView) {
    mayastandin::ViewSettings view;
    view.width = 200;
    view.height = 100;
    view.projection[2][3] = -1.0;  // w = -z: a plain perspective divide
    view.projection[3][3] = 0.0;
    mayastandin::setView(view);
    M3dView active = M3dView::active3dView();
    short x = 0, y = 0;
    EXPECT_TRUE(active.worldToView(MPoint(0.5, 0.0, -1.0), x, y));
    EXPECT_EQ(x, 150);
    EXPECT_EQ(y, 50);
    EXPECT_FALSE(active.worldToView(MPoint(1e6, 0.0, -1.0), x, y)) << "in front, outside the port";
    EXPECT_EQ(x, 32767) << "pixels stay within a short";
    view.skewX = 7.0;
    mayastandin::setView(view);
    active.worldToView(MPoint(0.5, 0.0, -1.0), x, y);
    EXPECT_EQ(x, 157);
    MMatrix projection;
    active.projectionMatrix(projection);
    EXPECT_EQ(projection, view.projection) << "the matrices do not move with the skew";
    active.refresh();
    active.scheduleRefresh();
    M3dView::scheduleRefreshAllViews();
    MObject node = mayastandin::createNode("transform", "t");
    MHWRender::MRenderer::setGeometryDrawDirty(node);
    const auto counts = mayastandin::refreshCounts();
    EXPECT_EQ(counts.refreshes + counts.scheduled + counts.scheduledAll + counts.geometryDirty, 4);
    EXPECT_EQ(MHWRender::MRenderer::theRenderer()->GPUDeviceHandle(), nullptr);
    mayastandin::setDrawApi(MHWRender::kDirectX11);
    EXPECT_FALSE(MHWRender::MRenderer::theRenderer()->drawAPIIsOpenGL());
}

TEST_F(HostTest, CamerasGiveTheirLensAndDirection) {
    MObject camera = mayastandin::createCamera("cam");
    MFnDependencyNode(camera).findPlug("horizontalFilmAperture", true).setDouble(1.0);
    MFnDependencyNode(camera).findPlug("focalLength", true).setDouble(25.4 / 2.0);
    MFnCamera fn(camera);
    EXPECT_NEAR(fn.horizontalFieldOfView(), M_PI / 2.0, 1e-12);
    EXPECT_EQ(fn.viewDirection(MSpace::kWorld), MVector(0.0, 0.0, -1.0));
    EXPECT_FALSE(fn.isOrtho());
}

TEST_F(HostTest, SetsReferencesAndStates) {
    MObject engine = mayastandin::createNode("shadingEngine", "skinSG");
    MObject shape = mayastandin::createNode("mesh", "bodyShape");
    MFnSet set(engine);
    ASSERT_TRUE(set.addMember(shape));
    EXPECT_TRUE(set.isMember(shape));
    MObject ref = mayastandin::createReference("charRN", "/assets/char.ma");
    mayastandin::markFromReference(shape, "/assets/char.ma");
    MFnReference reference(ref);
    EXPECT_EQ(reference.fileName(true, false, false), "char.ma");
    EXPECT_TRUE(reference.containsNode(shape));
    EXPECT_TRUE(MFnDependencyNode(shape).isFromReferencedFile());
    mayastandin::setCurrentFile("/scenes/a.ma");
    mayastandin::setFileStates({true, true, false, false, false});
    EXPECT_EQ(MFileIO::currentFile(), "/scenes/a.ma");
    EXPECT_TRUE(MFileIO::isReadingFile() && MFileIO::isOpeningFile() && !MFileIO::isWritingFile());
    mayastandin::setInterruptAt(3);
    MComputation computation;
    computation.beginComputation();
    EXPECT_FALSE(computation.isInterruptRequested());
    EXPECT_FALSE(computation.isInterruptRequested());
    EXPECT_TRUE(computation.isInterruptRequested());
    MGlobal::setOptionVarValue("quorvaneThreads", 4);
    EXPECT_EQ(MGlobal::optionVarIntValue("quorvaneThreads"), 4);
    bool exists = true;
    MGlobal::optionVarStringValue("quorvaneThreads", &exists);
    EXPECT_FALSE(exists) << "an int is not a string";
    mayastandin::setZAxisUp(true);
    EXPECT_TRUE(MGlobal::isZAxisUp());
}

int renames = 0;
void countAdds(MNodeMessage::AttributeMessage message, MPlug&, MPlug&, void*) {
    if (message & (MNodeMessage::kAttributeAdded | MNodeMessage::kAttributeRemoved)) ++renames;
}

TEST_F(HostTest, ExtensionAndDynamicAttributes) {
    MFnNumericAttribute fn;
    MObject mode = fn.create("aiMode", "aimd", MFnNumericData::kInt, 1);
    ASSERT_TRUE(MNodeClass("mesh").addExtensionAttribute(mode));
    MObject later = mayastandin::createNode("mesh", "laterShape");
    EXPECT_EQ(MFnDependencyNode(later).findPlug("aiMode", true).asInt(), 1);
    MObject again = fn.create("aiMode", "aimd2", MFnNumericData::kInt, 1);
    EXPECT_FALSE(MNodeClass("mesh").addExtensionAttribute(again)) << "the name is taken";
    EXPECT_FALSE(MNodeClass("noSuchType").addExtensionAttribute(again));

    renames = 0;
    MNodeMessage::addAttributeChangedCallback(later, countAdds);
    MFnTypedAttribute typed;
    MObject note = typed.create("note", "nt", MFnData::kString);
    MFnDependencyNode node(later);
    ASSERT_TRUE(node.addAttribute(note));
    EXPECT_FALSE(node.addAttribute(note));
    node.findPlug("note", true).setString("hi");
    EXPECT_EQ(node.attributeClass(note), MFnDependencyNode::kLocalDynamicAttr);
    ASSERT_TRUE(node.removeAttribute(note));
    EXPECT_FALSE(node.hasAttribute("note"));
    EXPECT_EQ(renames, 2);
}

}  // namespace
