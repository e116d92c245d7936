/*
 * Gives MVector a named list type on the shared array body.
 */
#pragma once

#include <maya/MVector.h>
#include <mayastandin/array.h>

MAYASTANDIN_ARRAY(MVectorArray, MVector);
