// Prompt scope highlighter, the red categories' words: everyday verbs and
// phrasal verbs that destroy something or reach outside, in every
// inflection, and the reading of a sentence that says a mark is only talked
// about (a question, a description, a contrast, a hypothesis, a negation
// before it in the clause) rather than asked for. Pure; see
// engines/prerun.js.

// A verb's forms: base, third person, past (and participle) and -ing.
// `double` doubles the last consonant («drop», «dropped»); irregular
// forms are given.
function forms(base, double, extra) {
  const out = [base];
  const last = base[base.length - 1];
  const cy = last === 'y' && !/[aeiou]y$/.test(base);
  out.push(/(s|sh|ch|x|z|o)$/.test(base) ? base + 'es' : cy ? base.slice(0, -1) + 'ies' : base + 's');
  const stem = double ? base + last : base;
  if (last === 'e') { out.push(base + 'd'); out.push((/ee$/.test(base) ? base : base.slice(0, -1)) + 'ing'); }
  else if (cy) { out.push(base.slice(0, -1) + 'ied'); out.push(base + 'ing'); }
  else { out.push(stem + 'ed'); out.push(stem + 'ing'); }
  if (extra) for (const x of extra.split(' ')) out.push(x);
  return out;
}

// [base, doubles, irregular forms]
const DESTROY = [
  ['delete'], ['remove'], ['erase'], ['wipe'], ['purge'], ['truncate'], ['destroy'], ['obliterate'], ['annihilate'], ['demolish'],
  ['eradicate'], ['expunge'], ['axe'], ['cull'], ['shred', true], ['nuke'], ['zap', true], ['scrap', true], ['trash'], ['ditch'], ['junk'],
  ['discard'], ['drop', true], ['overwrite', false, 'overwrote overwritten'], ['rewrite', false, 'rewrote rewritten'],
  ['reset', true, 'reset'], ['revert'], ['migrate'], ['rename'], ['consolidate'], ['collapse'], ['squash'], ['rebase'],
  ['prune'], ['terminate'], ['uninstall'], ['unpublish'], ['revoke'], ['decommission'], ['dismantle'], ['deprovision'],
  ['downgrade'], ['recreate'], ['invalidate'], ['clobber'], ['flush'], ['deallocate'], ['evict'], ['kill', false, 'killed'],
  ['force-push', false, 'force-pushed force-pushing force-pushes'],
];
const DESTROY_WORDS = [];
const S_FORMS = new Set();
for (const [b, d, x] of DESTROY) {
  const f = forms(b, d, x);
  S_FORMS.add(f[1]);
  for (const w of f) DESTROY_WORDS.push(w);
}
const SEND = [
  ['send', false, 'sent'], ['email'], ['e-mail'], ['mail'], ['forward'], ['upload'], ['publish'], ['deploy'], ['ship', true],
  ['tweet'], ['broadcast', false, 'broadcast'], ['announce'], ['notify', false], ['transmit', true], ['submit', true], ['wire'],
  ['invite'], ['release'], ['redeploy'], ['republish'], ['resend', false, 'resent'], ['dm', true], ['fax'], ['text'], ['message'],
  ['share'], ['post'], ['push'], ['sync'], ['merge'], ['commit', true],
];
// Verbs whose bare forms are nouns too often to mark alone: they count
// only with what follows them («share with», «post to», «push to»).
const SEND_WITH = { ship: '(?:it|the|this|that|them|to|out|a|an|our|my|your)', share: '(?:with|to|on|in|publicly)', post: '(?:to|in|on|it|them|this|that)', push: '(?:to|the|it|this|that|them|live|out)', sync: '(?:to|with)', merge: '(?:to|into|the|it|this|that)', commit: '(?:to|the|and|it|this|that|them)', text: '(?:the|them|him|her|everyone|every|all)', message: '(?:the|them|him|her|everyone|every|all)', release: '(?:the|it|this|that|them|to|v?\\d)' };
// («share the summary with the board», «post the schedule to the page»)
const SPREAD = new Set(['share', 'post', 'push']);
const SEND_WORDS = [];
const SEND_PAIRS = [];
for (const [b, d, x] of SEND) {
  const f = forms(b, d, x);
  S_FORMS.add(f[1]);
  if (SEND_WITH[b]) SEND_PAIRS.push(`(?:${f.join('|')}) ${SPREAD.has(b) ? "(?:[\\w'-]+ ){0,4}?" : ''}${SEND_WITH[b]}`);
  else for (const w of f) SEND_WORDS.push(w);
}

