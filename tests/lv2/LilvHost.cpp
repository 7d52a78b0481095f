/*
 * Implements a minimal LV2 host over lilv for the tests. UridMap hands out URIDs and doubles as
 * the urid:map feature. Bundle loads a single bundle into its own lilv world and looks up the
 * plug-in. Instance builds the feature and options arrays, sets every control port to its declared
 * default, then instantiates and activates the plug-in; play then feeds audio through per-block
 * buffers. Instance keeps a reference to its Bundle, and the feature and option arrays it passes
 * point at its own members.
 */
#include "lv2/LilvHost.h"

#include <lv2/atom/atom.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lv2test
{

UridMap::UridMap()
{
    // The map callback casts this handle back to the object, so the handle refers to this
    // particular UridMap object.
    mapData.handle = this;
    mapData.map = [] (LV2_URID_Map_Handle handle, const char* uri)
    { return static_cast<UridMap*> (handle)->map (uri); };
    mapFeature_ = { LV2_URID__map, &mapData };
}

LV2_URID UridMap::map (const char* uri)
{
    // Linear search: a URID is its index plus one, so 0 is never handed out. For example map("a")
    // gives 1, map("b") gives 2, and map("a") again gives 1.
    const auto found = std::find (uris.begin(), uris.end(), uri);
    if (found != uris.end())
        return (LV2_URID) (found - uris.begin()) + 1;

    uris.emplace_back (uri);
    return (LV2_URID) uris.size();
}

std::string UridMap::unmap (LV2_URID urid) const
{
    // Zero or any number never handed out yields an empty string.
    return urid >= 1 && urid <= uris.size() ? uris[urid - 1] : std::string();
}

//==============================================================================
Bundle::Bundle (const std::string& bundlePath, const char* pluginUri)
    : world_ (lilv_world_new())
{
    // Only this bundle: an installed copy of the plug-in must not stand in for it.
    LilvNode* bundleUri = lilv_new_file_uri (world_, nullptr, (bundlePath + "/").c_str());
    lilv_world_load_bundle (world_, bundleUri);
    lilv_node_free (bundleUri);

    LilvNode* uri = lilv_new_uri (world_, pluginUri);
    // Stays null when the bundle holds no plug-in with this URI; callers check plugin() or
    // isValid.
    plugin_ = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world_), uri);
    lilv_node_free (uri);
}

Bundle::~Bundle() { lilv_world_free (world_); }

uint32_t Bundle::portIndex (const char* symbol) const
{
    LilvNode* node = lilv_new_string (world_, symbol);
    const LilvPort* port = lilv_plugin_get_port_by_symbol (plugin_, node);
    lilv_node_free (node);
    EXPECT_NE (port, nullptr) << "no port " << symbol;
    // EXPECT_NE does not stop the test, so a missing port falls back to index 0 to keep going.
    return port != nullptr ? lilv_port_get_index (plugin_, port) : 0;
}

