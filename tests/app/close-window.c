/* Asks every top-level window with the given name to close, as a window manager's close button
   does (a WM_DELETE_WINDOW message), so that an app under a bare virtual display shuts down the
   way it does for a user. Usage: close-window NAME; exits 1 when no such window exists.

   The app only knows the message if its atoms existed when it started, which under a bare display
   (no window manager) they do not: run close-window --intern first, on a display started with
   -noreset so that the atoms outlive this client. */

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <stdio.h>
#include <string.h>

static int closeMatching (Display* display, Window window, const char* name, Atom protocols, Atom deleteWindow, int depth)
{
    int count = 0;
    XTextProperty windowName;
    /* The name may be a UTF8_STRING, which XFetchName does not return: compare the bytes. */
    if (XGetWMName (display, window, &windowName) && windowName.value != NULL)
    {
        if (windowName.nitems == strlen (name) && memcmp (windowName.value, name, windowName.nitems) == 0)
        {
            XEvent event;
            memset (&event, 0, sizeof event);
            event.xclient.type = ClientMessage;
            event.xclient.window = window;
            event.xclient.message_type = protocols;
            event.xclient.format = 32;
            event.xclient.data.l[0] = (long) deleteWindow;
            event.xclient.data.l[1] = CurrentTime;
            XSendEvent (display, window, False, NoEventMask, &event);
            ++count;
        }
        XFree (windowName.value);
    }

    Window root, parent, *children = NULL;
    unsigned int numChildren = 0;
    if (depth < 2 && XQueryTree (display, window, &root, &parent, &children, &numChildren))
    {
        for (unsigned int i = 0; i < numChildren; ++i)
            count += closeMatching (display, children[i], name, protocols, deleteWindow, depth + 1);
        if (children != NULL)
            XFree (children);
    }
    return count;
}

/* A window may go while the tree is walked (a tooltip or a menu closing): its requests fail with
   BadWindow, which only means there is nothing left to close there. */
static int ignoreVanishedWindows (Display* display, XErrorEvent* error)
{
    (void) display;
    if (error->error_code != BadWindow)
        fprintf (stderr, "close-window: X error %d\n", error->error_code);
    return 0;
}

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        fprintf (stderr, "usage: %s NAME\n", argv[0]);
        return 2;
    }

    Display* display = XOpenDisplay (NULL);
    if (display == NULL)
    {
        fprintf (stderr, "close-window: no display\n");
        return 2;
    }

    const Atom protocols = XInternAtom (display, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom (display, "WM_DELETE_WINDOW", False);
    if (strcmp (argv[1], "--intern") == 0)
    {
        /* A new window's state, which the framework reads from its first window on only if the
           atom exists (a bare display has none until a window manager or a client makes it). */
        XInternAtom (display, "WM_STATE", False);
        XCloseDisplay (display);
        return 0;
    }

    XSetErrorHandler (ignoreVanishedWindows);
    const int count = closeMatching (display, DefaultRootWindow (display), argv[1], protocols, deleteWindow, 0);
    XFlush (display);
    XCloseDisplay (display);
    return count > 0 ? 0 : 1;
}
