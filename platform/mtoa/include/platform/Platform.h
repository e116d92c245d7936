#pragma once

// Marks what an extension library exports to MtoA by its plain name.
#define DLLEXPORT __attribute__((visibility("default")))
