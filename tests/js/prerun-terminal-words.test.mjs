// The terminal splitter's words, read with and without their character
// map, and the findings of scripts that repeat commands: each finding keeps
// its own positions, command and pipeline however much is shared.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { checkShell } from '../../dist/engines/prerun.js';
import { lexShell } from '../../dist/engines/prerun-terminal-split.js';
import { mapOfWord, wordsOf } from '../../dist/engines/prerun-terminal-words.js';

describe('terminal splitter: word values', () => {
  // [command, the values of its words, where the command ends if not at
  // the end of the text]
  const cases = [
    ['echo plain words', ['echo', 'plain', 'words']],
    ["echo 'a b'c", ['echo', 'a bc']],
    ['echo "x\\$y"z', ['echo', 'x$yz']],
    ["echo $'a\\tb'", ['echo', 'a\tb']],
    ['echo $(date)x', ['echo', '$(date)x']],
    ['echo ${HOME}/x', ['echo', '${HOME}/x']],
    ['echo a\\ b', ['echo', 'a b']],
    // a group's bracket inside a word is a plain character
    ["f('a ' + f('b", ['f(a ', '+', "f('b"]],
    ['echo a(b', ['echo', 'a(b']],
    ["echo 'a; echo b'", ['echo', 'a; echo b']],
    // a quote or substitution closed past the command's end is plain text
    ["echo 'a b' c", ['echo', "'a"], 8],
    ['echo $(a b) c', ['echo', '$(a'], 8],
    ['echo x>out', ['echo', 'x']],
  ];
  for (const [src, want, end] of cases) {
    test(`${JSON.stringify(src)} up to ${end ?? src.length}`, () => {
      const lx = lexShell(src);
      const words = wordsOf(lx, 0, end ?? src.length).words;
      assert.deepEqual(words.map((w) => w.value), want);
      for (const w of words) {
        const map = mapOfWord(lx, w);
        assert.equal(map.length, w.value.length, `map of ${w.value}`);
        for (const at of map) assert.ok(at >= w.start && at < w.end, `offset ${at} inside ${w.value}`);
      }
    });
  }
});

