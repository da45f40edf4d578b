// Build-time generator of the bundle's Turtle: manifest, plugin and UI description, factory presets.
// Every port, range, default, unit and preset comes from the engine's own tables, so the data
// the hosts read can never disagree with the code they load.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kit/factory_kits.h"
#include "kit/params.h"
#include "lv2/engine_link.h"
#include "lv2/ports.h"

namespace {

using namespace qv;
using namespace qv::lv2;

// Goes at the head of all three documents, because a Turtle prefix holds only inside the document
// that declares it. A short name written further down, such as units:db or pg:left, needs its
// prefix in this list or a Turtle parser rejects the file.
constexpr char kPrefixes[] =
    "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
    "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
    "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
    "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix midi: <http://lv2plug.in/ns/ext/midi#> .\n"
    "@prefix pg: <http://lv2plug.in/ns/ext/port-groups#> .\n"
    "@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .\n"
    "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
    "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
    "@prefix time: <http://lv2plug.in/ns/ext/time#> .\n"
    "@prefix ui: <http://lv2plug.in/ns/extensions/ui#> .\n"
    "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
    "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n"
    "@prefix work: <http://lv2plug.in/ns/ext/worker#> .\n"
    "@prefix xsd: <http://www.w3.org/2001/XMLSchema#> .\n\n";

// A float as the shortest decimal that reads back as the same float, never in exponent form
// unless it is tiny.
std::string number(float value) {
    char text[64];
    // Tries one decimal place, then two and so on, and stops at the first text that strtof turns
    // back into the same float. 0.1f is stored as roughly 0.1000000015, yet "0.1" already reads
    // back equal, so that is returned. Starting at one place gives whole numbers a decimal point:
    // 100 becomes "100.0".
    for (int places = 1; places <= 12; ++places) {
        std::snprintf(text, sizeof text, "%.*f", places, static_cast<double>(value));
        if (std::strtof(text, nullptr) == value) return text;
    }
    // Reached when twelve places are too few: 1e-20 prints as all zeros and reads back as 0. Ten
    // significant digits are more than the nine a float needs to survive the round trip.
    std::snprintf(text, sizeof text, "%.9e", static_cast<double>(value));
    return text;
}

// Makes a Turtle string literal. A quote or backslash gets a backslash in front, since either
// would otherwise end the literal early or start an escape. Other characters pass through
// unchanged, so the text must be a single line.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string base64(const std::vector<unsigned char>& bytes) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const uint32_t b0 = bytes[i];
        // Bytes past the end count as zero, which fills the unused low bits of the last group.
        const uint32_t b1 = i + 1 < bytes.size() ? bytes[i + 1] : 0;
        const uint32_t b2 = i + 2 < bytes.size() ? bytes[i + 2] : 0;
        const uint32_t triple = b0 << 16 | b1 << 8 | b2;
        out += kAlphabet[(triple >> 18) & 63];
        out += kAlphabet[(triple >> 12) & 63];
        // The third and fourth characters become padding when their byte is absent. A lone byte
        // 0xFF gives the indexes 63 and 48, so the text is "/w==".
        out += i + 1 < bytes.size() ? kAlphabet[(triple >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kAlphabet[triple & 63] : '=';
    }
    return out;
}

// The Turtle name for the unit text in the field's row. Null means the text has no match here, and
// paramPortTurtle then leaves the unit out of the port.
const char* unitOf(const SoundField& field) {
    const std::string unit = field.unit;
    if (unit == "dB") return "units:db";
    if (unit == "Hz") return "units:hz";
    if (unit == "s") return "units:s";
    if (unit == "st") return "units:semitone12TET";
    if (unit == "%") return "units:pc";
    if (unit == "x") return "units:coef";
    return nullptr;
}

std::string paramPortTurtle(int index, const Kit& startKit) {
    const PortForm form = portForm(index);
    const SoundField& field = *form.field;
    std::ostringstream out;
    // Default, minimum and maximum all pass through portValueOf, so they share the port's scale:
    // with a scale of 100, a real 0.25 is written as 25.0. Writing the raw field values would put
    // the range out of step with what the plugin reads from the port.
    out << "[\n\t\ta lv2:InputPort, lv2:ControlPort ;\n"
        << "\t\tlv2:index " << paramPort(index) << " ;\n"
        << "\t\tlv2:symbol " << quoted(paramSymbol(index)) << " ;\n"
        << "\t\tlv2:name " << quoted(paramName(index)) << " ;\n"
        << "\t\tlv2:default " << number(portValueOf(index, paramValue(startKit, index))) << " ;\n"
        << "\t\tlv2:minimum " << number(portValueOf(index, field.min)) << " ;\n"
        << "\t\tlv2:maximum " << number(portValueOf(index, field.max));
    // Each optional property brings its own leading " ;" to end the one before it. The maximum
    // above is therefore written without one, and any mix of these properties still forms valid
    // Turtle.
    if (const char* unit = unitOf(field)) out << " ;\n\t\tunits:unit " << unit;
    if (field.log) out << " ;\n\t\tlv2:portProperty pprops:logarithmic";
    if (form.toggle) out << " ;\n\t\tlv2:portProperty lv2:toggled, lv2:integer";
    if (form.enumerated) {
        out << " ;\n\t\tlv2:portProperty lv2:enumeration, lv2:integer";
        // The steps are the gaps between values, so there is one more point than steps: a field
        // from 0 to 3 with 3 steps lists 0, 1, 2 and 3. An enumerated field must have a non-zero
        // step count, as the next line divides by it.
        for (int step = 0; step <= field.steps; ++step) {
            const float value = field.min + static_cast<float>(step) * (field.max - field.min) / static_cast<float>(field.steps);
            char label[64];
            // The label is made from the real value, while rdf:value below takes the port value,
            // the number the host will actually send.
            formatParam(index, value, label, sizeof label);
            out << " ;\n\t\tlv2:scalePoint [ rdfs:label " << quoted(label) << " ; rdf:value " << number(portValueOf(index, value))
                << " ]";
        }
    }
    out << "\n\t]";
    return out.str();
}

std::string pluginTurtle() {
    const Kit startKit = startingKit();
    std::ostringstream out;
    out << kPrefixes;
    // The groups are subjects of their own, and the audio ports further down point at them by URI.
    // Both sides take the URI from outputGroupUri, which keeps the links matched.
    for (int pair = 0; pair < kOutputPairs; ++pair)
        out << "<" << outputGroupUri(pair) << ">\n\ta pg:OutputGroup, pg:StereoGroup ;\n\tlv2:symbol "
            << quoted(outputGroupSymbol(pair)) << " ;\n\trdfs:label " << quoted(outputGroupName(pair)) << " .\n\n";

    // Opens one long statement about the plugin that stays unfinished until the " ." after the
    // parameter ports. The ports in between are items of a single lv2:port list joined by " , ",
    // so a new port needs that separator and an index that leaves no gap.
    out << "<" << kPluginUri << ">\n"
        << "\ta lv2:Plugin, lv2:InstrumentPlugin, doap:Project ;\n"
        << "\tdoap:name \"Quorvanta\" ;\n"
        << "\tdoap:shortdesc \"A drum machine in which every sound is synthesised\" ;\n"
        << "\tdoap:maintainer [ foaf:name \"Quorvanta\" ] ;\n"
        << "\tlv2:minorVersion 2 ;\n\tlv2:microVersion 0 ;\n"
        << "\tlv2:requiredFeature urid:map ;\n"
        << "\tlv2:optionalFeature lv2:hardRTCapable, work:schedule ;\n"
        << "\tlv2:extensionData state:interface, work:interface ;\n"
        << "\tpg:mainOutput <" << outputGroupUri(0) << "> ;\n"
        << "\tui:ui <" << kUiUri << "> ;\n"
        << "\tlv2:port [\n"
        << "\t\ta lv2:InputPort, atom:AtomPort ;\n\t\tatom:bufferType atom:Sequence ;\n"
        << "\t\tatom:supports midi:MidiEvent, time:Position ;\n\t\tlv2:designation lv2:control ;\n"
        << "\t\tlv2:index " << kEventsPort << " ;\n\t\tlv2:symbol \"events\" ;\n\t\tlv2:name \"Events\"\n\t] , [\n"
        << "\t\ta lv2:OutputPort, atom:AtomPort ;\n\t\tatom:bufferType atom:Sequence ;\n"
        << "\t\tatom:supports state:StateChanged ;\n"
        << "\t\tlv2:index " << kNotifyPort << " ;\n\t\tlv2:symbol \"notify\" ;\n\t\tlv2:name \"Notify\"\n\t]";
    // Left and right alternate: the right side of pair 3 has index 2 + 2 * 3 + 1 = 9. The 17 pairs
    // fill 2 to 35, and the latency port follows at 36.
    for (int pair = 0; pair < kOutputPairs; ++pair)
        for (int side = 0; side < 2; ++side)
            out << " , [\n\t\ta lv2:OutputPort, lv2:AudioPort ;\n"
                << "\t\tlv2:index " << kFirstAudioPort + 2 * pair + side << " ;\n"
                << "\t\tlv2:symbol " << quoted(outputSymbol(pair, side)) << " ;\n"
                << "\t\tlv2:name " << quoted(outputName(pair, side)) << " ;\n"
                << "\t\tpg:group <" << outputGroupUri(pair) << "> ;\n"
                << "\t\tlv2:designation " << (side == 0 ? "pg:left" : "pg:right") << "\n\t]";
    out << " , [\n\t\ta lv2:OutputPort, lv2:ControlPort ;\n"
        << "\t\tlv2:index " << kLatencyPort << " ;\n\t\tlv2:symbol \"latency\" ;\n\t\tlv2:name \"Latency\" ;\n"
        << "\t\tlv2:designation lv2:latency ;\n\t\tlv2:portProperty lv2:reportsLatency, lv2:integer ;\n"
        << "\t\tlv2:minimum 0 ;\n\t\tlv2:maximum " << kMaxLatency << " ;\n\t\tunits:unit units:frame\n\t]";
    for (int index = 0; index < kParamCount; ++index) out << " , " << paramPortTurtle(index, startKit);
    out << " .\n\n";

    out << "<" << kStateKeyUri << ">\n\ta rdf:Property ;\n\trdfs:label \"Quorvanta state\" ;\n"
        << "\trdfs:comment \"The whole instrument: its kit, FX states, Aggro, groove and flair.\" .\n\n";

    // Instance access is required because the UI edits the engine directly, and its instantiate
    // returns null without it. Its URI is spelled out since kPrefixes has no short name for it.
    out << "<" << kUiUri << ">\n"
        << "\ta ui:X11UI ;\n"
        << "\tlv2:requiredFeature ui:idleInterface, <http://lv2plug.in/ns/ext/instance-access> ;\n"
        << "\tlv2:optionalFeature ui:parent, ui:resize, ui:touch, ui:noUserResize ;\n"
        << "\tlv2:extensionData ui:idleInterface .\n";
    return out.str();
}

std::string manifestTurtle() {
    std::ostringstream out;
    out << kPrefixes;
    // Hosts read the manifest of each bundle first and follow rdfs:seeAlso for the details, so
    // this holds little more than types, binaries and labels. The file names are relative to the
    // bundle and must match those main writes.
    out << "<" << kPluginUri << ">\n\ta lv2:Plugin, lv2:InstrumentPlugin ;\n\tlv2:binary <" << kPluginBinary
        << "> ;\n\trdfs:seeAlso <quorvanta.ttl> .\n\n";
    out << "<" << kUiUri << ">\n\ta ui:X11UI ;\n\tui:binary <" << kUiBinary << "> ;\n\trdfs:seeAlso <quorvanta.ttl> .\n";
    // The order of the list is the display order, but each URI is built from the kit number.
    // Rearranging the display leaves the preset URIs as they were.
    for (const int kit : kFactoryDisplayOrder)
        out << "\n<" << presetUri(kit) << ">\n\ta pset:Preset ;\n\tlv2:appliesTo <" << kPluginUri << "> ;\n\trdfs:label "
            << quoted(kFactoryKits[kit].name) << " ;\n\trdfs:seeAlso <presets.ttl> .\n";
    return out.str();
}

// Each preset is the whole state of a new instance playing that kit, with the port values
// that show it, so a host's controls match the kit once the preset is loaded.
std::string presetsTurtle() {
    std::ostringstream out;
    out << kPrefixes;
    for (const int kit : kFactoryDisplayOrder) {
        Kit values;
        // This call must come before the port loop: it hands back the state blob and fills in the
        // kit that the port values are read from, so both describe the same sound.
        const std::vector<unsigned char> blob = factoryState(kit, values);
        out << "<" << presetUri(kit) << ">\n\ta pset:Preset ;\n\tlv2:appliesTo <" << kPluginUri << "> ;\n\trdfs:label "
            << quoted(kFactoryKits[kit].name) << " ;\n\tlv2:port";
        for (int index = 0; index < kParamCount; ++index)
            out << (index == 0 ? " [\n" : " , [\n") << "\t\tlv2:symbol " << quoted(paramSymbol(index))
                << " ;\n\t\tpset:value " << number(portValueOf(index, paramValue(values, index))) << "\n\t]";
        // The blob sits under the same key that pluginTurtle declares as a property, as a typed
        // base64 literal, because Turtle text cannot carry raw bytes.
        out << " ;\n\tstate:state [\n\t\t<" << kStateKeyUri << "> \"" << base64(blob) << "\"^^xsd:base64Binary\n\t] .\n\n";
    }
    return out.str();
}

bool writeFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    // Closing flushes the buffer, so a full disk may show up only here. The stream is tested
    // afterwards for that reason; a failed open also leaves it in a failed state and gives false.
    file.close();
    return static_cast<bool>(file);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s BUNDLE_DIRECTORY\n", argv[0]);
        return 2;
    }
    const std::filesystem::path bundle = argv[1];
    std::error_code error;
    // The error code is not examined, as a folder that could not be made shows itself when the
    // first file fails to open. A folder that already exists is fine.
    std::filesystem::create_directories(bundle, error);
    // Stops at the first failure, and the later documents are then not even generated. Files
    // already written stay in place, while exit code 1 tells the build that the bundle is
    // incomplete.
    const bool written = writeFile(bundle / "manifest.ttl", manifestTurtle()) &&
                         writeFile(bundle / "quorvanta.ttl", pluginTurtle()) &&
                         writeFile(bundle / "presets.ttl", presetsTurtle());
    if (!written) {
        std::fprintf(stderr, "%s: cannot write the Turtle into %s\n", argv[0], bundle.c_str());
        return 1;
    }
    return 0;
}
