/*
 * Pairs photo pixels with world points, turns the lens flags into pixels, hands both to
 * solveCamera and returns the answer as one flat list of doubles. Bad flags are refused through
 * reportCommandError before the solve, with no result set. -camera is read first for the starting
 * pose, film back and focal length, so -filmBack and -focal given beside it override its lens but
 * not its pose.
 */
#include "camera_solve_cmd.h"

#include "command_frame.h"
#include "reference_camera.h"

#include <maya/MArgDatabase.h>
#include <maya/MArgList.h>
#include <maya/MDagPath.h>
#include <maya/MDoubleArray.h>
#include <maya/MFnCamera.h>
#include <maya/MMatrix.h>

#include <quorvane/photos/camera_solve.h>

#include <cmath>
#include <string>
#include <vector>

namespace quorvane::maya {

namespace {

// 36 mm, Maya's film aperture unit being inches.
constexpr double kDefaultFilmBackInches = 1.4173228346456694;
constexpr double kDefaultFocalMm = 35.0;

MStatus runCameraSolve(MPxCommand& cmd, const MArgList& argList) {
    const MString command = CameraSolveCmd::commandName;
    MStatus status;
    MArgDatabase args(CameraSolveCmd::newSyntax(), argList, &status);
    if (!status) return status;

    const unsigned imageUses = args.numberOfFlagUses("-imagePoint");
    const unsigned worldUses = args.numberOfFlagUses("-worldPoint");
    // Pairs are formed by order of use, the first -imagePoint with the first -worldPoint and so
    // on, so unequal counts are refused before the loop below reads both by one index.
    if (imageUses != worldUses)
        return reportCommandError(command, MString("give as many -imagePoint as -worldPoint (") +
                                               std::to_string(imageUses).c_str() + " and " +
                                               std::to_string(worldUses).c_str() + ")");
    // Giving no pairs passes here; solveCamera is what refuses too few, naming the count it got.
    std::vector<CameraPointPair> pairs(imageUses);
    for (unsigned i = 0; i < imageUses; ++i) {
        MArgList image, world;
        args.getFlagArgumentList("-imagePoint", i, image);
        args.getFlagArgumentList("-worldPoint", i, world);
        pairs[i] = {image.asDouble(0), image.asDouble(1), world.asDouble(0), world.asDouble(1), world.asDouble(2)};
    }

    if (!args.isFlagSet("-imageSize")) return reportCommandError(command, "give -imageSize w h (pixels)");
    double width = 0.0, height = 0.0;
    args.getFlagArgument("-imageSize", 0, width);
    args.getFlagArgument("-imageSize", 1, height);
    // Checked apart from the sign, since inf would pass as positive.
    if (!std::isfinite(width) || !std::isfinite(height))
        return reportCommandError(command, "-imageSize is a finite number");
    if (!(width > 0.0) || !(height > 0.0)) return reportCommandError(command, "-imageSize must be positive");

    CameraSolveOptions options;
    options.width = width;
    options.height = height;
    options.maxIterations = 200;
    double filmBack = kDefaultFilmBackInches;
    double focalMm = kDefaultFocalMm;
    bool focalKnown = false;

    if (args.isFlagSet("-camera")) {
        const MString name = flagString(args, "-camera", "");
        MDagPath transform, shape;
        if (!findCamera(name, transform, shape)) return reportCommandError(command, name + " is not a camera");
        MFnCamera camera(shape);
        filmBack = camera.horizontalFilmAperture();
        focalMm = camera.focalLength();
        focalKnown = true;
        const MMatrix world = transform.inclusiveMatrix();
        // Maya's rows are the transform's axes; the pose wants them as columns.
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) options.initial.rotation(r, c) = world(c, r);
        // Maya multiplies row vectors, so the translation sits in row 3.
        options.initial.position = {world(3, 0), world(3, 1), world(3, 2)};
        options.hasInitial = true;
    }
    if (args.isFlagSet("-filmBack")) {
        // The first value is the horizontal back, which goes with the image width in the focal
        // conversion.
        args.getFlagArgument("-filmBack", 0, filmBack);
        if (!std::isfinite(filmBack)) return reportCommandError(command, "-filmBack is a finite number");
    }
    if (args.isFlagSet("-focal")) {
        args.getFlagArgument("-focal", 0, focalMm);
        if (!std::isfinite(focalMm)) return reportCommandError(command, "-focal is a finite number");
        focalKnown = true;
    }
    // A camera's own aperture or focal length past any size is no lens either.
    if (!(filmBack > 0.0) || !std::isfinite(filmBack))
        return reportCommandError(command, "the film back must be positive");
    options.fixFocal = args.isFlagSet("-fixFocal");
    // The default focal length does not count as known: fixing it would hold the solve to a number
    // the caller never gave.
    if (options.fixFocal && !focalKnown)
        return reportCommandError(command, "-fixFocal needs -focal (or -camera) to keep");
    // Focal length over film width, both in mm, times the image width: 35 mm on a 36 mm back at
    // 640 pixels gives 35 / 36 * 640, about 622.2. Without -focal or -camera, 0 is passed rather
    // than the default.
    options.focalPx = focalKnown ? focalMm / (filmBack * 25.4) * width : 0.0;

    const CameraSolveResult solved = solveCamera(pairs, options);
    if (!solved.ok) return reportCommandError(command, solved.error.c_str());

    const Vec3d angles = rotationToEulerXyzDegrees(solved.rotation);
    // Slots 0 to 2 are the position, 3 to 5 the angles in degrees, 6 the focal length back in mm
    // and 7 the rms. Callers read them by place, so the order must stay.
    MDoubleArray result;
    for (double value : {solved.position.x, solved.position.y, solved.position.z, angles.x, angles.y, angles.z,
                         solved.focalPx / width * filmBack * 25.4, solved.rms})
        result.append(value);
    // One error per pair follows from slot 8 on, so 8 pairs give 16 numbers.
    for (double error : solved.errors) result.append(error);
    cmd.setResult(result);
    return MStatus::kSuccess;
}

}  // namespace

const char* const CameraSolveCmd::commandName = "quorvaneCameraSolve";

void* CameraSolveCmd::creator() { return new CameraSolveCmd; }

MSyntax CameraSolveCmd::newSyntax() {
    MSyntax syntax;
    syntax.addFlag("-ip", "-imagePoint", MSyntax::kDouble, MSyntax::kDouble);
    syntax.makeFlagMultiUse("-imagePoint");
    syntax.addFlag("-wp", "-worldPoint", MSyntax::kDouble, MSyntax::kDouble, MSyntax::kDouble);
    syntax.makeFlagMultiUse("-worldPoint");
    syntax.addFlag("-is", "-imageSize", MSyntax::kDouble, MSyntax::kDouble);
    syntax.addFlag("-fb", "-filmBack", MSyntax::kDouble, MSyntax::kDouble);
    syntax.addFlag("-fl", "-focal", MSyntax::kDouble);
    syntax.addFlag("-ff", "-fixFocal");
    syntax.addFlag("-cam", "-camera", MSyntax::kString);
    // The command keeps nothing between calls, so there is nothing to query or edit.
    syntax.enableQuery(false);
    syntax.enableEdit(false);
    return syntax;
}

// The guard names the command itself, as users call it.
MStatus CameraSolveCmd::doIt(const MArgList& args) {
    return runGuarded(commandName, [&] { return runCameraSolve(*this, args); });
}

}  // namespace quorvane::maya
