// The plug-in's own window in an LV2 host, with the atom ports connected as
// DAWs connect them. Runs under a virtual display.

#include "lv2/PluginWindow.h"
#include "plugin/PluginEditor.h"
#include "test_utils/Signals.h"

#include <lv2/patch/patch.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
using Channels = std::vector<std::vector<float>>;

constexpr double rate = 48000.0;
constexpr int latency = 1024;

/** Where a button of the window lies: the editor class lays itself out the same everywhere. */
juce::Point<int> centreOfBypassButton()
{
    VazezavProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    return dynamic_cast<VazezavEditor&> (*editor).getBypassButton().getBounds().getCentre();
}

// Hosts that know each parameter as a port (Ardour) warn about any patch:Set
// for a property the plug-in does not declare, once per change. A change
// made in the window reaches the host as a port write only, and the port's
// value then drives the plug-in as before.
TEST (Lv2Window, ChangesMadeInTheWindowTravelAsPortWritesOnly)
{
    if (std::getenv ("DISPLAY") == nullptr || ! lv2test::prepareDesktop())
        GTEST_SKIP() << "needs a display";

    lv2test::Bundle bundle{ VAZEZAV_LV2_BUNDLE, "urn:qen:vazezav" };
    lv2test::Instance instance (bundle, rate, lv2test::BlockLengthOption::int32);
    ASSERT_TRUE (instance.isValid());
    instance.connectAtomPorts();
    instance.play ({ test::silence (4096), test::silence (4096) }, 512);

    lv2test::PluginWindow window (bundle, instance);
    ASSERT_TRUE (window.isOpen());
    instance.play ({ test::silence (4096), test::silence (4096) }, 512);
    instance.takeMessages();
    window.takePortWrites();

    const auto bypassPort = bundle.portIndex ("bypass");
    const auto input = test::hissHumAndTones (8192);
    const auto button = centreOfBypassButton();

    for (const float bypassed : { 1.0f, 0.0f })
    {
        SCOPED_TRACE (bypassed == 1.0f ? "bypassing" : "back on");
        window.click (button.x, button.y);

        const auto writes = window.takePortWrites();
        ASSERT_EQ (writes.size(), 1u) << "one write per click";
        EXPECT_EQ (writes[0].port, bypassPort);
        EXPECT_EQ (writes[0].value, bypassed);
        instance.control ("bypass") = writes[0].value; // as the host applies a write

        const auto output = instance.play (input, 512);
        for (const auto& message : instance.takeMessages())
            EXPECT_NE (message.type, LV2_PATCH__Set) << message.property;

        if (bypassed == 1.0f)
            EXPECT_TRUE (std::equal (input[0].begin(), input[0].end() - latency, output[0].begin() + latency))
                << "the plug-in is bypassed";

        // Silence between the clicks, so each starts from a quiet plug-in.
        instance.play ({ test::silence (4096), test::silence (4096) }, 512);
        instance.takeMessages();
    }
}

} // namespace
