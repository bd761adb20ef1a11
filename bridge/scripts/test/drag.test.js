// Which presses make the window move or maximise.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { Page, settle, answer } = require('./harness.js');

test('drag regions', async () => {
  const page = new Page({
    fetch: () => answer('null', { 'Shell-Response': 'ok', 'Content-Type': 'application/json' }),
  });
  const el = (tag, attributes) => new page.window.HTMLElement(tag, attributes);
  const region = (value) => ({ 'data-shell-drag-region': value });
  const textNode = {};  // not an HTML element: skipped
  const drag = 'plugin:window|start_dragging';
  const maximise = 'plugin:window|internal_toggle_maximize';

  const cases = [
    ['bare attribute on the target', [el('DIV', region('')), el('BODY')], {}, drag],
    ['"true" on the target', [el('DIV', region('true'))], {}, drag],
    ['double press maximises', [el('DIV', region(''))], { detail: 2 }, maximise],
    ['triple press does nothing', [el('DIV', region(''))], { detail: 3 }, null],
    ['right button does nothing', [el('DIV', region(''))], { button: 2 }, null],
    ['bare attribute on an ancestor only', [el('SPAN'), el('DIV', region(''))], {}, null],
    ['deep ancestor', [el('SPAN'), el('DIV', region('deep'))], {}, drag],
    ['button inside a deep region', [el('BUTTON'), el('DIV', region('deep'))], {}, null],
    ['button carrying the attribute', [el('BUTTON', region(''))], {}, drag],
    ['"false" under a deep ancestor', [el('SPAN'), el('DIV', region('false')),
                                       el('DIV', region('deep'))], {}, null],
    ['other value goes on outwards', [el('DIV', region('maybe')), el('DIV', region('deep'))], {},
     drag],
    ['no region at all', [el('SPAN'), el('BODY')], {}, null],
    ['non-elements skipped', [textNode, el('DIV', region('deep'))], {}, drag],
    ['contenteditable is clickable', [el('P', { contenteditable: '' }), el('DIV', region('deep'))],
     {}, null],
    ['contenteditable false is not', [el('P', { contenteditable: 'false' }),
                                      el('DIV', region('deep'))], {}, drag],
    ['tabindex is clickable', [el('P', { tabindex: '0' }), el('DIV', region('deep'))], {}, null],
    ['tabindex -1 is not', [el('P', { tabindex: '-1' }), el('DIV', region('deep'))], {}, drag],
    ['role link is clickable', [el('P', { role: 'link' }), el('DIV', region('deep'))], {}, null],
    ['other roles are not', [el('P', { role: 'presentation' }), el('DIV', region('deep'))], {},
     drag],
    ['label is clickable', [el('LABEL'), el('DIV', region('deep'))], {}, null],
  ];
  for (const [name, path, options, command] of cases) {
    page.fetches.length = 0;
    const event = page.mousedown(path, options);
    const sent = page.fetches.map((f) => decodeURIComponent(f.url.split('/').pop()));
    assert.deepEqual(sent, command ? [command] : [], name);
    assert.equal(event.prevented, Boolean(command), name);
    assert.equal(event.stopped, Boolean(command), name);
  }
  await settle();
});
