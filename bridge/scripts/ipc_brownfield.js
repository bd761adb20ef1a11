(function () {
  // Brownfield: the page talks to the transport directly, no isolation frame.
  function ipc(message) {
    if (window.__SHELL_INTERNALS__.__SHELL_PATTERN__.pattern === 'brownfield') {
      window.__SHELL_INTERNALS__.postMessage(message);
    }
  }
  Object.defineProperty(window.__SHELL_INTERNALS__, 'ipc', { value: Object.freeze(ipc) });
})();
