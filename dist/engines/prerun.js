// Pre-Run engines: the T-SQL read-only verifier, the terminal command rater
// and the prompt scope highlighter, one module each (engines/prerun-*.js);
// this module gathers their public names.
// Pure functions: no document, storage, clock or network. Every engine accepts
// any text, never throws, stays linear in the text (caps are reported as amber
// findings) and uses no recursion whose depth the text can choose.
//
// Where a rule, followed to the letter, would rate a write, a secret read, an
// upload or downloaded code as only reading, or would hide a later command or
// statement, the sound behaviour is built instead; each such place says so in
// a comment, and tests/js/prerun-*.test.mjs hold each case under "faults
// beyond the plain rules". No rating the rules give is lowered.

export { tokenize } from './prerun-sql-scan.js';
export { check } from './prerun-sql.js';
export { checkShell } from './prerun-terminal.js';
export { PROMPT_CATEGORIES, checkPrompt } from './prerun-prompt.js';
