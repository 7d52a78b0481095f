#pragma once

// The plug-in's own window, opened as an LV2 host opens it (Ardour through
// suil): the bundle's UI with instance access to a running instance,
// embedded in a window of the host's on the X display, given idle calls, and
// its writes to the plug-in's ports collected. It needs a display (Xvfb).

#include "lv2/LilvHost.h"

#include <lv2/ui/ui.h>

#include <cstdint>
#include <string>
#include <vector>

typedef struct _XDisplay Display;

namespace lv2test
{

/** Makes the atoms that a desktop's window manager makes, which bare Xvfb
    lacks and the plug-in's window uses where they exist. Call it before any
    instance of the plug-in is made: the plug-in looks them up when it first
    connects to the display. False without a display.
*/
bool prepareDesktop();

class PluginWindow
{
public:
    PluginWindow (const Bundle&, Instance&);
    ~PluginWindow();

    bool isOpen() const noexcept { return ui != nullptr; }

    /** Gives the window its idle calls (where it handles its events) for a while. */
    void idleFor (int milliseconds);

    /** Clicks with the left mouse button at a point of the window, as a user
        would: the pointer moves there, presses and releases.
    */
    void click (int x, int y);

    /** A value the window wrote to a control port, as the host receives it. */
    struct PortWrite
    {
        uint32_t port;
        float value;
    };

    std::vector<PortWrite> takePortWrites() { return std::exchange (portWrites, {}); }

private:
    void open (const Bundle&, Instance&);
    void idle();

    Display* display = nullptr;
    unsigned long hostWindow = 0;
    void* library = nullptr;
    const LV2UI_Descriptor* descriptor = nullptr;
    LV2UI_Handle ui = nullptr;
    LV2UI_Widget widget = nullptr;
    const LV2UI_Idle_Interface* idleInterface = nullptr;
    std::vector<PortWrite> portWrites;
};

} // namespace lv2test
