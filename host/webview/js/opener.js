// Links that would open a new browsing context go to the system's handler instead.
(function () {
  'use strict';
  const schemes = ['http:', 'https:', 'mailto:', 'tel:'];
  window.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const a = e.target instanceof Element ? e.target.closest('a') : null;
    if (!a || !a.hasAttribute('href')) return;
    if (!(a.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
    const url = a.href;
    if (!schemes.some((scheme) => url.startsWith(scheme))) return;
    e.preventDefault();
    window.__KESTROLIN__.invoke('plugin:opener|open_url', { url }).catch(() => {});
  });
})();
