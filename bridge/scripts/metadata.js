// Which window and web view this document belongs to.
(function () {
  function labelled(label) {
    return Object.defineProperty({}, 'label', { value: label, enumerable: true });
  }
  const metadata = {};
  Object.defineProperty(metadata, 'currentWindow', {
    value: labelled(__FILL_windowLabel__),
    enumerable: true,
  });
  Object.defineProperty(metadata, 'currentWebview', {
    value: labelled(__FILL_webviewLabel__),
    enumerable: true,
  });
  Object.defineProperty(window.__SHELL_INTERNALS__, 'metadata', { value: metadata });
})();
