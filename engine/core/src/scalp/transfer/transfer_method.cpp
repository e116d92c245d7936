#include <quorvane/scalp/transfer.h>

#include <cmath>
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
    // Halved before they are added, so boxes near a float's end keep a finite
    // centre; elsewhere the same value as the halved sum.
    fit.fromCenter = from.min / 2.0f + from.max / 2.0f;
    fit.toCenter = to.min / 2.0f + to.max / 2.0f;
    // Diagonals measured past the overflow and underflow of their squares, so
    // a scalp of 1e-22 units or 1e20 is scaled by its own size, not by 1 or NaN.
    const float oldDiagonal = (from.max - from.min).lengthWithoutOverflow();
    const float newDiagonal = (to.max - to.min).lengthWithoutOverflow();
    if (std::isfinite(oldDiagonal) && std::isfinite(newDiagonal)) {
        fit.scale = oldDiagonal > 0.0f ? newDiagonal / oldDiagonal : 1.0f;
        return fit;
    }
    // A box wider than a float holds: its sides and their ratio in double.
    const auto diagonalInDouble = [](const Box& b) {
        const double x = double(b.max.x) - b.min.x, y = double(b.max.y) - b.min.y, z = double(b.max.z) - b.min.z;
        return std::sqrt(x * x + y * y + z * z);
    };
    const double oldWide = diagonalInDouble(from);
    fit.scale = oldWide > 0.0 ? static_cast<float>(diagonalInDouble(to) / oldWide) : 1.0f;
    return fit;
}

}  // namespace quorvane
