# Asks the window manager to maximise or to close a window, as a desktop's
# buttons or keys would (client messages to the root window).
# Usage: DISPLAY=:N python3 wm.py maximize|close WINDOW_ID
import ctypes
import sys
from xlib import ClientMessage, XEvent, x


display = x.XOpenDisplay(None)
root = x.XDefaultRootWindow(display)
event = XEvent()
event.xclient.type = 33  # ClientMessage
event.xclient.send_event = 1
event.xclient.window = int(sys.argv[2], 0)
event.xclient.format = 32
if sys.argv[1] == "maximize":
    event.xclient.message_type = x.XInternAtom(display, b"_NET_WM_STATE", 0)
    event.xclient.data[0] = 1  # add
    event.xclient.data[1] = x.XInternAtom(display, b"_NET_WM_STATE_MAXIMIZED_VERT", 0)
    event.xclient.data[2] = x.XInternAtom(display, b"_NET_WM_STATE_MAXIMIZED_HORZ", 0)
    event.xclient.data[3] = 1
else:
    event.xclient.message_type = x.XInternAtom(display, b"_NET_CLOSE_WINDOW", 0)
    event.xclient.data[0] = 0
    event.xclient.data[1] = 2  # from a pager or taskbar
mask = (1 << 19) | (1 << 20)  # SubstructureNotify | SubstructureRedirect
x.XSendEvent(display, root, 0, mask, ctypes.byref(event))
x.XSync(display, 0)
print("sent", flush=True)
