#include <quorvane/foundation/cow_array.h>
#include <quorvane/foundation/named_cache.h>
#include <quorvane/foundation/strand_root.h>
#include <quorvane/foundation/vec.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <numeric>
#include <vector>

namespace quorvane {
namespace {

constexpr std::size_t kPooledFloats = 1048576;  // exactly 4 MiB of floats

// The pools are process-wide: every pool test starts and ends with them empty.
class ArrayPoolTest : public ::testing::Test {
protected:
    void SetUp() override { releaseAll(); }
    void TearDown() override { releaseAll(); }
    static void releaseAll() {
        detail::ArrayPool<float>::instance().release();
        detail::ArrayPool<Vec3f>::instance().release();
        detail::ArrayPool<StrandRoot>::instance().release();
        detail::ArrayPool<uint64_t>::instance().release();
        detail::ArrayPool<Vec3f>::workArrays().release();
    }
    // Makes an array of n floats starting at `first` and lets it go.
    static void releaseFloats(std::size_t n, float first) {
        CowArray<float> a;
        std::vector<float>& v = a.resetSized(n);
        v[0] = first;
    }
    std::mutex mutex_;
};

TEST(CowArray, CopySharesUntilFirstWrite) {
    std::mutex m;
    CowArray<float> source;
    source.mutableVector(m) = {1, 2, 3};
    CowArray<float> copy(source);
    EXPECT_EQ(&copy.get(), &source.get());

    std::vector<float>& written = copy.mutableVector(m);
    written[0] = 9;
    EXPECT_NE(&copy.get(), &source.get());
    EXPECT_EQ(source.get(), (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(copy.get(), (std::vector<float>{9, 2, 3}));

    // The copy detached, so the source is alone again and writes in place.
    const std::vector<float>* before = &source.get();
    source.mutableVector(m)[1] = 7;
    EXPECT_EQ(&source.get(), before);
    EXPECT_EQ(copy.get(), (std::vector<float>{9, 2, 3}));
}

TEST(CowArray, SharedReaderKeepsItsVectorAcrossDetach) {
    std::mutex m;
    CowArray<float> array;
    array.mutableVector(m) = {1, 2, 3};
    std::shared_ptr<const std::vector<float>> reader = array.shared();
    EXPECT_EQ(reader.get(), &array.get());

    // Alone, the holder writes in place: the reader sees the write.
    array.mutableVector(m)[0] = 5;
    EXPECT_EQ((*reader)[0], 5.0f);

    // Detaching from the reader gives the holder its own copy to grow.
    array.detachFromOthers();
    EXPECT_NE(reader.get(), &array.get());
    array.mutableVector(m).resize(1000, 4.0f);
    EXPECT_EQ(*reader, (std::vector<float>{5, 2, 3}));

    // With no other holder nothing is copied.
    const std::vector<float>* before = &array.get();
    array.detachFromOthers();
    EXPECT_EQ(&array.get(), before);
}

TEST(CowArray, LastHolderDetachesWithoutCopying) {
    std::mutex m;
    CowArray<uint64_t> a;
    a.mutableVector(m) = {4, 5};
    { CowArray<uint64_t> gone(a); }  // the flag is false now, the count back at 1
    const uint64_t* before = a.get().data();
    EXPECT_EQ(a.mutableVector(m).data(), before);
}

TEST(CowArray, CopyAssignmentSharesAndSelfAssignmentKeeps) {
    std::mutex m;
    CowArray<float> a, b;
    a.mutableVector(m) = {1};
    b = a;
    EXPECT_EQ(&a.get(), &b.get());
    const std::vector<float>* before = &a.get();
    a = *&a;
    EXPECT_EQ(&a.get(), before);
    // Both lost the right to write in place.
    a.mutableVector(m)[0] = 2;
    EXPECT_EQ(b.get()[0], 1);
}

TEST(CowArray, MoveLeavesSourceEmptyAndWritable) {
    std::mutex m;
    CowArray<float> a;
    a.mutableVector(m) = {1, 2};
    const std::vector<float>* buffer = &a.get();
    CowArray<float> b(std::move(a));
    EXPECT_EQ(&b.get(), buffer);
    EXPECT_TRUE(a.get().empty());
    a.mutableVector(m).push_back(3);
    EXPECT_EQ(b.get(), (std::vector<float>{1, 2}));

    CowArray<float> c;
    c = std::move(b);
    EXPECT_EQ(&c.get(), buffer);
    EXPECT_TRUE(b.get().empty());
}

TEST(CowArray, ResetFilledValues) {
    CowArray<float> a;
    EXPECT_EQ(a.resetFilled(3, 2.5f, false), (std::vector<float>(3, 2.5f)));
    // -0.0 differs from the value-initialised element bit for bit, so it is written.
    for (float f : a.resetFilled(3, -0.0f, false)) EXPECT_TRUE(std::signbit(f));
    CowArray<StrandRoot> roots;
    for (const StrandRoot& r : roots.resetFilled(2, StrandRoot{}, false)) EXPECT_EQ(r.face, -1);
    // Several fill blocks of 65,536 elements.
    const std::vector<float>& big = a.resetFilled(200001, 3.0f, false);
    EXPECT_EQ(std::count(big.begin(), big.end(), 3.0f), 200001);
}

TEST(CowArray, AppendEmptyTailToSharedHolderDetaches) {
    std::mutex m;
    CowArray<float> a;
    a.mutableVector(m) = {1, 2};
    CowArray<float> b(a);
    b.append({}, m);
    EXPECT_NE(&b.get(), &a.get());
    EXPECT_EQ(b.get(), a.get());
}

TEST(CowArray, AppendSmallAndLargeShared) {
    std::mutex m;
    CowArray<float> small;
    small.mutableVector(m) = {1, 2};
    CowArray<float> smallCopy(small);
    smallCopy.append({3}, m);
    EXPECT_EQ(small.get(), (std::vector<float>{1, 2}));
    EXPECT_EQ(smallCopy.get(), (std::vector<float>{1, 2, 3}));

    // A shared array whose result passes 1 MiB is built once from both parts.
    CowArray<float> large;
    std::vector<float>& values = large.resetSized(300000);
    std::iota(values.begin(), values.end(), 0.0f);
    CowArray<float> largeCopy(large);
    largeCopy.append({-1, -2}, m);
    ASSERT_EQ(largeCopy.get().size(), 300002u);
    EXPECT_EQ(large.get().size(), 300000u);
    EXPECT_EQ(largeCopy.get()[299999], 299999.0f);
    EXPECT_EQ(largeCopy.get()[300001], -2.0f);
}

TEST(CowArray, TakeFromMovesOnlyUnsharedBuffers) {
    std::mutex m;
    CowArray<Vec3f> source;
    source.mutableVector(m) = {Vec3f(1, 2, 3)};
    CowArray<Vec3f> third(source);
    CowArray<Vec3f> target;
    target.takeFrom(source);
    EXPECT_EQ(source.get().size(), 1u);
    EXPECT_NE(&target.get(), &source.get());
    EXPECT_EQ(target.get()[0], Vec3f(1, 2, 3));

    CowArray<Vec3f> alone;
    alone.mutableVector(m) = {Vec3f(4, 5, 6)};
    const std::vector<Vec3f>* buffer = &alone.get();
    CowArray<Vec3f> taker;
    taker.takeFrom(alone);
    EXPECT_EQ(&taker.get(), buffer);
    EXPECT_TRUE(alone.get().empty());
}

TEST(CowArray, CopyFromMakesOwnCopy) {
    std::mutex m;
    CowArray<uint64_t> source;
    source.mutableVector(m) = {1, 2, 3};
    CowArray<uint64_t> target;
    target.copyFrom(source);
    EXPECT_NE(&target.get(), &source.get());
    EXPECT_EQ(target.get(), source.get());
    target.mutableVector(m)[0] = 5;
    EXPECT_EQ(source.get()[0], 1u);
}

TEST(ParallelCopy, CopiesAcrossBlocks) {
    std::vector<unsigned char> from(3 * 1048576 + 5), to(from.size());
    for (std::size_t i = 0; i < from.size(); ++i) from[i] = static_cast<unsigned char>(i * 31 + 7);
    parallelCopy(to.data(), from.data(), from.size());
    EXPECT_EQ(to, from);
    std::vector<unsigned char> shortTo(10);
    parallelCopy(shortTo.data(), from.data(), 10);
    EXPECT_TRUE(std::equal(shortTo.begin(), shortTo.end(), from.begin()));
}

TEST_F(ArrayPoolTest, KeepsOnlyQualifyingArrays) {
    auto& pool = detail::ArrayPool<float>::instance();
    releaseFloats(kPooledFloats - 1, 0.0f);
    EXPECT_EQ(pool.bytesHeld(), 0u);
    releaseFloats(kPooledFloats, 0.0f);
    EXPECT_EQ(pool.bytesHeld(), kPooledFloats * sizeof(float));
    EXPECT_EQ(pool.take(kPooledFloats - 1), nullptr);

    // Vec3f: 349,526 qualify, 349,525 (4,194,300 bytes) do not.
    auto& vecPool = detail::ArrayPool<Vec3f>::instance();
    {
        CowArray<Vec3f> a;
        a.resetSized(349525);
    }
    EXPECT_EQ(vecPool.bytesHeld(), 0u);
    {
        CowArray<Vec3f> a;
        a.resetSized(349526);
    }
    EXPECT_EQ(vecPool.bytesHeld(), 349526u * sizeof(Vec3f));

    pool.release();
    EXPECT_EQ(pool.bytesHeld(), 0u);
}

// Work arrays go back to a pool of their own: released, they never push a
// strand array out of the strand pool, which holds only two of a type.
TEST_F(ArrayPoolTest, WorkArraysKeepAPoolOfTheirOwn) {
    auto& strands = detail::ArrayPool<Vec3f>::instance();
    auto& roots = detail::ArrayPool<Vec3f>::workArrays();
    {
        CowArray<Vec3f> a, b;
        a.resetSized(400000);
        b.resetSized(400001);
    }
    ASSERT_EQ(strands.bytesHeld(), (400000u + 400001u) * sizeof(Vec3f));
    for (int k = 0; k < 3; ++k) {
        std::shared_ptr<std::vector<Vec3f>> root(new std::vector<Vec3f>(350000 + k), detail::ToWorkArrays<Vec3f>());
    }
    EXPECT_EQ(strands.bytesHeld(), (400000u + 400001u) * sizeof(Vec3f));
    EXPECT_EQ(roots.bytesHeld(), (350001u + 350002u) * sizeof(Vec3f));  // the two newest
    EXPECT_EQ(roots.take(350000), nullptr);
    EXPECT_NE(roots.take(350002), nullptr);
    EXPECT_EQ(strands.take(350001), nullptr);
    { std::shared_ptr<std::vector<Vec3f>> small(new std::vector<Vec3f>(10), detail::ToWorkArrays<Vec3f>()); }
    EXPECT_EQ(roots.bytesHeld(), 350001u * sizeof(Vec3f));
    releaseArrayPools();
    EXPECT_EQ(roots.bytesHeld(), 0u);
    EXPECT_EQ(strands.bytesHeld(), 0u);
}

TEST_F(ArrayPoolTest, HoldsTheTwoNewestAndServesExactLengthsOldestFirst) {
    auto& pool = detail::ArrayPool<float>::instance();
    releaseFloats(kPooledFloats, 1.0f);
    releaseFloats(kPooledFloats + 1, 2.0f);
    releaseFloats(kPooledFloats + 2, 3.0f);
    EXPECT_EQ(pool.take(kPooledFloats), nullptr);  // the oldest was pushed out
    auto second = pool.take(kPooledFloats + 1);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ((*second)[0], 2.0f);

    pool.release();
    {
        // Both alive at once, so the second does not reuse the first; released in order.
        auto older = std::make_unique<CowArray<float>>();
        auto newer = std::make_unique<CowArray<float>>();
        older->resetSized(kPooledFloats)[0] = 4.0f;
        newer->resetSized(kPooledFloats)[0] = 5.0f;
        older.reset();
        newer.reset();
    }
    auto first = pool.take(kPooledFloats);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ((*first)[0], 4.0f);
    EXPECT_EQ(first->size(), kPooledFloats);
}

TEST_F(ArrayPoolTest, ResetReusesPooledArrays) {
    CowArray<float> a;
    releaseFloats(kPooledFloats, 8.0f);
    bool fromPool = false;
    std::vector<float>& reused = a.resetSized(kPooledFloats, &fromPool);
    EXPECT_TRUE(fromPool);
    EXPECT_EQ(reused[0], 8.0f);  // pooled arrays keep what their last user wrote

    releaseFloats(kPooledFloats, 8.0f);  // a's own array is still held by a
    EXPECT_EQ(a.resetFilled(kPooledFloats, 0.0f, true)[0], 8.0f);
    releaseFloats(kPooledFloats, 8.0f);
    const std::vector<float>& filled = a.resetFilled(kPooledFloats, 0.0f, false);
    EXPECT_EQ(std::count(filled.begin(), filled.end(), 0.0f), static_cast<long>(kPooledFloats));

    a.resetSized(10, &fromPool);
    EXPECT_FALSE(fromPool);
}

TEST_F(ArrayPoolTest, DetachUsesPooledArrayOfSameLength) {
    std::mutex m;
    CowArray<float> a;
    std::vector<float>& values = a.resetSized(kPooledFloats);
    values[5] = 6.0f;
    CowArray<float> b(a);
    releaseFloats(kPooledFloats, 1.0f);
    std::vector<float>& detached = b.mutableVector(m);
    EXPECT_EQ(detached[5], 6.0f);  // the pooled memory got a's contents
    EXPECT_EQ(detail::ArrayPool<float>::instance().bytesHeld(), 0u);
}

}  // namespace
}  // namespace quorvane
