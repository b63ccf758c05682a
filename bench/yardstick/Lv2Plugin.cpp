/*
 * Runs one LV2 plug-in instance for the benchmarks. Plugin::load looks the URI up in a lilv world,
 * instantiates the plug-in with its features and options, connects the control and atom ports once
 * and activates it. After that setControl only changes a float the plug-in already points at,
 * while run points the audio ports at the caller's buffers, resets the output sequences and
 * processes one block. The plug-in holds raw pointers into SState, so the buffers there must not
 * move while the instance lives.
 */
#include "Lv2Plugin.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <cstring>
#include <map>
#include <vector>

namespace benchlv2 {

namespace {

// Bytes for one atom port, including the atom header.
constexpr size_t kAtomCapacity = 8192;

// Gives each URI an integer id, which is its index in names. LV2 reserves 0 for no id, so names
// starts with a placeholder: the first URI mapped gets 1, the second 2, and mapping the first
// again returns 1.
struct SUridMap
{
    std::map<std::string, LV2_URID> ids;
    std::vector<std::string> names{""};

    static LV2_URID map(LV2_URID_Map_Handle h, const char* uri)
    {
        auto* self = static_cast<SUridMap*>(h);
        // The size is read before the push below, so a new id equals the index its name is about
        // to take.
        auto [it, added] = self->ids.emplace(uri, LV2_URID(self->names.size()));
        if (added)
            self->names.push_back(uri);
        return it->second;
    }
    // An id that was not handed out gives null.
    static const char* unmap(LV2_URID_Unmap_Handle h, LV2_URID id)
    {
        auto* self = static_cast<SUridMap*>(h);
        return id < self->names.size() ? self->names[id].c_str() : nullptr;
    }
};

} // namespace

// Everything the instance needs for its lifetime. The features point at other members (mapFeature
// to map, map to uris), so the state is held on the heap and stays at one address.
struct Plugin::SState
{
    LilvWorld* world = nullptr;
    LilvInstance* instance = nullptr;
    std::string name;
    SUridMap uris;
    LV2_URID_Map map{&uris, &SUridMap::map};
    LV2_URID_Unmap unmap{&uris, &SUridMap::unmap};
    int32_t blockLength = 0;
    float rate = 0.0f;
    std::vector<LV2_Options_Option> options;
    LV2_Feature mapFeature{LV2_URID__map, &map};
    LV2_Feature unmapFeature{LV2_URID__unmap, &unmap};
    LV2_Feature optionsFeature{LV2_OPTIONS__options, nullptr};
    LV2_Feature boundedFeature{LV2_BUF_SIZE__boundedBlockLength, nullptr};
    std::map<std::string, uint32_t> controlIndex;
    std::vector<float> controls;
    std::vector<std::vector<uint64_t>> atoms; // 8-byte aligned sequences
    std::vector<uint32_t> audioIn, audioOut, atomOut;
    LV2_URID chunk = 0;

    // The instance goes before the world it came from. Members are destroyed after this body, so
    // the connected buffers still exist during deactivation. After a failed load instance is null
    // and only the world is freed.
    ~SState()
    {
        if (instance)
        {
            lilv_instance_deactivate(instance);
            lilv_instance_free(instance);
        }
        if (world)
            lilv_world_free(world);
    }
};

Plugin::Plugin() : m_state(std::make_unique<SState>()) {}
// Defined here because unique_ptr needs the complete SState to delete it.
Plugin::~Plugin() = default;

const std::string& Plugin::name() const
{
    return m_state->name;
}

std::unique_ptr<Plugin> Plugin::load(const std::string& uri, double sampleRate, uint32_t maxBlock,
                                     std::string& error)
{
    std::unique_ptr<Plugin> p(new Plugin());
    SState& s = *p->m_state;
    s.world = lilv_world_new();
    lilv_world_load_all(s.world);
    LilvNode* uriNode = lilv_new_uri(s.world, uri.c_str());
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(s.world), uriNode);
    lilv_node_free(uriNode);
    if (!plugin)
    {
        error = "no LV2 plug-in " + uri;
        return nullptr;
    }
    LilvNode* nameNode = lilv_plugin_get_name(plugin);
    s.name = nameNode ? lilv_node_as_string(nameNode) : uri;
    lilv_node_free(nameNode);

