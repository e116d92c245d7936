#include "asset_units.h"
#include "core/busy_guard.h"
#include "core/finite_numbers.h"
#include "core/held_init.h"
#include "core/interpreter_unlock.h"
#include "core/memory_short_writes.h"
#include "core/unlocked_waits.h"
#include "core/opening_process.h"
#include "core/writer_shortage.h"
#include "strands/scalp_mesh_binding.h"
#include "strands/strand_set_binding.h"

#include <quorvane/export/export_channels.h>
#include <quorvane/foundation/hair_color.h>
#include <quorvane/scalp/scalp_mesh.h>
#include <quorvane/scales/scales.h>
#include <quorvane/foundation/strand_set.h>
#include <quorvane/usd/usd_curves_writer.h>
#include <quorvane/vrscene/vrscene_writer.h>

#include <pybind11/stl.h>

#include <cmath>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::py_bind {

namespace py = pybind11;

namespace {

// What a Python writer owns: the engine writer, closed when the object is
// collected. A failure to close then cannot raise; it goes to
// sys.unraisablehook instead of vanishing. In a process other than the one
// that opened it (a forked child) it does nothing to the files.
template <typename Writer, typename Error>
class OwnedWriter {
public:
    template <typename Options>
    OwnedWriter(const std::string& path, const std::string& name, const Options& options)
        : writer_(std::make_unique<Writer>(path, name, options)), path_(path) {}
    OwnedWriter(const OwnedWriter&) = delete;
    OwnedWriter& operator=(const OwnedWriter&) = delete;

    ~OwnedWriter() {
        if (!opener_.isThisOne()) {
            // The engine writer would remove or finish the parent's files:
            // left as it is, its memory goes with the child.
            (void)writer_.release();
            return;
        }
        if (!writer_ || abandoned_) return;
        if (collection_.keepsOldTarget(writer_->frameCount())) {
            dropFile();
            return;
        }
        py::error_scope pending;  // an error being raised stays as it was
        // The close may wait its turn at the target, for a writer another
        // Python thread is finishing.
        bool failed = false;
        std::string message;
        {
            LockReleasedIfHeld unlocked;
            try {
                writer_->close();
            } catch (const std::exception& error) {
                failed = true;
                try {
                    message = error.what();
                } catch (...) {
                    // Out of memory for the message: the hook still hears of the failure.
                }
            }
        }
        if (!failed) return;
        try {
            const std::string context = "closing the unclosed writer of '" + path_ + "' at collection";
            PyErr_SetString(PyExc_RuntimeError, message.c_str());
            PyErr_WriteUnraisable(py::str(context).ptr());
        } catch (...) {
            PyErr_Clear();  // a destructor raises nothing
        }
    }

