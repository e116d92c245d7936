/*
 * Defines MFloatPointArray, an array of MFloatPoint, through the shared array macro.
 */
#pragma once

#include <maya/MFloatPoint.h>
#include <mayastandin/array.h>

MAYASTANDIN_ARRAY(MFloatPointArray, MFloatPoint);
