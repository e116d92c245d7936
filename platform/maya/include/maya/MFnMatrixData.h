#pragma once

#include <mayastandin/data_sets.h>
