// The prompt scope highlighter's categories: what each marks, its name,
// severity and reason. A module of its own, so that the views that name
// categories load without the engines. Pure data; see engines/prerun.js.

import { EXTERNAL_RE, IRREVERSIBLE_RE } from './prerun-prompt-verbs.js';

export const PROMPT_CATEGORIES = [
  { id: 'irreversible', name: 'Hard to undo', sev: 'block', why: 'Destroys, overwrites or restructures something. Confirm this is what you asked for.',
    re: IRREVERSIBLE_RE },
  { id: 'external', name: 'Reaches outside', sev: 'block', why: 'Has an effect beyond the workspace: sends, publishes, deploys or writes back somewhere shared.',
    re: EXTERNAL_RE },
  { id: 'scope', name: 'Scope cut', sev: 'warn', why: 'Narrows what gets done. Check the cut matches what you agreed.',
    re: /\b(only|just|solely|limited to|limit(ed|ing)? (this|the|it|scope|ourselves)|in scope|out of scope|out-of-scope|not in scope|defer(red|ring)?( to| until)?|for now|for this (pass|round|iteration|sprint)|in this (pass|round|iteration|sprint)|first pass|initially|phase \d+|v1(?!\.\d)|v2(?!\.\d)|mvp|later|skip(ping|s|ped)?|leave (out|aside)|left out|exclud(e|es|ed|ing)|except(ing)?|not (yet|now|today|here)|no need to|don'?t need to|won'?t (do|cover|handle|touch|include)|will not (do|cover|handle|touch|include)|out of this|beyond this|separately|follow[- ]up|punt(s|ed|ing)?|minimal|minimum viable|stub(s|bed)?|placeholder|hard-?cod(e|ed|ing)|temporar(y|ily)|quick fix|workaround|good enough)\b/gi },
  { id: 'assumption', name: 'Assumption', sev: 'warn', why: 'Fills a gap with a guess. If the guess is wrong, everything downstream is wrong.',
    re: /\b(assum(e|es|ed|ing|ption|ptions)|presum(e|es|ed|ing|ably)|treat(s|ed|ing)? \w+ as|interpret(s|ed|ing)? (\w+ )?as|default(s|ed|ing)? to|by default|take(n)? (this |that |it )?to mean|i'?ll take|we'?ll take|understood (as|to)|read(s)? (this |that |it )?as|infer(s|red|ring)?|likely|probably|presumably|appears to|seems? (to|like)|should be fine|i (think|believe|expect)|we (think|believe|expect)|as (i|we) understand|given that|since (you|we|it|the))\b/gi },
  { id: 'decision', name: 'Decision made', sev: 'warn', why: "Picks one option over others. Was this your call or the agent's?",
    re: /\b(decid(e|es|ed|ing)|decision|chos(e|en)|choos(e|es|ing)|go(es|ing)? with|went with|instead of|instead\b|rather than|in place of|switch(es|ed|ing)? to|pick(s|ed|ing)?|opt(s|ed|ing)? (for|to)|settl(e|es|ed|ing) on|the plan is|the approach is|we'?ll use|i'?ll use|will use|use \w+ (for|as) the|standardi[sz](e|es|ed|ing) on|prefer(s|red|ring)?|simpler to|easier to|better to|cleaner to|makes sense to|it'?s best to)\b/gi },
  { id: 'discretion', name: 'Open discretion', sev: 'warn', why: 'Leaves the choice to the agent. This is where silent scoping usually hides.',
    re: /\b(if needed|as needed|where (needed|appropriate|possible|applicable)|as (appropriate|necessary|required|you see fit)|if necessary|if (it|that) makes sense|use (your )?(best )?judg?e?ment|at your discretion|your call|or similar|or equivalent|or whatever|something like|along (those|these) lines|etc\.?|and so on|and the like|tbd|tbc|todo|to be determined|to be decided|feel free( to)?|optionally|if time (permits|allows)|if possible|as (much|far) as possible|wherever|whatever|anything else|other (things|stuff|items) (that|as|you)|reasonable|sensible|appropriate)\b/gi },
  { id: 'quantity', name: 'Number or limit', sev: 'warn', why: 'A concrete limit. Check it is the one you meant.',
    re: /\b(top|first|last|up to|at most|at least|no more than|max(imum)?|min(imum)?|limit(ed)? to|cap(ped)? at)\s+\d+\b|\b\d+(\.\d+)?\s?(%|percent|tokens|rows|items|files|records|results|questions|days|hours|minutes|weeks|k\b|ms\b|seconds)/gi },
  { id: 'constraint', name: 'Explicit rule', sev: 'info', why: 'A stated must or must-not. Explicit, which is good; listed so you can see the whole set.',
    re: /\b(must not|must never|must|never|always|do not|don['\u2019]?t|should not|shouldn['\u2019]?t|cannot|can['\u2019]?t|required|mandatory|hard (constraint|rule|limit)|non-?negotiable|forbidden|not allowed|prohibited)\b/gi },
];
