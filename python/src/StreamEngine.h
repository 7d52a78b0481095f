#pragma once

#include "dsp/NoiseReducer.h"
#include "offline/AudioView.h"
#include "offline/EngineRecipe.h"

#include <memory>
#include <mutex>
#include <optional>

namespace qen::python
{

/** One engine played block by block, as a host plays the plug-in: the
    output of each block is the engine's raw output, fftSize samples late.
    Settings and the profile may change between blocks, and a learning pass
    may be started at any time, as LEARN NOISE starts one.

    Every call may come from any thread: calls take turns on one lock, so
    two threads feeding one stream cannot tear the engine's state.
*/
class StreamEngine
{
public:
    /** Throws std::invalid_argument for what EngineRecipe refuses. */
    StreamEngine (double sampleRate, int numChannels, offline::EngineSettings, std::optional<NoiseProfile>);

    /** Processes one block; the output has the input's frames and channels. */
    void process (const offline::AudioView& input, const offline::OutputView& output);

    /** Starts a pass of one second of hops at channel 0's next frame. */
    void learn() noexcept;

    /** True from learn() until the pass has ended. */
    bool learning() const noexcept;

    /** Takes effect at the next frame; throws std::invalid_argument outside 0-100. */
    void setSettings (offline::EngineSettings);

    /** Replaces the profile, as restoring a saved state does, and drops a
        running pass. Throws std::invalid_argument for another rate.
    */
    void setProfile (const NoiseProfile&);

    /** The profile kept by the engine: set, or learned by the last pass. */
    std::optional<NoiseProfile> profile() const;

    double sampleRate() const noexcept { return recipe.sampleRate(); }
    int numChannels() const noexcept { return recipe.numChannels(); }

private:
    static constexpr int blockFrames = 4096;

    /** What was given, checked; rebuilt whenever a setting or the profile changes. */
    offline::EngineRecipe recipe;
    mutable std::mutex lock;
    std::unique_ptr<NoiseReducer> engine;
    std::unique_ptr<float[]> scratch;
};

} // namespace qen::python
