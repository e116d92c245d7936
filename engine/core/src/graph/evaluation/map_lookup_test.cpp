/*
 * Checks how an evaluation finds a named map and which sources its stamp depends on. Each test
 * fills the catalog of a Maps fixture, publishes it with the scalp as external inputs, and then
 * asks the context. The expected stamps are rebuilt from the same hash functions the lookup uses,
 * so the tests pin down which parts go in and in what order, not fixed numbers.
 */
#include <quorvane/graph/eval_context.h>
#include <quorvane/foundation/hash.h>
#include <quorvane/graph/map_catalog.h>
#include <quorvane/foundation/paths.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/image/texture.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace quorvane {
namespace {

// The evaluation's side inputs: a map catalog and a scalp painted "skin" and
// "green".
struct Maps {
    std::shared_ptr<MapCatalogValue> catalog = std::make_shared<MapCatalogValue>();
    // One triangle with three vertices, so the colour sets below hold three colours each.
    std::shared_ptr<ScalpMesh> scalp = std::make_shared<ScalpMesh>(std::vector<Vec3f>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
                                                                   std::vector<ScalpMesh::Triangle>{{0, 1, 2}});
    ExternalInputs externals;
    EvalContext context;

    Maps() {
        scalp->setColorSet("skin", std::vector<Rgba>(3, Rgba(1, 0, 0, 1)));
        scalp->setColorSet("green", std::vector<Rgba>(3, Rgba(0, 1, 0, 1)));
        // The context points at this object's own externals, so a copied Maps would still read the
        // inputs of the one it was copied from.
        context.externals = &externals;
    }
    void publish() {
        externals.set("maps", NodeValue{std::shared_ptr<const MapCatalogValue>(catalog)}, 1);
        externals.set("scalp", NodeValue{std::shared_ptr<const ScalpMesh>(scalp)}, 2);
    }
};

TEST(MapLookup, FindsOnlyAnExactNameInACatalog) {
    Maps maps;
    EXPECT_EQ(maps.context.findMap("skin"), nullptr);  // no "maps" input at all
    // The input exists but holds strands, which exercises the type check rather than the
    // missing-input check.
    maps.externals.set("maps", NodeValue{std::shared_ptr<const StrandSet>(std::make_shared<StrandSet>())}, 1);
    EXPECT_EQ(maps.context.findMap("skin"), nullptr);  // not a catalog

    // An entry really is stored under the empty name, so the null expected for "" comes from the
    // early return and not from a failed search.
    maps.catalog->entries[""] = MapCatalogEntry{"vertices", "", 4};
    maps.catalog->entries["skin"] = MapCatalogEntry{"texture", "", 4};
    maps.publish();
    EXPECT_EQ(maps.context.findMap(""), nullptr);
    const MapCatalogEntry* skin = maps.context.findMap("skin");
    ASSERT_NE(skin, nullptr);
    EXPECT_EQ(skin->kind, "texture");
    // Neither a change of case nor a prefix finds "skin".
    EXPECT_EQ(maps.context.findMap("Skin"), nullptr);
    EXPECT_EQ(maps.context.findMap("ski"), nullptr);
}

TEST(MapLookup, StampsFollowTheSourceEachKindReadsFrom) {
    // The process id in the name keeps test runs going on at the same time from writing to or
    // removing each other's file.
    const std::filesystem::path image =
        std::filesystem::temp_directory_path() / ("qv_map_stamp_" + std::to_string(::getpid()) + ".png");
    {
        std::FILE* f = std::fopen(image.string().c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("painted", f);
        std::fclose(f);
    }
    // The content is plain text, not a decodable image; the stamp is still expected to be nonzero.
    // Were it 0, the "saved" case could not tell an existing file from a missing one.
    const uint64_t imageStamp = imageFileStamp(resolvePath(image.string()));
    ASSERT_NE(imageStamp, 0u);
    const std::string missing = "maps/not-painted-yet.png";
    // A missing file stamps as 0, which the "later" and "maps/region.png" cases build on.
    ASSERT_EQ(imageFileStamp(resolvePath(missing)), 0u);

    Maps maps;
    maps.catalog->entries["skin"] = MapCatalogEntry{"texture", "", 4};
    maps.catalog->entries["later"] = MapCatalogEntry{"texture", missing, 4};
    maps.catalog->entries["saved"] = MapCatalogEntry{"texture", image.string(), 4};
    // The name ends like an image file but the kind is not "texture", so this entry separates the
    // choice by kind from the choice by name.
    maps.catalog->entries["flat.png"] = MapCatalogEntry{"vertices", "", 4};
    maps.publish();
    const uint64_t green = maps.scalp->colorSetHash("green");
    // No colour set of this name is painted; its hash is taken from the scalp rather than assumed
    // to be 0.
    const uint64_t unpainted = maps.scalp->colorSetHash("maps/region.png");
    const struct {
        std::string name;
        uint64_t stamp;
    } cases[] = {
        {"", 0},
        // A texture map: its file alone, whatever the scalp paints.
        {"skin", hashCombineString(1, "skin")},
        {"later", hashCombineString(0, "later")},
        {"saved", hashCombineString(imageStamp, "saved")},
        // A catalog map of another kind never reads a file, whatever its name.
        {"flat.png", hashCombineString(maps.scalp->colorSetHash("flat.png"), "flat.png")},
        // No catalog map: the scalp's colour set, and the file for an image path.
        {"green", hashCombineString(green, "green")},
        {"maps/region", hashCombineString(maps.scalp->colorSetHash("maps/region"), "maps/region")},
        {"maps/region.png", hashCombine(hashCombineString(unpainted, "maps/region.png"), 0)},
        {image.string(),
         hashCombine(hashCombineString(maps.scalp->colorSetHash(image.string()), image.string()), imageStamp)},
    };
    for (const auto& c : cases) EXPECT_EQ(maps.context.mapStamp(c.name), c.stamp) << c.name;

    // Without a scalp the colour-set part is 0.
    EvalContext bare;
    EXPECT_EQ(bare.mapStamp("green"), hashCombineString(0, "green"));
    // The file's 0 is still combined in, so this stamp has one more step than the one for "green".
    EXPECT_EQ(bare.mapStamp("maps/region.png"), hashCombine(hashCombineString(0, "maps/region.png"), 0));
    std::filesystem::remove(image);
}

}  // namespace
}  // namespace quorvane
