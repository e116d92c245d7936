#include "photos/reference_test_support.h"

#include <quorvane/photos/camera_solve.h>
#include <quorvane/photos/reference_overlays.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

namespace quorvane {
namespace {

ReferenceGuideSettings fewFilterSettings() {
    ReferenceGuideSettings s;
    s.orientations = 4;
    s.scales = 1;
    s.refine_mask = 0;
    s.max_length = 1e-4f;
    return s;
}

// Each way into the photos code that takes a caller's camera, with the words
// its refusal begins with.
struct CameraConsumer {
    const char* name;
    std::string prefix;
    std::function<void(const ReferenceCamera&)> call;
};

std::vector<CameraConsumer> cameraConsumers() {
    const ScalpMesh scalp = test::squareScalp(1.0f);
    const auto viewOf = [](const ReferenceCamera& camera) {
        ReferenceView view;
        view.camera = camera;
        view.image = test::stripedImage(200, 200, 8.0f);
        return view;
    };
    return {
        {"meshOverlay", "meshOverlay: ",
         [scalp](const ReferenceCamera& c) {
             meshOverlay(scalp, c, true);
             meshOverlay(scalp, c, false);
         }},
        {"prepareReferenceViews", "guidesFromReference: view 0's ",
         [scalp, viewOf](const ReferenceCamera& c) {
             prepareReferenceViews(scalp, {viewOf(c)}, fewFilterSettings(), scalpDiagonal(scalp));
         }},
        {"previewReferenceView", "guidesFromReference: view 0's ",
         [scalp, viewOf](const ReferenceCamera& c) {
             previewReferenceView(scalp, viewOf(c), fewFilterSettings(), 0.0f);
         }},
    };
}

ReferenceCamera seeingCamera() { return test::frontCamera(500.0, 200.0, 200.0); }

TEST(CameraNumbers, EveryConsumerRefusesANumberThatIsNotFiniteByItsField) {
    const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
    struct Field {
        const char* name;
        std::function<void(ReferenceCamera&, double)> set;
        std::string end;
        // Refused past the float range the pixel maths runs in too (a
        // position or rotation is not a pixel).
        bool floatSized;
    };
    const Field fields[] = {
        {"focal length", [](ReferenceCamera& c, double v) { c.focalPx = v; },
         "camera focal length is not a positive finite number", true},
        {"position", [](ReferenceCamera& c, double v) { c.position.y = v; }, "camera position is not finite", false},
        {"rotation", [](ReferenceCamera& c, double v) { c.rotation(1, 2) = v; }, "camera rotation is not finite",
         false},
        {"width", [](ReferenceCamera& c, double v) { c.width = v; }, "camera width is not finite", true},
        {"height", [](ReferenceCamera& c, double v) { c.height = v; }, "camera height is not finite", true},
        {"principal point", [](ReferenceCamera& c, double v) { c.principalX = v; },
         "camera principal point is not finite", true},
        {"principal point", [](ReferenceCamera& c, double v) { c.principalY = v; },
         "camera principal point is not finite", true},
    };
    for (const CameraConsumer& consumer : cameraConsumers()) {
        for (const Field& field : fields) {
            for (const double value : {nan, inf, -inf, 1e39, -1e39, 1e308}) {
                if (!field.floatSized && std::isfinite(value)) continue;
                ReferenceCamera camera = seeingCamera();
                field.set(camera, value);
                const std::string what = std::string(consumer.name) + ", " + field.name + " " + std::to_string(value);
                try {
                    consumer.call(camera);
                    ADD_FAILURE() << what << ": taken";
                } catch (const std::invalid_argument& e) {
                    EXPECT_EQ(std::string(e.what()), consumer.prefix + field.end) << what;
                }
            }
        }
        // A focal length of 0 or below puts every point at one place: a view
        // must see, while the overlay draws any camera the reference camera
        // gives a meaning to, the default one's 0 among them.
        for (const double focal : {0.0, -500.0, 1e300}) {
            ReferenceCamera camera = seeingCamera();
            camera.focalPx = focal;
            const bool overlayTakes = std::string(consumer.name) == "meshOverlay" && focal < 1e300;
            try {
                consumer.call(camera);
                if (!overlayTakes) ADD_FAILURE() << consumer.name << ", focal " << focal << ": taken";
            } catch (const std::invalid_argument& e) {
                EXPECT_FALSE(overlayTakes) << consumer.name << ", focal " << focal << ": " << e.what();
                EXPECT_EQ(std::string(e.what()),
                          consumer.prefix + "camera focal length is not a positive finite number")
                    << consumer.name << ", focal " << focal;
            }
        }
        EXPECT_NO_THROW(consumer.call(seeingCamera())) << consumer.name;
    }
}

// A focal length given in millimetres through an aperture that is no number
// is refused by every consumer as a focal length that is not finite; an
// aperture of 0 or below gives the focal length 0, which the overlay draws.
TEST(CameraNumbers, AFocalLengthThroughAnApertureThatIsNotFiniteIsRefusedByEveryConsumer) {
    for (const CameraConsumer& consumer : cameraConsumers()) {
        for (const double aperture : {std::nan(""), HUGE_VAL, -HUGE_VAL, 0.0, -1.0}) {
            ReferenceCamera camera = seeingCamera();
            camera.focalPx = focalMmToPixels(35.0, camera.width, aperture);
            const bool taken = std::string(consumer.name) == "meshOverlay" && std::isfinite(aperture);
            const std::string what = std::string(consumer.name) + ", aperture " + std::to_string(aperture);
            try {
                consumer.call(camera);
                EXPECT_TRUE(taken) << what << ": taken";
            } catch (const std::invalid_argument& e) {
                EXPECT_FALSE(taken) << what << ": " << e.what();
                EXPECT_EQ(std::string(e.what()),
                          consumer.prefix + "camera focal length is not a positive finite number")
                    << what;
            }
        }
    }
}

// So is a focal length in millimetres that is no number, whatever the
// aperture: one of 0 or below would have hidden it as the focal length 0.
TEST(CameraNumbers, AFocalLengthInMillimetresThatIsNotFiniteIsRefusedByEveryConsumer) {
    for (const CameraConsumer& consumer : cameraConsumers()) {
        for (const double focalMm : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
            for (const double aperture : {1.4, 0.0, -1.0}) {
                ReferenceCamera camera = seeingCamera();
                camera.focalPx = focalMmToPixels(focalMm, camera.width, aperture);
                const std::string what = std::string(consumer.name) + ", focal " + std::to_string(focalMm) +
                                         " mm, aperture " + std::to_string(aperture);
                try {
                    consumer.call(camera);
                    ADD_FAILURE() << what << ": taken";
                } catch (const std::invalid_argument& e) {
                    EXPECT_EQ(std::string(e.what()),
                              consumer.prefix + "camera focal length is not a positive finite number")
                        << what;
                }
            }
        }
    }
}

TEST(CameraNumbers, AnOverlayWithoutAPhotoSizeIsDrawnAboutTheOrigin) {
    // A camera dictionary may name no size: the overlay then centres on (0, 0).
    const ScalpMesh scalp = test::squareScalp(1.0f);
    ReferenceCamera camera = seeingCamera();
    camera.width = 0.0;
    camera.height = 0.0;
    const std::vector<std::array<float, 4>> segments = meshOverlay(scalp, camera, true);
    ASSERT_EQ(segments.size(), 4u);
    for (const std::array<float, 4>& s : segments)
        for (float x : s) EXPECT_EQ(std::fabs(x), 100.0f);
}

TEST(CameraNumbers, AMeshPointWhosePixelIsNoFloatDrawsNoSegment) {
    // A triangle toward the camera with one point far along x: at the
    // largest floats its pixel lies past the float range, where the cast
    // gave infinity before. NaN and infinity make no facing triangle.
    const float largest = std::numeric_limits<float>::max();
    for (const float far : {largest, largest / 4.0f, std::numeric_limits<float>::infinity(), std::nanf("")}) {
        const ScalpMesh one({{0, 0, 0}, {far, 0, 0}, {0, 1, 0}}, {{{0, 1, 2}}});
        for (const bool silhouette : {true, false}) {
            const std::vector<std::array<float, 4>> segments = meshOverlay(one, seeingCamera(), silhouette);
            EXPECT_TRUE(std::is_sorted(segments.begin(), segments.end()));
            for (const std::array<float, 4>& s : segments)
                for (float x : s) EXPECT_TRUE(std::isfinite(x)) << far;
            // The edge between the two near points stays.
            if (std::isfinite(far)) EXPECT_EQ(segments.size(), 1u) << far;
        }
    }
}

}  // namespace
}  // namespace quorvane
