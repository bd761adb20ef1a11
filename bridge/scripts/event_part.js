(function () {
  const registryName = __FILL_listenersObject__;
  // Called by the script the native side evaluates for each event: runs the
  // listed listeners that this document still has.
  function dispatchEvent(eventData, ids) {
    const registry = window[registryName];
    const listeners = (registry && registry[eventData.event]) || {};
    for (const id of ids) {
      const listener = listeners[id];
      if (listener) {
        eventData.id = id;
        window.__SHELL_INTERNALS__.runCallback(listener.handlerId, eventData);
      }
    }
  }
  Object.defineProperty(window, __FILL_listenersFunction__, { value: dispatchEvent });
})();
