# Another X client that owns the clipboard the way a password manager does:
# it offers the text together with the target x-kde-passwordManagerHint
# holding "secret". Prints "owned" once it owns the clipboard and serves
# requests until it is stopped or loses the selection.
# Usage: DISPLAY=:N python3 secret_clip.py TEXT
import ctypes
import sys
from xlib import Event, x, own_clipboard, notify_requestor


SELECTION_CLEAR, SELECTION_REQUEST = 29, 30
XA_ATOM = 4

text = sys.argv[1].encode()
d, _, atom = own_clipboard()
TARGETS, UTF8 = atom(b"TARGETS"), atom(b"UTF8_STRING")
TEXT_PLAIN, HINT = atom(b"text/plain;charset=utf-8"), atom(b"x-kde-passwordManagerHint")

ev = Event()
while True:
    x.XNextEvent(d, ctypes.byref(ev))
    if ev.type == SELECTION_CLEAR:
        break
    if ev.type != SELECTION_REQUEST:
        continue
    req = ev.request
    prop = req.property or req.target
    if req.target == TARGETS:
        targets = (ctypes.c_long * 4)(TARGETS, UTF8, TEXT_PLAIN, HINT)
        x.XChangeProperty(d, req.requestor, prop, XA_ATOM, 32, 0, targets, 4)
    elif req.target in (UTF8, TEXT_PLAIN):
        x.XChangeProperty(d, req.requestor, prop, req.target, 8, 0, text, len(text))
    elif req.target == HINT:
        x.XChangeProperty(d, req.requestor, prop, UTF8, 8, 0, b"secret", 6)
    else:
        prop = 0
    notify_requestor(d, req, prop)
