// Writes the example groom: scalp.obj and patch.groom in the given folder
// (by default examples/patch of the source tree, which it overwrites). The
// groom holds the scalp as read back from the OBJ file, so both describe the
// same mesh.

#include "mesh_file.h"
#include "patch_groom.h"

#include <quorvane/foundation/file_replace.h>
#include <quorvane/groom/groom_file.h>
#include <quorvane/graph/operator_registry.h>

#include <exception>
#include <filesystem>
#include <iostream>
#include <string>

namespace {

void printUsage(std::ostream& out) {
    out << "usage: make_patch_example [folder]\n"
           "Writes the example groom (scalp.obj and patch.groom) into folder; without one it overwrites\n"
           "the shipped example in "
        << QUORVANE_PATCH_EXAMPLE_DIR << ".\n";
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    if (argc > 2) {
        printUsage(std::cerr);
        return 2;
    }
    const std::string argument = argc > 1 ? argv[1] : "";
    if (argument == "-h" || argument == "--help") {
        printUsage(std::cout);
        return 0;
    }
    // A folder that starts with '-' is most likely a mistyped option; "./-x" still names one.
    if (!argument.empty() && argument[0] == '-') {
        std::cerr << "make_patch_example: unknown option '" << argument << "'\n";
        printUsage(std::cerr);
        return 2;
    }
    const fs::path folder = argument.empty() ? fs::path(QUORVANE_PATCH_EXAMPLE_DIR) : fs::path(argument);
    try {
        fs::create_directories(folder);
        const fs::path obj = folder / "scalp.obj";
        {
            quorvane::ReplacingWrite write(obj);
            write.open() << quorvane::examples::patchScalpObj();
            write.commit();
        }
        const auto scalp = quorvane::cli::loadScalpMeshFile(obj.string(), "");
        const quorvane::GroomFile groom = quorvane::examples::patchGroom(scalp, quorvane::examples::kPatchDensity,
                                                                         quorvane::OperatorRegistry::builtin());
        const fs::path target = folder / "patch.groom";
        quorvane::writeGroomFile(target.string(), groom);
        std::cout << "wrote " << obj.string() << " (" << scalp->triangles.size() << " triangles) and "
                  << target.string() << "\n";
    } catch (const std::exception& e) {
        std::cerr << "error: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
