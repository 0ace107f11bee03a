# Another X client that holds a key chord: grabs it on the root window,
# prints "held" (or "failed"), and keeps it until its input closes.
# Usage: DISPLAY=:N python3 grab_key.py KEYSYM MODMASK
import sys
from xlib import x


display = x.XOpenDisplay(None)
if not display:
    print("failed", flush=True)
    sys.exit(1)
code = x.XKeysymToKeycode(display, x.XStringToKeysym(sys.argv[1].encode()))
x.XGrabKey(display, code, int(sys.argv[2]), x.XDefaultRootWindow(display), 0, 1, 1)
x.XSync(display, 0)
print("held", flush=True)
sys.stdin.read()
