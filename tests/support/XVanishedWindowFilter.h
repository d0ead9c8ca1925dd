#pragma once

// Lets a test process share an X server with other programs' windows.
//
// The framework asks the server about windows it does not own: to learn whether one of its
// windows has the keyboard focus, it walks up the window tree from whichever window has it,
// perhaps another program's. When that program destroys its window between the two requests
// (two editor tests under one `xvfb-run -a ctest -j2` do this now and then), the server answers
// BadWindow, and Xlib's default error handler ends the process in the middle of a test. Only a
// standalone application gets the framework's own quiet handler; tests do not.
//
// While one of these exists, BadWindow errors are dropped and every other error goes to the
// handler that was installed before, so a test still stops on any other X error. Message thread
// only; a later filter nests inside an earlier one and must end first.
class XVanishedWindowFilter
{
public:
    XVanishedWindowFilter();
    ~XVanishedWindowFilter();

    XVanishedWindowFilter(const XVanishedWindowFilter&) = delete;
    XVanishedWindowFilter& operator=(const XVanishedWindowFilter&) = delete;

private:
    // Xlib's handler type, without Xlib's header (its macros clash with the framework's names).
    using Handler = int (*)(void*, void*);

    Handler replaced = nullptr;
    Handler outerForward = nullptr;
};
