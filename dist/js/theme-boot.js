// Runs before any stylesheet, so the first frame already has the right look.
// Reads one field of the panel's saved settings; never writes.
// The panel stays unpainted until its boot has drawn it (data-drawn, see
// app.css); should the page's modules never get that far, it shows after
// SHOW_ANYWAY_MS all the same.
(function () {
  var SHOW_ANYWAY_MS = 2000;
  var choice = 'system';
  try {
    var raw = window.localStorage.getItem('zelk-work-v1');
    var rec = raw ? JSON.parse(raw) : null;
    if (rec && typeof rec === 'object' && !Array.isArray(rec) &&
        (rec.appearance === 'system' || rec.appearance === 'light' || rec.appearance === 'dark')) {
      choice = rec.appearance;
    }
  } catch (e) {
    choice = 'system';
  }
  var look = choice;
  if (choice === 'system') {
    look = 'dark';
    try {
      if (window.matchMedia && window.matchMedia('(prefers-color-scheme: light)').matches) look = 'light';
    } catch (e) {
      look = 'dark';
    }
  }
  var root = document.documentElement;
  root.setAttribute('data-theme', look);
  root.setAttribute('data-appearance', choice);
  setTimeout(function () {
    root.setAttribute('data-drawn', '');
  }, SHOW_ANYWAY_MS);
})();
