#pragma once

#include <maya/MDagPath.h>
