(function () {
  const registryName = __FILL_listenersObject__;
  if (window[registryName] === undefined) {
    Object.defineProperty(window, registryName, { value: Object.create(null) });
  }
  const registry = window[registryName];
  const eventName = __FILL_eventName__;
  if (!(eventName in registry)) {
    Object.defineProperty(registry, eventName, { value: Object.create(null) });
  }
  Object.defineProperty(registry[eventName], __FILL_listenerId__, {
    value: { target: __FILL_target__, handlerId: __FILL_handlerId__ },
    configurable: true,
  });
})()
