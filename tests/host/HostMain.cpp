// The host test's entry point. It sets up Xlib the way plug-in hosts do
// before any window opens: thread support, because a plug-in's editor may
// talk to the display from its own threads, and an error handler that
// carries on, because an X error in a plug-in's window must not end the
// host. (Without a window manager, as under Xvfb, some window properties do
// not exist, and JUCE's window code asks for them.)

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <X11/Xlib.h>

namespace
{
int carryOnAfterXError (Display*, XErrorEvent*) { return 0; }
} // namespace

int main (int argc, char** argv)
{
    XInitThreads();
    XSetErrorHandler (carryOnAfterXError);

    ::testing::InitGoogleTest (&argc, argv);
    const juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
