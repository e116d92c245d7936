// Instances as the library writes and reads them: each reads as its source
// under its own name and place, and instances that name nothing, hold
// themselves or run away make the archive fail to open, never a walk that
// does not end.
#include <quorvane/alembic/archive_reader.h>
#include <quorvane/alembic/archive_writer.h>
#include <quorvane/alembic/curves.h>
#include <quorvane/alembic/error.h>
#include <quorvane/alembic/xform.h>

#include "testing/fixture_archives.h"

#include <gtest/gtest.h>

#include <functional>

namespace quorvane::alembic {
namespace {

using testing::addInstance;
using testing::fixturePath;
using testing::readBytes;
using testing::scratchPath;

// Every object a walk meets, as "full name (schema)" lines.
void listed(const ObjectReader& object, std::string& out) {
    // Goes through the reader's own children, so what lies under an instance is listed again under
    // the instance's path. The recursion has no limit of its own: it ends because opening the
    // archive refuses trees that don't.
    for (std::size_t i = 0; i < object.childCount(); ++i) {
        const ObjectReader child = object.child(i);
        out += child.fullName() + " (" + child.metaData().get("schema") + ")\n";
        listed(child, out);
    }
}

TEST(Instances, TheReferenceFileIsWhatItsWriterWrites) {
    const std::string ours = scratchPath("instances.abc");
    testing::writeInstances(ours);
    // Byte for byte, so a change in the order of writes, the sharing of equal samples or the
    // hashes fails here even when the archive still reads the same.
    EXPECT_EQ(readBytes(ours), readBytes(fixturePath("instances.abc")));
}

TEST(Instances, AnInstanceReadsAsItsSourceInItsOwnPlace) {
    const ArchiveReader archive(fixturePath("instances.abc"));
    std::string walk;
    listed(archive.top(), walk);
    EXPECT_EQ(walk,
              "/groom (AbcGeom_Xform_v3)\n"
              "/groom/groomShape (AbcGeom_Curve_v2)\n"
              "/copy (AbcGeom_Xform_v3)\n"
              "/copy/groomShape (AbcGeom_Curve_v2)\n"
              "/scalp (AbcGeom_Xform_v3)\n"
              "/scalp/scalpShape (AbcGeom_PolyMesh_v1)\n"
              "/scalpCopy (AbcGeom_Xform_v3)\n"
              "/scalpCopy/scalpShape (AbcGeom_PolyMesh_v1)\n"
              "/groomAgain (AbcGeom_Xform_v3)\n"
              "/groomAgain/groomShape (AbcGeom_Curve_v2)\n");
    const ObjectReader instance = archive.top().child("copy").child("groomShape");
    ASSERT_TRUE(instance.valid());
    EXPECT_EQ(instance.name(), "groomShape");
    // The metadata seen is the source's, so the mark that makes the entry an instance doesn't show
    // through the reader.
    EXPECT_EQ(instance.metaData().get("isInstance"), "");
    const CurvesReader curves(instance);
    // The two curves have 2 and 3 vertices, so 5 points of 3 floats make 15 values.
    EXPECT_EQ(curves.positionsProperty().values<float>(0).size(), 15u);
    EXPECT_EQ(curves.vertexCounts(0), (std::vector<int32_t>{2, 3}));
    // A child reached by index takes its path from the instance it was reached through, not from
    // where the source lies.
    EXPECT_EQ(archive.top().child("groomAgain").child(0).fullName(), "/groomAgain/groomShape");
}

// One archive that must not open. The name also goes into the scratch file's name, so it has to be
// unique among the cases and hold no path separator.
struct Broken {
    const char* name;
    std::function<void(ArchiveWriter&)> write;
    const char* message;  // after "Alembic: cannot read '<path>': "
};

TEST(Instances, InstancesThatCannotEndAreRefusedAtOpen) {
    // Returns the object's writer after the XformWriter itself is gone; the cases hang instances
    // and properties on it.
    const auto xform = [](ObjectWriter parent, const std::string& name) {
        XformWriter x(parent, name, 0);
        x.setIdentity();
        return x.object();
    };
    // Tying covers the whole tree before the walk is checked, so a case with both kinds of error
    // would report the one from tying. The lambdas hold xform by reference and must not outlive
    // this function.
    const std::vector<Broken> cases = {
        {"missing", [&](ArchiveWriter& a) { addInstance(xform(a.top(), "a"), "i", "/nothing/here"); },
         "instance '/a/i' stands for '/nothing/here', which the archive does not hold"},
        {"empty", [&](ArchiveWriter& a) { addInstance(xform(a.top(), "a"), "i", ""); },
         "instance '/a/i' names no source"},
        {"unnamed",
         [&](ArchiveWriter& a) {
             // Marked as an instance but without an ".instanceSource" property: the same message
             // as for an empty path, reached by the missing property instead.
             MetaData md;
             md.set("isInstance", "1");
             xform(a.top(), "a").createChild("i", md);
         },
         "instance '/a/i' names no source"},
        {"not text",
         [&](ArchiveWriter& a) {
             // The property exists and has a sample, so it is its Int32 type that gets it refused.
             MetaData md;
             md.set("isInstance", "1");
             const int32_t n = 3;
             xform(a.top(), "a")
                 .createChild("i", md)
                 .properties()
                 .createScalar(".instanceSource", {Pod::Int32, 1})
                 .set(&n);
         },
         "instance '/a/i' names its source in a property that is not one text"},
        {"itself", [&](ArchiveWriter& a) { addInstance(xform(a.top(), "a"), "i", "/a/i"); },
         "instance '/a/i' stands for itself through other instances"},
        {"its parent", [&](ArchiveWriter& a) { addInstance(xform(a.top(), "a"), "i", "/a"); },
         "the instances under '/a' hold '/a' again, without end"},
        {"each other's",
         [&](ArchiveWriter& a) {
             // Both sources are found, so tying succeeds. The walk then goes from /a through /b
             // back to /a while /a is still open, and stops there.
             addInstance(xform(a.top(), "a"), "i", "/b");
             addInstance(xform(a.top(), "b"), "j", "/a");
         },
         "the instances under '/a' hold '/a' again, without end"},
        {"through each other",
         [&](ArchiveWriter& a) {
             // Tying /i meets /j on the way and must tie it first, which leads back to /i while
             // that is still being tied. The "x" in both paths is never looked up.
             addInstance(a.top(), "i", "/j/x");
             addInstance(a.top(), "j", "/i/x");
         },
         "instance '/i' stands for itself through other instances"},
        {"doubling",
         [&](ArchiveWriter& a) {
             // Level k counts 2^(k+1) - 1 objects: 1, 3, 7 and so on. Level 23 with 16777215 is
             // just within the limit by itself, but added to the levels before it the top passes
             // 16777216, so the message names '/'. Each level is counted once and its result
             // reused, which keeps the check quick.
             xform(a.top(), "level0");
             for (int k = 1; k <= 30; ++k) {
                 ObjectWriter level = xform(a.top(), "level" + std::to_string(k));
                 const std::string below = "/level" + std::to_string(k - 1);
                 addInstance(level, "left", below);
                 addInstance(level, "right", below);
             }
         },
         "the instances under '/' make more than 16777216 objects"},
        // Chains far longer than any nesting a walk may take, which are
        // refused without following them one call deeper per link.
        {"a long chain of sources",
         [&](ArchiveWriter& a) {
             // Tying /i0 starts at 0 waiting instances and each link adds one, so /i257 is the
             // first to exceed 256.
             xform(a.top(), "end");
             for (int k = 0; k < 1000; ++k)
                 addInstance(a.top(), "i" + std::to_string(k),
                             k + 1 < 1000 ? "/i" + std::to_string(k + 1) : std::string("/end"));
         },
         "instance '/i257' stands for a source through more than 256 other instances"},
        {"a long chain of levels",
         [&](ArchiveWriter& a) {
             // Here each source is found directly and only the walk is deep: /level0 has one
             // object above it, /level256 has 257, one more than allowed.
             for (int k = 0; k + 1 < 1000; ++k)
                 addInstance(xform(a.top(), "level" + std::to_string(k)), "below", "/level" + std::to_string(k + 1));
             xform(a.top(), "level999");
         },
         "the instances under '/level256' nest too deeply"},
    };
    for (const Broken& c : cases) {
        // A file per case, so no case can read what another one left behind.
        const std::string path = scratchPath(std::string("broken_") + c.name + ".abc");
        {
            ArchiveWriter archive(path);
            c.write(archive);
            archive.close();
        }
        try {
            ArchiveReader reader(path);
            // Doesn't end the test, so the remaining cases still run.
            ADD_FAILURE() << c.name << ": opened";
        } catch (const AlembicError& e) {
            // Compares the whole text: the cause found while resolving must arrive as an
            // AlembicError with the path put in front.
            EXPECT_EQ(std::string(e.what()), "Alembic: cannot read '" + path + "': " + c.message) << c.name;
        }
    }
}

// A source named through another instance is found as the library finds it:
// the instance on the way stands for its own source.
TEST(Instances, ASourceNamedThroughAnInstance) {
    const std::string path = scratchPath("through.abc");
    {
        ArchiveWriter archive(path);
        XformWriter a(archive.top(), "a", 0);
        a.setIdentity();
        XformWriter x(a.object(), "x", 0);
        x.setIdentity();
        addInstance(archive.top(), "b", "/a");
        // On the way to "x", /b stands for /a, so /c is tied to /a/x, an object that has no entry
        // of its own under /b.
        addInstance(archive.top(), "c", "/b/x");
        archive.close();
    }
    const ArchiveReader archive(path);
    const ObjectReader c = archive.top().child("c");
    EXPECT_EQ(c.fullName(), "/c");
    EXPECT_EQ(c.metaData().get("schema"), "AbcGeom_Xform_v3");
    EXPECT_EQ(c.childCount(), 0u);
    // The same object read through /b takes its path from there.
    EXPECT_EQ(archive.top().child("b").child("x").fullName(), "/b/x");
}

}  // namespace
}  // namespace quorvane::alembic
