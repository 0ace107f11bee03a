// The Inbox's texts, in their first form: the labels the shell needs.

export const COPY = Object.freeze({
  tab: 'Inbox',
  noStore: 'Your Inbox folder could not be set up on this Mac.',
  inboxLabel: (name, n) => `${name}, ${n} waiting`,
  high: 'High',
  low: 'Low',
  flash: Object.freeze({
    runnerFinished: (runner) => `${runner} finished. Result ready to review.`,
  }),
});
