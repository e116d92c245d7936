#pragma once

#include <maya/MPxContext.h>
