#pragma once

#include "tools/mic/LearnPass.h"
#include "tools/mic/MicEngine.h"

#include <pipewire/pipewire.h>
#include <spa/param/latency-utils.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace qen::mic
{

/** The microphone in the PipeWire graph: a capture stream from the chosen
    source (or the default one) and a stream that apps see as the source
    "QEN VAZEZAV microphone" (node.name vazezav_mic), joined by the engine
    in the capture's process callback, as PipeWire's loopback joins its two
    streams. Both share a link group, so the session manager never links
    the capture to the source itself, even when it is the default source.

    The capture is passive: while no app records, the graph does not run it
    and no audio work is done. A learning pass gets a capture stream of its
    own, active, so it runs whether or not an app records.

    It connects when PipeWire is there and connects again when PipeWire
    restarts; the engine, and with it the profile, lives on in between.
    Control thread only (the main loop's), but for the process callbacks.
*/
class PipeWireMic
{
public:
    /** Called on the control thread when a pass ends: its profile, or why there is none. */
    static constexpr const char* sourceName = "vazezav_mic";

    using LearnDone = std::function<void (std::optional<NoiseProfile>, const std::string& error)>;

    PipeWireMic (pw_loop&, MicEngine&, LearnDone);
    ~PipeWireMic();

    PipeWireMic (const PipeWireMic&) = delete;
    PipeWireMic& operator= (const PipeWireMic&) = delete;

    bool connected() const noexcept { return core != nullptr; }

    /** Reads from the source with this node.name, or the default source for "". */
    void setInput (const std::string& nodeName);

    /** True when a source of that node.name is in the graph (never the mic itself). */
    bool hasSource (const std::string& nodeName) const;

    /** Starts a pass; false with a reason when none can start. */
    bool startLearning (std::string& whyNot);
    bool learning() const noexcept { return learnPass != nullptr; }

    /** The node.name of the source the capture is linked to, if any. */
    std::optional<std::string> sourceInUse() const;
    /** How many links take the mic's output: apps recording. */
    int recorders() const;
    /** The rate the graph runs at (what the streams ask for). */
    double graphRate() const noexcept { return rate; }
    int channels() const noexcept { return numChannels; }

private:
    struct Node
    {
        std::string name, mediaClass;
    };
    struct Link
    {
        uint32_t outputNode, inputNode;
    };

    pw_loop& loop;
    MicEngine& engine;
    LearnDone learnDone;

    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_registry* registry = nullptr;
    pw_stream* capture = nullptr;
    pw_stream* source = nullptr;
    pw_stream* learnStream = nullptr;
    spa_hook coreListener{}, registryListener{}, captureListener{}, sourceListener{}, learnListener{};
    spa_source* retryTimer = nullptr;
    spa_source* learnTimer = nullptr;

    std::map<uint32_t, Node> nodes;
    std::map<uint32_t, Link> links;
    /** Output ports (not monitors) and their nodes. */
    std::map<uint32_t, uint32_t> outputPorts;
    std::string input;
    double rate = 48000.0;
    int numChannels = 1;
    std::unique_ptr<LearnPass> learnPass;
    /** Where the pass's stream was when the pass started, to end a pass that hears nothing. */
    int learnTicks = 0;
    spa_latency_info upstreamLatency = SPA_LATENCY_INFO (SPA_DIRECTION_OUTPUT);

    void connect();
    void disconnect();
    void scheduleRetry();
    void createStreams();
    void destroyStreams();
    void reportLatency();
    void finishLearning (std::optional<NoiseProfile>, const std::string& error);
    /** Stops the pass's timer and stream, and forgets the pass. */
    void endPass();
    void checkLearning();
    void followSourceChannels();
    uint32_t nodeId (pw_stream*) const;

    static void onCoreInfo (void*, const pw_core_info*);
    static void onCoreError (void*, uint32_t id, int seq, int res, const char* message);
    static void onGlobal (void*, uint32_t id, uint32_t permissions, const char* type, uint32_t version, const spa_dict* props);
    static void onGlobalRemoved (void*, uint32_t id);
    static void onCaptureParam (void*, uint32_t id, const spa_pod* param);
    static void onCaptureProcess (void*);
    static void onLearnProcess (void*);
};

} // namespace qen::mic
