/*
 * Gives unsigned ints a named list type on the shared array body.
 */
#pragma once

#include <mayastandin/array.h>

MAYASTANDIN_ARRAY(MUintArray, unsigned int);
