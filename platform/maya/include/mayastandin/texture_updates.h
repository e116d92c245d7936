#pragma once

// Test controls of texture updates. Drivers differ in which partial-update
// forms they really carry out: a packed region buffer (row pitch 0 or the
// region's width) or a region inside a larger image (a longer row pitch).
// Each form can be honoured, refused (the update fails) or ignored (the
// update reports success and writes nothing), so callers that check their
// uploads can be tested against each driver.

namespace mayastandin {

enum class RegionForm { packed, inImage };
enum class RegionAnswer { honoured, refused, ignored };

void setRegionAnswer(RegionForm form, RegionAnswer answer);
// Extra bytes at the end of each row rawData hands back (a driver's pitch).
void setRawDataRowPadding(unsigned int bytes);
// Successful updates (whole or region) since the last reset.
int textureUpdates();
// rawData copies not yet freed.
int liveRawData();
// Back to honouring both forms, no padding, counts at 0 (with the scene's reset).
void resetTextureUpdates();

}  // namespace mayastandin
