#pragma once

#include <maya/MDGContext.h>
