/*
 * Declares the array type for MColor through the shared array macro.
 */
#pragma once

#include <maya/MColor.h>
#include <mayastandin/array.h>

MAYASTANDIN_ARRAY(MColorArray, MColor);
