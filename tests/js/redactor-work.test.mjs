// Where the redaction tools' work runs: a big job goes to the worker, a
// small one runs at once; a worker that cannot start, fails a job or breaks
// leaves the answers the same, worked out on the page's thread.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { workRunner } from '../../dist/js/redactor-work.js';
import { Redactor } from '../../dist/engines/redactor.js';

// A worker in this thread: answers each job on a later turn as `answer`
// says ('redact', 'fail' or 'break'), and counts the jobs.
function fakeWorker(answer) {
  const w = new EventTarget();
  w.jobs = 0;
  w.terminated = false;
  w.terminate = () => { w.terminated = true; };
  w.postMessage = ({ id, job: { text, options } }) => {
    w.jobs += 1;
    setImmediate(() => {
      if (answer === 'redact') w.dispatchEvent(Object.assign(new Event('message'), { data: { id, result: { ...Redactor.redact(text, options), byWorker: true } } }));
      else if (answer === 'fail') w.dispatchEvent(Object.assign(new Event('message'), { data: { id, failed: true } }));
      else if (answer === 'break') w.dispatchEvent(new Event('error'));
    });
  };
  return w;
}

const OFF_THREAD_CHARS = 1000;
const redactRunner = (start) => workRunner({
  start, inline: (j) => Redactor.redact(j.text, j.options), big: (j) => j.text.length >= OFF_THREAD_CHARS,
});
const long = 'Mail sarah@example.com or call 555-123-4567.\n'.repeat(Math.ceil(OFF_THREAD_CHARS / 40));
const options = { style: 'tags' };
const plain = (r) => ({ text: r.text, count: r.count, matches: r.matches });

test('long texts go to the worker, short ones are redacted at once, every answer the engine\'s', async () => {
  const cases = [
    // [worker, text, redacted by the worker, jobs the worker took]
    ['redact', long, true, 1],
    ['redact', 'short sarah@example.com', false, 0],
    ['fail', long, false, 1],
    ['break', long, false, 1],
    ['cannot start', long, false, 0],
  ];
  for (const [kind, text, byWorker, jobs] of cases) {
    let w = null;
    const runner = redactRunner(() => {
      if (kind === 'cannot start') throw new Error('no workers here');
      return (w = fakeWorker(kind));
    });
    assert.equal(runner.offThread({ text }), text.length >= OFF_THREAD_CHARS, kind);
    const r = await runner.run({ text, options });
    assert.deepEqual(plain(r), plain(Redactor.redact(text, options)), kind);
    assert.equal(r.byWorker === true, byWorker, kind);
    assert.equal(w ? w.jobs : 0, jobs, kind);
    if (kind === 'break' || kind === 'cannot start') {
      // No worker is used again: the next long text is redacted here.
      assert.equal(runner.offThread({ text: long }), false, kind);
      assert.equal((await runner.run({ text: long, options })).byWorker, undefined, kind);
      if (w) assert.equal(w.terminated, true);
    }
  }
});

test('jobs waiting when the worker breaks are all answered', async () => {
  const runner = redactRunner(() => fakeWorker('break'));
  const texts = [long, `${long}x`, `${long}Sarah Jones`];
  const got = await Promise.all(texts.map((t) => runner.run({ text: t, options })));
  assert.deepEqual(got.map(plain), texts.map((t) => plain(Redactor.redact(t, options))));
});
