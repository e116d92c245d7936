#pragma once

#include <maya/MMatrix.h>
