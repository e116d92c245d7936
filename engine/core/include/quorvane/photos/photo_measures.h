#pragma once

// What one photo shows of the hair's look: how it gathers into clumps
// across the strands, how many single strands fly away or cross the flow,
// and the density a coverage share asks for. Weak or empty inputs give zero
// measures; nothing here throws for bad data.

#include <quorvane/photos/orientation_field.h>
#include <quorvane/photos/reference_image.h>

#include <cstdint>
#include <vector>

namespace quorvane {

// Field names are the keys the look reports them under.
struct ClumpMeasures {
    int32_t profiles = 0;
    float periodic_share = 0.0f;
    // Median repeat distance across the strands, pixels.
    float spacing_px = 0.0f;
    // Median clump-scale variation of the log intensity.
    float contrast = 0.0f;
    // Median strand-scale variation of the log intensity.
    float strand_spread = 0.0f;
    // Median autocorrelation at the repeat distance.
    float clump_peak = 0.0f;
    // Median strand-scale variation that persists 6 pixels along the strands.
    float coherent_spread = 0.0f;
};

struct StrayMeasures {
    float outline_px = 0.0f;
    float stray_px = 0.0f;
    float stray_density = 0.0f;
    float ridge_share = 0.0f;
    float cross_share = 0.0f;
    float contrast = 0.0f;
};

// Profiles across the flow of a linear luminance (one channel), on the
// flow's grid; the luminance and mask are stretched over it.
ClumpMeasures measureClumps(const RefImage& luminance, const OrientationField& flow, const RefImage& mask);

// Thin ridges outside the cleaned hair outline (where the backdrop reaches
// the image border and the region allows) and inside it. A picture, when
// asked for, becomes flow width × height × 3 bytes: the outline white,
// strays red, ridges inside green, crossing ones yellow.
StrayMeasures measureStrays(const RefImage& grey, const OrientationField& flow, const RefImage& mask,
                            const RefImage& region, std::vector<uint8_t>* picture = nullptr);

// A density factor from the share of skin hair covers: (v / 0.97)² in [0, 1].
float densityOfCoverage(float coverage);

}  // namespace quorvane
