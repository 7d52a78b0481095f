#pragma once

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

namespace test
{

/** What a run of a program gave: its exit status and what it printed. */
struct Run
{
    int exitCode = -1;
    juce::String output;
};

/** Runs a command to its end (two minutes at most), collecting the streams asked for. */
Run runCommand (const juce::StringArray& command, int streams);

/** The vazezav-render under test: the one just built, or another build
    named by VAZEZAV_RENDER (to see a test fail on an older build, or pass
    on an installed one).
*/
const char* toolPath();

Run runTool (const juce::StringArray& arguments, int streams = juce::ChildProcess::wantStdErr);

/** The tool run from another current folder, with variables added to its environment. */
Run runToolIn (const juce::File& workingFolder, const juce::StringArray& arguments, const juce::StringArray& environment = {});

/** For ASSERT_TRUE: a run that ended with status 0, or a failure that shows
    what it printed, so that a run failing only now and then says why.
*/
::testing::AssertionResult exitedCleanly (const Run& run);

} // namespace test
