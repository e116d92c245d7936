/*
 * Tests when LastInputMemo lets an earlier output be reused, and separately the size limit of
 * idHashOrder. HintedField stands for a connected field whose uniformity and scale hint are set
 * freely, and fieldWith wraps it, or a plain constant, in a ScalarField. From these the tests
 * build each kind of stamp, then follow a memo through remembering, retargeting and emptying.
 * Outputs are empty strand sets, because only their identity matters.
 */
#include <quorvane/ops/last_input_memo.h>
#include <quorvane/graph/field_value.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/graph/param.h>
#include <quorvane/growth/point_grid.h>
#include <quorvane/graph/scalar_field.h>
#include <quorvane/foundation/strand_set.h>

#include <gtest/gtest.h>

#include <stdexcept>

namespace quorvane {
namespace {

// A per-strand field whose values were computed with a given length.
class HintedField : public FieldValue {
public:
    // A uniform field never has its hint read. For a varying one a negative hint means that it
    // cannot say what its values were computed from.
    HintedField(bool uniform, float hint) : uniform_(uniform), hint_(hint) {}
    float atSurfacePoint(const StrandRoot&) const override { return 1.0f; }
    float at(const StrandSet&, std::size_t strand) const override { return static_cast<float>(strand); }
    float upperBound() const override { return 1.0f; }
    bool isUniform() const override { return uniform_; }
    float scaleHint() const override { return hint_; }

private:
    bool uniform_;
    float hint_;
};

// A null value leaves only the constant 1.0, a field that varies nowhere.
ScalarField fieldWith(std::shared_ptr<const FieldValue> value) {
    ParamSet params;
    params.set("amount", ParamValue{1.0});
    if (value) params.setFieldInput("amount", std::move(value));
    return ScalarField(params, "amount", nullptr, nullptr);
}

TEST(LastInputMemo, StampOfFields) {
    const ScalarField constant = fieldWith(nullptr);
    const ScalarField uniform = fieldWith(std::make_shared<HintedField>(true, 5.0f));
    const ScalarField hinted3 = fieldWith(std::make_shared<HintedField>(false, 3.0f));
    const ScalarField hinted7 = fieldWith(std::make_shared<HintedField>(false, 7.0f));
    const ScalarField unknown = fieldWith(std::make_shared<HintedField>(false, -1.0f));
    EXPECT_EQ(variedFieldsStamp({}), -1.0f);
    EXPECT_EQ(variedFieldsStamp({&constant, &uniform}), -1.0f);
    // The largest hint wins, whatever the order, and the constant between them adds nothing.
    EXPECT_EQ(variedFieldsStamp({&hinted7, &constant, &hinted3}), 7.0f);
    // One field that cannot say wins over any positive stamp.
    EXPECT_EQ(variedFieldsStamp({&hinted7, &unknown}), -2.0f);
    EXPECT_EQ(variedFieldsStamp({&unknown, &hinted7}), -2.0f);
}

TEST(LastInputMemo, ReuseRule) {
    const ScalarField constant = fieldWith(nullptr);
    const ScalarField hinted3 = fieldWith(std::make_shared<HintedField>(false, 3.0f));
    const ScalarField hinted4 = fieldWith(std::make_shared<HintedField>(false, 4.0f));
    const ScalarField unknown = fieldWith(std::make_shared<HintedField>(false, -1.0f));
    auto out = std::make_shared<const StrandSet>();
    auto other = std::make_shared<const StrandSet>();

    LastInputMemo memo;
    EXPECT_EQ(memo.stamp(), -1.0f);
    // Even a memo that has remembered nothing allows reuse here, since no field varies. A varying
    // field needs a remembered output, and an unknown one is always refused.
    EXPECT_TRUE(memo.allowsReuse(out, {&constant}));
    EXPECT_FALSE(memo.allowsReuse(out, {&hinted3}));
    EXPECT_FALSE(memo.allowsReuse(out, {&unknown}));

    memo.remember(out, {&hinted3});
    EXPECT_EQ(memo.stamp(), 3.0f);
    // Reuse needs both the same object and the same stamp; each of the next three lines breaks one
    // of them.
    EXPECT_TRUE(memo.allowsReuse(out, {&hinted3}));
    EXPECT_FALSE(memo.allowsReuse(out, {&hinted4}));
    EXPECT_FALSE(memo.allowsReuse(other, {&hinted3}));
    EXPECT_FALSE(memo.allowsReuse(nullptr, {&hinted3}));

    // Retargeting from an object the memo does not hold changes nothing.
    memo.retarget(other, std::make_shared<const StrandSet>());
    EXPECT_TRUE(memo.allowsReuse(out, {&hinted3}));
    // The stamp 3 moves over to other, so the old object loses its reuse and the new one gains it
    // without another remember.
    memo.retarget(out, other);
    EXPECT_FALSE(memo.allowsReuse(out, {&hinted3}));
    EXPECT_TRUE(memo.allowsReuse(other, {&hinted3}));

    // Remembering with nothing varying empties the memo: only -1 checks pass.
    memo.remember(other, {&constant});
    EXPECT_EQ(memo.stamp(), -1.0f);
    EXPECT_TRUE(memo.allowsReuse(other, {&constant}));
    EXPECT_FALSE(memo.allowsReuse(other, {&hinted3}));
}

TEST(LastInputMemo, HoldsItsOutputWeakly) {
    // A hint of 0 is a valid stamp, since only negative ones count as unknown, so the memo really
    // does take hold of the output.
    const ScalarField hinted = fieldWith(std::make_shared<HintedField>(false, 0.0f));
    LastInputMemo memo;
    std::weak_ptr<const StrandSet> watch;
    {
        auto out = std::make_shared<const StrandSet>();
        watch = out;
        memo.remember(out, {&hinted});
        EXPECT_TRUE(memo.allowsReuse(out, {&hinted}));
    }
    // The only owner ended with the block. Had the memo kept a shared pointer, the strand set
    // would still be alive here.
    EXPECT_TRUE(watch.expired());
    EXPECT_FALSE(memo.allowsReuse(std::make_shared<const StrandSet>(), {&hinted}));
}

TEST(IdHashOrderLimit, PastTheSlotCountIsAClearError) {
    // One more than the limit of 4194304. The ids are all distinct, so the number of strands is
    // the only thing that can cause the error.
    std::vector<uint64_t> ids(4194305);
    for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = i;
    try {
        idHashOrder(ids);
        // Reached only if nothing was thrown; without it a missing error would pass unnoticed.
        FAIL() << "expected an error";
    } catch (const std::length_error& e) {
        EXPECT_STREQ(e.what(), "idHashOrder: 4194305 strands exceed the 4194304 distinct order values it can give");
    }
}

}  // namespace
}  // namespace quorvane