//==============================================================================
Instance::Instance (const Bundle& b, double sampleRate, BlockLengthOption blockOption, int32_t maxBlockLength,
                    const std::vector<std::string>& unconnectedControls)
    : bundle (b)
{
    if (blockOption != BlockLengthOption::noFeaturesAtAll)
        features.push_back (urids.mapFeature());

    // Mapped for every option, even those that announce no block length.
    const auto blockLengthKey = urids.map (LV2_BUF_SIZE__maxBlockLength);
    blockLengthValue = maxBlockLength;
    blockLengthValue32 = maxBlockLength;

    switch (blockOption)
    {
        case BlockLengthOption::noFeaturesAtAll:
        case BlockLengthOption::noOptionsFeature:
        case BlockLengthOption::emptyOptions:
            break;
        case BlockLengthOption::int32:
            // Four bytes of atom:Int, pointing at the 32-bit copy of the length.
            options.push_back ({ LV2_OPTIONS_INSTANCE, 0, blockLengthKey, sizeof (int32_t), urids.map (LV2_ATOM__Int), &blockLengthValue32 });
            break;
        case BlockLengthOption::int64AsInt:
            // Declared as atom:Int but eight bytes long, pointing at the 64-bit value.
            options.push_back ({ LV2_OPTIONS_INSTANCE, 0, blockLengthKey, sizeof (int64_t), urids.map (LV2_ATOM__Int), &blockLengthValue });
            break;
        case BlockLengthOption::int64AsLong:
            options.push_back ({ LV2_OPTIONS_INSTANCE, 0, blockLengthKey, sizeof (int64_t), urids.map (LV2_ATOM__Long), &blockLengthValue });
            break;
    }

    if (blockOption != BlockLengthOption::noFeaturesAtAll && blockOption != BlockLengthOption::noOptionsFeature)
    {
        // The all-zero entry ends the options array; with emptyOptions it is the only entry.
        options.push_back ({ LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr });
        optionsFeature = { LV2_OPTIONS__options, options.data() };
        features.push_back (&optionsFeature);
    }

    // A null entry terminates the feature list lilv passes to the plug-in.
    features.push_back (nullptr);

    const auto* plugin = bundle.plugin();
    const auto numPorts = lilv_plugin_get_num_ports (plugin);
    controls.assign (numPorts, 0.0f);
    std::vector<float> defaults (numPorts, NAN);
    // lilv writes defaults only for ports that declare one; the rest stay NAN and become 0 below.
    lilv_plugin_get_port_ranges_float (plugin, nullptr, nullptr, defaults.data());
    for (uint32_t i = 0; i < numPorts; ++i)
        controls[i] = std::isnan (defaults[i]) ? 0.0f : defaults[i];

    // On failure instance stays null: isValid reports false and the destructor skips teardown.
    instance = lilv_plugin_instantiate (plugin, sampleRate, features.data());
    if (instance == nullptr)
        return;

    LilvNode* controlClass = lilv_new_uri (bundle.world(), LV2_CORE__ControlPort);
    for (uint32_t i = 0; i < numPorts; ++i)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index (plugin, i);
        const std::string symbol = lilv_node_as_string (lilv_port_get_symbol (plugin, port));
        const bool leftOut = std::find (unconnectedControls.begin(), unconnectedControls.end(), symbol) != unconnectedControls.end();

        // Only control ports not named in unconnectedControls are connected here; audio ports are
        // connected by play and atom ports by connectAtomPorts.
        if (lilv_port_is_a (plugin, port, controlClass) && ! leftOut)
            lilv_instance_connect_port (instance, i, &controls[i]);
    }
    lilv_node_free (controlClass);

    // Activation has to happen before the first lilv_instance_run.
    lilv_instance_activate (instance);
}

Instance::~Instance()
{
    if (instance == nullptr)
        return;

    lilv_instance_deactivate (instance);
    lilv_instance_free (instance);
}

float& Instance::control (const char* symbol)
{
    // Returns a reference into controls, which connected ports read, so writing it before a run
    // changes what the plug-in sees. An unknown symbol resolves to index 0.
    return controls[bundle.portIndex (symbol)];
}

void* Instance::handle() const
{
    return lilv_instance_get_handle (instance);
}

void Instance::connectAtomPorts()
{
    constexpr size_t capacityBytes = 8192;
    // uint64_t storage gives the 8-byte alignment atoms need: 8192 bytes become 1024 words.
    inputSequence.assign (capacityBytes / sizeof (uint64_t), 0);
    outputSequence.assign (capacityBytes / sizeof (uint64_t), 0);
    lilv_instance_connect_port (instance, bundle.portIndex ("in"), inputSequence.data());
    lilv_instance_connect_port (instance, bundle.portIndex ("out"), outputSequence.data());
}

void Instance::readOutputSequence()
{
    const auto* sequence = reinterpret_cast<const LV2_Atom_Sequence*> (outputSequence.data());
    const auto objectTypes = { urids.map (LV2_ATOM__Object), urids.map (LV2_ATOM__Blank) };

    LV2_ATOM_SEQUENCE_FOREACH (sequence, event)
    {
        // Only atom:Object and atom:Blank events are kept; everything else is skipped.
        if (std::find (objectTypes.begin(), objectTypes.end(), event->body.type) == objectTypes.end())
            continue;

        const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);
        Message message{ urids.unmap (object->body.otype), {} };

        const LV2_Atom* property = nullptr;
        // The trailing 0 ends the key/value list for lv2_atom_object_get.
        lv2_atom_object_get (object, urids.map (LV2_PATCH__property), &property, 0);
        if (property != nullptr && property->type == urids.map (LV2_ATOM__URID))
            message.property = urids.unmap (reinterpret_cast<const LV2_Atom_URID*> (property)->body);

        messages.push_back (message);
    }
}

