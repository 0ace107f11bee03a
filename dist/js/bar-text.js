// What the shrunk bar says about the last SQL check. Until the bar's own
// texts land, the bar shows the tool name alone.

export function barText(result) {
  return null;
}

export function barTextShort(result) {
  return null;
}
