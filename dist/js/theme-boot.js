// Runs before any stylesheet, so the first frame already has the right look.
// Reads one field of the panel's saved settings; never writes.
(function () {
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
})();
