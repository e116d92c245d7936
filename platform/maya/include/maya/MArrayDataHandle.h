#pragma once

#include <maya/MDataHandle.h>
