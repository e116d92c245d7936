#include "pressure_filter.h"
#include "foundation/float_range.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QObject>
#include <QTabletEvent>

#include <atomic>
#include <cmath>

namespace quorvane::maya {

namespace {

std::atomic<float> storedPressure{1.0f};

class PressureFilter : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::MouseButtonPress: {
                // Qt synthesises a mouse press from every pen press; a press
                // it did not make (a mouse's, a touchpad's) means the pen is
                // put away, whatever the device is called.
                if (static_cast<QMouseEvent*>(event)->source() == Qt::MouseEventNotSynthesized)
                    storedPressure.exchange(1.0f);
                break;
            }
            case QEvent::TabletMove:
            case QEvent::TabletPress:
                // A driver's number past float's range has no float value.
                storedPressure.exchange(
                    quorvane::detail::floatOrInfinity(static_cast<QTabletEvent*>(event)->pressure()));
                break;
            default:
                break;
        }
        return QObject::eventFilter(watched, event);
    }
};

PressureFilter* installedFilter = nullptr;

}  // namespace

void installPressureFilter() {
    QCoreApplication* application = QCoreApplication::instance();
    if (installedFilter || !application) return;
    installedFilter = new PressureFilter;
    application->installEventFilter(installedFilter);
}

void removePressureFilter() {
    if (!installedFilter) return;
    if (QCoreApplication* application = QCoreApplication::instance()) application->removeEventFilter(installedFilter);
    delete installedFilter;
    installedFilter = nullptr;
    storedPressure.exchange(1.0f);
}

float currentPressure() {
    const float p = storedPressure.load();
    // A broken tablet driver can report NaN, which comparisons would let
    // through into a stroke's strength.
    if (std::isnan(p)) return 1.0f;
    if (p < 0.05f) return 0.05f;
    if (p > 1.0f) return 1.0f;
    return p;
}

}  // namespace quorvane::maya
