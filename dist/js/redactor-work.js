// Work of the redaction tools off the page's main thread: a job the tool
// counts as big goes to a worker, a small one runs at once on the page's
// thread. Where no worker can be started, or one fails, every job runs on
// the page's thread; the answer is the same either way.
//
// The worker side answers each message {id, job} with {id, result}, or
// {id, failed} when the job threw (serveJobs).

// -> {offThread(job), run(job) -> promise of the result, warm(), busy()}.
// `start()` makes the worker, `inline(job)` does a job here, `big(job)` says
// whether a job is worth a worker. `warm()` makes the worker ahead of its
// first job: it loads its modules through the page's thread, which a long
// text's layout can keep busy for a second. `busy()` says whether a job
// is still with the worker.
export function workRunner({ start, inline, big }) {
  let worker = null;
  let broken = false;
  let nextId = 1;
  const waiting = new Map();
  const here = (j) => {
    try {
      j.resolve(inline(j.job));
    } catch (err) {
      j.reject(err);
    }
  };

  // Every waiting job is done here instead, and no worker is used again.
  function giveUp() {
    broken = true;
    if (worker) worker.terminate();
    worker = null;
    const jobs = [...waiting.values()];
    waiting.clear();
    for (const j of jobs) here(j);
  }

  function ensure() {
    if (worker || broken) return worker;
    try {
      worker = start();
    } catch (err) {
      broken = true;
      return null;
    }
    worker.addEventListener('message', (e) => {
      const j = waiting.get(e.data && e.data.id);
      if (!j) return;
      waiting.delete(e.data.id);
      if (e.data.failed) here(j);
      else j.resolve(e.data.result);
    });
    worker.addEventListener('error', giveUp);
    worker.addEventListener('messageerror', giveUp);
    return worker;
  }

  const offThread = (job) => !broken && big(job);
  return {
    offThread,
    warm() {
      ensure();
    },
    busy: () => waiting.size > 0,
    run(job) {
      return new Promise((resolve, reject) => {
        if (!offThread(job) || !ensure()) {
          here({ job, resolve, reject });
          return;
        }
        const id = nextId++;
        waiting.set(id, { job, resolve, reject });
        worker.postMessage({ id, job });
      });
    },
  };
}

// A module worker of the page's own folder (`url` made with import.meta.url).
export const moduleWorker = (url) => () => new Worker(url, { type: 'module' });

// The worker side: answers each job with `fn(job)`, handing over the
// buffers `transfer(result)` lists instead of copying them.
export function serveJobs(fn, transfer = () => []) {
  self.addEventListener('message', (e) => {
    const { id, job } = e.data || {};
    try {
      const result = fn(job);
      self.postMessage({ id, result }, transfer(result));
    } catch (err) {
      self.postMessage({ id, failed: true });
    }
  });
}
