// What the shrunk bar says about the last SQL check: the verdict in words
// with the counts of red and amber findings, and the words alone for a bar
// without room. Grey (info) findings are never counted.
//
// Pure: no DOM, storage, clock or network; never throws; one pass over the
// findings.

const WORDS = { ok: 'Read only', warn: 'Cannot verify', block: 'Not read only' };

function counts(findings) {
  let red = 0;
  let amber = 0;
  for (const f of findings) {
    if (!f || typeof f !== 'object') continue;
    if (f.sev === 'block') red += 1;
    else if (f.sev === 'warn') amber += 1;
  }
  return { red, amber };
}

function known(result) {
  return !!result && typeof result === 'object' && Array.isArray(result.findings)
    && Object.prototype.hasOwnProperty.call(WORDS, result.verdict);
}

export function barTextShort(result) {
  return known(result) ? WORDS[result.verdict] : null;
}

export function barText(result) {
  if (!known(result)) return null;
  const { verdict } = result;
  const { red, amber } = counts(result.findings);
  let text = WORDS[verdict];
  if (verdict === 'warn' && amber > 0) text += `: ${amber} amber`;
  if (verdict === 'block') {
    if (red > 0) text += `: ${red} red${amber > 0 ? `, ${amber} amber` : ''}`;
    else if (amber > 0) text += `: ${amber} amber`;
  }
  return { tone: verdict, text, short: WORDS[verdict] };
}
