/*
 * Gives Python the node library: checking, saving and importing node files, the folders they are
 * found in, the library's listing, and script nodes. Calls that can wait on the library's lock or
 * on a file let go of the interpreter lock in one of two ways. Where the whole C++ call can do
 * without Python, a call guard covers it; where the lambda itself handles Python objects,
 * withoutInterpreterLock wraps just the engine call. The other functions keep the interpreter lock
 * throughout.
 */
#include "core/converters.h"
#include "core/interpreter_unlock.h"
#include "core/memory_short_writes.h"
#include "core/unlocked_waits.h"
#include "graph_units.h"
#include "port_arguments.h"

#include <quorvane/foundation/path_nul.h>
#include <quorvane/nodes/library_listing.h>
#include <quorvane/nodes/library_node.h>
#include <quorvane/nodes/node_file_check.h>
#include <quorvane/nodes/node_file_from_compound.h>
#include <quorvane/nodes/node_file_save.h>
#include <quorvane/nodes/node_folders.h>
#include <quorvane/nodes/node_id.h>
#include <quorvane/expr/script.h>
#include <quorvane/nodes/script_node_file.h>

#include <pybind11/stl.h>

#include <string>

namespace quorvane::py_bind {

namespace py = pybind11;

namespace {

// Node files are written whole; a refused one names the folder it was for.
std::string nodeFolderOf(const std::string& dir) { return dir.empty() ? nodeUserDir() : dir; }

// Runs with the interpreter lock released by its binding's guard, so nothing in it may touch a
// Python object. The resolved folder goes to writingWithinMemory, while saveNodeFile gets dir as
// the caller gave it. The lambda may capture by reference because its result is returned from this
// very call, while text and dir are still alive.
std::string savingNodeFile(const std::string& text, const std::string& dir) {
    return writingWithinMemory(nodeFolderOf(dir), WriteRetry::once, [&] { return saveNodeFile(text, dir); });
}

// Follows the same rules as savingNodeFile. The folder handed to writingWithinMemory is the
// destination, not the one that path lies in.
std::string importingNodeFile(const std::string& path, const std::string& dir) {
    return writingWithinMemory(nodeFolderOf(dir), WriteRetry::once, [&] { return importNodeFile(path, dir); });
}

}  // namespace

void bindNodeLibrary(py::module_& module) {
    // The library is scanned under its lock, which another thread holds
    // while it reads the folders (an evaluation finding a library node), and
    // a save may wait for another writer of its file: the calls that reach
    // either run unlocked. Their arguments are converted strings.
    const auto unlocked = py::call_guard<InterpreterUnlock>();
    // The guard covers the C++ call alone: pybind11 converts the arguments before it and the
    // result after it, both with the interpreter lock held. A function that builds Python objects
    // in its body must not take this guard.
    module.def("check_node_file", &checkNodeFile, py::arg("text"), unlocked,
               "A node file's text checked and made a Compound's definition (JSON text); GraphError says what is "
               "wrong.");
    module.def("node_id_error", &nodeIdError, py::arg("id"), "Why an id cannot be a node's (\"\" when it can).");
    module.def("suggest_node_id", &suggestNodeId, py::arg("label"), py::arg("author") = "",
               "An id for a new node: author.label as lowercase words joined by _.");
    // Folders as the library's listing shows them: a search path may name one
    // in bytes that are not UTF-8, which no Python text holds.
    module.def(
        "node_user_dir", [] { return shownName(nodeUserDir()); },
               "The user's node folder (QUORVANE_USER_NODES, else Documents/Quorvane/nodes).");
    module.def("set_shipped_node_dir", &setShippedNodeDir, py::arg("dir"), unlocked,
               "The folder of nodes shipped with this host.");
    module.def(
        "shipped_node_dir", [] { return shownName(shippedNodeDir()); }, unlocked);
    module.def("refresh_node_library", &refreshNodeLibrary, unlocked, "Reads the node folders again at the next look.");
    module.def(
        "node_search_dirs", [] { return shownNames(nodeSearchDirs()); }, unlocked,
               "QUORVANE_NODE_PATH's folders, the user's folder, the shipped folder.");
    // No call guard here, because jsonToPython creates Python objects and needs the interpreter
    // lock. Only libraryNodes, which may wait for the library's lock, runs without it.
    module.def(
        "library_nodes", [] { return jsonToPython(withoutInterpreterLock(&libraryNodes)); },
        "The library: {'nodes': [Add Node entries, type 'node:<id>'], 'errors': [{'path', 'id', 'error'}], 'dirs', "
        "'userDir'}.");
    module.def(
        "node_file_from_compound",
        [](const std::string& graphJson, const std::string& compound, const std::string& headerJson, py::object size) {
            // size is a Python object, so it is read while the interpreter lock is still held.
            const std::optional<double> fitted = optionalSize("node_file_from_compound", "size", size);
            // Only C++ values are used in here: the three strings and fitted, never size. The
            // references stay valid because the call ends before the enclosing lambda returns.
            return withoutInterpreterLock(
                [&] { return nodeFileFromCompound(graphJson, compound, headerJson, fitted); });
        },
        py::arg("graph_json"), py::arg("compound"), py::arg("header_json") = "", py::arg("size") = py::none(),
        "The node file (JSON text) made from a Compound of the graph; header: id, version, label, category, "
        "description, author, license, icon, params (names), paramInfo.");
    module.def("save_node_file", &savingNodeFile, py::arg("text"), py::arg("dir") = "", unlocked,
               "Writes a node file (checked) as <id>.qvnode in dir (\"\": the user's folder); returns its path.");
    module.def("import_node_file", &importingNodeFile, py::arg("path"), py::arg("dir") = "", unlocked,
               "Copies a node file (checked) into dir (\"\": the user's folder); returns the new path.");
    module.def("is_script_node_file", &isScriptNodeFile, py::arg("text"),
               "Whether a node file (or definition) is a script node's.");
    module.def(
        "script_node_errors",
        [](const std::string& text) {
            // The report is an object with the list under "errors"; callers are given that list
            // alone.
            const py::object report = jsonToPython(scriptNodeErrors(text));
            // Indexing yields a lazy accessor into report. Making it a py::object does the lookup
            // now and takes a reference of its own, so the list outlives report.
            return py::object(report["errors"]);
        },
        py::arg("text"),
        "What is wrong with a script node file: [{'part': 'json'|'header'|'script', 'message', 'line', 'column'}] "
        "(line and column in the script; 0 for the header's); [] when it checks.");
    module.def("script_node_template", &scriptNodeTemplate, py::arg("label") = "My Script", py::arg("author") = "",
               "A new script node file (JSON text) to start from.");
    module.def("library_node_name", &libraryNodeName, py::arg("label"),
               "The name a node added from the library takes: \"Soft Frizz\" -> \"softFrizz\".");
    module.def(
        "script_builtin_names", [] { return scriptBuiltinNames(); },
        "The names a script reads as built-in (no param may take one).");
    module.def(
        "script_functions",
        [] {
            // Built anew on each call, so a caller may change the list without affecting the next
            // one.
            py::list out;
            for (const ScriptFunctionDoc& doc : groomFunctionDocs()) {
                // Must be created inside the loop: py::list stores a reference, so one shared dict
                // would make every row show the last function.
                py::dict row;
                row["name"] = doc.name;
                row["arguments"] = doc.arguments;
                row["about"] = doc.about;
                out.append(row);
            }
            return out;
        },
        "The functions a script has beyond an expression's: [{'name', 'arguments', 'about'}].");
}

}  // namespace quorvane::py_bind