    // The engine writer, for the process that opened it only.
    Writer& writer() {
        opener_.require<Error>(path_);
        return *writer_;
    }
    const std::string& path() const { return path_; }
    bool openedHere() const { return opener_.isThisOne(); }
    // Drops the file being written; the writer refuses what follows.
    void abandon() {
        abandoned_ = true;
        writer().abandon();
    }
    void enterBlock() noexcept { collection_.enterBlock(); }
    void leaveBlock() noexcept { collection_.leaveBlock(); }
    // The collection's drop where memory ran out (WriterCollection).
    void dropFile() noexcept {
        abandoned_ = true;
        try {
            writer_->abandon();
        } catch (...) {
            // Dropping the temporary file is all abandon does.
        }
    }

private:
    std::unique_ptr<Writer> writer_;
    std::string path_;
    bool abandoned_ = false;
    WriterCollection collection_;
    OpeningProcess opener_;
};

using UsdWriter = OwnedWriter<UsdCurvesWriter, UsdError>;
using VrsceneSceneWriter = OwnedWriter<VrsceneWriter, VrsceneError>;

const char* scalesWord(UsdCurvesWriter::ScalesOutput scales) {
    switch (scales) {
        case UsdCurvesWriter::ScalesOutput::mesh:
            return "mesh";
        case UsdCurvesWriter::ScalesOutput::instancer:
            return "instancer";
        case UsdCurvesWriter::ScalesOutput::both:
            return "both";
        default:
            return "none";
    }
}

UsdCurvesWriter::ScalesOutput scalesOf(const std::string& word) {
    if (word == "mesh") return UsdCurvesWriter::ScalesOutput::mesh;
    if (word == "instancer") return UsdCurvesWriter::ScalesOutput::instancer;
    if (word == "both") return UsdCurvesWriter::ScalesOutput::both;
    if (word == "none") return UsdCurvesWriter::ScalesOutput::none;
    throw py::value_error("scales must be mesh, instancer, both or none");
}

// A new writer of a path: the engine writer waits, within its bound, for a
// writer of the same path another thread holds, and that may be a Python
// thread that needs the interpreter lock to close it. The options are the
// caller's object, copied before the lock goes.
template <typename Owned, typename Options>
std::unique_ptr<Owned> openWriter(const std::string& path, const std::string& name, const Options& options) {
    const Options own = options;
    // Nothing is written before the writer exists: a shortage may open it again.
    return writingWithinMemory(path, WriteRetry::once, [&] {
        return withoutInterpreterLock([&] { return std::make_unique<Owned>(path, name, own); });
    });
}

// The context-manager and closing members both writers share.
template <typename Class, typename Owned>
void addLifecycle(Class& cls) {
    // Busy while it writes or closes without the interpreter lock, as the
    // Alembic writers.
    cls.def("frame_count",
            [](Owned& self) {
                requireNotBusyElsewhere(&self, kWriterNoun);
                return self.writer().frameCount();
            })
        .def("close",
             [](Owned& self) {
                 BusyScope busy(&self, kWriterNoun);
                 InterpreterUnlock unlocked;
                 droppingOnShortage(self, fileWriteText(self.path()), [&] { self.writer().close(); });
             })
        .def(
            "__enter__",
            [](Owned& self) -> Owned& {
                self.enterBlock();
                return self;
            },
            py::return_value_policy::reference)
        // The file is finished first; returning None lets the block's
        // exception pass. A block that raised before any frame was written
        // wrote nothing: its empty layer would only take the place of the
        // old target, which stays. The close runs unlocked as close() does:
        // it may wait for its turn at the target.
        // A forked child leaving the block (by sys.exit, say) leaves the
        // parent's write to the parent.
        .def("__exit__", [](Owned& self, py::object type, py::object, py::object) {
            if (!self.openedHere()) return;
            // The block counts as open until its file is finished or
            // dropped: an exit that fails before (out of memory) leaves the
            // file to be dropped with the writer, as the error says.
            BusyScope busy(&self, kWriterNoun);
            if (!type.is_none() && self.writer().frameCount() == 0) {
                self.abandon();
                return;
            }
            const std::string what = fileWriteText(self.path());
            InterpreterUnlock unlocked;
            droppingOnShortage(self, what, [&] {
                self.leaveBlock();
                self.writer().close();
            });
        });
}

void addUsd(py::module_& module) {
    using Options = UsdCurvesWriter::Options;
    py::class_<Options> options(module, "UsdOptions",
                                "USD layer options: frame rate, meters per unit, up axis, comment.");
    options.def(initHeld<Options>());
    finiteMember(options, "frames_per_second", &Options::framesPerSecond);
    finiteMember(options, "meters_per_unit", &Options::metersPerUnit);
    options.def_readwrite("up_axis", &Options::upAxis)
        .def_readwrite("comment", &Options::comment)
        .def_property(
            "scales", [](const Options& self) { return scalesWord(self.scales); },
            [](Options& self, const std::string& word) { self.scales = scalesOf(word); },
            "How scales are written: mesh (bent, exact), instancer (a PointInstancer), both or none.");

    py::class_<UsdWriter> cls(module, "UsdCurvesWriter",
                              "Writes strands as a BasisCurves prim in a .usda layer, one time sample per frame. Use "
                              "as a context manager or call close().");
    cls.def(initHeld(&openWriter<UsdWriter, Options>), py::arg("path"), py::arg("name"),
            py::arg("options") = Options());
    cls.def(
        "write_frame",
        [](UsdWriter& self, double frame, const StrandSet& strands, const ScalpMesh* scalp, const ScaleMesh* scales) {
            const std::shared_ptr<const StrandSet> held = strandsForCall(strands);
            const std::shared_ptr<const ScalpMesh> heldScalp = scalpForCall(scalp);
            BusyScope busy(&self, kWriterNoun);
            InterpreterUnlock unlocked;
            droppingOnShortage(self, frameWriteText(frame, self.path()),
                               [&] { self.writer().writeFrame(frame, *held, heldScalp.get(), scales); });
        },
        py::arg("frame"), py::arg("strands"), py::arg("scalp") = py::none(), py::arg("scales") = py::none(),
        "Frames must increase; the scalp supplies root UVs.");
    addLifecycle<py::class_<UsdWriter>, UsdWriter>(cls);

    module.def("usd_identifier", &usdIdentifier, py::arg("name"), "A valid USD prim name made from `name`.");
}

void addVrscene(py::module_& module) {
    using Options = VrsceneWriter::Options;
    py::class_<Options> options(module, "VrsceneOptions",
                                "V-Ray scene options: frame rate, meters per unit, up axis, comment, the look's "
                                "highlight (set_look), min_pixel_width, compress.");
    options.def(initHeld<Options>());
    finiteMember(options, "frames_per_second", &Options::framesPerSecond);
    finiteMember(options, "meters_per_unit", &Options::metersPerUnit);
    options.def_readwrite("up_axis", &Options::upAxis).def_readwrite("comment", &Options::comment);
    finiteMember(options, "min_pixel_width", &Options::minPixelWidth);
    options.def_readwrite("compress", &Options::compress)
        .def(
            "set_look",
            [](Options& self, float specular, float roughness, float tilt) {
                requireFinite("set_look", "specular", specular);
                requireFinite("set_look", "roughness", roughness);
                requireFinite("set_look", "tilt", tilt);
                self.look = renderShading(specular, roughness, tilt);
            },
            py::arg("specular") = 0.3f, py::arg("roughness") = 0.5f, py::arg("tilt") = 3.0f,
            "The groom's highlight (HairColor's specular, roughness and tilt: GroomSession.hair_look()) for the hair "
            "shader.");

    py::class_<VrsceneSceneWriter> cls(module, "VrsceneWriter",
                                       "Writes strands and their hair shader as a V-Ray scene (.vrscene), values that "
                                       "change between frames as interpolate() keys. Use as a context manager or call "
                                       "close().");
    cls.def(initHeld(&openWriter<VrsceneSceneWriter, Options>), py::arg("path"), py::arg("name"),
            py::arg("options") = Options());
    cls.def(
        "write_frame",
        [](VrsceneSceneWriter& self, double frame, const StrandSet& strands, const ScalpMesh* scalp,
           std::optional<std::vector<double>> matrix) {
            if (matrix && matrix->size() != 16) throw py::value_error("matrix must have 16 values");
            if (matrix)
                for (double value : *matrix)
                    if (!std::isfinite(value)) throw py::value_error("matrix values must be finite");
            const std::shared_ptr<const StrandSet> held = strandsForCall(strands);
            const std::shared_ptr<const ScalpMesh> heldScalp = scalpForCall(scalp);
            BusyScope busy(&self, kWriterNoun);
            InterpreterUnlock unlocked;
            droppingOnShortage(self, frameWriteText(frame, self.path()), [&] {
                self.writer().writeFrame(frame, *held, heldScalp.get(), matrix ? matrix->data() : nullptr);
            });
        },
        py::arg("frame"), py::arg("strands"), py::arg("scalp") = py::none(), py::arg("matrix") = py::none(),
        "Frames must increase; the scalp supplies root UVs; matrix: the object-to-world matrix (16 values, "
        "row-major, the translation last: Maya's), None for the identity.");
    addLifecycle<py::class_<VrsceneSceneWriter>, VrsceneSceneWriter>(cls);
}

}  // namespace

void bindSceneWriters(py::module_& module) {
    addUsd(module);
    addVrscene(module);
}

}  // namespace quorvane::py_bind
