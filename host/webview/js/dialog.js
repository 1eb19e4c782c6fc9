// alert() and confirm() as the host's native message dialogs.
(function () {
  'use strict';
  const show = (message, buttons) =>
    window.__KESTROLIN__.invoke('plugin:dialog|message', {
      message: String(message === undefined ? '' : message),
      kind: 'info',
      ...(buttons ? { buttons } : {}),
    });
  window.alert = (message) => {
    show(message).catch(() => {});
  };
  window.confirm = (message) => show(message, 'OkCancel');
})();
