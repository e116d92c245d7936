/*
 * Defines MFloatArray, an array of float, through the shared array macro.
 */
#pragma once

#include <mayastandin/array.h>

MAYASTANDIN_ARRAY(MFloatArray, float);
