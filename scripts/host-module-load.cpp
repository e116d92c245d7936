// Loads each host module named on the command line as its host does: with
// dlopen (RTLD_NOW | RTLD_LOCAL) into a process that has nothing else
// loaded, one process per module, then finds the entry points the host
// calls, and refuses a module marked as needing static TLS (its thread-locals
// in the initial-exec model), which loads only while the C library's spare
// static TLS lasts. Fails on any error. Built and run by scripts/test.
//
//   host-module-load <module.so>...

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

struct HostModule {
    const char* file;
    std::vector<const char*> entries;
};

// The modules the build makes and what their hosts look up in them.
const HostModule hostModules[] = {
    {"Quorvane.so", {"initializePlugin", "uninitializePlugin"}},
    {"quorvaneTranslator.so", {"initializeExtension", "deinitializeExtension"}},
    {"quorvane_procedural.so", {"NodeLoader"}},
    {"quorvane_renderman.so", {"ConvertParameters", "Subdivide", "Free", "Bound", "Subdivide2"}},
};

const HostModule* moduleNamed(const char* path) {
    const char* slash = std::strrchr(path, '/');
    const char* name = slash ? slash + 1 : path;
    for (const HostModule& module : hostModules)
        if (std::strcmp(module.file, name) == 0) return &module;
    return nullptr;
}

// Whether the loaded module's dynamic section sets DF_STATIC_TLS.
bool needsStaticTls(void* library) {
    link_map* map = nullptr;
    if (dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || !map) return false;
    for (const ElfW(Dyn)* entry = map->l_ld; entry->d_tag != DT_NULL; ++entry)
        if (entry->d_tag == DT_FLAGS && (entry->d_un.d_val & DF_STATIC_TLS) != 0) return true;
    return false;
}

// The child's work: 0 when the module loads and has every entry point.
int loadOne(const char* path, const HostModule& module) {
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "%s: does not load: %s\n", path, dlerror());
        return 1;
    }
    int missing = 0;
    if (needsStaticTls(library)) {
        std::fprintf(stderr,
                     "%s: needs static TLS (an initial-exec thread-local), which a library loaded later may not get\n",
                     path);
        ++missing;
    }
    for (const char* entry : module.entries) {
        dlerror();
        if (!dlsym(library, entry)) {
            std::fprintf(stderr, "%s: no entry point %s\n", path, entry);
            ++missing;
        }
    }
    if (missing == 0) std::printf("%s: loads, with its %zu entry points\n", path, module.entries.size());
    std::fflush(stdout);
    return missing == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: host-module-load <module.so>...\n");
        return 2;
    }
    int failed = 0;
    for (int i = 1; i < argc; ++i) {
        const HostModule* module = moduleNamed(argv[i]);
        if (!module) {
            std::fprintf(stderr, "%s: not a host module this check knows\n", argv[i]);
            ++failed;
            continue;
        }
        std::fflush(stdout);
        const pid_t child = fork();
        if (child < 0) {
            std::perror("fork");
            return 2;
        }
        // The exit skips the module's own teardown: only its load is checked.
        if (child == 0) _exit(loadOne(argv[i], *module));
        int status = 0;
        if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            if (WIFSIGNALED(status))
                std::fprintf(stderr, "%s: the load died of signal %d\n", argv[i], WTERMSIG(status));
            ++failed;
        }
    }
    return failed == 0 ? 0 : 1;
}
