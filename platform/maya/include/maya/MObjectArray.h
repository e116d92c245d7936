#pragma once

#include <maya/MObject.h>
