#define _DEFAULT_SOURCE
/* A plain X window for the desktop tests:
 *
 *   zqkeywindow TITLE LOGFILE [--overlay X Y W H]
 *
 * Shows a magenta window titled TITLE (WM_NAME and _NET_WM_NAME) and writes
 * its window id as the first line of LOGFILE, then one line per key it
 * receives: the key symbol's name and the modifier state in decimal. With
 * --overlay the window is placed exactly there without the window manager
 * (override-redirect), as a pop-up over other windows would be. Ends on
 * SIGTERM or when the X connection goes.
 */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>

static volatile sig_atomic_t stop = 0;
static void onTerm(int s) { (void)s; stop = 1; }

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: %s TITLE LOGFILE [--overlay X Y W H]\n", argv[0]);
        return 2;
    }
    const int overlay = argc >= 8 && strcmp(argv[3], "--overlay") == 0;
    int x = 100, y = 100;
    unsigned w = 320, h = 200;
    if (overlay) {
        x = atoi(argv[4]);
        y = atoi(argv[5]);
        w = (unsigned)atoi(argv[6]);
        h = (unsigned)atoi(argv[7]);
    }
    Display *d = XOpenDisplay(NULL);
    if (!d)
        return 1;
    FILE *log = fopen(argv[2], "w");
    if (!log)
        return 1;
    signal(SIGTERM, onTerm);
    const int screen = DefaultScreen(d);
    XColor magenta, exact;
    XAllocNamedColor(d, DefaultColormap(d, screen), "magenta", &magenta, &exact);
    XSetWindowAttributes a;
    a.background_pixel = magenta.pixel;
    a.override_redirect = overlay ? True : False;
    a.event_mask = KeyPressMask | ExposureMask | StructureNotifyMask;
    Window win = XCreateWindow(d, RootWindow(d, screen), x, y, w, h, 0, CopyFromParent, InputOutput, CopyFromParent,
                               CWBackPixel | CWOverrideRedirect | CWEventMask, &a);
    XStoreName(d, win, argv[1]);
    XChangeProperty(d, win, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False), 8,
                    PropModeReplace, (const unsigned char *)argv[1], (int)strlen(argv[1]));
    XSizeHints hints;
    memset(&hints, 0, sizeof hints);
    hints.flags = USPosition | PPosition;
    hints.x = x;
    hints.y = y;
    XSetWMNormalHints(d, win, &hints);
    XMapRaised(d, win);
    fprintf(log, "%lu\n", (unsigned long)win);
    fflush(log);
    while (!stop) {
        while (!stop && XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type != KeyPress)
                continue;
            char text[16];
            KeySym sym = NoSymbol;
            XLookupString(&e.xkey, text, sizeof text, &sym, NULL);
            const char *name = XKeysymToString(sym);
            fprintf(log, "%s %u\n", name ? name : "?", e.xkey.state);
            fflush(log);
        }
        struct timeval tv = {0, 20000};
        int fd = ConnectionNumber(d);
        fd_set in;
        FD_ZERO(&in);
        FD_SET(fd, &in);
        select(fd + 1, &in, NULL, NULL, &tv);
    }
    fclose(log);
    XCloseDisplay(d);
    return 0;
}
