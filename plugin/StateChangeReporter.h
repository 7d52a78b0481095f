#pragma once

#include "plugin/MessageThreadTimer.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <functional>

/** Tells the host, always from the message thread, that the plug-in's state
    outside its parameters has changed (a noise profile learned, restored,
    set aside or applied again), so that the host marks the project as
    modified and asks to save it. Whoever changes that state only moves a
    counter; a timer watches it. It may be destroyed on any thread.
*/
class StateChangeReporter
{
public:
    StateChangeReporter (juce::AudioProcessor& processorToReportFor, std::function<uint32_t()> changesSoFar);

    static constexpr int intervalMs = 50;

private:
    void reportIfChanged();

    juce::AudioProcessor& processor;
    std::function<uint32_t()> changes;
    uint32_t reported;
    /** Last: its callback uses the members above until it is destroyed. */
    MessageThreadTimer timer;
};
