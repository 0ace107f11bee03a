// A table of cases for an engine that gives a verdict: each row is the
// input, the verdict and the sentence of the worst finding (null when there
// is none).
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';

const RANK = { block: 2, warn: 1, info: 0 };

export function worstWhy(result) {
  const fs = result.findings.slice().sort((a, b) => RANK[b.sev] - RANK[a.sev]);
  return fs.length ? fs[0].why : null;
}

export function verdictTable(engine) {
  return (name, rows) => {
    describe(name, () => {
      for (const [input, verdict, why] of rows) {
        test(JSON.stringify(input), () => {
          const r = engine(input);
          assert.equal(r.verdict, verdict);
          assert.equal(worstWhy(r), why);
        });
      }
    });
  };
}
