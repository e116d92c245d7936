#pragma once

#include <maya/MPxSurfaceShape.h>
