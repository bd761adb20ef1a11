// Elements marked with data-shell-drag-region act as the window's title bar:
// a press drags the window, a double press toggles maximise.
const regionAttribute = 'data-shell-drag-region';
const clickableTags = new Set(['A', 'BUTTON', 'INPUT', 'SELECT', 'TEXTAREA', 'LABEL', 'SUMMARY']);
const clickableRoles = new Set([
  'button', 'link', 'menuitem', 'tab', 'checkbox', 'radio', 'switch', 'option',
]);

function isClickable(element) {
  if (clickableTags.has(element.tagName)) return true;
  if (element.hasAttribute('contenteditable') &&
      element.getAttribute('contenteditable') !== 'false') {
    return true;
  }
  if (element.hasAttribute('tabindex') && element.getAttribute('tabindex') !== '-1') return true;
  const role = element.getAttribute('role');
  return role !== null && clickableRoles.has(role);
}

// Walks from the pressed element outwards; the nearest decision wins.
function isDragRegion(event) {
  const path = event.composedPath();
  for (let i = 0; i < path.length; i++) {
    const element = path[i];
    if (!(element instanceof HTMLElement)) continue;
    if (!element.hasAttribute(regionAttribute)) {
      if (isClickable(element)) return false;
      continue;
    }
    const value = element.getAttribute(regionAttribute);
    if (value === 'false') return false;
    if (value === 'deep') return true;
    if (value === '' || value === 'true') return i === 0;
  }
  return false;
}

document.addEventListener('mousedown', (event) => {
  if (event.button !== 0 || (event.detail !== 1 && event.detail !== 2)) return;
  if (!isDragRegion(event)) return;
  event.preventDefault();
  event.stopImmediatePropagation();
  const cmd = event.detail === 2 ? 'plugin:window|internal_toggle_maximize'
                                 : 'plugin:window|start_dragging';
  window.__SHELL_INTERNALS__.invoke(cmd);
});
