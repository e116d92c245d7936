#pragma once

// What a groom's scale follows, as stored in files and settings.

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvane {

// 0 "area" (the scalp's surface area), 1 "transform" (its transform's scale
// alone), 2 "off".
enum class ScaleSource : int32_t { Area = 0, Transform = 1, Off = 2 };

// "transform" for 1, "off" for 2, "area" for any other code.
std::string scaleSourceName(int32_t code);

// 1 for "transform", 2 for "off", 0 for any other word.
int32_t scaleSourceFromText(std::string_view word);

}  // namespace quorvane
