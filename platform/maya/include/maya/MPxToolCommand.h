#pragma once

#include <maya/MPxCommand.h>
