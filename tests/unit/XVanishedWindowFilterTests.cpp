// The editor tests' X error filter: it must drop exactly the error another program's vanished
// window causes, and still let every other X error stop the test.
#include "support/EditorHarness.h"

// After the framework's headers: Xlib's macros would clash with names in them.
#include <X11/Xlib.h>

#include <memory>
#include <vector>

namespace
{
std::vector<int>& recordedErrors()
{
    static std::vector<int> codes;
    return codes;
}

int recordError(Display*, XErrorEvent* event)
{
    recordedErrors().push_back(event->error_code);
    return 0;
}

// A window id the server gave out and has taken back, as another program's window is when it
// closes: any request about it is answered with BadWindow.
Window vanishedWindow(Display* display)
{
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 10, 10, 0, 0, 0);
    XDestroyWindow(display, window);
    XSync(display, False);
    return window;
}

// The request the framework makes when it looks for the focused window's parent.
void askForParentOf(Display* display, Window window)
{
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count) != 0 && children != nullptr)
        XFree(children);
}

// An error that has nothing to do with vanished windows: a name asked for an atom that does not
// exist (BadAtom).
void askForAMissingAtomsName(Display* display)
{
    if (char* name = XGetAtomName(display, static_cast<Atom>(0x1fffffff)))
        XFree(name);
}
} // namespace

TEST(XVanishedWindowFilter, DropsBadWindowAndPassesEveryOtherErrorOn)
{
    KESTRUNE_REQUIRE_DESKTOP();
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);

    const auto sessionHandler = XSetErrorHandler(&recordError);
    const Window gone = vanishedWindow(display);

    // One filter, and one directly inside another (the session's own is one already).
    for (const int depth : {1, 2})
    {
        SCOPED_TRACE(testing::Message() << depth << " filters");
        recordedErrors().clear();

        std::vector<std::unique_ptr<XVanishedWindowFilter>> filters;
        for (int i = 0; i < depth; ++i)
            filters.push_back(std::make_unique<XVanishedWindowFilter>());

        askForParentOf(display, gone);
        EXPECT_TRUE(recordedErrors().empty()) << "BadWindow reached the handler behind the filters";

        askForAMissingAtomsName(display);
        EXPECT_EQ(recordedErrors(), std::vector<int>{BadAtom})
            << "other errors go to the handler behind them";

        // The innermost ends first, as scopes end.
        while (!filters.empty())
            filters.pop_back();

        // Once the filters have gone, the handler behind them is back: BadWindow reaches it again.
        recordedErrors().clear();
        askForParentOf(display, gone);
        EXPECT_EQ(recordedErrors(), std::vector<int>{BadWindow});
    }

    XSetErrorHandler(sessionHandler);
    XCloseDisplay(display);
}