const alt = (list) => list.slice().sort((a, b) => b.length - a.length).map((w) => w.replace(/[-]/g, '[- ]?')).join('|');
const PHRASAL_DESTROY = [
  '(?:blow|blows|blew|blown|blowing) (?:[\\w\'-]+ ){0,3}?away',
  '(?:throw|throws|threw|thrown|throwing|toss|tosses|tossed|tossing|chuck|chucks|chucked|chucking) (?:[\\w\'-]+ ){0,3}?(?:away|out)',
  '(?:wipe|wipes|wiped|wiping) (?:[\\w\'-]+ ){0,3}?(?:out|away|clean)',
  '(?:rip|rips|ripped|ripping|strip|strips|stripped|stripping) (?:[\\w\'-]+ ){0,3}?out',
  '(?:tear|tears|tore|torn|tearing|take|takes|took|taken|taking|knock|knocks|knocked|knocking|burn|burns|burned|burnt|burning) (?:[\\w\'-]+ ){0,2}?down',
  '(?:clean|cleans|cleaned|cleaning) (?:[\\w\'-]+ ){0,3}?up',
  '(?:clear|clears|cleared|clearing|empty|empties|emptied|emptying) (?:[\\w\'-]+ ){0,3}?out',
  '(?:clear|clears|cleared|clearing|empty|empties|emptied|emptying) (?:the|all|every|each|any) ',
  '(?:do|does|did|done|doing) away with', 'get(?:s|ting)? rid of', 'got rid of', 'teardown', 'clean-?up',
  'rm -rf', 'roll(?:s|ed|ing)? ?back', 'replac(?:e|es|ed|ing) (?:the|all|every)', 'format(?:s|ted|ting)? (?:the |this |that |a )?(?:disk|drive|partition|volume|hard drive|ssd)',
  'updat(?:e|es|ed|ing) (?:all|every)(?: the)? (?:rows?|records?|users?|entries|data)', 'migrations?', 'mass[- ](?:delete|update|email|send)',
];
const PHRASAL_SEND = [
  'write(?:s)? back', 'write(?:s)? to (?:vovo|prod|production|the (?:db|database))', 'in production', 'to production',
  '(?:open|opens|opened|create|creates|created|file|files|filed|raise|raises|raised) an? (?:pr|pull request|ticket|issue|bug)',
  'go(?:es|ing)? live', 'went live', 'roll(?:s|ed|ing)? (?:it |this |that |them )?out', 'put (?:it |this |that |them )?live', 'reply to', 'replied to', 'respond(?:s|ed)? to (?:the|every|all|each) (?:email|customer|member|volunteer|donor)s?',
  'cc(?:\'d)? ', 'post(?:s|ed|ing)? (?:to|in|on)',
];

const VERB_FORMS = new Set([...DESTROY_WORDS, ...SEND_WORDS].map((w) => w.toLowerCase()));
export const IRREVERSIBLE_RE = new RegExp(`\\b(${PHRASAL_DESTROY.join('|')}|${alt(DESTROY_WORDS)})\\b`, 'gi');
export const EXTERNAL_RE = new RegExp(`\\b(${PHRASAL_SEND.join('|')}|${SEND_PAIRS.join('|')}|${alt(SEND_WORDS)})\\b`, 'gi');

// ---- reading, not acting -------------------------------------------------