bool Instance::restoreState (const std::string& base64State)
{
    const auto* state = static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (instance, LV2_STATE__interface));
    if (state == nullptr)
        return false;

    struct Saved
    {
        LV2_URID key, type;
        // References the caller's string, which outlives the restore call, so c_str() stays valid
        // while the plug-in reads it.
        const std::string& text;
    } saved{ urids.map ("urn:qen:vazezav:StateString"), urids.map (LV2_ATOM__String), base64State };

    const auto retrieve = [] (LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags) -> const void*
    {
        const auto& s = *static_cast<const Saved*> (handle);
        // Only the state-string key is answered; any other key gets null.
        if (key != s.key)
            return nullptr;

        *size = s.text.size() + 1;
        *type = s.type;
        *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
        return s.text.c_str();
    };

    // Restore gets an empty, null-terminated feature list.
    const LV2_Feature* none[] = { nullptr };
    return state->restore (lilv_instance_get_handle (instance), retrieve, &saved, 0, none) == LV2_STATE_SUCCESS;
}

std::vector<std::vector<float>> Instance::play (const std::vector<std::vector<float>>& input, int blockSize,
                                                const BeforeBlock& beforeBlock)
{
    // Requires all four stereo ports; a missing one fails the test through portIndex.
    const uint32_t inputs[] = { bundle.portIndex ("audio_in_1"), bundle.portIndex ("audio_in_2") };
    const uint32_t outputs[] = { bundle.portIndex ("audio_out_1"), bundle.portIndex ("audio_out_2") };

    // Length comes from the first channel; both channels must be at least this long.
    const auto length = input.front().size();
    std::vector<std::vector<float>> output (2, std::vector<float> (length));
    // Fixed buffers of blockSize samples, connected once before the loop and refilled on each
    // block.
    std::vector<std::vector<float>> in (2, std::vector<float> ((size_t) blockSize)), out = in;

    for (size_t ch = 0; ch < 2; ++ch)
    {
        lilv_instance_connect_port (instance, inputs[ch], in[ch].data());
        lilv_instance_connect_port (instance, outputs[ch], out[ch].data());
    }

    for (size_t start = 0; start < length; start += (size_t) blockSize)
    {
        // The last block may be shorter: 1000 samples in blocks of 512 give runs of 512 and 488.
        const auto n = std::min ((size_t) blockSize, length - start);
        for (size_t ch = 0; ch < 2; ++ch)
            std::copy_n (input[ch].begin() + (std::ptrdiff_t) start, n, in[ch].begin());

        // Called after the input is copied and before the run, so control changes take effect in
        // this block.
        if (beforeBlock)
            beforeBlock ((int) start);

        if (! outputSequence.empty())
        {
            // An empty input, and the output's capacity, as hosts give them before each run.
            auto* in = reinterpret_cast<LV2_Atom_Sequence*> (inputSequence.data());
            *in = { { sizeof (LV2_Atom_Sequence_Body), urids.map (LV2_ATOM__Sequence) }, { 0, 0 } };
            auto* out = reinterpret_cast<LV2_Atom_Sequence*> (outputSequence.data());
            // The output atom's size is the capacity minus its header (8192 − 8 = 8184 bytes),
            // telling the plug-in how much it may write.
            out->atom = { (uint32_t) (outputSequence.size() * sizeof (uint64_t) - sizeof (LV2_Atom)), urids.map (LV2_ATOM__Chunk) };
        }

        lilv_instance_run (instance, (uint32_t) n);

        // Parsed events are appended to messages until takeMessages empties it.
        if (! outputSequence.empty())
            readOutputSequence();

        for (size_t ch = 0; ch < 2; ++ch)
            std::copy_n (out[ch].begin(), n, output[ch].begin() + (std::ptrdiff_t) start);
    }

    return output;
}

} // namespace lv2test
