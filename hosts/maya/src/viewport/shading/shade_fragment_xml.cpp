/*
 * Writes a shade fragment's XML by joining strings in the order the element needs: properties,
 * default values, output, then implementations. Names, values and descriptions go in without
 * escaping, so callers must pass text that is already valid XML there.
 */
#include "shade_fragment_xml.h"

namespace quorvane::maya {

namespace {
// An attribute whose field is empty or false is left out altogether, so a plain float gets only
// its name.
std::string propertyLine(const FragmentProperty& p) {
    std::string line = "    <" + p.type + " name=\"" + p.name + "\"";
    if (!p.structName.empty()) line += " struct_name=\"" + p.structName + "\"";
    if (!p.semantic.empty()) line += " semantic=\"" + p.semantic + "\"";
    if (p.varying) line += " flags=\"varyingInputParam\"";
    return line + " />\n";
}

std::string implementation(const std::string& language, const std::string& version, const std::string& name,
                           const std::string& source) {
    // CDATA lets shader code use "<" and "&" as they are, but the source must not contain "]]>",
    // which would end the section early.
    return "    <implementation render=\"OGSRenderer\" language=\"" + language + "\" lang_version=\"" + version +
           "\">\n      <function_name val=\"" + name + "\" />\n      <source><![CDATA[\n" + source +
           "]]></source>\n    </implementation>\n";
}
}  // namespace

std::string shadeFragmentXml(const std::string& name, const std::string& description,
                             const std::vector<FragmentProperty>& properties, const std::string& output,
                             const std::string& outputStruct, const FragmentSources& sources) {
    std::string xml = "<fragment uiName=\"" + name + "\" name=\"" + name +
                      "\" type=\"plumbing\" class=\"ShadeFragment\" version=\"1.0\" feature_level=\"0\">\n";
    xml += "  <description><![CDATA[" + description + "]]></description>\n  <properties>\n";
    for (const auto& p : properties) xml += propertyLine(p);
    xml += "  </properties>\n  <values>\n";
    // A second walk over the same list: a property without a default still has its line above, but
    // none here.
    for (const auto& p : properties) {
        if (!p.value.empty()) xml += "    <" + p.type + " name=\"" + p.name + "\" value=\"" + p.value + "\" />\n";
    }
    xml += "  </values>\n  <outputs>\n    <" + output + " name=\"" + name + "\"";
    if (!outputStruct.empty()) xml += " struct_name=\"" + outputStruct + "\"";
    xml += " />\n  </outputs>\n  <implementation>\n";
    xml += implementation("Cg", "2.1", name, sources.cg);
    xml += implementation("HLSL", "11.0", name, sources.hlsl);
    xml += implementation("GLSL", "3.0", name, sources.glsl);
    // The 11.0 source is used again, so HLSL code has to compile for both versions.
    xml += implementation("HLSL", "10.0", name, sources.hlsl);
    return xml + "  </implementation>\n</fragment>\n";
}

}  // namespace quorvane::maya
