// Stands in for tbb in the shim's test: a library loaded from beside the test
// library, or one already in the process under its soname.

extern "C" __attribute__((visibility("default"))) int qvTbbStub() { return 12; }
