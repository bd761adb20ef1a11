// The globals the scripts create, the callback table, convertFileSrc and the
// event objects.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { scripts, Page } = require('./harness.js');

test('globals exist, read-only, in their order', () => {
  const page = new Page();
  const w = page.window;
  assert.equal(page.run('isShell'), true);
  page.run('window.isShell = false; window.__SHELL_INTERNALS__ = null;');
  assert.equal(page.run('isShell'), true);
  assert.equal(typeof w.__SHELL_INTERNALS__, 'object');

  assert.deepEqual(Object.getOwnPropertyNames(page.internals), [
    'plugins', 'postMessage', 'metadata', '__SHELL_PATTERN__', 'ipc', 'convertFileSrc',
    'transformCallback', 'unregisterCallback', 'runCallback', 'callbacks', 'invoke',
  ]);
  const plugins = Object.getOwnPropertyDescriptor(page.internals, 'plugins');
  assert.equal(plugins.writable && plugins.enumerable, true);
  for (const name of Object.getOwnPropertyNames(page.internals).slice(1)) {
    const d = Object.getOwnPropertyDescriptor(page.internals, name);
    assert.deepEqual([d.writable, d.enumerable, d.configurable], [false, false, false], name);
  }
  for (const name of ['isShell', '__SHELL_INTERNALS__', '__SHELL_EVENT_PLUGIN_INTERNALS__',
                      '__internal_unstable_listeners_function_id__']) {
    const d = Object.getOwnPropertyDescriptor(w, name);
    assert.deepEqual([d.writable, d.enumerable, d.configurable], [false, false, false], name);
  }

  assert.equal(page.run('__SHELL_INTERNALS__.metadata.currentWindow.label'), 'main');
  assert.equal(page.run('__SHELL_INTERNALS__.metadata.currentWebview.label'), 'main');
  page.run(`__SHELL_INTERNALS__.metadata.currentWindow.label = 'x';
            __SHELL_INTERNALS__.metadata.currentWindow = {};`);
  assert.equal(page.run('__SHELL_INTERNALS__.metadata.currentWindow.label'), 'main');

  assert.equal(page.run('__SHELL_INTERNALS__.__SHELL_PATTERN__.pattern'), 'brownfield');
  assert.equal(page.run('Object.isFrozen(__SHELL_INTERNALS__.__SHELL_PATTERN__)'), true);
  assert.equal(page.run('Object.isFrozen(__SHELL_INTERNALS__.ipc)'), true);
  assert.equal(page.run('__SHELL_INTERNALS__.plugins.path.sep'), '\\');
  assert.equal(page.run('__SHELL_INTERNALS__.plugins.path.delimiter'), ';');
  assert.equal(typeof page.run('__SHELL_EVENT_PLUGIN_INTERNALS__.unregisterListener'), 'function');
  // The key is in no function that page code can read.
  for (const name of ['postMessage', 'ipc', 'invoke']) {
    assert.equal(String(page.internals[name]).includes(scripts.invokeKey), false, name);
  }
});

test('an existing bridge object is kept', () => {
  const page = new Page({
    before: (p) => p.run(`Object.defineProperty(window, '__SHELL_INTERNALS__',
                                                 { value: { plugins: { mine: 1 } } });`),
  });
  assert.equal(page.run('__SHELL_INTERNALS__.plugins.mine'), 1);
  assert.equal(page.run('typeof __SHELL_INTERNALS__.invoke'), 'function');
});

test('callback table', () => {
  const page = new Page();
  const seen = [];
  const { transformCallback, unregisterCallback, runCallback, callbacks } = page.internals;
  const once = transformCallback((data) => seen.push(['once', data]), true);
  const kept = transformCallback((data) => seen.push(['kept', data]), false);
  const empty = transformCallback(null, true);
  assert.equal(callbacks.size, 3);
  runCallback(once, 1);
  runCallback(once, 2);
  runCallback(kept, 3);
  runCallback(kept, 4);
  runCallback(empty, 5);
  assert.deepEqual(seen, [['once', 1], ['kept', 3], ['kept', 4]]);
  unregisterCallback(kept);
  runCallback(kept, 6);
  assert.equal(callbacks.size, 0);
  assert.equal(page.warnings.length, 2);
  assert.match(page.warnings[0][0], new RegExp(`^\\[SHELL\\] Couldn't find callback id ${once}\\. `));
  assert.match(page.warnings[1][0], /reloaded while the native side was still running/);
});

test('convertFileSrc', () => {
  const page = new Page();
  const { convertFileSrc } = page.internals;
  assert.equal(convertFileSrc('a b', 'ipc'), 'http://ipc.localhost/a%20b');
  assert.equal(convertFileSrc('C:\\x/y.png'), 'http://asset.localhost/C%3A%5Cx%2Fy.png');
  assert.equal(convertFileSrc('plugin:window|start_dragging', 'ipc'),
               'http://ipc.localhost/plugin%3Awindow%7Cstart_dragging');
});

test('events: listen script, dispatch, unregisterListener', () => {
  const page = new Page();
  const dispatch = page.window.__internal_unstable_listeners_function_id__;
  // No registry yet: a delivery does nothing at all.
  dispatch({ event: 'x', payload: 1 }, [7]);
  assert.equal(page.warnings.length, 0);

  const got = [];
  const { transformCallback } = page.internals;
  assert.equal(transformCallback((e) => got.push(['window', e.id, e])), 1);
  assert.equal(transformCallback((e) => got.push(['any', e.id, e])), 2);
  for (const script of scripts.listen) page.run(script);

  const registry = page.window.__internal_unstable_listeners_object_id__;
  assert.equal(Object.getPrototypeOf(registry), null);
  const perEvent = registry['shell://resize'];
  assert.equal(Object.getPrototypeOf(perEvent), null);
  assert.equal(Object.getOwnPropertyDescriptor(registry, 'shell://resize').writable, false);
  assert.equal(Object.getOwnPropertyDescriptor(perEvent, '7').configurable, true);
  assert.deepEqual(JSON.parse(JSON.stringify(perEvent[7])),
                   { target: { kind: 'Window', label: 'main' }, handlerId: 1 });

  page.run(scripts.delivery);  // ids 7, 8 and the unknown 9
  assert.equal(got.length, 2);
  assert.deepEqual(got.map(([who, id]) => [who, id]), [['window', 7], ['any', 8]]);
  assert.equal(got[0][2], got[1][2], 'every listener gets the same object');
  assert.deepEqual(JSON.parse(JSON.stringify(got[0][2])),
                   { event: 'shell://resize', payload: { width: 800 }, id: 8 });

  page.run("__SHELL_EVENT_PLUGIN_INTERNALS__.unregisterListener('shell://resize', 7)");
  page.run("__SHELL_EVENT_PLUGIN_INTERNALS__.unregisterListener('nothing', 7)");
  assert.ok(perEvent[7], 'the entry itself stays');
  got.length = 0;
  page.run(scripts.delivery);
  assert.deepEqual(got.map(([who]) => who), ['any']);
  assert.equal(page.warnings.length, 1);
  assert.match(page.warnings[0][0], /Couldn't find callback id 1\./);
});
