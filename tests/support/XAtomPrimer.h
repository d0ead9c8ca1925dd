#pragma once

// Window-manager atoms for a bare X server, shared by the editor tests and the editor benchmark.

#include <dlfcn.h>

// A bare X server without a window manager lacks the window-manager atoms that the framework
// looks up without creating (WM_PROTOCOLS and friends); a window put on the screen there makes
// it send atom 0, and Xlib's default error handler ends the process. Only a standalone
// application gets the framework's quiet error handler; plug-ins, tests and benchmarks do not.
//
// This creates those atoms on the display through the system's Xlib, loaded the way the
// framework loads it, and holds its connection until destroyed: the server forgets its atoms
// when its last client leaves, so it must live until the framework has connected.
class XAtomPrimer
{
public:
    explicit XAtomPrimer(const char* displayName)
    {
        if (displayName == nullptr || *displayName == 0)
            return;

        library = ::dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
        if (library == nullptr)
            return;

        using OpenDisplay = void* (*)(const char*);
        using InternAtom = unsigned long (*)(void*, const char*, int);
        auto openDisplay = reinterpret_cast<OpenDisplay>(::dlsym(library, "XOpenDisplay"));
        auto internAtom = reinterpret_cast<InternAtom>(::dlsym(library, "XInternAtom"));
        closeDisplay = reinterpret_cast<CloseDisplay>(::dlsym(library, "XCloseDisplay"));
        if (openDisplay == nullptr || internAtom == nullptr || closeDisplay == nullptr)
            return;

        display = openDisplay(displayName);
        if (display == nullptr)
            return;

        for (const char* name :
             {"WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
              "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN"})
            internAtom(display, name, 0);
    }

    ~XAtomPrimer()
    {
        if (display != nullptr)
            closeDisplay(display);
        if (library != nullptr)
            ::dlclose(library);
    }

private:
    using CloseDisplay = int (*)(void*);
    void* library = nullptr;
    void* display = nullptr;
    CloseDisplay closeDisplay = nullptr;
};
