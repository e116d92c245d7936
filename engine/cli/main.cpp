#include "commands.h"

#include <quorvane/foundation/memory_reserve.h>

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    // Running out of memory fails a command or a server's call, never the
    // process in a destructor that allocates.
    quorvane::holdMemoryReserve();
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return quorvane::cli::runCli(args, std::cout, std::cerr);
}
