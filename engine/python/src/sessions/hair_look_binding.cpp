#include "session_unit.h"
#include "core/finite_numbers.h"

#include <quorvane/foundation/hair_color.h>

#include <pybind11/stl.h>

#include <array>
#include <vector>

namespace quorvane::py_bind {

namespace py = pybind11;

namespace {

using Rgb = std::array<float, 3>;

// A colour argument; the helpers clamp, and NaN passes clamps.
Vec3f vec(const char* method, const char* argument, const Rgb& c) {
    requireFinite(method, argument, c);
    return Vec3f(c[0], c[1], c[2]);
}
std::vector<float> list(const Vec3f& c) { return {c.x, c.y, c.z}; }

}  // namespace

void bindHairLook(py::module_& module) {
    module.def(
        "hair_lobes",
        [](float specular, float roughness, float tilt) {
            requireFinite("hair_lobes", "specular", specular);
            requireFinite("hair_lobes", "roughness", roughness);
            requireFinite("hair_lobes", "tilt", tilt);
            const RenderLobes lobes = renderShading(specular, roughness, tilt);
            py::dict result;
            result["specular_tint"] = lobes.specularTint;
            result["roughness"] = lobes.roughness;
            result["azimuthal_roughness"] = lobes.azimuthalRoughness;
            result["ior"] = lobes.ior;
            result["shift"] = lobes.shift;
            return result;
        },
        py::arg("specular"), py::arg("roughness"), py::arg("tilt") = 3.0f,
        "aiStandardHair's lobes for HairColor's specular, roughness and tilt: {specular_tint (specular / "
        "HAIR_FULL_SPECULAR, up to 1), roughness (HAIR_ROUGHNESS_MIN + HAIR_ROUGHNESS_RANGE x roughness), "
        "azimuthal_roughness, ior, shift (the tilt, degrees)}.");
    module.attr("HAIR_FULL_SPECULAR") = static_cast<double>(kHairFullSpecular);
    module.attr("HAIR_ROUGHNESS_MIN") = static_cast<double>(kHairRoughnessMin);
    module.attr("HAIR_ROUGHNESS_RANGE") = static_cast<double>(kHairRoughnessRange);
    module.attr("DEFAULT_HAIR_SPECULAR") = static_cast<double>(kDefaultHairSpecular);
    module.attr("DEFAULT_HAIR_ROUGHNESS") = static_cast<double>(kDefaultHairRoughness);
    module.attr("DEFAULT_HAIR_TILT") = static_cast<double>(kDefaultHairTilt);
    module.def(
        "melanin_color",
        [](float melanin, float redness, const Rgb& dye) {
            requireFinite("melanin_color", "melanin", melanin);
            requireFinite("melanin_color", "redness", redness);
            return list(melaninColor(melanin, redness, vec("melanin_color", "dye", dye)));
        },
        py::arg("melanin"), py::arg("redness"), py::arg("dye") = Rgb{1.0f, 1.0f, 1.0f},
        "The hair color (linear RGB, aiStandardHair's base-color sense) of `melanin` and `redness` times `dye`: "
        "HairColor's color in mode melanin, before its randomness.");
    module.def(
        "vary_hair_color",
        [](const Rgb& rgb, float hueTurn, float saturationScale, float valueScale) {
            const Vec3f color = vec("vary_hair_color", "rgb", rgb);
            requireFinite("vary_hair_color", "hue_turn", hueTurn);
            requireFinite("vary_hair_color", "saturation_scale", saturationScale);
            requireFinite("vary_hair_color", "value_scale", valueScale);
            return list(varyHairColor(color, hueTurn, saturationScale, valueScale));
        },
        py::arg("rgb"), py::arg("hue_turn"), py::arg("saturation_scale"), py::arg("value_scale"),
        "A color varied as HairColor varies a strand's: the hue turned (turns) and the saturation scaled in HSL, then "
        "all of it scaled by value_scale; clamped to 0-1.");
    module.def(
        "hair_appearance_color",
        [](const Rgb& base) { return list(displayHairColor(vec("hair_appearance_color", "base_color", base))); },
        py::arg("base_color"),
        "What a hair base color (HairColor's RGB, what a hair shader takes) looks like: the matte color it matches "
        "under even white light (USD displayColor, Alembic Cd, Unreal's groom_color, the cards' maps).");
    module.def(
        "hair_base_of_appearance",
        [](const Rgb& appearance) {
            return list(hairBaseOfAppearance(vec("hair_base_of_appearance", "appearance", appearance)));
        },
        py::arg("appearance"), "The hair base color that looks like `appearance`: hair_appearance_color's inverse.");
    module.attr("DEFAULT_HAIR_COLOR") = py::cast(list(defaultHairColor()));
    module.attr("ARNOLD_BASE_COLOR_GAMMA") = static_cast<double>(kArnoldBaseColorGamma);
    module.def(
        "wet_shading",
        [](float wetness) {
            requireFinite("wet_shading", "wetness", wetness);
            const WetFactors factors = wetShading(wetness);
            py::dict result;
            result["absorption"] = factors.absorption;
            result["specular"] = factors.specular;
            result["roughness"] = factors.roughness;
            return result;
        },
        py::arg("wetness"),
        "Wet hair at `wetness` (0 dry .. 1 soaked): {absorption (the fiber's absorption times it: its color to this "
        "power, melanin times its square root), specular (the R lobe's tint times it), roughness (Arnold's roughness "
        "times it)}.");
    module.attr("WET_ABSORPTION") = static_cast<double>(kWetAbsorption);
    module.attr("WET_SPECULAR") = static_cast<double>(kWetSpecular);
    module.attr("WET_ROUGHNESS") = static_cast<double>(kWetRoughness);
}

}  // namespace quorvane::py_bind
