#pragma once

#include <maya/MPlug.h>
