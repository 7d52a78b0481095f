/*
 * Runs a NoiseReducer block by block behind one mutex. The recipe checks and keeps the rate,
 * channel count, settings and profile, and it builds the engine. process cuts each block into
 * chunks of at most blockFrames, reads each chunk into planar scratch, runs the engine on it and
 * writes it back. The setters rebuild the recipe before they touch the engine, so a value the
 * recipe refuses throws and leaves the engine unchanged.
 */
#include "python/src/StreamEngine.h"


#include <stdexcept>

namespace qen::python
{

StreamEngine::StreamEngine (double sampleRate, int numChannels, offline::EngineSettings settings, std::optional<NoiseProfile> profile)
    : recipe (sampleRate, numChannels, settings, std::move (profile))
    , engine (recipe.makeEngine())
    , scratch (std::make_unique<float[]> ((size_t) (maxChannels * blockFrames)))
{
}

void StreamEngine::process (const offline::AudioView& input, const offline::OutputView& output)
{
    // Checked before the lock is taken, so a block of the wrong shape throws without touching
    // engine state.
    if (input.channels != recipe.numChannels() || output.channels != input.channels || output.frames != input.frames)
        throw std::logic_error ("the block, its output and the engine differ in shape");

    float* planar[maxChannels] = { scratch.get(), scratch.get() + blockFrames };
    const std::lock_guard turn (lock);

    for (int64_t position = 0; position < input.frames; position += blockFrames)
    {
        // A block of 10000 frames runs as chunks of 4096, 4096 and 1808.
        const int n = (int) std::min<int64_t> (blockFrames, input.frames - position);
        input.read (position, n, planar);
        engine->process (planar, input.channels, n, false);
        output.write (position, n, planar, 0);
    }
}

void StreamEngine::learn() noexcept
{
    engine->requestLearning (NoiseReducer::learningFramesFor (recipe.sampleRate()));
}

// Reads two atomics without the lock: true while a request is waiting or while a pass is running.
bool StreamEngine::learning() const noexcept { return engine->learnRequested.load() || engine->learning.load(); }

void StreamEngine::setSettings (offline::EngineSettings settings)
{
    const std::lock_guard turn (lock);
    recipe = offline::EngineRecipe (recipe.sampleRate(), recipe.numChannels(), settings, recipe.profile());
    // As a host hands a parameter change over between blocks.
    settings.applyTo (*engine);
}

void StreamEngine::setProfile (const NoiseProfile& profile)
{
    const std::lock_guard turn (lock);
    recipe = offline::EngineRecipe (recipe.sampleRate(), recipe.numChannels(), recipe.settings(), profile);
    engine->setProfile (profile);
}

std::optional<NoiseProfile> StreamEngine::profile() const
{
    const std::lock_guard turn (lock);
    return engine->keptProfile();
}

} // namespace qen::python
