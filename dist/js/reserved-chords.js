// The key chords the desktop or this app already uses, which the global
// shortcut may not take. A chord is reserved when its modifiers are exactly
// one row's (no other modifier held) and its key is among that row's keys.
// Modifiers: ctrl, alt, shift, super. Keys in native code's names: a letter,
// a digit, F1 to F24, or a named key (Space, Tab, Enter, Escape, Delete,
// ArrowUp, ...).
//
// Native code reads this same table from the embedded page: everything
// after the line "export default" up to the final semicolon is strict JSON,
// so keep it that way (double quotes, no comments, no trailing commas).
export default
[
  {"mods": ["super"], "keys": ["L", "D", "A", "S", "V", "M", "H", "E", "Tab", "Space", "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "1", "2", "3", "4", "5"],
   "use": "The desktop: lock the screen, show the desktop, the overview and app grid, notifications, input sources, tiling and the dock's apps"},
  {"mods": ["alt"], "keys": ["Tab", "Escape", "Space", "F1", "F2", "F4", "F7", "F8", "F10", "1", "2", "3", "4", "5"],
   "use": "The window manager: switch, close, move, resize and maximise windows, the window menu, the run dialog; terminals' tabs"},
  {"mods": ["alt", "shift"], "keys": ["Tab", "Escape"],
   "use": "The window manager: switch windows backwards"},
  {"mods": ["ctrl", "alt"], "keys": ["Delete", "T", "L", "D", "Tab", "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12"],
   "use": "The desktop: log out, a terminal, lock the screen, switch workspaces and virtual terminals"},
  {"mods": ["ctrl", "alt", "shift"], "keys": ["ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight"],
   "use": "The window manager: move a window to another workspace"},
  {"mods": ["ctrl"], "keys": ["Q", "W", "H", "A", "C", "V", "X", "Z", "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "Enter", "NumpadEnter", "Escape", "1", "2", "3", "4", "5"],
   "use": "This app's menu (quit, close, hide, editing) and text editing everywhere"},
  {"mods": ["ctrl", "shift"], "keys": ["Z", "Escape"],
   "use": "This app's Redo; the system monitor"}
]
;
