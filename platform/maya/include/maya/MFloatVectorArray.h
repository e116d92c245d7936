/*
 * Defines MFloatVectorArray, an array of MFloatVector, through the shared array macro.
 */
#pragma once

#include <maya/MFloatVector.h>
#include <mayastandin/array.h>

MAYASTANDIN_ARRAY(MFloatVectorArray, MFloatVector);
