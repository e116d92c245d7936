// A loadable library whose blocks pass the large-block gate, as a procedural
// is built: its blocks are made and freed in its own code and in its host's.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

extern "C" {

// A block made and freed within the library, through its container.
__attribute__((visibility("default"))) std::size_t qvProbeWithin(std::size_t bytes) {
    std::vector<char> block(bytes, 'q');
    std::string text(bytes / 2, 'v');
    return block.size() + text.size();
}

// A block made here for the host to free, and one the host made freed here.
__attribute__((visibility("default"))) char* qvProbeMake(std::size_t bytes) {
    char* block = new char[bytes];
    block[0] = 'q';
    return block;
}
__attribute__((visibility("default"))) void qvProbeFree(char* block) { delete[] block; }

}
