// Links that open in a new window (target "_blank") to web, mail and telephone addresses go to
// the desktop's handler instead of the web view.
(function () {
  'use strict';
  document.addEventListener('click', function (e) {
    var el = e.target;
    var a = el && el.closest ? el.closest('a') : null;
    if (!a || !a.href || a.target !== '_blank') return;
    if (!/^(https?:\/\/|mailto:|tel:)/i.test(a.href)) return;
    e.preventDefault();
    window.__VORLIX__.invoke('plugin:shell|open', { path: a.href }).catch(function (err) {
      console.error(err);
    });
  });
})();