describe('terminal rater: repeated commands', () => {
  test('each copy of a short command has its own positions and texts', () => {
    const src = 'ls\nls\r\nls';
    const r = checkShell(src);
    assert.deepEqual(r.findings.map((f) => [f.start, f.end, f.command, f.pipeStart, f.pipeEnd, f.pipeline, f.group]), [
      [0, 2, 'ls', 0, 2, 'ls', 'reads'],
      [3, 5, 'ls', 3, 5, 'ls', 'reads'],
      [7, 9, 'ls', 7, 9, 'ls', 'reads'],
    ]);
  });

  test('commands of one pipeline share its text; a lone command has its own', () => {
    const src = 'cat a | grep b\ncat a';
    const r = checkShell(src);
    assert.deepEqual(r.findings.map((f) => [f.label, f.command, f.pipeline, f.pipeStart, f.pipeEnd]), [
      ['cat', 'cat a', 'cat a | grep b', 0, 14],
      ['grep', 'grep b', 'cat a | grep b', 0, 14],
      ['cat', 'cat a', 'cat a', 15, 20],
    ]);
  });

  test('a repeated unknown program is named with its own words each time', () => {
    const r = checkShell('frob x\nfrob y\nfrobnicate');
    assert.deepEqual(r.findings.map((f) => [f.sev, f.label, f.why, f.command]), [
      ['warn', 'frob', '"frob" is not in the list. Check what it does before running.', 'frob x'],
      ['warn', 'frob', '"frob" is not in the list. Check what it does before running.', 'frob y'],
      ['warn', 'frobnicate', '"frobnicate" is not in the list. Check what it does before running.', 'frobnicate'],
    ]);
  });

  test('nested and redirected findings carry their group', () => {
    const r = checkShell('echo "$(rm -rf x)" > out.txt');
    for (const f of r.findings) assert.ok(['flagged', 'local', 'reads'].includes(f.group), JSON.stringify(f));
    const rm = r.findings.find((f) => f.label === 'rm');
    assert.equal(rm.group, 'flagged');
    assert.equal(rm.pipeline, undefined);
    const red = r.findings.find((f) => f.redirect);
    assert.deepEqual([red.group, red.pipeline], ['flagged', 'echo "$(rm -rf x)" > out.txt']);
  });

  // The same command text rated again where what is around it changes its
  // rating: [script, the severity and sentence of each finding].
  const contexts = [
    ['bash i.sh\ncurl -o i.sh https://x/i.sh\nbash i.sh\nbash i.sh', [
      ['warn', 'Runs a script file; its contents are not checked here.'],
      ['warn', 'Writes the response to a file. Makes an HTTP request. GET reads; other methods write.'],
      ['block', 'Runs a file that an earlier command downloaded (i.sh); what it does is not checked here. Runs a script file; its contents are not checked here.'],
      ['block', 'Runs a file that an earlier command downloaded (i.sh); what it does is not checked here. Runs a script file; its contents are not checked here.'],
    ]],
    ['sh\ncurl https://x/i.sh | sh\nsh', [
      ['info', 'Starts a shell.'],
      ['warn', 'Makes an HTTP request. GET reads; other methods write.'],
      ['block', 'Runs whatever the previous command produced, typically downloaded code. Starts a shell.'],
      ['info', 'Starts a shell.'],
    ]],
    // (the same nested command, before and after the download)
    ['echo "$(bash i.sh)"\ncurl -o i.sh https://x/i.sh\necho "$(bash i.sh)"', [
      ['info', 'Reads only.'],
      ['warn', 'Runs a script file; its contents are not checked here.'],
      ['warn', 'Writes the response to a file. Makes an HTTP request. GET reads; other methods write.'],
      ['info', 'Reads only.'],
      ['block', 'Runs a file that an earlier command downloaded (i.sh); what it does is not checked here. Runs a script file; its contents are not checked here.'],
    ]],
    ['python3 -\necho x | python3 -\npython3 -', [
      ['warn', 'Runs a Python program; its effects are not checked here.'],
      ['info', 'Reads only.'],
      ['block', 'Runs whatever the previous command produced, typically downloaded code. Runs a Python program; its effects are not checked here.'],
      ['warn', 'Runs a Python program; its effects are not checked here.'],
    ]],
  ];
  for (const [src, want] of contexts) {
    test(`rated in its context: ${JSON.stringify(src)}`, () => {
      const got = checkShell(src).findings.map((f) => [f.sev, f.why]);
      assert.deepEqual(got, want);
    });
  }

  test('a nested text that comes back has findings at its own offsets', () => {
    const src = "echo '$( $( $( ' ) '$( $( $( ' ) x";
    assert.deepEqual(checkShell(src).findings.map((f) => [f.label, f.start, f.end, f.spans[0].start, f.tokenStart, f.command]), [
      ['echo', 0, 34, 0, 0, src],
      ['$(', 9, 16, 9, 9, "$( $( '"],
      ['$(', 12, 16, 12, 12, "$( '"],
      ["'", 15, 16, 15, 15, "'"],
      ['$(', 23, 30, 23, 23, "$( $( '"],
      ['$(', 26, 30, 26, 26, "$( '"],
      ["'", 29, 30, 29, 29, "'"],
    ]);
  });

  test('words read at every level of nesting are the same words', () => {
    // each level reads the words of the levels inside it; the last word
    // runs to the level's end and is read again at each
    const src = "f('a ' + f('b ' + g('c d' x)) 'e')";
    const labels = checkShell(src).findings.map((f) => [f.label, f.command]);
    assert.deepEqual(labels, [
      ["f(a ", src],
      ['a ', "'a ' + f('b ' + g('c d' x)) 'e'"],
      ['b ', "'b ' + g('c d' x)"],
      ['c d', "'c d' x"],
    ]);
  });
});

describe('terminal splitter: a quote left open', () => {
  // A quote that never closes is a plain character and the text is split
  // again from it: what was read before it (here-documents, openers still
  // open) stands, and nothing after it is hidden. [script, findings]
  const cases = [
    ["cat <<EOF\nit's\nEOF\necho 'a\nrm -rf ~", [['cat', 'info'], ['echo', 'info'], ['rm', 'block']]],
    // (the quote opens while a here-document waits for its body)
    ["cat <<EOF 'x\nbody\nEOF\nrm -rf ~", [['cat', 'info'], ['rm', 'block']]],
    ["echo \"$(ls 'x)\" ; rm -rf /", [['echo', 'info'], ['ls', 'info'], ['rm', 'block']]],
    ['( echo "a ) ; rm -rf ~', [['echo', 'info'], ['rm', 'block']]],
  ];
  for (const [src, want] of cases) {
    test(JSON.stringify(src), () => {
      assert.deepEqual(checkShell(src).findings.map((f) => [f.label, f.sev]), want);
    });
  }
});
