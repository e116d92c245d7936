/*
 * Pins the command-line interface of the transfer and colour-set commands: flag names, order,
 * argument types, repeatability and the way objects are given. Both tests build a syntax and hand
 * it to one comparison helper, so a flag that is added, renamed or reordered fails here until the
 * table is changed as well.
 */
#include "transfer_cmd.h"

#include <maya/MSyntax.h>

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace quorvane::maya::testing {
namespace {

using Flag = std::tuple<std::string, std::string, bool, bool>;  // short, long, takes text, multi-use

// Compares by position, so order counts. The size is asserted first because the loop indexes both
// lists with the same counter.
void expectFlags(const MSyntax& syntax, const std::vector<Flag>& rows) {
    const auto& flags = syntax.standinFlags();
    ASSERT_EQ(flags.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const auto& [shortName, longName, text, multi] = rows[i];
        EXPECT_EQ(flags[i].shortName, shortName);
        EXPECT_EQ(flags[i].longName, longName);
        // A flag takes either one string or nothing; no other argument type passes.
        EXPECT_EQ(flags[i].args,
                  text ? std::vector<MSyntax::MArgType>{MSyntax::kString} : std::vector<MSyntax::MArgType>{})
            << longName;
        EXPECT_EQ(flags[i].multiUse, multi) << longName;
    }
    // Neither command may offer query or edit mode.
    EXPECT_FALSE(syntax.canQuery());
    EXPECT_FALSE(syntax.canEdit());
}

TEST(TransferSyntax, FlagsInOrderOnOneGroom) {
    const MSyntax syntax = TransferCmd::newSyntax();
    // Only -mapName may be repeated.
    expectFlags(syntax, {{"-sc", "-scalp", true, false},
                         {"-fb", "-fitBounds", false, false},
                         {"-mps", "-maps", false, false},
                         {"-mfr", "-mapsFrom", true, false},
                         {"-mn", "-mapName", true, true},
                         {"-mth", "-method", true, false},
                         {"-mk", "-markers", true, false},
                         {"-kl", "-keepLengths", false, false},
                         {"-snm", "-snapMarkers", false, false}});
    // The groom comes as a selection list here, while the colour-set command below takes its mesh
    // as plain strings.
    EXPECT_EQ(syntax.standinObjectFormat(), MSyntax::kSelectionList);
}

TEST(CopyColorSetsSyntax, SourceAndRepeatedSetsOnANamedMesh) {
    const MSyntax syntax = CopyColorSetsCmd::newSyntax();
    expectFlags(syntax, {{"-src", "-source", true, false}, {"-cs", "-colorSet", true, true}});
    EXPECT_EQ(syntax.standinObjectFormat(), MSyntax::kStringObjects);
}

}  // namespace
}  // namespace quorvane::maya::testing
