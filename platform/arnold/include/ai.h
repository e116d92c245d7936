#pragma once

// The Arnold API subset this project calls, as an in-memory stand-in for
// builds without the SDK. Only the calls the code uses exist, so a new
// dependency on the SDK fails to compile here first.

#include "ai_array.h"
#include "ai_color.h"
#include "ai_enum.h"
#include "ai_matrix.h"
#include "ai_msg.h"
#include "ai_node_entry.h"
#include "ai_nodes.h"
#include "ai_params.h"
#include "ai_plugins.h"
#include "ai_procedural.h"
#include "ai_render.h"
#include "ai_string.h"
#include "ai_universe.h"
#include "ai_user_params.h"
#include "ai_vector.h"
