(function () {
  const protocolScheme = __FILL_protocolScheme__;
  const internals = window.__SHELL_INTERNALS__;

  // Program schemes are served under a host of their own:
  // http://ipc.localhost/... for the scheme ipc.
  function convertFileSrc(filePath, protocol = 'asset') {
    return protocolScheme + '://' + protocol + '.localhost/' + encodeURIComponent(filePath);
  }

  const callbacks = new Map();

  function newId() {
    return window.crypto.getRandomValues(new Uint32Array(1))[0];
  }

  function transformCallback(callback, once) {
    const id = newId();
    callbacks.set(id, (data) => {
      if (once) callbacks.delete(id);
      return callback && callback(data);
    });
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  function runCallback(id, data) {
    const callback = callbacks.get(id);
    if (callback) {
      callback(data);
    } else {
      console.warn(
        "[SHELL] Couldn't find callback id " + id + '. This can happen when the page was ' +
          'reloaded while the native side was still running an asynchronous operation.'
      );
    }
  }

  // Actions waiting for the ipc entry point; only a page script that runs
  // before the core bridge can fill this.
  const pending = [];
  let waiting = false;

  function waitForIpc() {
    setTimeout(() => {
      if (!('ipc' in internals)) {
        waitForIpc();
        return;
      }
      waiting = false;
      for (const action of pending.splice(0)) action();
    }, 50);
  }

  function invoke(cmd, payload = {}, options) {
    return new Promise((resolve, reject) => {
      const callback = transformCallback((data) => {
        resolve(data);
        unregisterCallback(error);
      }, true);
      const error = transformCallback((data) => {
        reject(data);
        unregisterCallback(callback);
      }, true);
      const action = () => internals.ipc({ cmd, callback, error, payload, options });
      if ('ipc' in internals) {
        action();
      } else {
        pending.push(action);
        if (!waiting) {
          waiting = true;
          waitForIpc();
        }
      }
    });
  }

  Object.defineProperty(internals, 'convertFileSrc', { value: convertFileSrc });
  Object.defineProperty(internals, 'transformCallback', { value: transformCallback });
  Object.defineProperty(internals, 'unregisterCallback', { value: unregisterCallback });
  Object.defineProperty(internals, 'runCallback', { value: runCallback });
  Object.defineProperty(internals, 'callbacks', { value: callbacks });
  Object.defineProperty(internals, 'invoke', { value: invoke });
})();
