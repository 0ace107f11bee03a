# Another X client that holds a key chord: grabs it on the root window,
# prints "held" (or "failed"), and keeps it until its input closes.
# Usage: DISPLAY=:N python3 grab_key.py KEYSYM MODMASK
import ctypes
import sys

x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XStringToKeysym.restype = ctypes.c_ulong
x.XStringToKeysym.argtypes = [ctypes.c_char_p]
x.XKeysymToKeycode.restype = ctypes.c_ubyte
x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong,
                       ctypes.c_int, ctypes.c_int, ctypes.c_int]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]

display = x.XOpenDisplay(None)
if not display:
    print("failed", flush=True)
    sys.exit(1)
code = x.XKeysymToKeycode(display, x.XStringToKeysym(sys.argv[1].encode()))
x.XGrabKey(display, code, int(sys.argv[2]), x.XDefaultRootWindow(display), 0, 1, 1)
x.XSync(display, 0)
print("held", flush=True)
sys.stdin.read()
