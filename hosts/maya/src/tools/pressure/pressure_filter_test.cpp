// The pen pressure filter on a real Qt application (offscreen platform),
// fed synthesised tablet and mouse events.

#include "pressure_filter.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QObject>
#include <QPointingDevice>
#include <QTabletEvent>

#include <gtest/gtest.h>

#include <limits>
#include <memory>

namespace quorvane::maya {
namespace {

// The filter and its stored pressure are one per process, so a test must leave none installed and
// the pressure at 1.0 for the next. The application, the devices and the target are shared by the
// whole suite, and no test changes them.
class PressureFilterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Qt picks its platform plugin while QGuiApplication is constructed, so the variable has
        // to be set before that; offscreen needs no display.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // QGuiApplication keeps a reference to argc and goes on using argv, so both are static and
        // outlive this function.
        static int argc = 1;
        static char name[] = "qv_maya_pressure_tests";
        static char* argv[] = {name, nullptr};
        // Qt allows one application object per process; when one exists already it is used and
        // this pointer stays null.
        if (!QCoreApplication::instance()) application = new QGuiApplication(argc, argv);
        pen = new QPointingDevice("pen", 101, QInputDevice::DeviceType::Stylus, QPointingDevice::PointerType::Pen,
                                  QInputDevice::Capability::Position | QInputDevice::Capability::Pressure, 1, 2);
        mouse = new QPointingDevice("mouse", 102, QInputDevice::DeviceType::Mouse,
                                    QPointingDevice::PointerType::Generic, QInputDevice::Capability::Position, 1, 3);
        touchpad = new QPointingDevice("touchpad", 103, QInputDevice::DeviceType::TouchPad,
                                       QPointingDevice::PointerType::Finger, QInputDevice::Capability::Position, 1, 3);
    }
    // This also runs after a test that removed the filter itself, where the call finds none and
    // returns.
    void TearDown() override { removePressureFilter(); }

    // A tablet event of the pen; Qt then synthesises a mouse press from a
    // pen press, carrying the pen as its device (pressFromPen).
    static void tablet(QEvent::Type type, double pressure) {
        QTabletEvent event(type, pen, QPointF(10, 10), QPointF(10, 10), pressure, 0.0f, 0.0f, 0.0f, 0.0, 0.0f,
                           Qt::NoModifier, Qt::LeftButton, Qt::LeftButton);
        // sendEvent delivers before it returns and leaves ownership here, so the event can live on
        // the stack. Filters on the application see it ahead of the target, which itself needs no
        // handler.
        QCoreApplication::sendEvent(&target, &event);
    }
    static void mousePress(const QPointingDevice* device,
                           Qt::MouseEventSource source = Qt::MouseEventNotSynthesized) {
        QMouseEvent event(QEvent::MouseButtonPress, QPointF(10, 10), QPointF(10, 10), QPointF(10, 10), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier, source, device);
        QCoreApplication::sendEvent(&target, &event);
    }
    // The source argument, not the pen device, is what makes the filter ignore this press.
    static void pressFromPen() { mousePress(pen, Qt::MouseEventSynthesizedByQt); }

    static QGuiApplication* application;
    static QPointingDevice* pen;
    static QPointingDevice* mouse;
    static QPointingDevice* touchpad;
    static QObject target;
};

QGuiApplication* PressureFilterTest::application = nullptr;
QPointingDevice* PressureFilterTest::pen = nullptr;
QPointingDevice* PressureFilterTest::mouse = nullptr;
QPointingDevice* PressureFilterTest::touchpad = nullptr;
QObject PressureFilterTest::target;

TEST_F(PressureFilterTest, FullPressureBeforeEventsAndAfterRemoval) {
    EXPECT_EQ(currentPressure(), 1.0f);
    installPressureFilter();
    EXPECT_EQ(currentPressure(), 1.0f);
    tablet(QEvent::TabletMove, 0.3);
    EXPECT_FLOAT_EQ(currentPressure(), 0.3f);
    removePressureFilter();
    EXPECT_EQ(currentPressure(), 1.0f);
    // The value must be sent again here: removal already put back 1.0, so a filter still listening
    // would show as 0.3.
    tablet(QEvent::TabletMove, 0.3);
    EXPECT_EQ(currentPressure(), 1.0f) << "no filter listens after removal";
    removePressureFilter();  // nothing installed: nothing happens
    EXPECT_EQ(currentPressure(), 1.0f);
}

