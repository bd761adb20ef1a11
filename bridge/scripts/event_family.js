const registryName = __FILL_listenersObject__;
// Forgets a listener's callback; its registry entry stays, so a later
// delivery to it only produces the missing-callback warning.
function unregisterListener(event, eventId) {
  const registry = window[registryName];
  const listeners = registry && registry[event];
  const listener = listeners && listeners[eventId];
  if (listener) window.__SHELL_INTERNALS__.unregisterCallback(listener.handlerId);
}
const internals = {};
Object.defineProperty(internals, 'unregisterListener', { value: unregisterListener });
Object.defineProperty(window, '__SHELL_EVENT_PLUGIN_INTERNALS__', { value: internals });
