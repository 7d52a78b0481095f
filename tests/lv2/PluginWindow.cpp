/*
 * Hosts the plug-in's UI from its LV2 bundle inside a plain X window, as a host would, and drives
 * it with synthetic pointer events. The constructor runs open, which connects to the display, maps
 * a host window, loads the plug-in binary, instantiates its first UI with instance access to the
 * running Instance and that window as parent, then gives it idle calls; the destructor undoes
 * these steps in reverse. click moves and presses the pointer through XTest and idles after each
 * step, and every float value the UI writes to a port lands in portWrites for the test to take.
 */
#include "lv2/PluginWindow.h"

#include <lv2/instance-access/instance-access.h>
#include <lv2/urid/urid.h>

#include <gtest/gtest.h>

// After the test framework: Xlib's macros (None, Bool) clash with its names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <dlfcn.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace lv2test
{

bool prepareDesktop()
{
    // Left open for the whole run: Xvfb forgets every atom when its last
    // client disconnects.
    static Display* const display = XOpenDisplay (nullptr);
    // Without a display nothing can be interned, and the caller skips its test.
    if (display == nullptr)
        return false;

    // XInternAtom with only_if_exists False creates each atom that is missing, so the plug-in
    // finds them when it looks them up.
    for (const char* atom : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE", "WM_STATE",
                              "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_MOTIF_WM_HINTS", "_WIN_HINTS" })
        XInternAtom (display, atom, False);

    // Waits until the server has handled every request, so the atoms exist before this returns.
    XSync (display, False);
    return true;
}

PluginWindow::PluginWindow (const Bundle& bundle, Instance& instance)
{
    open (bundle, instance);
}

void PluginWindow::open (const Bundle& bundle, Instance& instance)
{
    // A connection of its own, separate from the one prepareDesktop keeps open.
    display = XOpenDisplay (nullptr);
    if (display == nullptr)
    {
        ADD_FAILURE() << "no X display";
        return;
    }

    // The host's window, at the screen's top-left corner (Xvfb has no window
    // manager to move it).
    hostWindow = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 800, 600, 0, 0, 0);
    // Mapped and synced before the UI is made, so the parent window exists on the server when the
    // UI embeds itself in it.
    XMapWindow (display, hostWindow);
    XSync (display, False);

    char* binaryPath = lilv_file_uri_parse (lilv_node_as_uri (lilv_plugin_get_library_uri (bundle.plugin())), nullptr);
    // RTLD_NOW resolves every symbol at load, so a missing one fails here rather than later inside
    // the UI.
    library = dlopen (binaryPath, RTLD_NOW);
    lilv_free (binaryPath);
    ASSERT_NE (library, nullptr) << dlerror();

    const auto uiDescriptor = reinterpret_cast<LV2UI_DescriptorFunction> (dlsym (library, "lv2ui_descriptor"));
    ASSERT_NE (uiDescriptor, nullptr);
    // Index 0 takes the first UI the binary describes.
    descriptor = uiDescriptor (0);
    ASSERT_NE (descriptor, nullptr);

    const LV2_Feature instanceAccess{ LV2_INSTANCE_ACCESS_URI, instance.handle() };
    const LV2_Feature parent{ LV2_UI__parent, reinterpret_cast<void*> (hostWindow) };
    // The list must end with a null pointer, which is how the UI finds its end.
    const LV2_Feature* features[] = { instance.uridMap().mapFeature(), &instanceAccess, &parent, nullptr };

    // Captureless, so it converts to the plain function pointer the UI calls. Only protocol 0, a
    // float control value, is recorded; any other protocol or size is dropped. memcpy reads the
    // float without assuming how the buffer is aligned.
    const auto write = [] (LV2UI_Controller controller, uint32_t port, uint32_t size, uint32_t protocol, const void* buffer)
    {
        if (protocol == 0 && size == sizeof (float))
        {
            float value;
            std::memcpy (&value, buffer, sizeof (float));
            // controller is the `this` passed to instantiate below.
            static_cast<PluginWindow*> (controller)->portWrites.push_back ({ port, value });
        }
    };

    const char* bundleUri = lilv_node_as_uri (lilv_plugin_get_bundle_uri (bundle.plugin()));
    char* bundlePath = lilv_file_uri_parse (bundleUri, nullptr);
    ui = descriptor->instantiate (descriptor, lilv_node_as_uri (lilv_plugin_get_uri (bundle.plugin())), bundlePath,
                                  write, this, &widget, features);
    lilv_free (bundlePath);
    // A failed assertion returns from open early, leaving later members null; the destructor
    // checks each one before freeing it.
    ASSERT_NE (ui, nullptr);

    idleInterface = static_cast<const LV2UI_Idle_Interface*> (descriptor->extension_data (LV2_UI__idleInterface));
    ASSERT_NE (idleInterface, nullptr);
    // 300 ms of idle calls lets the window appear and settle before the test clicks.
    idleFor (300);
}

PluginWindow::~PluginWindow()
{
    // The UI is cleaned up before the library is closed, because its code lives in that library.
    if (ui != nullptr)
        descriptor->cleanup (ui);

    if (library != nullptr)
        dlclose (library);

    if (display != nullptr)
    {
        XDestroyWindow (display, hostWindow);
        XCloseDisplay (display);
    }
}

void PluginWindow::idle()
{
    if (idleInterface != nullptr)
        idleInterface->idle (ui);
}

void PluginWindow::idleFor (int milliseconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (milliseconds);
    // Every 10 ms the pending requests are flushed and the UI gets one idle call, about 30 calls
    // for 300 ms.
    while (std::chrono::steady_clock::now() < end)
    {
        XSync (display, False);
        idle();
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
}

void PluginWindow::click (int x, int y)
{
    // Where the window's point lies on the screen.
    int screenX = 0, screenY = 0;
    Window child = 0;
    // The widget handle carries the UI's X window id; the point is moved from that window's
    // coordinates to the root window's.
    XTranslateCoordinates (display, (Window) reinterpret_cast<uintptr_t> (widget), DefaultRootWindow (display), x, y, &screenX, &screenY, &child);

    // Screen -1 means the pointer's current screen.
    XTestFakeMotionEvent (display, -1, screenX, screenY, CurrentTime);
    XSync (display, False);
    // 100 ms of idle calls after each step lets the UI handle the motion, the press and the
    // release one at a time.
    idleFor (100);
    XTestFakeButtonEvent (display, 1, True, CurrentTime);
    XSync (display, False);
    idleFor (100);
    XTestFakeButtonEvent (display, 1, False, CurrentTime);
    XSync (display, False);
    idleFor (100);
}

} // namespace lv2test
