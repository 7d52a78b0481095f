/*
 * Places the microphone in the PipeWire graph and keeps it there. connect builds the context's
 * core and registry and the two streams; registry events fill the node, port and link maps; and
 * core errors tear everything down and start a one-second retry timer. The capture stream's
 * process callback runs the engine between the capture stream and the source stream and then
 * triggers the source. The capture stream's parameter callback forwards the negotiated format to
 * the engine and the upstream latency to the source. A learning pass adds a third stream plus a 20
 * ms timer that polls the pass until it is done or has taken too long, and every path that ends a
 * pass goes through endPass and then calls learnDone.
 */
#include "tools/mic/PipeWireMic.h"

#include "tools/mic/StreamBlock.h"

#include <spa/param/audio/format-utils.h>
#include <spa/param/latency-utils.h>
#include <spa/utils/result.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace qen::mic
{
namespace
{
    // Used as both the node description and the media name of the source that apps see.
    constexpr const char* sourceDescription = "QEN VAZEZAV microphone";
    /** The two streams' group: scheduled together, never linked to each other. */
    constexpr const char* group = "vazezav-mic";
    // After a failed connect or a lost core, another attempt is made one second later.
    constexpr int64_t retryNanoseconds = 1'000'000'000;
    // The learning timer fires every 20 ms, so learnTicksAllowed comes to 10'000'000'000 /
    // 20'000'000 = 500 checks, which is 10 s.
    constexpr int64_t learnCheckNanoseconds = 20'000'000;
    /** A pass that hears nothing for this long ends with an error. */
    constexpr int learnTicksAllowed = 10'000'000'000 / learnCheckNanoseconds;

    // Splits a relative delay into whole seconds and the remaining nanoseconds, so 1'500'000'000
    // becomes {1, 500000000}.
    timespec after (int64_t nanoseconds) { return { (time_t) (nanoseconds / 1'000'000'000), (long) (nanoseconds % 1'000'000'000) }; }

    /** The format both streams take: planar float at the graph's rate. */
    const spa_pod* audioFormat (spa_pod_builder& builder, double rate, int channels)
    {
        // The rate is cut to an integer (44100.0 becomes 44100), and only one or two channels are
        // laid out, because the streams are only ever asked for 1 or 2.
        spa_audio_info_raw info{};
        info.format = SPA_AUDIO_FORMAT_F32P;
        info.rate = (uint32_t) rate;
        info.channels = (uint32_t) channels;
        if (channels == 1)
            info.position[0] = SPA_AUDIO_CHANNEL_MONO;
        else
        {
            info.position[0] = SPA_AUDIO_CHANNEL_FL;
            info.position[1] = SPA_AUDIO_CHANNEL_FR;
        }
        // The pod is written into the caller's builder and buffer, so it stays valid only while
        // that buffer lives; a second call on the same builder appends after the first.
        return spa_format_audio_raw_build (&builder, SPA_PARAM_EnumFormat, &info);
    }

    const char* propertyOf (const spa_dict* props, const char* key)
    {
        // A missing dictionary is treated like a missing key, so each caller needs only one null
        // test.
        return props != nullptr ? spa_dict_lookup (props, key) : nullptr;
    }

    /** A stream's callbacks: those it needs, the rest left out. */
    pw_stream_events streamEvents (decltype (pw_stream_events::process) process,
                                   decltype (pw_stream_events::param_changed) paramChanged = nullptr,
                                   decltype (pw_stream_events::state_changed) stateChanged = nullptr)
    {
        // Zero-initialising the struct leaves every callback that is not passed as null, so
        // PipeWire skips those events.
        pw_stream_events events{};
        events.version = PW_VERSION_STREAM_EVENTS;
        events.process = process;
        events.param_changed = paramChanged;
        events.state_changed = stateChanged;
        return events;
    }
} // namespace

PipeWireMic::PipeWireMic (pw_loop& mainLoop, MicEngine& micEngine, LearnDone onLearnDone)
    : loop (mainLoop), engine (micEngine), learnDone (std::move (onLearnDone))
{
    // The lambdas capture nothing, so they convert to the plain function pointers the loop
    // expects, with this passed as their data. Both timers exist before connect runs, so
    // scheduleRetry and startLearning always have a timer to arm.
    retryTimer = pw_loop_add_timer (&loop, [] (void* self, uint64_t) { static_cast<PipeWireMic*> (self)->connect(); }, this);
    learnTimer = pw_loop_add_timer (&loop, [] (void* self, uint64_t) { static_cast<PipeWireMic*> (self)->checkLearning(); }, this);
    // The configuration PipeWire's own recorders use: it loads the module
    // that gives the data thread, where the engine runs, real-time priority
    // (through RTKit on a desktop), so that a busy machine does not make the
    // source miss the graph's cycles. The process callback is real-time safe.
    context = pw_context_new (&loop, pw_properties_new (PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
    // Connects at once; if PipeWire is not running yet, the retry timer keeps trying every second.
    connect();
}

PipeWireMic::~PipeWireMic()
{
    // Streams, registry and core are released before the context they were made from, and the
    // timers go last because disconnect's endPass still updates the learning timer.
    disconnect();
    if (context != nullptr)
        pw_context_destroy (context);
    pw_loop_destroy_source (&loop, retryTimer);
    pw_loop_destroy_source (&loop, learnTimer);
}

void PipeWireMic::scheduleRetry()
{
    auto when = after (retryNanoseconds);
    // Arms a one-shot timer: with no interval it fires once, and the next failure arms it again.
    pw_loop_update_timer (&loop, retryTimer, &when, nullptr, false);
}

void PipeWireMic::connect()
{
    // Also makes a retry that fires after a reconnect do nothing, because a core already exists.
    if (core != nullptr || context == nullptr)
        return;

    // When this fails, another attempt is scheduled, so attempts repeat every second until one
    // succeeds.
    core = pw_context_connect (context, nullptr, 0);
    if (core == nullptr)
    {
        scheduleRetry();
        return;
    }

    // The event tables are static because the hooks keep pointers to them for as long as the
    // listeners live. They hold only function pointers, so every instance can share them.
    static const pw_core_events events{ .version = PW_VERSION_CORE_EVENTS, .info = onCoreInfo, .error = onCoreError };
    pw_core_add_listener (core, &coreListener, &events, this);

    static const pw_registry_events registryEvents{ .version = PW_VERSION_REGISTRY_EVENTS, .global = onGlobal, .global_remove = onGlobalRemoved };
    // Existing and future globals arrive through onGlobal after this call, which is how nodes,
    // outputPorts and links get filled.
    registry = pw_core_get_registry (core, PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener (registry, &registryListener, &registryEvents, this);

    // The streams start at the current rate and channel count; onCoreInfo and followSourceChannels
    // rebuild them when the graph shows other values.
    createStreams();
    std::fprintf (stderr, "vazezav-mic: connected to PipeWire\n");
}

void PipeWireMic::disconnect()
{
    // The pass is reported only once the core is gone: a pass asked for
    // meanwhile must find PipeWire not running, not start on the dead core.
    const bool passCut = learnPass != nullptr;
    // The stream-owned objects go before the core they were created on, and each hook is removed
    // before its proxy is destroyed. The maps are cleared because their ids belong to the graph
    // that is gone.
    endPass();
    destroyStreams();
    if (registry != nullptr)
    {
        spa_hook_remove (&registryListener);
        pw_proxy_destroy ((pw_proxy*) registry);
        registry = nullptr;
    }
    if (core != nullptr)
    {
        spa_hook_remove (&coreListener);
        pw_core_disconnect (core);
        core = nullptr;
    }
    nodes.clear();
    links.clear();
    outputPorts.clear();
    if (passCut)
        learnDone (std::nullopt, "PipeWire went away during the pass");
}

void PipeWireMic::createStreams()
{
    // DONT_REMIX keeps the chosen source's channel layout instead of mixing it to the requested
    // count. Without a target object the session manager links the stream to the default source.
    auto* captureProps = pw_properties_new (PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_NODE_NAME, "vazezav_mic_input",
                                            PW_KEY_NODE_DESCRIPTION, "QEN VAZEZAV microphone input", PW_KEY_NODE_GROUP, group,
                                            PW_KEY_NODE_LINK_GROUP, group, PW_KEY_NODE_VIRTUAL, "true", PW_KEY_NODE_PASSIVE, "true",
                                            PW_KEY_STREAM_DONT_REMIX, "true", nullptr);
    if (! input.empty())
        pw_properties_set (captureProps, PW_KEY_TARGET_OBJECT, input.c_str());

    // The Audio/Source media class is what makes this stream appear to apps as a microphone they
    // can record from.
    auto* sourceProps = pw_properties_new (PW_KEY_MEDIA_CLASS, "Audio/Source", PW_KEY_NODE_NAME, sourceName, PW_KEY_NODE_DESCRIPTION,
                                           sourceDescription, PW_KEY_MEDIA_NAME, sourceDescription, PW_KEY_NODE_GROUP, group,
                                           PW_KEY_NODE_LINK_GROUP, group, PW_KEY_NODE_VIRTUAL, "true", nullptr);

    capture = pw_stream_new (core, "vazezav-mic capture", captureProps);
    source = pw_stream_new (core, "vazezav-mic source", sourceProps);
    // Both streams are released if either one fails, so a capture stream is never left running
    // without a source to feed. They are made again on the next input change, rate change, channel
    // change or reconnect.
    if (capture == nullptr || source == nullptr)
    {
        std::fprintf (stderr, "vazezav-mic: cannot make the streams: %s\n", std::strerror (errno));
        destroyStreams();
        return;
    }

    // Only the capture stream does processing. The source stream is run by the capture stream's
    // trigger and needs only to hear when it reaches PAUSED, which happens after negotiation, to
    // publish its latency.
    static const auto captureEvents = streamEvents (onCaptureProcess, onCaptureParam);
    static const auto sourceEvents = streamEvents (nullptr, nullptr,
                                                   [] (void* self, pw_stream_state, pw_stream_state state, const char*)
                                                   {
                                                       if (state == PW_STREAM_STATE_PAUSED)
                                                           static_cast<PipeWireMic*> (self)->reportLatency();
                                                   });
    pw_stream_add_listener (capture, &captureListener, &captureEvents, this);
    pw_stream_add_listener (source, &sourceListener, &sourceEvents, this);

    // The same 1024-byte buffer holds both format pods, one after the other, so both stay valid
    // until the second connect call.
    uint8_t buffer[1024];
    auto builder = SPA_POD_BUILDER_INIT (buffer, sizeof buffer);
    const spa_pod* captureParams[] = { audioFormat (builder, rate, numChannels) };
    pw_stream_connect (capture, PW_DIRECTION_INPUT, PW_ID_ANY,
                       (pw_stream_flags) (PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS),
                       captureParams, 1);

    const spa_pod* sourceParams[] = { audioFormat (builder, rate, numChannels) };
    // With TRIGGER set, the source runs when pw_stream_trigger_process is called from the capture
    // callback, so each source cycle follows a capture cycle.
    pw_stream_connect (source, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                       (pw_stream_flags) (PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS
                                          | PW_STREAM_FLAG_TRIGGER),
                       sourceParams, 1);
}

/** The source's latency: the mic's own, as the capture stream hears of it,
    plus the engine's delay, so the graph and the apps recording know it.
    It is the Latency of the output port's own direction that reaches the
    ports downstream (this PipeWire's streams ignore a ProcessLatency).
*/
void PipeWireMic::reportLatency()
{
    // The capture stream's parameter callback can arrive while the source stream is not there; the
    // latency is sent again once the source stream reaches PAUSED.
    if (source == nullptr)
        return;
    auto latency = upstreamLatency;
    // The engine's delay in samples is added to the rate-based bounds: if upstream reports 256
    // samples, the source reports 256 plus MicEngine::latencySamples.
    latency.min_rate += MicEngine::latencySamples;
    latency.max_rate += MicEngine::latencySamples;

    uint8_t buffer[512];
    auto builder = SPA_POD_BUILDER_INIT (buffer, sizeof buffer);
    const spa_pod* params[] = { spa_latency_build (&builder, SPA_PARAM_Latency, &latency) };
    pw_stream_update_params (source, params, 1);
}

void PipeWireMic::destroyStreams()
{
    for (auto* stream : { capture, source })
        if (stream != nullptr)
            pw_stream_destroy (stream);
    capture = source = nullptr;
}

void PipeWireMic::setInput (const std::string& nodeName)
{
    // The name is kept even while disconnected, so the next createStreams after a connect targets
    // it.
    input = nodeName;
    // What the pass heard so far is the old mic's noise, not the new one's.
    if (learnPass != nullptr)
        finishLearning (std::nullopt, "the input changed during the pass: nothing was learned (learn again on the new mic)");
    // Rebuilding the streams is how a new target takes effect, because the target is only read in
    // createStreams.
    if (core == nullptr)
        return;
    destroyStreams();
    createStreams();
}

bool PipeWireMic::hasSource (const std::string& nodeName) const
{
    // The mic's own node is excluded so that it can never be chosen as its own input. starts_with
    // also accepts longer classes such as "Audio/Source/Virtual".
    for (const auto& [id, node] : nodes)
        if (node.name == nodeName && node.name != sourceName && node.mediaClass.starts_with ("Audio/Source"))
            return true;
    return false;
}

uint32_t PipeWireMic::nodeId (pw_stream* stream) const { return stream != nullptr ? pw_stream_get_node_id (stream) : SPA_ID_INVALID; }

std::optional<std::string> PipeWireMic::sourceInUse() const
{
    // Returns the first link into the capture stream whose output node is known; a link to an
    // unknown node is skipped.
    const auto captureId = nodeId (capture);
    for (const auto& [id, link] : links)
        if (link.inputNode == captureId)
            if (const auto node = nodes.find (link.outputNode); node != nodes.end())
                return node->second.name;
    return std::nullopt;
}

int PipeWireMic::recorders() const
{
    // Counts every link whose output node is the source stream's node.
    const auto sourceId = nodeId (source);
    int count = 0;
    for (const auto& [id, link] : links)
        count += link.outputNode == sourceId ? 1 : 0;
    return count;
}

/** Stereo where the source read is stereo, else mono: the streams are made again when that changes. */
void PipeWireMic::followSourceChannels()
{
    // Counts the non-monitor output ports of the node linked to the capture stream: two or more
    // mean stereo, so a 6-channel source gives 2, and one means mono. A rebuild makes new links
    // that call this again, but then the count matches and nothing is rebuilt.
    const auto captureId = nodeId (capture);
    for (const auto& [id, link] : links)
        if (link.inputNode == captureId)
            if (const auto channels = std::count_if (outputPorts.begin(), outputPorts.end(),
                                                     [&] (const auto& port) { return port.second == link.outputNode; });
                channels > 0)
            {
                const auto wanted = channels >= 2 ? 2 : 1;
                if (wanted != numChannels)
                {
                    numChannels = wanted;
                    destroyStreams();
                    createStreams();
                }
                return;
            }
}

//==============================================================================
bool PipeWireMic::startLearning (std::string& whyNot)
{
    // Without a core there is no graph to record from, so the caller gets a reason instead of a
    // pass.
    if (core == nullptr)
    {
        whyNot = "PipeWire is not running";
        return false;
    }
    // A pass already running is reported as started, so a second request joins it instead of
    // opening a second stream.
    if (learnPass != nullptr)
        return true;

    // Without the passive flag this stream runs even when no app records. DONT_RECONNECT keeps it
    // from being moved to another source when its target goes away, and the shared link group
    // keeps it from being linked to the mic's own source.
    auto* props = pw_properties_new (PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_NODE_NAME, "vazezav_mic_learn",
                                     PW_KEY_NODE_DESCRIPTION, "QEN VAZEZAV microphone learning", PW_KEY_NODE_LINK_GROUP, group,
                                     PW_KEY_NODE_DONT_RECONNECT, "true", PW_KEY_STREAM_DONT_REMIX, "true", nullptr);
    if (! input.empty())
        pw_properties_set (props, PW_KEY_TARGET_OBJECT, input.c_str());

    learnStream = pw_stream_new (core, "vazezav-mic learning", props);
    if (learnStream == nullptr)
    {
        whyNot = std::string ("cannot make the learning stream: ") + std::strerror (errno);
        return false;
    }

    learnPass = std::make_unique<LearnPass> (rate);
    static const auto events = streamEvents (onLearnProcess);
    pw_stream_add_listener (learnStream, &learnListener, &events, this);

    uint8_t buffer[512];
    auto builder = SPA_POD_BUILDER_INIT (buffer, sizeof buffer);
    // Asks for mono because the pass only ever reads the first channel.
    const spa_pod* params[] = { audioFormat (builder, rate, 1) };
    pw_stream_connect (learnStream, PW_DIRECTION_INPUT, PW_ID_ANY,
                       (pw_stream_flags) (PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS), params, 1);

    learnTicks = 0;
    auto first = after (learnCheckNanoseconds);
    // Passing the same timespec as the value and the interval makes the check repeat every 20 ms.
    pw_loop_update_timer (&loop, learnTimer, &first, &first, false);
    return true;
}

void PipeWireMic::checkLearning()
{
    // A tick that arrives after the pass has ended finds no pass and does nothing.
    if (learnPass == nullptr)
        return;
    // A pass that is still not done after 500 checks, which is 10 s, ends with an error.
    if (learnPass->done())
        finishLearning (learnPass->profile(), {});
    else if (++learnTicks > learnTicksAllowed)
        finishLearning (std::nullopt, "no sound reached the pass from the mic within 10 s");
}

void PipeWireMic::finishLearning (std::optional<NoiseProfile> profile, const std::string& error)
{
    // The pass is ended before learnDone runs, so the callback sees learning() as false and can
    // start a new pass at once.
    endPass();
    learnDone (std::move (profile), error);
}

void PipeWireMic::endPass()
{
    // An all-zero value disarms the timer.
    timespec off{};
    pw_loop_update_timer (&loop, learnTimer, &off, nullptr, false);
    if (learnStream != nullptr)
    {
        pw_stream_destroy (learnStream);
        learnStream = nullptr;
    }
    // The stream is destroyed before the pass that it feeds is freed.
    learnPass.reset();
}

//==============================================================================
void PipeWireMic::onCoreInfo (void* self, const pw_core_info* info)
{
    auto& mic = *static_cast<PipeWireMic*> (self);
    // When the graph's default rate differs from the current one and is positive, both streams are
    // rebuilt at it: "44100" replaces 48000.
    if (const char* value = propertyOf (info->props, "default.clock.rate"))
        if (const auto graphRate = std::atof (value); graphRate > 0.0 && graphRate != mic.rate)
        {
            mic.rate = graphRate;
            mic.destroyStreams();
            mic.createStreams();
        }
}

void PipeWireMic::onCoreError (void* self, uint32_t id, int, int res, const char* message)
{
    auto& mic = *static_cast<PipeWireMic*> (self);
    // Only a broken pipe on the core itself counts as PipeWire going away; every other error is
    // ignored.
    if (id == PW_ID_CORE && res == -EPIPE)
    {
        std::fprintf (stderr, "vazezav-mic: PipeWire went away (%s); waiting for it\n", message);
        mic.disconnect();
        mic.scheduleRetry();
    }
}

void PipeWireMic::onGlobal (void* self, uint32_t id, uint32_t, const char* type, uint32_t, const spa_dict* props)
{
    auto& mic = *static_cast<PipeWireMic*> (self);
    // An id that is announced again overwrites its earlier entry; a missing name or class stays
    // empty.
    if (std::strcmp (type, PW_TYPE_INTERFACE_Node) == 0)
    {
        Node node;
        if (const char* name = propertyOf (props, PW_KEY_NODE_NAME))
            node.name = name;
        if (const char* mediaClass = propertyOf (props, PW_KEY_MEDIA_CLASS))
            node.mediaClass = mediaClass;
        mic.nodes[id] = node;
    }
    else if (std::strcmp (type, PW_TYPE_INTERFACE_Port) == 0)
    {
        // A node's channels are its output ports (a registry's node entry
        // does not carry audio.channels); monitors are not channels.
        const char* node = propertyOf (props, PW_KEY_NODE_ID);
        const char* direction = propertyOf (props, PW_KEY_PORT_DIRECTION);
        const char* monitor = propertyOf (props, PW_KEY_PORT_MONITOR);
        // Only output ports that are not monitors are recorded, keyed by port id, with the owning
        // node's id parsed from its text.
        if (node != nullptr && direction != nullptr && std::strcmp (direction, "out") == 0 && (monitor == nullptr || std::strcmp (monitor, "true") != 0))
            mic.outputPorts[id] = (uint32_t) std::atoll (node);
    }
    else if (std::strcmp (type, PW_TYPE_INTERFACE_Link) == 0)
    {
        const char* output = propertyOf (props, PW_KEY_LINK_OUTPUT_NODE);
        const char* inputNode = propertyOf (props, PW_KEY_LINK_INPUT_NODE);
        if (output != nullptr && inputNode != nullptr)
        {
            // The channel count is checked after each new link, because a link into the capture
            // stream is when its source becomes known.
            mic.links[id] = { (uint32_t) std::atoll (output), (uint32_t) std::atoll (inputNode) };
            mic.followSourceChannels();
        }
    }
}

void PipeWireMic::onGlobalRemoved (void* self, uint32_t id)
{
    auto& mic = *static_cast<PipeWireMic*> (self);
    // An id belongs to only one kind of global, and erasing a key that is absent does nothing, so
    // all three maps can be tried.
    mic.nodes.erase (id);
    mic.links.erase (id);
    mic.outputPorts.erase (id);
}

void PipeWireMic::onCaptureParam (void* self, uint32_t id, const spa_pod* param)
{
    auto& mic = *static_cast<PipeWireMic*> (self);
    // Only the output-direction latency describes how far behind the microphone the captured audio
    // arrives, so it is stored and passed on to the source.
    if (spa_latency_info upstream{}; id == SPA_PARAM_Latency && param != nullptr && spa_latency_parse (param, &upstream) >= 0
                                     && upstream.direction == SPA_DIRECTION_OUTPUT)
    {
        mic.upstreamLatency = upstream;
        mic.reportLatency();
    }
    if (id != SPA_PARAM_Format || param == nullptr)
        return;
    spa_audio_info_raw info{};
    if (spa_format_audio_raw_parse (param, &info) < 0)
        return;
    // The negotiated rate and channel count go to the engine, which may differ from what was asked
    // for.
    mic.engine.configure (info.rate, (int) info.channels);
}

void PipeWireMic::onCaptureProcess (void* self)
{
    auto& mic = *static_cast<PipeWireMic*> (self);
    // This runs on the data thread. With no source buffer the engine does no work this cycle, and
    // a missing capture buffer reaches joinCycle as null. out->requested is the number of samples
    // the graph wants.
    auto* in = pw_stream_dequeue_buffer (mic.capture);
    auto* out = pw_stream_dequeue_buffer (mic.source);

    if (out != nullptr)
        joinCycle (mic.engine, in != nullptr ? in->buffer : nullptr, *out->buffer, (int) out->requested);

    if (in != nullptr)
        pw_stream_queue_buffer (mic.capture, in);
    if (out != nullptr)
        pw_stream_queue_buffer (mic.source, out);
    // The source is triggered on every cycle, whether or not either buffer was available.
    pw_stream_trigger_process (mic.source);
}

void PipeWireMic::onLearnProcess (void* self)
{
    auto& mic = *static_cast<PipeWireMic*> (self);
    auto* in = pw_stream_dequeue_buffer (mic.learnStream);
    if (in == nullptr)
        return;
    // Only the first channel reaches the pass, and only while a pass exists.
    const auto block = StreamBlock::input (*in->buffer);
    if (block.numChannels > 0 && mic.learnPass != nullptr)
        mic.learnPass->add (block.channels[0], block.numSamples);
    pw_stream_queue_buffer (mic.learnStream, in);
}

} // namespace qen::mic
