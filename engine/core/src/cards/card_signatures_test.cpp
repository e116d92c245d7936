#include <quorvane/cards/card_signatures.h>

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(SignatureDistance, OverTheFirstLengthWithMissingComponentsZero) {
    EXPECT_EQ(signatureDistance({}, {1, 2}), 0.0f);
    EXPECT_EQ(signatureDistance({1, 2}, {0, 0, 9}), 5.0f);
    EXPECT_EQ(signatureDistance({1, 2, 3}, {1}), 13.0f);  // a shorter b reads 0
}

TEST(ClusterSignatures, SeedingIterationsAndRenumbering) {
    EXPECT_TRUE(clusterSignatures({}, 3, 8).empty());
    const std::vector<std::vector<float>> same(5, std::vector<float>{1, 1});
    EXPECT_EQ(clusterSignatures(same, 3, 8), std::vector<int32_t>(5, 0));
    const std::vector<std::vector<float>> spread = {{10, 0}, {0, 0}, {0.1f, 0}, {10.1f, 0}, {-10, 0}, {-10.2f, 0}};
    EXPECT_EQ(clusterSignatures(spread, 3, 0), std::vector<int32_t>(6, 0));
    // The first signature's cluster is labelled 0 whatever its seed order.
    EXPECT_EQ(clusterSignatures(spread, 3, 8), (std::vector<int32_t>{0, 1, 1, 0, 2, 2}));
    EXPECT_EQ(clusterSignatures(spread, 1, 8), std::vector<int32_t>(6, 0));
    // Descriptors of unequal lengths read their missing components as 0.
    const std::vector<std::vector<float>> uneven = {{5, 5}, {0}, {5}, {}};
    EXPECT_EQ(clusterSignatures(uneven, 2, 8).size(), 4u);
}

}  // namespace
}  // namespace quorvane
