# The few Xlib types and calls the test tools use, through ctypes, with their
# signatures declared once.
import ctypes
import sys

Atom = ctypes.c_ulong
Window = ctypes.c_ulong


class SelectionRequest(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("owner", Window), ("requestor", Window),
                ("selection", Atom), ("target", Atom), ("property", Atom), ("time", ctypes.c_ulong)]


class SelectionNotify(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("requestor", Window), ("selection", Atom),
                ("target", Atom), ("property", Atom), ("time", ctypes.c_ulong)]


class PropertyEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", Window), ("atom", Atom), ("time", ctypes.c_ulong),
                ("state", ctypes.c_int)]


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", Window), ("message_type", Atom),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class Event(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("request", SelectionRequest), ("property", PropertyEvent),
                ("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]


XEvent = Event

x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = Window
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XCreateSimpleWindow.restype = Window
x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                  ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
x.XInternAtom.restype = Atom
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XSetSelectionOwner.argtypes = [ctypes.c_void_p, Atom, Window, ctypes.c_ulong]
x.XGetSelectionOwner.restype = Window
x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, Atom]
x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(Event)]
x.XChangeProperty.argtypes = [ctypes.c_void_p, Window, Atom, Atom, ctypes.c_int, ctypes.c_int,
                              ctypes.c_void_p, ctypes.c_int]
x.XSelectInput.argtypes = [ctypes.c_void_p, Window, ctypes.c_long]
x.XSendEvent.argtypes = [ctypes.c_void_p, Window, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x.XFlush.argtypes = [ctypes.c_void_p]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x.XStringToKeysym.restype = ctypes.c_ulong
x.XStringToKeysym.argtypes = [ctypes.c_char_p]
x.XKeysymToKeycode.restype = ctypes.c_ubyte
x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, Window,
                       ctypes.c_int, ctypes.c_int, ctypes.c_int]


SELECTION_NOTIFY = 31


def own_clipboard():
    """Opens the display and takes the clipboard with a hidden window of its
    own, then prints "owned"; prints "failed" and exits when either fails.
    Returns the display, the window and a function that interns a name."""
    d = x.XOpenDisplay(None)
    if not d:
        print("failed", flush=True)
        sys.exit(1)
    w = x.XCreateSimpleWindow(d, x.XDefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0)
    clipboard = x.XInternAtom(d, b"CLIPBOARD", 0)
    x.XSetSelectionOwner(d, clipboard, w, 0)
    x.XFlush(d)
    if x.XGetSelectionOwner(d, clipboard) != w:
        print("failed", flush=True)
        sys.exit(1)
    print("owned", flush=True)
    return d, w, lambda name: x.XInternAtom(d, name, 0)


def notify_requestor(d, req, prop):
    """Tells the requestor its answer is in `prop` (0: refused)."""
    notify = SelectionNotify(SELECTION_NOTIFY, 0, 1, d, req.requestor, req.selection, req.target, prop, req.time)
    x.XSendEvent(d, req.requestor, 0, 0, ctypes.byref(notify))
    x.XFlush(d)
