#include "support/XVanishedWindowFilter.h"

#include <X11/Xlib.h>

namespace
{
using XlibHandler = int (*)(Display*, XErrorEvent*);

// Where errors other than BadWindow go. Xlib calls its handler without a context argument, so
// the one it forwards to has to live here.
XlibHandler forwardTo = nullptr;

int dropBadWindow(Display* display, XErrorEvent* event)
{
    if (event->error_code == BadWindow)
        return 0;
    return forwardTo != nullptr ? forwardTo(display, event) : 0;
}
} // namespace

// The framework opens Xlib by its library name at run time; this binary links the same library,
// so there is one handler for both. Xlib returns its default handler when none was set, so
// forwarding always reaches a real one.
XVanishedWindowFilter::XVanishedWindowFilter()
{
    outerForward = reinterpret_cast<Handler>(forwardTo);
    const auto previous = XSetErrorHandler(&dropBadWindow);
    replaced = reinterpret_cast<Handler>(previous);

    // Directly inside another filter, errors keep going where that one sends them: forwarding to
    // the filter itself would never end.
    if (previous != &dropBadWindow)
        forwardTo = previous;
}

XVanishedWindowFilter::~XVanishedWindowFilter()
{
    XSetErrorHandler(reinterpret_cast<XlibHandler>(replaced));
    forwardTo = reinterpret_cast<XlibHandler>(outerForward);
}
