// The transport: how one invoke message reaches the native dispatcher.
// The invoke key lives only in this closure, so no function's source text
// (which page code can read) ever shows it.
(function () {
  const osName = __FILL_osName__;
  const invokeKey = __FILL_invokeKey__;
  const encode = __FILL_encodeMessage__;

  // Both of our engines answer a POST to the ipc scheme; a platform whose
  // engine could not would use the message channel from the start.
  let customProtocolFailed = osName !== 'windows' && osName !== 'linux';

  function readBody(response) {
    const contentType = (response.headers.get('Content-Type') || '').split(',')[0];
    if (contentType === 'application/json') return response.json();
    if (contentType === 'text/plain') return response.text();
    return response.arrayBuffer();
  }

  function sendThroughScheme(message) {
    const { cmd, callback, error, payload, options } = message;
    const { contentType, data } = encode(payload);
    const headers = new Headers((options && options.headers) || {});
    headers.set('Content-Type', contentType);
    headers.set('Shell-Callback', String(callback));
    headers.set('Shell-Error', String(error));
    headers.set('Shell-Invoke-Key', invokeKey);
    const url = window.__SHELL_INTERNALS__.convertFileSrc(cmd, 'ipc');
    fetch(url, { method: 'POST', body: data, headers })
      .then((response) => {
        const id = response.headers.get('Shell-Response') === 'ok' ? callback : error;
        return readBody(response).then((value) => ({ id, value }));
      })
      // Only a failed fetch or body read switches transports. A callback
      // that throws is the page's own fault: it must not resend the call,
      // and is reported as any uncaught error would be.
      .then(
        ({ id, value }) => {
          try {
            window.__SHELL_INTERNALS__.runCallback(id, value);
          } catch (e) {
            setTimeout(() => {
              throw e;
            });
          }
        },
        (reason) => {
          console.warn(
            'IPC custom protocol failed, Shell will now use the postMessage interface instead',
            reason
          );
          customProtocolFailed = true;
          sendIpcMessage(message);
        }
      );
  }

  function sendThroughChannel(message) {
    const { cmd, callback, error, payload, options } = message;
    const { data } = encode({
      cmd,
      callback,
      error,
      options: { ...(options || {}), customProtocolIpcBlocked: customProtocolFailed },
      payload,
      __SHELL_INVOKE_KEY__: invokeKey,
    });
    window.ipc.postMessage(data);
  }

  function sendIpcMessage(message) {
    if (!customProtocolFailed) {
      sendThroughScheme(message);
    } else {
      sendThroughChannel(message);
    }
  }

  Object.defineProperty(window.__SHELL_INTERNALS__, 'postMessage', { value: sendIpcMessage });
})();
