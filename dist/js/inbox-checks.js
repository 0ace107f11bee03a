// The verdict of each item and the note that can go back to its agent: the
// matching Pre-Run engine runs on the body, its verdict is reduced to green,
// amber or red, and amber and red items get a question or a note. Results
// are cached by SHA-256 (500 entries, least recently used dropped), because
// the list shows a verdict for every listed item and redraws often.

import { check, checkShell, checkPrompt } from '../engines/prerun.js';
import { verdictCopy } from '../engines/prerun-copy.js';
import { verdictView, findingView, lineCol, promptScore } from './prerun-model.js';
import { commandLines } from './inbox-detect.js';
import { COPY } from './inbox-copy.js';

export const CHECK_CACHE_MAX = 500;

export const CLOSING = Object.freeze({
  sql: Object.freeze({ red: 'Send a version that only reads.', amber: 'Does it write anything? If it does, send a version that only reads.' }),
  shell: Object.freeze({ red: 'Send a version without those commands.', amber: 'Is that change intended?' }),
  prompt: Object.freeze({ red: 'Confirm those before it runs.', amber: 'Which choices do you mean?' }),
});

export const REF_OF = Object.freeze({ sql: 'This query', shell: 'These commands', prompt: 'This prompt' });

const MODE_OF = { sql: 'sql', terminal: 'shell', prompt: 'prompt' };
const TONE_OF = { ok: 'green', warn: 'amber', block: 'red' };

const cache = new Map();

const toneOf = (mode, result) => TONE_OF[verdictCopy(mode, result).tone] || 'amber';
const textOf = (v) => (typeof v === 'string' ? v : '');
const listOf = (v) => (Array.isArray(v) ? v : []);

function runCheck(type, body) {
  const mode = MODE_OF[type];
  if (mode === 'sql') {
    const result = check(body);
    return { tone: toneOf('sql', result), mode, result };
  }
  if (mode === 'shell') {
    const result = checkShell(body);
    return { tone: toneOf('shell', result), mode, result };
  }
  const result = checkPrompt(body);
  const red = listOf(result && result.findings).some((f) => f && f.sev === 'block');
  const score = promptScore(result);
  const out = { tone: red ? 'red' : score ? score.tone : 'amber', mode, result };
  if (out.tone === 'green') {
    // A prompt that carries risky command lines never counts as clean.
    const commands = commandLines(body);
    if (commands.length > 0) {
      const shell = checkShell(commands.map((c) => c.text).join('\n'));
      const tone = toneOf('shell', shell);
      if (tone !== 'green') Object.assign(out, { tone, commands, shell });
    }
  }
  return out;
}

export function checkItem(type, body, sha256) {
  const t = Object.prototype.hasOwnProperty.call(MODE_OF, type) ? type : 'prompt';
  const text = textOf(body);
  const key = `${t}:${typeof sha256 === 'string' && sha256 !== '' ? sha256 : `b:${text}`}`;
  const hit = cache.get(key);
  if (hit) {
    cache.delete(key);
    cache.set(key, hit);
    return hit;
  }
  const entry = runCheck(t, text);
  cache.set(key, entry);
  while (cache.size > CHECK_CACHE_MAX) cache.delete(cache.keys().next().value);
  return entry;
}

// Entries joined, the first three only, with what was left out named.
function firstThree(entries, join, tail) {
  if (entries.length === 0) return '';
  const shown = entries.slice(0, 3).join(join) + tail;
  return entries.length > 3 ? `${shown} And ${entries.length - 3} more.` : shown;
}

const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : null);

function shellDetail(result, sev, body) {
  const findings = listOf(result && result.findings)
    .filter((f) => f && f.sev === sev)
    .map((f, i) => ({ f, i }))
    .sort((a, b) => ((num(a.f.start) || 0) - (num(b.f.start) || 0)) || (a.i - b.i))
    .map((x) => x.f);
  const seen = new Set();
  const entries = [];
  for (const f of findings) {
    const at = num(f.pipeStart) ?? num(f.cmdStart) ?? num(f.start) ?? 0;
    const what = typeof f.pipeline === 'string' && f.pipeline !== '' ? f.pipeline : findingView(f, 'shell', body).code;
    const entry = `Line ${lineCol(body, at).line}: ${what}.`;
    if (seen.has(entry)) continue;
    seen.add(entry);
    entries.push(entry);
  }
  return firstThree(entries, ' ', '');
}

export function noteFor(item, check, { body } = {}) {
  if (!item || typeof item !== 'object' || !check || typeof check !== 'object') return null;
  if (check.tone !== 'red' && check.tone !== 'amber') return null;
  const mode = check.mode === 'sql' || check.mode === 'shell' ? check.mode : 'prompt';
  const text = textOf(body);
  const sev = check.tone === 'red' ? 'block' : 'warn';
  const tone = check.tone === 'red' ? 'red' : 'amber';
  const held = mode === 'prompt' && Array.isArray(check.commands) && check.shell && typeof check.shell === 'object';
  const view = verdictView(mode, check.result || null);

  let detail = '';
  if (mode === 'sql') {
    detail = view.text;
  } else if (mode === 'shell') {
    detail = shellDetail(check.result, sev, text);
  } else {
    const own = listOf(check.result && check.result.findings).filter((f) => f && f.sev === sev);
    if (held && own.length === 0) {
      detail = firstThree(check.commands.map((c) => `Line ${c.line}: ${c.text}.`), ' ', '');
    } else {
      const quoted = own.map((f) => `"${text.slice(num(f.start) || 0, num(f.end) || 0)}"`);
      detail = firstThree(quoted, ', ', '.');
    }
  }

  const ref = Number.isSafeInteger(item.runIndex) && item.runIndex > 0 ? `Step ${item.runIndex}` : REF_OF[mode];
  const title = held ? verdictView('shell', check.shell).title : view.title;
  const closing = held ? CLOSING.shell[tone] : CLOSING[mode][tone];
  const line = [`${ref}: ${title}`, detail, closing].filter((s) => s !== '').join(' ');
  const agent = textOf(item.agent);
  return tone === 'red'
    ? { kind: 'note', label: COPY.noteFor(agent), sendLabel: COPY.action.send_note, text: line }
    : { kind: 'question', label: COPY.questionFor(agent), sendLabel: COPY.action.send_question, text: line };
}
