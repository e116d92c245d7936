#pragma once

#include <maya/MFloatPoint.h>
