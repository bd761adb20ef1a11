// The engine's first script: runs first in every document, before the
// page's own and the bridge's (the engine fills in its table of refused
// keys first). It wraps the bindings the engine adds
// (__quilmar_webview_post__, __quilmar_window_close__,
// __quilmar_viewport__; their names are also in
// browser/chromium/engine_script.h) and removes them from the global
// object: window.chrome.webview.postMessage over the first (strings only;
// anything else is dropped), window.open answering null, and, in the top
// document, window.close() reaching the host over the second and the
// viewport's size over the third. Keys and drags that are the window's,
// not the page's, stop here.
(() => {
  const g = globalThis;
  const post = g.__quilmar_webview_post__;
  const closeBinding = g.__quilmar_window_close__;
  const viewportBinding = g.__quilmar_viewport__;
  try {
    delete g.__quilmar_webview_post__;
    delete g.__quilmar_window_close__;
    delete g.__quilmar_viewport__;
  } catch (e) {}
  // The top document tells the embedder how much of the browser's window
  // its viewport covers, where the engine adds the binding (where the
  // browser may draw a frame of its own inside its window, the embedder
  // places the window so that the viewport alone fills ours). The getters are taken now, before any page script could
  // replace them; reports are coalesced to one a frame.
  if (g === g.top && typeof viewportBinding === 'function') {
    const getter = (name) => Object.getOwnPropertyDescriptor(g, name)?.get?.bind(g);
    const sizes = ['innerWidth', 'innerHeight', 'outerWidth', 'outerHeight', 'devicePixelRatio']
      .map(getter);
    const frame = g.requestAnimationFrame.bind(g);
    let pending = false;
    const report = () => {
      if (pending) return;
      pending = true;
      frame(() => {
        pending = false;
        viewportBinding(JSON.stringify(sizes.map((read) => (read ? read() : 0))));
      });
    };
    g.addEventListener('load', report);
    g.addEventListener('resize', report);
  }
  // The browser's own shortcuts (windows, tabs, its pages, developer
  // tools, leaving the page's history) and zoom do nothing: in an
  // application window the page sees every key first, and a key refused
  // here never reaches the browser. The page still gets the key. The table
  // is the engine's (webview_policy.cc), by physical key and modifiers.
  const refusedKeys = new Set(__QUILMAR_REFUSED_KEYS__);
  g.addEventListener('keydown', (e) => {
    const k = e.key.length === 1 ? e.key.toUpperCase() : e.key;
    const modifiers = (e.ctrlKey ? 1 : 0) | (e.shiftKey ? 2 : 0) | (e.altKey ? 4 : 0);
    if (((e.ctrlKey || e.metaKey) && !e.altKey && '+-=_0'.includes(k)) ||
        refusedKeys.has(modifiers + ':' + e.code))
      e.preventDefault();
  }, true);
  g.addEventListener('wheel', (e) => { if (e.ctrlKey) e.preventDefault(); },
                     { capture: true, passive: false });
  // Files dragged in from other programs belong to the window, never to the
  // page: its own handlers see nothing and the browser opens nothing. (The
  // shell takes such drags itself; where the browser's window gets one
  // first, as a WebView2 runtime's frame does, it stops here.) A drag that
  // started in this document stays the page's.
  let draggingFromPage = false;
  g.addEventListener('dragstart', () => { draggingFromPage = true; }, true);
  g.addEventListener('dragend', () => { draggingFromPage = false; }, true);
  for (const type of ['dragenter', 'dragover', 'dragleave', 'drop']) {
    g.addEventListener(type, (e) => {
      const types = e.dataTransfer ? Array.from(e.dataTransfer.types) : [];
      if (draggingFromPage || !types.includes('Files')) return;
      e.preventDefault();
      e.stopImmediatePropagation();
    }, true);
  }
  if (typeof post !== 'function') return;
  let chrome = g.chrome;
  if (typeof chrome !== 'object' || chrome === null) {
    chrome = {};
    Object.defineProperty(g, 'chrome', { value: chrome, writable: true, configurable: true });
  }
  const webview = Object.freeze({
    postMessage(message) { if (typeof message === 'string') post(message); }
  });
  Object.defineProperty(chrome, 'webview', { value: webview, enumerable: true });
  Object.defineProperty(g, 'open', {
    value: function open() { return null; }, writable: true, configurable: true });
  if (g === g.top && typeof closeBinding === 'function') {
    Object.defineProperty(g, 'close', {
      value: function close() { closeBinding(''); }, writable: true, configurable: true });
  }
})();
