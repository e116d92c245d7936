/*
 * Declares MStringArray, an array of MString, through the shared array macro.
 */
#pragma once

#include <maya/MString.h>
#include <mayastandin/array.h>

MAYASTANDIN_ARRAY(MStringArray, MString);