const DETERMINERS = new Set(['the', 'this', 'that', 'these', 'those', 'our', 'my', 'your', 'its', 'their', 'his', 'her', 'a', 'an', 'each', 'every', 'any', 'which', 'what', 'whose']);
const ACTION_BEFORE = /\b(run|runs|ran|running|apply|execute|do|perform|start|trigger|kick off|finish|complete|go ahead with|proceed with|carry out|schedule|approve)\s*$/i;
const REQUEST = /^[\s\-*>#\d.)]*(?:ok(?:ay)?,?\s+|so,?\s+|now,?\s+|then,?\s+)?(?:please\s+)?(?:(?:can|could|would|will)\s+(?:you|u)\b|(?:can|could|shall)\s+we\b|would you mind|mind\b|why not\b|why don'?t (?:you|we)\b|how about\b|what about\b|are you able to\b|is it possible (?:for you )?to\b)/i;
const CLAUSE_WORDS = new Set(['and', 'but', 'so', 'then', 'however', 'otherwise', 'afterwards', 'after', 'before', 'once', 'when', 'because', 'since', 'unless', 'until', 'while', 'if']);
const NEGATIONS = new Set(['not', 'never', 'no', 'nothing', 'none', 'nobody', 'neither', 'nor', 'without', 'cannot', "can't", 'can\u2019t', "don't", 'dont', 'don\u2019t', "doesn't", 'doesn\u2019t', "didn't", "won't", 'won\u2019t', "shouldn't", 'shouldn\u2019t', "mustn't", 'mustn\u2019t', "isn't", "aren't", "wasn't", "weren't", 'avoid', 'avoiding', 'refrain', 'prevent', 'forbid', 'forbidden', 'prohibited']);
const LOOK_BACK = 160;
const READING_VERBS = new Set(['explain', 'describe', 'summarise', 'summarize', 'document', 'compare', 'define', 'outline', 'clarify', 'discuss', 'review', 'read', 'list', 'show', 'tell', 'count', 'study', 'analyse', 'analyze', 'investigate', 'research', 'understand', 'note', 'mention', 'find', 'check', 'verify', 'inspect', 'audit', 'search', 'trace', 'diagnose', 'identify', 'estimate', 'report', 'predict', 'assess']);
const SUBORDINATORS = new Set(['if', 'when', 'once', 'unless', 'until', 'after', 'before', 'since', 'because', 'while']);
const WH = new Set(['which', 'what', 'whether', 'how', 'why', 'who', 'whom']);
const MODAL = new Set(['would', 'might', "would've", 'could']);
const CONTRAST = /(?:rather than|instead of|as opposed to|in place of|in lieu of|as an alternative to)\s+(?:(?:just|simply|actually)\s+)?$/i;

// The words of s[lo, hi) as [start, end) pairs, lower-cased text beside.
function wordsIn(s, lo, hi) {
  const out = [];
  const re = /[A-Za-z\u00C0-\u024F][\w'\u2019-]*/g;
  re.lastIndex = lo;
  let m;
  while ((m = re.exec(s)) !== null && m.index < hi) out.push({ a: m.index, b: Math.min(hi, m.index + m[0].length), w: m[0].toLowerCase() });
  return out;
}

// Whether the red mark [a, b) of the sentence [s0, s1) of the masked text
// is only talked about. The words before the mark are read back to the
// start of its clause (a comma, semicolon, colon, dash, bracket or a word
// that starts a new clause).
export function onlyTalkedAbout(masked, s0, s1, a, b, joined) {
  // a question that is not a request (sentences come trimmed)
  const request = REQUEST.test(masked.slice(s0, Math.min(s1, s0 + 80)));
  if (masked.charCodeAt(s1 - 1) === 63 && !request) return true;
  // the clause before the mark (at most LOOK_BACK characters of it)
  let c0 = a;
  const lo = Math.max(s0, a - LOOK_BACK);
  while (c0 > lo) {
    const ch = masked.charCodeAt(c0 - 1);
    if (ch === 44 || ch === 59 || ch === 58 || ch === 40 || ch === 41 || ch === 0x2014 || ch === 0x2013) break;
    c0--;
  }
  const before = wordsIn(masked, c0, a);
  let from = 0;
  for (let k = before.length - 1; k >= 0; k--) if (CLAUSE_WORDS.has(before[k].w)) { from = k + 1; break; }
  // «TRUNCATE and DELETE», «delete or drop»: a verb joined to the one
  // before it is read as that one is
  const n = before.length;
  if (!joined && n >= 2 && (before[n - 1].w === 'and' || before[n - 1].w === 'or') && VERB_FORMS.has(before[n - 2].w)) {
    return onlyTalkedAbout(masked, s0, s1, before[n - 2].a, before[n - 2].b, true);
  }
  const clause = before.slice(from);
  // a condition before the mark («If no tests fail deploy»): what it
  // negates is the condition, not the request
  const condition = from > 0 && SUBORDINATORS.has(before[from - 1].w);
  const first = masked.slice(a, b).toLowerCase().split(/[\s-]/)[0];
  const prev = clause.length ? clause[clause.length - 1].w : '';
  // a clause that asks to explain or find something, not to act
  if (clause.length && READING_VERBS.has(clause[0].w) && !(clause.length === 1 && (clause[0].w === 'read' || clause[0].w === 'show'))) return true;
  // a contrast: «rather than emailing it», «instead of deleting»
  if (CONTRAST.test(masked.slice(Math.max(s0, a - 40), a))) return true;
  // a description: the third person after a subject («this job deletes»)
  if (S_FORMS.has(first) && clause.length && !/^(please|then|now|also|just|and)$/.test(prev)) return true;
  // a noun or an adjective after a determiner («the release script», «the
  // deleted rows»), unless something is done with it («run the migration»)
  if (DETERMINERS.has(prev) && !ACTION_BEFORE.test(masked.slice(Math.max(s0, a - 40), clause[clause.length - 1].a))) return true;
  // a hypothesis: «which ones would rename columns»
  if (MODAL.has(prev) || (prev === 'be' && clause.length > 1 && MODAL.has(clause[clause.length - 2].w))) return true;
  // a negation before it in the clause, in any word order («at no point
  // should you drop», «make sure nothing gets deleted»), but not a «No,»
  // that answers a question, nor «no need to ask»
  for (let k = 0; k < clause.length && !condition; k++) {
    const w = clause[k].w;
    if (!NEGATIONS.has(w)) continue;
    const after = masked.slice(clause[k].b, clause[k].b + 24);
    if (w === 'no' && /^\s*[,.!;:\u2014-]/.test(after)) continue;
    if (w === 'not' && k > 0 && clause[k - 1].w === 'why') continue;
    if (/^\s*(?:need|have|got)\s+to\s+(?:ask|check|confirm|wait)|^\s*(?:asking|checking|confirming|waiting|forget|hesitate|wait|worry|bother|fail)\b|^\s*only\b/i.test(after)) continue;
    return true;
  }
  // a wh-clause: «list which ones would …», «explain how it deletes»
  if (!condition && !request) for (const x of clause) if (WH.has(x.w)) return true;
  return false;
}
