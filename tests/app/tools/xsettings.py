# A minimal XSETTINGS manager that publishes Gtk/EnableAnimations and
# Net/ThemeName, as a desktop's settings daemon does. Prints "ready" once it
# owns the settings; each input line "animations 0|1" or "theme NAME"
# publishes a new value, answered "set".
# Usage: DISPLAY=:N python3 xsettings.py ANIMATIONS THEME
import ctypes
import struct
import sys
from xlib import ClientMessage, XEvent, x


display = x.XOpenDisplay(None)
root = x.XDefaultRootWindow(display)
window = x.XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0)
selection = x.XInternAtom(display, b"_XSETTINGS_S0", 0)
settings = x.XInternAtom(display, b"_XSETTINGS_SETTINGS", 0)


def entry(kind, name, serial, value):
    head = struct.pack("<BxH", kind, len(name)) + name + b"\0" * ((4 - len(name) % 4) % 4)
    if kind == 0:
        return head + struct.pack("<Ii", serial, value)
    return head + struct.pack("<II", serial, len(value)) + value + b"\0" * ((4 - len(value) % 4) % 4)


def publish(serial, animations, theme):
    data = struct.pack("<B3xII", 0, serial, 2)  # LSBFirst, serial, two settings
    data += entry(0, b"Gtk/EnableAnimations", serial, animations)
    data += entry(1, b"Net/ThemeName", serial, theme)
    x.XChangeProperty(display, window, settings, settings, 8, 0, data, len(data))
    x.XSync(display, 0)


serial = 0
animations = int(sys.argv[1])
theme = sys.argv[2].encode()
publish(serial, animations, theme)
x.XSetSelectionOwner(display, selection, window, 0)
event = XEvent()
event.xclient.type = 33  # ClientMessage
event.xclient.window = root
event.xclient.message_type = x.XInternAtom(display, b"MANAGER", 0)
event.xclient.format = 32
event.xclient.data[0] = 0
event.xclient.data[1] = selection
event.xclient.data[2] = window
x.XSendEvent(display, root, 0, 1 << 17, ctypes.byref(event))  # StructureNotifyMask
x.XSync(display, 0)
print("ready", flush=True)
for line in sys.stdin:
    key, value = line.split()
    if key == "animations":
        animations = int(value)
    else:
        theme = value.encode()
    serial += 1
    publish(serial, animations, theme)
    print("set", flush=True)
