/*
 * Polls a change counter on a timer and, whenever the count differs from the one last reported,
 * tells the host that state outside the parameters has changed.
 */
#include "plugin/StateChangeReporter.h"

StateChangeReporter::StateChangeReporter (juce::AudioProcessor& processorToReportFor, std::function<uint32_t()> changesSoFar)
    : processor (processorToReportFor)
    , changes (std::move (changesSoFar))
    , reported (changes())
    , timer (intervalMs, [this]
             { reportIfChanged(); })
{
}

void StateChangeReporter::reportIfChanged()
{
    const auto now = changes();

    if (now == reported)
        return;

    reported = now;
    processor.updateHostDisplay (juce::AudioProcessor::ChangeDetails().withNonParameterStateChanged (true));
}
