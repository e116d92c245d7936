/*
 * Renders an archive as indented text: a version line, a block taken from the archive metadata,
 * then a line for each named object and each property. Objects are walked depth first, and an
 * object's properties are printed before its children. The functions all append to one stream, so
 * the order of the output is the order of the calls.
 */
#include <quorvane/alembic/archive_writer.h>
#include <quorvane/alembic/dump.h>

#include <locale>
#include <sstream>

namespace quorvane::alembic {
namespace {

void dumpProperties(const CompoundReader& compound, const std::string& indent, std::ostringstream& out);

void dumpProperty(const CompoundReader& parent, size_t index, const std::string& indent, std::ostringstream& out) {
    const PropertyHeader& h = parent.propertyHeader(index);
    if (h.isCompound()) {
        // A compound prints at its inner indent and hands that on, so a member of a top-level
        // compound starts after four spaces.
        const std::string inner = indent + "  ";
        out << inner << "CompoundProperty name=" << h.name << ";schema=" << h.metaData.get("schema") << "\n";
        dumpProperties(parent.compound(index), inner, out);
        return;
    }
    // Stays 0 for a property without samples. For arrays the count test also keeps sampleCount - 1
    // from naming a sample before the first.
    uint64_t size = 0;
    if (h.isScalar()) {
        // The tool reports a scalar's extent as its size, once it has samples.
        size = h.sampleCount > 0 ? h.dataType.extent : 0;
    } else if (h.sampleCount > 0) {
        // ... and an array's size from its last sample.
        size = parent.array(index).read(h.sampleCount - 1).count;
    }
    out << indent << "  " << (h.isScalar() ? "ScalarProperty " : "ArrayProperty ") << "name=" << h.name
        << ";interpretation=" << h.metaData.get("interpretation") << ";datatype=" << toString(h.dataType)
        << ";arraysize=" << size << ";numsamps=" << h.sampleCount << "\n";
}

void dumpProperties(const CompoundReader& compound, const std::string& indent, std::ostringstream& out) {
    for (size_t i = 0; i < compound.propertyCount(); ++i) dumpProperty(compound, i, indent, out);
}

void dumpObject(const ObjectReader& object, std::ostringstream& out) {
    // The root gets no line of its own, but its properties and children are still dumped.
    if (object.fullName() != "/") out << "Object name=" << object.fullName() << "\n";
    dumpProperties(object.properties(), "", out);
    for (size_t i = 0; i < object.childCount(); ++i) dumpObject(object.child(i), out);
}

}  // namespace

std::string dumpArchive(const ArchiveReader& archive, const std::string& displayName) {
    std::ostringstream out;
    // The classic locale keeps digit grouping out of the numbers, whatever the global locale is.
    out.imbue(std::locale::classic());
    out << "AbcEcho for " << layerVersion() << "\n";
    const MetaData& md = archive.metaData();
    // An empty application string selects the short form, which identifies the archive by
    // displayName.
    const std::string app = md.get("_ai_Application");
    if (!app.empty()) {
        out << "  file written by: " << app << "\n";
        out << "  using Alembic : " << md.get("_ai_AlembicVersion") << "\n";
        out << "  written on : " << md.get("_ai_DateWritten") << "\n";
        out << "  user description : " << md.get("_ai_Description") << "\n";
        out << "\n";
    } else {
        out << displayName << "\n";
        out << "  (file doesn't have any ArchiveInfo)\n";
        out << "\n";
    }
    dumpObject(archive.top(), out);
    return out.str();
}

}  // namespace quorvane::alembic
