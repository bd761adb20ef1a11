// Runs first in every document: marks the page as hosted by the client and
// creates the bridge object the other scripts fill in.
Object.defineProperty(window, 'isShell', { value: true });
if (!window.__SHELL_INTERNALS__) {
  // `plugins` stays an ordinary member: the family scripts add to it.
  Object.defineProperty(window, '__SHELL_INTERNALS__', { value: { plugins: {} } });
}
