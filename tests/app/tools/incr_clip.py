# Another X client that owns the clipboard and sends every answer (the
# target list, the password manager hint and the text) in incremental parts
# (INCR), however small, with many extra names in its target list. Prints
# "owned" once it owns the clipboard and serves requests until it is stopped
# or loses the selection.
# Usage: DISPLAY=:N python3 incr_clip.py TEXT_FILE [secret] [short]
#   secret: also offer x-kde-passwordManagerHint holding "secret"
#   short:  announce the text's full size but end it after half of it
import ctypes
import sys
from xlib import Event, x, own_clipboard, notify_requestor


PROPERTY_NOTIFY, SELECTION_CLEAR, SELECTION_REQUEST = 28, 29, 30
PROPERTY_DELETE = 1
PROPERTY_CHANGE_MASK = 1 << 22
XA_ATOM, XA_INTEGER = 4, 19
TEXT_PART = 65536   # bytes per part of the text
ATOM_PART = 7       # names per part of the target list

with open(sys.argv[1], "rb") as f:
    text = f.read()
secret = "secret" in sys.argv[2:]
short = "short" in sys.argv[2:]

d, _, atom = own_clipboard()
TARGETS, UTF8, INCR = atom(b"TARGETS"), atom(b"UTF8_STRING"), atom(b"INCR")
HINT = atom(b"x-kde-passwordManagerHint")
# A long target list: names that are not text, then the text ones.
targets = [TARGETS] + [atom(b"application/x-zelk-test-%d" % i) for i in range(60)] + [UTF8]
if secret:
    targets.append(HINT)

# Transfers under way, by (requestor, property): [type, format, parts].
transfers = {}


def put(requestor, prop, type_, format_, data):
    if format_ == 32:
        values = (ctypes.c_long * max(len(data), 1))(*data)
        x.XChangeProperty(d, requestor, prop, type_, 32, 0, values, len(data))
    else:
        x.XChangeProperty(d, requestor, prop, type_, 8, 0, data, len(data))


def start(requestor, prop, type_, format_, data, size, announced):
    step = ATOM_PART if format_ == 32 else TEXT_PART
    parts = [data[i:i + step] for i in range(0, len(data), step)]
    transfers[(requestor, prop)] = [type_, format_, parts]
    x.XSelectInput(d, requestor, PROPERTY_CHANGE_MASK)
    put(requestor, prop, INCR, 32, [announced if announced is not None else size])


ev = Event()
while True:
    x.XNextEvent(d, ctypes.byref(ev))
    if ev.type == SELECTION_CLEAR:
        break
    if ev.type == PROPERTY_NOTIFY:
        p = ev.property
        key = (p.window, p.atom)
        if p.state != PROPERTY_DELETE or key not in transfers:
            continue
        type_, format_, parts = transfers[key]
        if parts:
            put(p.window, p.atom, type_, format_, parts.pop(0))
        else:
            put(p.window, p.atom, type_, format_, [] if format_ == 32 else b"")
            del transfers[key]
        x.XFlush(d)
        continue
    if ev.type != SELECTION_REQUEST:
        continue
    req = ev.request
    prop = req.property or req.target
    if req.target == TARGETS:
        start(req.requestor, prop, XA_ATOM, 32, targets, 4 * len(targets), None)
    elif req.target == UTF8:
        body = text[:len(text) // 2] if short else text
        start(req.requestor, prop, UTF8, 8, body, len(body), len(text))
    elif req.target == HINT and secret:
        start(req.requestor, prop, UTF8, 8, b"secret", 6, None)
    else:
        prop = 0
    notify_requestor(d, req, prop)