TEST_F(PressureFilterTest, APenPressSurvivesItsSynthesisedMousePress) {
    installPressureFilter();
    tablet(QEvent::TabletPress, 0.4);
    // Without the filter's check of the source, this press would overwrite 0.4 with 1.0 and a pen
    // stroke would begin at full strength.
    pressFromPen();
    EXPECT_FLOAT_EQ(currentPressure(), 0.4f);
    tablet(QEvent::TabletMove, 0.6);
    // The filter handles tablet presses and moves but not releases. Were the 0.0 stored, the
    // reading would be the floor 0.05 instead of 0.6.
    tablet(QEvent::TabletRelease, 0.0);
    EXPECT_FLOAT_EQ(currentPressure(), 0.6f) << "a release keeps the last pressure";
    mousePress(mouse);
    EXPECT_EQ(currentPressure(), 1.0f) << "a real click puts the pen away";
}

// What resets the pen is that Qt did not make the press, not the device's kind.
TEST_F(PressureFilterTest, AnyPressQtDidNotSynthesiseResetsThePen) {
    installPressureFilter();
    // Device and source vary separately: the touchpad and the mouse appear with both outcomes, so
    // a filter deciding by device would fail some row.
    const struct {
        const char* what;
        const QPointingDevice* device;
        Qt::MouseEventSource source;
        float read;
    } cases[] = {
        {"a touchpad's own press", touchpad, Qt::MouseEventNotSynthesized, 1.0f},
        {"a mouse's press", mouse, Qt::MouseEventNotSynthesized, 1.0f},
        {"a press the system made from touch", touchpad, Qt::MouseEventSynthesizedBySystem, 0.2f},
        {"a press Qt made from the pen", pen, Qt::MouseEventSynthesizedByQt, 0.2f},
        {"a press an application made", mouse, Qt::MouseEventSynthesizedByApplication, 0.2f},
    };
    for (const auto& c : cases) {
        // Storing 0.2 again for every row keeps a reset by the row before from passing as this
        // row's result. The release changes nothing and completes the pen's sequence.
        tablet(QEvent::TabletPress, 0.2);
        tablet(QEvent::TabletRelease, 0.0);
        mousePress(c.device, c.source);
        EXPECT_FLOAT_EQ(currentPressure(), c.read) << c.what;
    }
}

TEST_F(PressureFilterTest, StoredValuesReadWithinRange) {
    installPressureFilter();
    // Values are clamped when read, not when stored: 0.02 reads 0.05 and 1.7 reads 1.0. The last
    // row, 3.4028235e38, is slightly above the largest float but rounds to it, so it tests the
    // border of the range. The NaN row would fail if NaN came through, as NaN equals nothing.
    const struct {
        double stored;
        float read;
    } cases[] = {{0.0, 0.05f}, {0.02, 0.05f}, {1.7, 1.0f}, {0.5, 0.5f},
                 {std::numeric_limits<double>::quiet_NaN(), 1.0f},
                 // Past float's range a driver's number has no float value (the
                 // conversion is undefined): it reads as the end of its sign.
                 {1e39, 1.0f}, {-1e39, 0.05f}, {std::numeric_limits<double>::infinity(), 1.0f},
                 {3.4028235e38, 1.0f}};
    for (const auto& c : cases) {
        tablet(QEvent::TabletMove, c.stored);
        EXPECT_FLOAT_EQ(currentPressure(), c.read) << c.stored;
    }
}

TEST_F(PressureFilterTest, InstallingTwiceInstallsOneFilter) {
    installPressureFilter();
    // The second call returns at once because a filter is already held. If it installed another,
    // the pointer to the first would be lost, one removal would leave that first one listening,
    // and the move below would read 0.3.
    installPressureFilter();
    removePressureFilter();
    tablet(QEvent::TabletMove, 0.3);
    EXPECT_EQ(currentPressure(), 1.0f) << "one removal takes the only filter away";
}

}  // namespace
}  // namespace quorvane::maya
