/*
 * Helpers for GUI tests: they drain JUCE's message queue by dispatching its messages directly,
 * paint a component into an image, compare colours channel by channel and save images as PNG
 * files.
 */
#include "test_utils/Gui.h"

namespace juce::detail
{
// Defined inside JUCE; the loops below treat a false result as an empty queue.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace test
{

void pumpMessages()
{
    // Stops after 1000 messages, so a message that posts another each time cannot hold the test
    // forever.
    for (int i = 0; i < 1000 && juce::detail::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
}

void pumpMessagesFor (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (juce::Time::getMillisecondCounter() < end)
        if (! juce::detail::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (5);
}

juce::Image render (juce::Component& component, juce::Colour background)
{
    // A component of zero width or height still gives a 1×1 image.
    juce::Image image (juce::Image::ARGB, juce::jmax (1, component.getWidth()), juce::jmax (1, component.getHeight()), true);
    juce::Graphics g (image);
    g.fillAll (background);
    component.paintEntireComponent (g, true);
    return image;
}

bool sameColour (juce::Colour a, juce::Colour b, int tolerance)
{
    return std::abs ((int) a.getRed() - (int) b.getRed()) <= tolerance
           && std::abs ((int) a.getGreen() - (int) b.getGreen()) <= tolerance
           && std::abs ((int) a.getBlue() - (int) b.getBlue()) <= tolerance
           && std::abs ((int) a.getAlpha() - (int) b.getAlpha()) <= tolerance;
}

juce::File writePng (const juce::Image& image, const juce::String& fileName)
{
    // Beside the test program, inside the build folder, wherever it is run from.
    const auto file = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile (fileName);
    // JUCE's FileOutputStream appends to an existing file, so an older PNG is deleted first.
    file.deleteFile();
    juce::FileOutputStream stream (file);
    juce::PNGImageFormat().writeImageToStream (image, stream);
    return file;
}

} // namespace test
