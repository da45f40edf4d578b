// The bundle as lilv reads it: found in the build folder, its ports, groups, presets and schema check.
#include <gtest/gtest.h>
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/port-groups/port-groups.h>
#include <lv2/port-props/port-props.h>
#include <lv2/presets/presets.h>
#include <lv2/time/time.h>
#include <lv2/ui/ui.h>
#include <lv2/units/units.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "kit/factory_kits.h"
#include "kit/params.h"
#include "lilv_host.h"
#include "lv2/ports.h"

// POSIX leaves it to the program to declare this variable. It is passed on so that sord_validate
// runs with the environment of the test.
extern char** environ;

namespace qv::test {
namespace {

using namespace qv::lv2;

// The result belongs to the plugin, so callers do not free it.
const LilvPort* portAt(uint32_t index) { return lilv_plugin_get_port_by_index(Lv2World::shared().plugin(), index); }

// Asks for the port's class, such as audio or input; portHas asks for its properties.
bool portIs(uint32_t index, const char* classUri) {
    return lilv_port_is_a(Lv2World::shared().plugin(), portAt(index), Lv2World::shared().uri(classUri));
}

bool portHas(uint32_t index, const char* propertyUri) {
    return lilv_port_has_property(Lv2World::shared().plugin(), portAt(index), Lv2World::shared().uri(propertyUri));
}

// The single value of a port's predicate as text ("" when absent).
std::string portValue(uint32_t index, const char* predicateUri) {
    LilvNodes* values = lilv_port_get_value(Lv2World::shared().plugin(), portAt(index), Lv2World::shared().uri(predicateUri));
    std::string text;
    if (values != nullptr && lilv_nodes_size(values) == 1) text = lilv_node_as_string(lilv_nodes_get_first(values));
    lilv_nodes_free(values);
    return text;
}

// For subjects that are not ports, such as the plugin, or a preset once its data is loaded. The
// caller of lilv_world_get owns the node, so the text is copied before it is freed.
std::string worldValue(const std::string& subject, const char* predicateUri) {
    Lv2World& world = Lv2World::shared();
    LilvNode* value = lilv_world_get(world.world(), world.uri(subject), world.uri(predicateUri), nullptr);
    std::string text = value != nullptr ? lilv_node_as_string(value) : "";
    lilv_node_free(value);
    return text;
}

TEST(Bundle, PluginAndItsUiAreFoundInTheBuildFolder) {
    const LilvPlugin* plugin = Lv2World::shared().plugin();
    // Later calls use the plugin pointer, so a bundle that was not found must end the test here.
    ASSERT_NE(plugin, nullptr);
    const std::string bundle = lilv_node_as_uri(lilv_plugin_get_bundle_uri(plugin));
    EXPECT_EQ(bundle, "file://" + std::string(QV_LV2_PATH) + "/quorvanta.lv2/");
    // lilv turns the file URI into a newly allocated path, which has to be given back with
    // lilv_free.
    char* binary = lilv_file_uri_parse(lilv_node_as_uri(lilv_plugin_get_library_uri(plugin)), nullptr);
    EXPECT_TRUE(std::filesystem::exists(binary)) << binary;
    lilv_free(binary);
    LilvNode* name = lilv_plugin_get_name(plugin);  // the caller owns the name
    EXPECT_STREQ(lilv_node_as_string(name), "Quorvanta");
    lilv_node_free(name);
    EXPECT_TRUE(lilv_plugin_has_latency(plugin));
    EXPECT_EQ(lilv_plugin_get_latency_port_index(plugin), kLatencyPort);

    LilvUIs* uis = lilv_plugin_get_uis(plugin);
    ASSERT_EQ(lilv_uis_size(uis), 1u);
    // With the size asserted to be 1, the first entry is the whole list.
    const LilvUI* ui = lilv_uis_get(uis, lilv_uis_begin(uis));
    EXPECT_STREQ(lilv_node_as_uri(lilv_ui_get_uri(ui)), kUiUri);
    EXPECT_TRUE(lilv_ui_is_a(ui, Lv2World::shared().uri(LV2_UI__X11UI)));
    char* uiBinary = lilv_file_uri_parse(lilv_node_as_uri(lilv_ui_get_binary_uri(ui)), nullptr);
    EXPECT_TRUE(std::filesystem::exists(uiBinary)) << uiBinary;
    lilv_free(uiBinary);
    lilv_uis_free(uis);
}

TEST(Bundle, PortsAreEventsNotifyStereoGroupsLatencyAndOneControlPerParameter) {
    const LilvPlugin* plugin = Lv2World::shared().plugin();
    ASSERT_NE(plugin, nullptr);
    ASSERT_EQ(lilv_plugin_get_num_ports(plugin), kPortCount);
    // Three ports for events, notify and latency, 34 for 17 stereo pairs, and 402 parameter
    // controls. A new parameter changes this number, and hosts see a different set of ports.
    ASSERT_EQ(kPortCount, 3u + 34u + 402u);

    EXPECT_TRUE(portIs(kEventsPort, LV2_ATOM__AtomPort) && portIs(kEventsPort, LV2_CORE__InputPort));
    EXPECT_TRUE(lilv_port_supports_event(plugin, portAt(kEventsPort), Lv2World::shared().uri(LV2_MIDI__MidiEvent)));
    EXPECT_TRUE(lilv_port_supports_event(plugin, portAt(kEventsPort), Lv2World::shared().uri(LV2_TIME__Position)));
    // The control designation tells a host which event input is the main one, where it should send
    // such things as the transport position.
    EXPECT_EQ(portValue(kEventsPort, LV2_CORE__designation), LV2_CORE__control);
    EXPECT_TRUE(portIs(kNotifyPort, LV2_ATOM__AtomPort) && portIs(kNotifyPort, LV2_CORE__OutputPort));

    // The main pair first, then the 16 extra outputs, each a stereo group of its own.
    EXPECT_EQ(worldValue(kPluginUri, LV2_PORT_GROUPS__mainOutput), outputGroupUri(0));
    std::set<std::string> groups;
    for (int pair = 0; pair < kOutputPairs; ++pair) {
        for (int side = 0; side < 2; ++side) {
            // Left and right alternate, pair by pair: side 1 of pair 16 is port kFirstAudioPort +
            // 33.
            const uint32_t port = kFirstAudioPort + 2 * pair + side;
            SCOPED_TRACE(port);
            EXPECT_TRUE(portIs(port, LV2_CORE__AudioPort) && portIs(port, LV2_CORE__OutputPort));
            EXPECT_STREQ(lilv_node_as_string(lilv_port_get_symbol(plugin, portAt(port))), outputSymbol(pair, side).c_str());
            // The expected URIs and symbols come from the same functions the code uses, so this
            // compares the Turtle data with the code. The two literal symbols after the loop pin
            // the naming itself.
            EXPECT_EQ(portValue(port, LV2_PORT_GROUPS__group), outputGroupUri(pair));
            EXPECT_EQ(portValue(port, LV2_CORE__designation), side == 0 ? LV2_PORT_GROUPS__left : LV2_PORT_GROUPS__right);
        }
        groups.insert(outputGroupUri(pair));
        Lv2World& world = Lv2World::shared();
        // A group must also be declared as a stereo group in its own right, since ports could name
        // a URI that nothing describes.
        EXPECT_TRUE(lilv_world_ask(world.world(), world.uri(outputGroupUri(pair)), world.uri(LILV_NS_RDF "type"),
                                   world.uri(LV2_PORT_GROUPS__StereoGroup)));
    }
    // The set drops duplicates, so 17 entries prove that no two pairs share a group.
    EXPECT_EQ(groups.size(), 17u);
    EXPECT_EQ(outputSymbol(0, 0), "main_l");
    EXPECT_EQ(outputSymbol(16, 1), "out16_r");

    EXPECT_TRUE(portIs(kLatencyPort, LV2_CORE__ControlPort) && portIs(kLatencyPort, LV2_CORE__OutputPort));
    EXPECT_EQ(portValue(kLatencyPort, LV2_CORE__designation), LV2_CORE__latency);
    EXPECT_TRUE(portHas(kLatencyPort, LV2_CORE__reportsLatency));

    std::set<std::string> symbols;
    // Symbols are how LV2 hosts and presets refer to ports, so two equal ones would be ambiguous.
    // Duplicates fall together in the set and make it smaller than the port count.
    for (uint32_t port = 0; port < kPortCount; ++port) symbols.insert(lilv_node_as_string(lilv_port_get_symbol(plugin, portAt(port))));
    EXPECT_EQ(symbols.size(), kPortCount) << "port symbols must be unique";
}

// Every control port carries its parameter's name, real range, the starting kit's value as its
// default, its unit and, for stepped fields, a toggle or a list of named values.
TEST(Bundle, ControlPortsCarryNamesRangesDefaultsUnitsAndSteps) {
    const LilvPlugin* plugin = Lv2World::shared().plugin();
    ASSERT_NE(plugin, nullptr);
    // The vectors have room for all ports because lilv fills one entry per port, not just for
    // controls. They are therefore indexed by port and not by parameter.
    std::vector<float> minimum(kPortCount), maximum(kPortCount), defaults(kPortCount);
    lilv_plugin_get_port_ranges_float(plugin, minimum.data(), maximum.data(), defaults.data());
    const Kit house = factoryKit(0);
    for (int index = 0; index < kParamCount; ++index) {
        const uint32_t port = paramPort(index);
        SCOPED_TRACE(paramName(index));
        const SoundField& field = paramField(index);
        // Percent fields are held as fractions but shown on the port as 0 to 100, so an Aggro of
        // 0.5 is 50 there. Other units pass through unchanged.
        const float scale = std::strcmp(field.unit, "%") == 0 ? 100.0f : 1.0f;
        EXPECT_TRUE(portIs(port, LV2_CORE__ControlPort) && portIs(port, LV2_CORE__InputPort));
        LilvNode* name = lilv_port_get_name(plugin, portAt(port));
        EXPECT_EQ(std::string(lilv_node_as_string(name)), paramName(index));
        lilv_node_free(name);
        // The comparisons are exact, so the decimal text in the Turtle file must read back as the
        // very float the code computes.
        EXPECT_EQ(minimum[port], field.min * scale);
        EXPECT_EQ(maximum[port], field.max * scale);
        // The first factory kit supplies the defaults. Editing it means the bundle's data has to
        // change with it.
        EXPECT_EQ(defaults[port], paramValue(house, index) * scale);
        EXPECT_EQ(portHas(port, LV2_PORT_PROPS__logarithmic), field.log);
    }

    struct Unit {
        int index;
        const char* unit;
    };
    // One example for each unit in use here; the last entry covers Aggro, which lies outside the
    // numbered fields before it.
    const Unit units[] = {{0, LV2_UNITS__db},        {1, LV2_UNITS__pc},          {2, LV2_UNITS__s},
                          {16 + 2, LV2_UNITS__semitone12TET}, {16 + 3, LV2_UNITS__coef}, {16 + 4, LV2_UNITS__hz},
                          {kAggroParam, LV2_UNITS__pc}};
    for (const Unit& unit : units) EXPECT_EQ(portValue(paramPort(unit.index), LV2_UNITS__unit), unit.unit) << unit.index;
    EXPECT_EQ(portValue(paramPort(16 + 1), LV2_UNITS__unit), "") << "Pan has no unit";

    struct Stepped {
        int index;
        bool toggle;
        std::vector<std::string> labels;
    };
    const Stepped stepped[] = {
        {MasterField::DelayTime, false, {"1/16", "1/8 T", "1/8", "1/8 D", "1/4 T", "1/4", "1/4 D", "1/2"}},
        {MasterField::DelayPingPong, true, {}},
        {MasterField::Limiter, true, {}},
        {kFxParam, false, {"Dry", "Room", "Mix", "Big"}},
    };
    // Counting over all parameters proves that the four in the table are the complete list, so a
    // fifth stepped port cannot slip in unnoticed.
    int steppedPorts = 0;
    for (int index = 0; index < kParamCount; ++index)
        if (portHas(paramPort(index), LV2_CORE__toggled) || portHas(paramPort(index), LV2_CORE__enumeration)) ++steppedPorts;
    EXPECT_EQ(steppedPorts, 4);
    for (const Stepped& entry : stepped) {
        const uint32_t port = paramPort(entry.index);
        SCOPED_TRACE(paramName(entry.index));
        // A stepped port is either a toggle or a named list, not both, but it is an integer port
        // in both cases.
        EXPECT_EQ(portHas(port, LV2_CORE__toggled), entry.toggle);
        EXPECT_EQ(portHas(port, LV2_CORE__enumeration), !entry.toggle);
        EXPECT_TRUE(portHas(port, LV2_CORE__integer));
        LilvScalePoints* points = lilv_port_get_scale_points(plugin, portAt(port));
        // Labels are filed under their value, so the order in which lilv lists the points does not
        // matter. A missing point leaves an empty string and fails the comparison: "Mix" has to
        // stand at value 2. For a toggle, both lists are empty.
        std::vector<std::string> labels(entry.labels.size());
        LILV_FOREACH(scale_points, i, points) {
            const LilvScalePoint* point = lilv_scale_points_get(points, i);
            const int value = static_cast<int>(lilv_node_as_float(lilv_scale_point_get_value(point)));
            if (value >= 0 && value < static_cast<int>(labels.size())) labels[value] = lilv_node_as_string(lilv_scale_point_get_label(point));
        }
        // The list can be null for a port without scale points, as with the toggles.
        if (points != nullptr) lilv_scale_points_free(points);
        EXPECT_EQ(labels, entry.labels);
    }
}

// Compares the labels as sets, so a missing preset, an extra name or a misspelt one fails, while
// the order is free. The expected names come from kFactoryKits, which makes that table the one to
// edit.
TEST(Bundle, PresetsAreTheTwentyThreeFactoryKits) {
    const LilvPlugin* plugin = Lv2World::shared().plugin();
    ASSERT_NE(plugin, nullptr);
    Lv2World& world = Lv2World::shared();
    LilvNodes* presets = lilv_plugin_get_related(plugin, world.uri(LV2_PRESETS__Preset));
    std::set<std::string> labels;
    LILV_FOREACH(nodes, i, presets) {
        const LilvNode* preset = lilv_nodes_get(presets, i);
        // The manifest just points to the file that describes a preset. Until that is loaded the
        // world holds no label, and worldValue would give "".
        lilv_world_load_resource(world.world(), preset);
        labels.insert(worldValue(lilv_node_as_uri(preset), LILV_NS_RDFS "label"));
    }
    lilv_nodes_free(presets);
    std::set<std::string> names;
    for (const FactoryKitRow& row : kFactoryKits) names.insert(row.name);
    EXPECT_EQ(labels, names);
}

// sord_validate checks every statement against the schemas lv2-dev installs: the bundles of the
// LV2 standard itself, not the other plugins that may share their folder.
TEST(Bundle, TurtleValidatesAgainstTheLv2Schemas) {
    const char* const standardBundles[] = {"atom", "buf-size", "core", "data-access", "dynmanifest", "event",
                                           "instance-access", "log", "midi", "morph", "options", "parameters", "patch",
                                           "port-groups", "port-props", "presets", "resize-port", "schemas", "state",
                                           "time", "ui", "units", "uri-map", "urid", "worker"};
    std::vector<std::string> files;
    for (const char* bundle : standardBundles) {
        const std::filesystem::path folder = std::filesystem::path(QV_LV2_SCHEMA_DIR) / (std::string(bundle) + ".lv2");
        // Checked first because the directory iterator throws on a missing folder, and this way
        // the message names the package to install.
        ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder << " (Debian package lv2-dev)";
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
            if (entry.path().extension() == ".ttl") files.push_back(entry.path());
    }
    // The plugin's own files go in together with the schemas, as sord_validate can check a
    // statement only against classes and properties it has read.
    for (const char* name : {"manifest.ttl", "quorvanta.ttl", "presets.ttl"})
        files.push_back(std::string(QV_LV2_PATH) + "/quorvanta.lv2/" + name);
    // Guards against a check that passes because hardly any schema was found.
    ASSERT_GT(files.size(), 20u);

    // argv must start with the program's name and end with a null pointer. The entries point into
    // the strings of files, so that vector must not change until the process has been started.
    std::vector<char*> argv{const_cast<char*>("sord_validate")};
    for (std::string& file : files) argv.push_back(file.data());
    argv.push_back(nullptr);
    const std::string log = testing::TempDir() + "sord_validate.log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The order counts: standard output goes to the log first, and then standard error is made a
    // copy of it, so both end up in one file. O_TRUNC removes the log of an earlier run.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    // Searches PATH, and returns an error number instead of setting errno, so 0 means the process
    // was started. The actions are released before the assertion, which could leave the function.
    const int spawned = posix_spawnp(&pid, "sord_validate", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(spawned, 0) << "sord_validate (Debian package sordi) is missing";
    int status = 0;
    // Reading waits for the process to end, so the log is complete by then.
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Reading stops once 20000 bytes are held. The last block can go past that, to 24095 at most,
    // and a failure prints the first 4000.
    std::string output;
    if (FILE* file = std::fopen(log.c_str(), "r")) {
        char buffer[4096];
        size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0 && output.size() < 20000) output.append(buffer, got);
        std::fclose(file);
    }
    // A process ended by a signal has no exit code, so WIFEXITED must hold before the status is
    // read. The text check below also demands that the tool ran through to its summary.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output.substr(0, 4000);
    EXPECT_NE(output.find("Found 0 errors"), std::string::npos) << output.substr(0, 4000);
}

}  // namespace
}  // namespace qv::test
