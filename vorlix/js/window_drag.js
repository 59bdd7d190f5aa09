// The window-drag handle: a left press on an element that itself carries data-vorlix-drag-region
// moves the window (single press) or toggles maximising (double press).
(function () {
  'use strict';
  document.addEventListener('mousedown', function (e) {
    var t = e.target;
    if (!(t instanceof Element) || !t.hasAttribute('data-vorlix-drag-region')) return;
    if (e.button !== 0 || (e.detail !== 1 && e.detail !== 2)) return;
    e.preventDefault();
    e.stopImmediatePropagation();
    var cmd = e.detail === 2 ? 'plugin:window|internal_toggle_maximize' : 'plugin:window|start_dragging';
    window.__VORLIX__.invoke(cmd).catch(function (err) {
      console.error(err);
    });
  });
})();