    s.blockLength = int32_t(maxBlock);
    s.rate = float(sampleRate);
    const LV2_URID intType = SUridMap::map(&s.uris, LV2_ATOM__Int);
    const LV2_URID floatType = SUridMap::map(&s.uris, LV2_ATOM__Float);
    // Both options point at the same integer, so the nominal block length equals the maximum.
    for (const char* key : {LV2_BUF_SIZE__maxBlockLength, LV2_BUF_SIZE__nominalBlockLength})
        s.options.push_back({LV2_OPTIONS_INSTANCE, 0, SUridMap::map(&s.uris, key), sizeof(int32_t), intType,
                             &s.blockLength});
    s.options.push_back({LV2_OPTIONS_INSTANCE, 0, SUridMap::map(&s.uris, "http://lv2plug.in/ns/ext/parameters#sampleRate"),
                         sizeof(float), floatType, &s.rate});
    s.options.push_back({LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr});
    // Taken after the last push_back, since growth of the vector would move the options.
    s.optionsFeature.data = s.options.data();
    s.chunk = SUridMap::map(&s.uris, LV2_ATOM__Chunk);
    const LV2_URID sequence = SUridMap::map(&s.uris, LV2_ATOM__Sequence);
    const LV2_Feature* features[] = {&s.mapFeature, &s.unmapFeature, &s.optionsFeature, &s.boundedFeature, nullptr};

    s.instance = lilv_plugin_instantiate(plugin, sampleRate, features);
    if (!s.instance)
    {
        error = "the LV2 plug-in " + uri + " did not instantiate";
        return nullptr;
    }

    const uint32_t ports = lilv_plugin_get_num_ports(plugin);
    std::vector<float> mins(ports), maxs(ports), defaults(ports);
    lilv_plugin_get_port_ranges_float(plugin, mins.data(), maxs.data(), defaults.data());
    LilvNode* audioClass = lilv_new_uri(s.world, LV2_CORE__AudioPort);
    LilvNode* controlClass = lilv_new_uri(s.world, LV2_CORE__ControlPort);
    LilvNode* atomClass = lilv_new_uri(s.world, LV2_ATOM__AtomPort);
    LilvNode* inputClass = lilv_new_uri(s.world, LV2_CORE__InputPort);
    // Sized once, before connecting: a later resize would move the floats the ports point at.
    s.controls.assign(ports, 0.0f);
    s.atoms.resize(ports);
    for (uint32_t i = 0; i < ports; ++i)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
        const bool input = lilv_port_is_a(plugin, port, inputClass);
        if (lilv_port_is_a(plugin, port, audioClass))
            (input ? s.audioIn : s.audioOut).push_back(i);
        else if (lilv_port_is_a(plugin, port, controlClass))
        {
            // lilv reports NaN for a port without a default. Output controls get a float as well,
            // because the plug-in needs somewhere to write.
            s.controls[i] = std::isnan(defaults[i]) ? 0.0f : defaults[i];
            s.controlIndex[lilv_node_as_string(lilv_port_get_symbol(plugin, port))] = i;
            lilv_instance_connect_port(s.instance, i, &s.controls[i]);
        }
        else if (lilv_port_is_a(plugin, port, atomClass))
        {
            s.atoms[i].assign(kAtomCapacity / 8, 0);
            auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(s.atoms[i].data());
            // The size counts the body without the atom header; a body with no events after it is
            // an empty sequence.
            seq->atom.size = sizeof(LV2_Atom_Sequence_Body);
            seq->atom.type = sequence;
            if (!input)
                s.atomOut.push_back(i);
            lilv_instance_connect_port(s.instance, i, seq);
        }
        else
            lilv_instance_connect_port(s.instance, i, nullptr);
    }
    for (LilvNode* n : {audioClass, controlClass, atomClass, inputClass})
        lilv_node_free(n);
    lilv_instance_activate(s.instance);
    return p;
}

bool Plugin::setControl(const std::string& symbol, float value)
{
    auto it = m_state->controlIndex.find(symbol);
    if (it == m_state->controlIndex.end())
        return false;
    // The port is connected to this float, so the next run sees the value. It is stored as given,
    // without clamping to the port's range.
    m_state->controls[it->second] = value;
    return true;
}

// frames must not exceed the maxBlock given to load, which the plug-in was told as its limit.
void Plugin::run(const float* const* in, float* const* out, uint32_t frames)
{
    SState& s = *m_state;
    for (size_t i = 0; i < s.audioIn.size(); ++i)
        lilv_instance_connect_port(s.instance, s.audioIn[i], const_cast<float*>(in[i]));
    for (size_t i = 0; i < s.audioOut.size(); ++i)
        lilv_instance_connect_port(s.instance, s.audioOut[i], out[i]);
    // An output sequence is handed over as an empty chunk of its capacity every block.
    for (uint32_t i : s.atomOut)
    {
        auto* a = reinterpret_cast<LV2_Atom*>(s.atoms[i].data());
        // The plug-in overwrites this header with the sequence it produces, so the capacity has to
        // be restored before each run: 8192 - 8 = 8184 bytes.
        a->size = uint32_t(kAtomCapacity - sizeof(LV2_Atom));
        a->type = s.chunk;
    }
    lilv_instance_run(s.instance, frames);
}

} // namespace benchlv2
