#pragma once

// pybind11 casters for the engine types every binding unit passes: point
// lists ("Sequence[Vec3]"), parameter values ("ParamValue") and node values
// ("Value"). Include before any binding that takes or returns them.

#include "converters.h"
#include "value_conversion.h"

#include <pybind11/pybind11.h>

namespace pybind11::detail {

template <>
struct type_caster<std::vector<quorvane::Vec3f>> {
    PYBIND11_TYPE_CASTER(std::vector<quorvane::Vec3f>, const_name("Sequence[Vec3]"));
    bool load(handle source, bool) { return quorvane::py_bind::tryReadPoints(source, value); }
    static handle cast(const std::vector<quorvane::Vec3f>& points, return_value_policy, handle) {
        return quorvane::py_bind::pointsToList(points).release();
    }
};

template <>
struct type_caster<quorvane::ParamValue> {
    PYBIND11_TYPE_CASTER(quorvane::ParamValue, const_name("ParamValue"));
    bool load(handle source, bool) { return quorvane::py_bind::tryReadParamValue(source, value); }
    static handle cast(const quorvane::ParamValue& param, return_value_policy, handle) {
        return quorvane::py_bind::paramValueToPython(param).release();
    }
};

template <>
struct type_caster<quorvane::NodeValue> {
    PYBIND11_TYPE_CASTER(quorvane::NodeValue, const_name("Value"));
    bool load(handle source, bool) { return quorvane::py_bind::tryReadNodeValue(source, value); }
    static handle cast(const quorvane::NodeValue& node, return_value_policy, handle) {
        return quorvane::py_bind::nodeValueToPython(node).release();
    }
};

}  // namespace pybind11::detail
