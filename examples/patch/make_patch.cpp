// Writes the example groom: scalp.obj and patch.groom in the given folder
// (by default examples/patch of the source tree). The groom holds the scalp
// as read back from the OBJ file, so both describe the same mesh.

#include "mesh_file.h"
#include "patch_groom.h"

#include <quorvane/groom_file.h>
#include <quorvane/operator_registry.h>

#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::path(QUORVANE_PATCH_EXAMPLE_DIR);
    try {
        fs::create_directories(folder);
        const fs::path obj = folder / "scalp.obj";
        {
            std::ofstream out(obj, std::ios::binary);
            out << quorvane::examples::patchScalpObj();
            if (!out.flush()) throw std::runtime_error("cannot write '" + obj.string() + "'");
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
