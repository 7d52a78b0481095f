#pragma once

// A small LV2 host on lilv, the library that the command-line hosts,
// GStreamer, ffmpeg and Audacity load plug-ins with: it offers only the
// features such a host offers, connects what the test asks for and nothing
// else, and plays audio through the instance in blocks.

#include <lilv/lilv.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace lv2test
{

/** URIs to numbers and back, as a host's urid:map and urid:unmap. */
class UridMap
{
public:
    UridMap();

    LV2_URID map (const char* uri);
    /** The URI of a number, or "" for one never mapped. */
    std::string unmap (LV2_URID urid) const;
    const LV2_Feature* mapFeature() const noexcept { return &mapFeature_; }

private:
    std::vector<std::string> uris;
    LV2_URID_Map mapData;
    LV2_Feature mapFeature_;
};

/** How a host tells the plug-in its largest block, if at all. */
enum class BlockLengthOption
{
    noFeaturesAtAll,  // lv2apply: not even urid:map
    noOptionsFeature, // GStreamer, PipeWire's filter-chain
    emptyOptions,     // Audacity while it scans
    int32,            // the size the LV2 headers suggest
    int64AsInt,       // Audacity: an atom:Int of 8 bytes
    int64AsLong
};

/** One lilv world holding one bundle, and the plug-in it describes. */
class Bundle
{
public:
    Bundle (const std::string& bundlePath, const char* pluginUri);
    ~Bundle();

    const LilvPlugin* plugin() const noexcept { return plugin_; }
    LilvWorld* world() const noexcept { return world_; }

    /** The index of the port with this symbol; fails the test if there is none. */
    uint32_t portIndex (const char* symbol) const;

private:
    LilvWorld* world_ = nullptr;
    const LilvPlugin* plugin_ = nullptr;
};

/** A running instance with stereo audio ports and every control port at its
    declared default, connected unless the test leaves it out.
*/
class Instance
{
public:
    Instance (const Bundle&, double sampleRate, BlockLengthOption, int32_t maxBlockLength = 512,
              const std::vector<std::string>& unconnectedControls = {});
    ~Instance();

    bool isValid() const noexcept { return instance != nullptr; }

    float& control (const char* symbol);

    /** The instance's handle, as a host hands it to the plug-in's window. */
    void* handle() const;
    UridMap& uridMap() noexcept { return urids; }

    /** Connects the atom ports, which stay unconnected otherwise: an empty
        input sequence before each run, and an output that the plug-in's
        messages are read from after each run.
    */
    void connectAtomPorts();

    /** One object the plug-in wrote to its output port. */
    struct Message
    {
        std::string type;     // the object's type, a URI
        std::string property; // for a patch:Set, the property it sets
    };

    /** The objects written since the last call, oldest first. */
    std::vector<Message> takeMessages() { return std::exchange (messages, {}); }

    /** Hands the plug-in a saved state string, as a host restoring a project. */
    bool restoreState (const std::string& base64State);

    using BeforeBlock = std::function<void (int startSample)>;

    /** Runs the channels through in blocks of blockSize; beforeBlock may set
        control ports for each block.
    */
    std::vector<std::vector<float>> play (const std::vector<std::vector<float>>& input, int blockSize,
                                          const BeforeBlock& beforeBlock = {});

private:
    void readOutputSequence();

    const Bundle& bundle;
    UridMap urids;
    int64_t blockLengthValue = 0;
    int32_t blockLengthValue32 = 0;
    std::vector<LV2_Options_Option> options;
    LV2_Feature optionsFeature{};
    std::vector<const LV2_Feature*> features;
    std::vector<float> controls;
    LilvInstance* instance = nullptr;

    // Sequences, aligned as atoms must be; empty until connectAtomPorts.
    std::vector<uint64_t> inputSequence, outputSequence;
    std::vector<Message> messages;
};

} // namespace lv2test
