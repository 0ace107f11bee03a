// Prompt masking: fenced code, inline code and quoted text are blanked
// before a prompt's sentences are read, and the code found is handed back to
// be read as commands. Pure; see engines/prerun.js.

import { IntList, isAlpha, isEOL, isWS, scratchI32, scratchU16 } from './prerun-text.js';

// Helpers of the masks over the text's units `buf` (n of them), made once
// rather than as closures of each call.
function blank(buf, s, e) { for (let i = s; i < e; i++) if (!isEOL(buf[i])) buf[i] = 32; }
function lineEnd(buf, n, i) { while (i < n && !isEOL(buf[i])) i++; return i; }
function nextLine(buf, n, e) { return e >= n ? n : (buf[e] === 13 && buf[e + 1] === 10 ? e + 2 : e + 1); }
// Lists code with a letter in it (no command is spelt without one).
function addCode(text, code, s, e) {
  for (let i = s; i < e; i++) if (isAlpha(text.charCodeAt(i))) { code.push({ start: s, end: e }); return; }
}

// Masking, every step a linear scan over lines. Lines end at
// LF, CR, U+2028 and U+2029, so no mask runs past any of them.
// Answers the masked text and the code it masked (fence bodies and inline
// code), which is read as commands.
export function maskPrompt(text) {
  const n = text.length;
  const code = [];
  const buf = scratchU16(n);
  for (let i = 0; i < n; i++) buf[i] = text.charCodeAt(i);
  // 1. Fenced code. An unclosed fence masks only its own line, so a missing
  // closing fence cannot hide the rest of a prompt. Lines are listed once,
  // with the fence each could close; a suffix maximum per fence character
  // tells at once when no later line can close an opener.
  {
    // No more lines than line ends, plus one; the lists are made at that
    // size once.
    let cap = 1;
    for (let i = 0; i < n; i++) if (isEOL(buf[i])) cap++;
    const lsArr = scratchI32(cap), leArr = scratchI32(cap), chArr = scratchU16(cap), runArr = scratchI32(cap), closeRun = scratchI32(cap);
    let L = 0;
    for (let ls = 0; ls < n;) {
      const le = lineEnd(buf, n, ls);
      let i = ls, sp = 0;
      while (i < le && buf[i] === 32 && sp < 4) { i++; sp++; }
      const ch = buf[i];
      let run = 0, cr = 0;
      if (sp <= 3 && (ch === 96 || ch === 126)) {
        let j = i;
        while (j < le && buf[j] === ch) j++;
        run = j - i;
        let b = j;
        while (b < le && (buf[b] === 96 || buf[b] === 126)) b++;
        let ok = true;
        for (let z = b; z < le; z++) if (buf[z] !== 32 && buf[z] !== 9) { ok = false; break; }
        if (ok) cr = run;
      }
      lsArr[L] = ls; leArr[L] = le; chArr[L] = run ? ch : 0; runArr[L] = run; closeRun[L] = cr;
      L++;
      ls = nextLine(buf, n, le);
    }
    const sufBq = scratchI32(L + 1), sufTl = scratchI32(L + 1);
    for (let k = L - 1; k >= 0; k--) {
      sufBq[k] = Math.max(sufBq[k + 1], chArr[k] === 96 ? closeRun[k] : 0);
      sufTl[k] = Math.max(sufTl[k + 1], chArr[k] === 126 ? closeRun[k] : 0);
    }
    for (let k = 0; k < L;) {
      const run = runArr[k];
      if (run >= 3) {
        const ch = chArr[k];
        const suf = ch === 96 ? sufBq : sufTl;
        if (suf[k + 1] >= run) {
          let c = k + 1;
          while (!(chArr[c] === ch && closeRun[c] >= run)) c++;
          if (c > k + 1) addCode(text, code, lsArr[k + 1], leArr[c - 1]);
          blank(buf, lsArr[k], leArr[c]);
          k = c + 1;
          continue;
        }
        blank(buf, lsArr[k], leArr[k]);
      }
      k++;
    }
  }
  // 2. Inline code: a backquote run closed by the next run of the same length on the line.
  // The runs of a line (start, length) and, for each, the next run of the
  // same length, in lists made once for all lines.
  {
    const runList = new IntList(), nextList = new IntList();
    const lastByLen = new Map();
    let ls = 0;
    while (ls < n) {
      const le = lineEnd(buf, n, ls);
      runList.n = 0;
      for (let i = ls; i < le;) {
        if (buf[i] === 96) { let j = i; while (j < le && buf[j] === 96) j++; runList.push(i); runList.push(j - i); i = j; } else i++;
      }
      const R = runList.n >> 1;
      if (R >= 2) {
        const runs = runList.a;
        while (nextList.a.length < R) nextList.grow();
        const nextSame = nextList.a;
        lastByLen.clear();
        for (let r = R - 1; r >= 0; r--) {
          const L = runs[2 * r + 1];
          const c = lastByLen.get(L);
          nextSame[r] = c === undefined ? -1 : c;
          lastByLen.set(L, r);
        }
        for (let r = 0; r < R;) {
          const c = nextSame[r];
          if (c >= 0) {
            if (runs[2 * c] > runs[2 * r] + runs[2 * r + 1]) addCode(text, code, runs[2 * r] + runs[2 * r + 1], runs[2 * c]);
            blank(buf, runs[2 * r], runs[2 * c] + runs[2 * c + 1]);
            r = c + 1;
          } else r++;
        }
      }
      ls = nextLine(buf, n, le);
    }
  }
  // 3. Straight double quotes.
  {
    let ls = 0;
    const isCloseFollow = (c) => c === 46 || c === 44 || c === 59 || c === 58 || c === 33 || c === 63 || c === 41 || c === 93 || c === 125;
    const qList = new IntList();
    while (ls < n) {
      const le = lineEnd(buf, n, ls);
      qList.n = 0;
      for (let i = ls; i < le; i++) if (buf[i] === 34) qList.push(i);
      const qs = qList.a;
      for (let k = 0; k + 1 < qList.n; k++) {
        const p = qs[k];
        const pc = p > ls ? buf[p - 1] : -1;
        if (!(pc === -1 || isWS(pc) || pc === 40 || pc === 91 || pc === 123)) continue;
        const q = qs[k + 1];
        if (q - p < 2 || isWS(buf[p + 1]) || isWS(buf[q - 1])) continue;
        const f = q + 1 < le ? buf[q + 1] : -1;
        if (!(f === -1 || isWS(f) || isCloseFollow(f))) continue;
        blank(buf, p, q + 1);
        k++;
      }
      ls = nextLine(buf, n, le);
    }
  }
  // 4. Curly quotes: from \u201c to the next \u201d on the same line.
  {
    let ls = 0;
    while (ls < n) {
      const le = lineEnd(buf, n, ls);
      let i = ls;
      while (i < le) {
        if (buf[i] === 0x201c) {
          let j = i + 1;
          while (j < le && buf[j] !== 0x201d) j++;
          if (j < le) { blank(buf, i, j + 1); i = j + 1; continue; }
          break; // no closing quote left on this line
        }
        i++;
      }
      ls = nextLine(buf, n, le);
    }
  }
  // 5, 6. Heading lines and empty heading lines.
  {
    let ls = 0;
    while (ls < n) {
      const le = lineEnd(buf, n, ls);
      let i = ls, sp = 0;
      while (i < le && buf[i] === 32 && sp < 4) { i++; sp++; }
      if (sp <= 3) {
        let j = i;
        while (j < le && buf[j] === 35) j++;
        const h = j - i;
        if (h >= 1 && h <= 6 && (j === le || buf[j] === 32 || buf[j] === 9)) blank(buf, ls, le);
      }
      ls = nextLine(buf, n, le);
    }
  }
  // Back to a string, in chunks (no spread of a huge array into one call).
  let out = '';
  for (let i = 0; i < n; i += 8192) out += String.fromCharCode.apply(null, buf.subarray(i, Math.min(n, i + 8192)));
  return { masked: out, code };
}
