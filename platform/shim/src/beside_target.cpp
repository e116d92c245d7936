// Loaded by the shim's test from beside the test library.

extern "C" __attribute__((visibility("default"))) int qvBesideTarget() { return 85; }
