/*
 * Runs the render tool, or any command, as a child process and gathers its exit status and printed
 * output into a Run. exitedCleanly turns a Run into a gtest assertion that shows the output when
 * it fails.
 */
#include "test_utils/RunTool.h"

#include <cstdlib>

namespace test
{

Run runCommand (const juce::StringArray& command, int streams)
{
    juce::ChildProcess process;
    Run run;
    // If the process cannot start, the Run keeps exit code -1 and empty output.
    if (! process.start (command, streams))
        return run;

    run.output = process.readAllProcessOutput();
    // The output is read to its end first; the wait that follows is capped at 120000 ms.
    process.waitForProcessToFinish (120000);
    run.exitCode = (int) process.getExitCode();
    return run;
}

const char* toolPath()
{
    const char* other = std::getenv ("VAZEZAV_RENDER");
    // An empty VAZEZAV_RENDER counts as unset.
    return other != nullptr && *other != 0 ? other : VAZEZAV_RENDER_PATH;
}

Run runTool (const juce::StringArray& arguments, int streams)
{
    juce::StringArray command{ toolPath() };
    command.addArray (arguments);
    return runCommand (command, streams);
}

Run runToolIn (const juce::File& workingFolder, const juce::StringArray& arguments, const juce::StringArray& environment)
{
    // In the script, $0 is the folder and "$@" holds the NAME=value pairs, the tool and its
    // arguments. env applies the pairs, and exec lets the tool's exit status become the run's.
    juce::StringArray command{ "/bin/sh", "-c", "cd \"$0\" && exec env \"$@\"", workingFolder.getFullPathName() };
    command.addArray (environment);
    command.add (toolPath());
    command.addArray (arguments);
    return runCommand (command, juce::ChildProcess::wantStdErr);
}

::testing::AssertionResult exitedCleanly (const Run& run)
{
    if (run.exitCode == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "exit status " << run.exitCode << ", printed:\n" << run.output;
}

} // namespace test
