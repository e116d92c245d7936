#include <quorvane/scalp/transfer.h>

#include <stdexcept>

namespace quorvane {

namespace {

constexpr const char* kMethodNames[] = {"closest", "bounds", "markersAlign", "markersWarp", "uv"};

}  // namespace

std::string transferMethodName(TransferMethod method) {
    const int32_t value = static_cast<int32_t>(method);
    return kMethodNames[value >= 1 && value <= 4 ? value : 0];
}

TransferMethod parseTransferMethod(std::string_view name) {
    for (int32_t i = 0; i < 5; ++i)
        if (name == kMethodNames[i]) return static_cast<TransferMethod>(i);
    throw std::invalid_argument("transfer method '" + std::string(name) +
                                "': closest, bounds, markersAlign, markersWarp or uv");
}

ScalpFit ScalpFit::boundingBoxes(const ScalpMesh& oldMesh, const ScalpMesh& newMesh) {
    if (oldMesh.points.empty() || newMesh.points.empty()) return identity();
    struct Box {
        Vec3f min{3.4028235e38f, 3.4028235e38f, 3.4028235e38f};
        Vec3f max{-3.4028235e38f, -3.4028235e38f, -3.4028235e38f};
    };
    const auto boxOf = [](const ScalpMesh& mesh) {
        Box b;
        for (const Vec3f& p : mesh.points) {
            b.min = componentMin(b.min, p);
            b.max = componentMax(b.max, p);
        }
        return b;
    };
    const Box from = boxOf(oldMesh);
    const Box to = boxOf(newMesh);
    ScalpFit fit;
    fit.fromCenter = (from.min + from.max) / 2.0f;
    fit.toCenter = (to.min + to.max) / 2.0f;
    const float oldDiagonal = (from.max - from.min).length();
    const float newDiagonal = (to.max - to.min).length();
    fit.scale = oldDiagonal > 0.0f ? newDiagonal / oldDiagonal : 1.0f;
    return fit;
}

}  // namespace quorvane
