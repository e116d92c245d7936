/*
 * Makes MPointArray, an array of MPoint, with the shared array macro.
 */
#pragma once

#include <maya/MPoint.h>
#include <mayastandin/array.h>

MAYASTANDIN_ARRAY(MPointArray, MPoint);
