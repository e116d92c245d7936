#include "count_result.h"

#include <mayastandin/scene.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace quorvane::maya {
namespace {

// A count past Maya's 32-bit integer result keeps its value instead of
// wrapping to a negative or small number.
TEST(CountResult, CountsPastTheIntegerResultKeepTheirValue) {
    const struct {
        std::size_t count;
        const char* text;
    } cases[] = {
        {0, "0"},
        {2147483647u, "2147483647"},
        {2147483648u, "2147483648"},
        {4294967297u, "4294967297"},
    };
    for (const auto& c : cases) {
        setCountResult(c.count);
        EXPECT_EQ(mayastandin::lastResult(), c.text) << c.count;
    }
}

}  // namespace
}  // namespace quorvane::maya
