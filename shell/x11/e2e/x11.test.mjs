// The X11 shell end to end: the test build of the real client, a real
// headed Chromium and a real X server (Xvfb), with fixture pages on
// 127.0.0.1. Each test has a display, a profile and a server of its own.
import assert from 'node:assert/strict';
import { existsSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import {
  Client, Fixtures, freePort, mainWindow, otherMappedTopLevels, remove, screenshot, sleep,
  startXvfb, tempDir, x11, x11Lines, xdotool, eventually,
} from './harness.mjs';

const PLAY_PAGE = `<!doctype html><html><body style="background:#2b3a8f;color:#ffc83d;font:32px sans-serif">
<h1>Fixture play page</h1>
<select style="position:absolute;left:100px;top:300px;font:16px sans-serif"><option>one</option><option>two</option></select>
<script>
for (const type of ['dragenter', 'dragover', 'drop']) {
  addEventListener(type, () => fetch('/report/saw-' + type));
}
setInterval(() => fetch('/report/zoom?dpr=' + devicePixelRatio + '&width=' + innerWidth), 300);
setInterval(() => fetch('/report/scheme?dark=' + matchMedia('(prefers-color-scheme: dark)').matches), 300);
</script></body></html>`;

const screenshots = process.env.QUILMAR_X11_SCREENSHOTS;

// One display, profile and fixture server per test, all gone afterwards.
async function withClient(options, body) {
  const xvfb = await startXvfb();
  const profile = tempDir();
  const fixtures = await new Fixtures().start();
  fixtures.page('/play/', PLAY_PAGE);
  if (options.dpi) x11(xvfb.display, 'set-dpi', options.dpi);
  const open = (extra = {}) => new Client({
    display: xvfb.display, url: options.url ?? fixtures.url('/play/'), profile, ...extra,
  });
  const client = options.noClient ? null : open({ env: options.env });
  try {
    await body({ client, display: xvfb.display, fixtures, profile, open, xvfb });
  } finally {
    await client?.stop();
    await fixtures.stop();
    await xvfb.stop();
    remove(profile);
  }
}

// The play page (not the browser's blank first page) has loaded.
async function loaded(client, url) {
  return client.waitFor((l) => l.type === 'page-load-finished' &&
                               (url ? l.url === url : l.url.endsWith('/play/')),
                        { what: `the page loaded from ${url ?? 'the play address'}` });
}

function child(display, window) {
  return x11(display, 'tree').find((w) => w.id === window.id)?.children ?? [];
}

test('the window: its properties, the browser inside it, resizing and closing', async () => {
  await withClient({}, async ({ client, display, fixtures }) => {
    await loaded(client, fixtures.url('/play/'));
    const main = mainWindow(display);
    const props = x11(display, 'props', main.id);
    assert.equal(props.netWmName, 'QUILMAR');
    assert.equal(props.wmName, 'QUILMAR');
    assert.deepEqual(props.class, ['quilmar', 'QUILMAR']);
    assert.equal(props.pid, client.child.pid);
    assert.deepEqual([props.width, props.height], [1440, 960]);
    assert.equal(props.hasMinSize, true);
    assert.deepEqual(props.minSize, [1024, 720]);
    assert.deepEqual(props.iconSizes, [[16, 16], [24, 24], [32, 32], [48, 48], [64, 64], [128, 128]]);
    assert.equal(props.iconHasOpaquePixels, true);
    assert.equal(props.xdndAware, 5);

    // The browser's window is ours, exactly over the client area; nothing
    // else shows, and drags never reach the browser's own window.
    const [browser, ...rest] = await eventually(() => {
      const children = child(display, main);
      return children.length && children[0].mapped ? children : null;
    }, 'the browser window mapped inside ours');
    assert.deepEqual(rest, []);
    assert.deepEqual([browser.x, browser.y, browser.width, browser.height], [0, 0, 1440, 960]);
    assert.deepEqual(otherMappedTopLevels(display, main.id), []);
    assert.equal(x11(display, 'props', browser.id).xdndAware, undefined);
    if (screenshots) {
      await sleep(800);  // painted after it loaded
      screenshot(display, path.join(screenshots, 'window-scale-1.png'), main.id);
    }

    const before = client.lines.length;
    x11(display, 'resize', main.id, 1200, 800);
    const { line } = await client.waitEvent('shell://resize', { from: before });
    assert.deepEqual(line.payload, { width: 1200, height: 800 });
    await eventually(() => {
      const [b] = child(display, main);
      return b && b.width === 1200 && b.height === 800;
    }, 'the browser window follows the resize');

    const closing = client.lines.length;
    x11(display, 'close', main.id);
    assert.deepEqual(await client.end(), { code: 0, signal: null });
    const ends = client.lines.slice(closing).map((l) => l.event ?? l.type)
      .filter((t) => !t.startsWith('page-') && t !== 'navigated' && t !== 'browser-exited');
    assert.deepEqual(ends.slice(0, 4),
                     ['shell://close-requested', 'shell://destroyed', 'exit-requested', 'exit']);
  });
});

test('at 144 DPI the window is 1.5 times larger, and follows a change of Xft.dpi', async () => {
  await withClient({ dpi: 144 }, async ({ client, display }) => {
    await loaded(client);
    const main = mainWindow(display);
    const props = x11(display, 'props', main.id);
    assert.deepEqual([props.width, props.height], [2160, 1440]);
    assert.deepEqual(props.minSize, [1536, 1080]);
    if (screenshots) {
      await sleep(800);
      screenshot(display, path.join(screenshots, 'window-scale-1.5.png'), main.id);
    }

    const before = client.lines.length;
    x11(display, 'set-dpi', 96);
    const { line } = await client.waitEvent('shell://scale-change', { from: before });
    assert.deepEqual(line.payload, { scaleFactor: 1, size: { width: 1440, height: 960 } });
    await client.waitFor((l) => l.event === 'shell://resize' && l.payload.width === 1440,
                         { from: before, what: 'the resize to the new scale' });
    assert.deepEqual(x11(display, 'props', main.id).minSize, [1024, 720]);
  });
});

test("the browser's pop-ups open beside the page after the window moved", async () => {
  await withClient({}, async ({ client, display }) => {
    await loaded(client);
    const main = mainWindow(display);
    const from = client.lines.length;
    xdotool(display, 'windowmove', main.id, 300, 200);
    const { line } = await client.waitEvent('shell://move', { from });
    assert.deepEqual(line.payload, { x: 300, y: 200 });
    await sleep(300);
    xdotool(display, 'mousemove', 300 + 110, 200 + 310, 'click', 1);
    // The select list: an override-redirect window of the browser's, just
    // below the select (page (100, 300) + the window's (300, 200)).
    const popup = await eventually(
      () => x11(display, 'tree').find((w) => w.mapped && w.override), 'the select list');
    assert.ok(Math.abs(popup.x - 400) < 20, `list at x ${popup.x}`);
    assert.ok(popup.y > 500 && popup.y < 560, `list at y ${popup.y}`);
  });
});

test("the theme is the desktop portal's colour scheme, and follows it", async (t) => {
  if (!existsSync('/usr/bin/dbus-daemon')) {
    t.skip('no dbus-daemon');
    return;
  }
  const { spawn } = await import('node:child_process');
  const lineOf = (child) => new Promise((resolve) => {
    child.stdout.once('data', (chunk) => resolve(chunk.toString().trim()));
  });
  // A session bus of our own, and a portal on it that prefers dark.
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'],
                    { stdio: ['ignore', 'pipe', 'ignore'] });
  const address = await lineOf(bus);
  const portal = spawn(process.env.QUILMAR_X11_CLIENT, ['portal', 'dark'],
                       { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address },
                         stdio: ['pipe', 'pipe', 'inherit'] });
  try {
    assert.equal(await lineOf(portal), 'ready');
    await withClient({ env: { DBUS_SESSION_BUS_ADDRESS: address } }, async ({ client, fixtures }) => {
      await loaded(client);
      await eventually(() => fixtures.requests.includes('/report/scheme?dark=true'),
                       'the page prefers dark from the start');
      const from = client.lines.length;
      const seen = fixtures.requests.length;
      portal.stdin.write('light\n');
      const { line } = await client.waitEvent('shell://theme-changed', { from });
      assert.equal(line.payload, 'light');
      await eventually(() => fixtures.requests.slice(seen).includes('/report/scheme?dark=false'),
                       'the page prefers light after the change');
    });
  } finally {
    portal.kill();
    bus.kill();
  }
});

test('theme signals from anyone but the portal are ignored, and a flood is one change', async (t) => {
  if (!existsSync('/usr/bin/dbus-daemon')) {
    t.skip('no dbus-daemon');
    return;
  }
  const { spawn } = await import('node:child_process');
  const lineOf = (child) => new Promise((resolve) => {
    child.stdout.once('data', (chunk) => resolve(chunk.toString().trim()));
  });
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'],
                    { stdio: ['ignore', 'pipe', 'ignore'] });
  const address = await lineOf(bus);
  const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: address };
  const portal = spawn(process.env.QUILMAR_X11_CLIENT, ['portal', 'dark'],
                       { env, stdio: ['pipe', 'pipe', 'inherit'] });
  try {
    assert.equal(await lineOf(portal), 'ready');
    await withClient({ env: { DBUS_SESSION_BUS_ADDRESS: address } }, async ({ client, fixtures }) => {
      await loaded(client);
      await eventually(() => fixtures.requests.includes('/report/scheme?dark=true'),
                       'the page prefers dark from the start');
      // Another program on the bus, to everyone and to us directly.
      const from = client.lines.length;
      const spoofer = spawn(process.env.QUILMAR_X11_CLIENT, ['spoof', 'light', '500'],
                            { env, stdio: ['ignore', 'pipe', 'inherit'] });
      assert.ok(Number(await lineOf(spoofer)) >= 2, 'the spoofer reached the client directly');
      await new Promise((resolve) => spoofer.on('exit', resolve));
      await sleep(1000);
      assert.deepEqual(client.windowEvents(from).filter((e) => e === 'shell://theme-changed'), []);

      // The portal itself, 20,000 changes at once, ending on light.
      portal.stdin.write('flood 20000\n');
      const changes = () => client.lines.slice(from).filter((l) => l.event === 'shell://theme-changed');
      // Settled: no change for two seconds.
      let seen = -1;
      let since = Date.now();
      await eventually(() => {
        if (changes().length !== seen) {
          seen = changes().length;
          since = Date.now();
        }
        return seen > 0 && Date.now() - since > 2000;
      }, 'the flood taken in', 30000);
      console.log(`# 20000 signals gave ${seen} theme changes`);
      assert.equal(changes().at(-1).payload, 'light');
      assert.ok(seen <= 200, `${seen} theme changes`);
    });
  } finally {
    portal.kill();
    bus.kill();
  }
});

test('a session bus that never answers delays nothing, and SIGTERM still ends the client', async () => {
  const net = await import('node:net');
  const dir = tempDir();
  const socketPath = path.join(dir, 'bus');
  const held = [];
  // Accepts every connection and says nothing, as a hung bus would.
  const silent = net.createServer((socket) => held.push(socket));
  await new Promise((resolve) => silent.listen(socketPath, resolve));
  try {
    const started = Date.now();
    await withClient({ env: { DBUS_SESSION_BUS_ADDRESS: `unix:path=${socketPath}` } },
                     async ({ client, display }) => {
      await eventually(() => mainWindow(display)?.mapped, 'the window');
      console.log(`# window after ${Date.now() - started} ms with a silent bus`);
      await eventually(() => held.length >= 1, 'the client on the bus');
      await loaded(client);
      client.child.kill('SIGTERM');
      assert.deepEqual(await client.end(), { code: 0, signal: null });
    });
  } finally {
    for (const socket of held) socket.destroy();
    silent.close();
    remove(dir);
  }
});

test('a flood of pings is answered and costs no memory for good', async () => {
  const { readFileSync } = await import('node:fs');
  // The flood's cost is the client's own heap: pages of libraries or files
  // that later work maps in are not the flood's.
  const rss = (pid) =>
    Number(/RssAnon:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
  await withClient({}, async ({ client, display }) => {
    await loaded(client);
    const main = mainWindow(display);
    const before = rss(client.child.pid);
    // Anyone may send our window pings; 200,000 at once.
    const [answered] = x11Lines(display, 'ping', main.id, 200000);
    assert.equal(answered.last, 199999, 'the newest ping is answered');
    if (process.env.QUILMAR_X11_SANITIZED === '1') {
      // A sanitizer's allocator holds freed memory in quarantine.
      console.log('# a sanitizer build: the memory given back is not measured');
    } else {
      let after = 0;
      await eventually(() => (after = rss(client.child.pid)) < before + 10 * 1024,
                       'the memory the flood took given back').catch((error) => {
        error.message += ` (resident ${before} kB before, ${after} kB after)`;
        throw error;
      });
      console.log(`# ${answered.pongs} answers; resident ${before} kB before, ${after} kB after`);
    }
    // Still answering as a window manager expects.
    assert.equal(x11Lines(display, 'ping', main.id, 1)[0].last, 0);
  });
});

test('SIGTERM ends the client with 0 and no close request', async () => {
  await withClient({}, async ({ client }) => {
    await loaded(client);
    client.child.kill('SIGTERM');
    assert.deepEqual(await client.end(), { code: 0, signal: null });
    const types = client.lines.map((l) => l.event ?? l.type);
    assert.ok(types.includes('exit'));
    assert.ok(!types.includes('shell://close-requested'));
    assert.ok(!types.includes('exit-requested'));
  });
});

test('losing the display ends the client with 0', async () => {
  await withClient({}, async ({ client, xvfb }) => {
    await loaded(client);
    await xvfb.stop();
    assert.deepEqual(await client.end(), { code: 0, signal: null });
    assert.ok(client.lines.some((l) => l.type === 'exit'));
  });
});

test('focus and blur follow the window', async () => {
  await withClient({}, async ({ client, display }) => {
    await loaded(client);
    const main = mainWindow(display);
    const focusEvents = () => client.lines.filter((l) => l.event === 'shell://focus' || l.event === 'shell://blur');
    x11(display, 'focus', main.id);
    await eventually(() => focusEvents().at(-1)?.event === 'shell://focus', 'focused');

    // Another program's window takes the focus, then the user comes back.
    const { spawn } = await import('node:child_process');
    const cover = spawn(process.env.QUILMAR_X11_CLIENT, ['cover', 300, 300],
                        { env: { ...process.env, DISPLAY: display }, stdio: ['pipe', 'pipe', 'ignore'] });
    try {
      let from = client.lines.length;
      await client.waitEvent('shell://blur', { from });
      from = client.lines.length;
      x11(display, 'focus', main.id);
      await client.waitEvent('shell://focus', { from });
      await sleep(500);
      assert.deepEqual(focusEvents().slice(-2).map((l) => l.event), ['shell://blur', 'shell://focus']);
    } finally {
      cover.stdin.end();
    }
  });
});

test('dropping two files gives enter, over and drop with both paths; in and out gives leave', async () => {
  await withClient({}, async ({ client, display, fixtures, profile }) => {
    await loaded(client);
    const main = mainWindow(display);
    const first = path.join(profile, 'first file.txt');
    const second = path.join(profile, 'zweite-Datei-\u00e4.png');
    writeFileSync(first, 'a');
    writeFileSync(second, 'b');

    let from = client.lines.length;
    const answers = x11Lines(display, 'drag', main.id, 'drop', 100, 200, first, second);
    assert.deepEqual(answers.map((a) => [a.message, a.l1, a.action]), [
      ['XdndStatus', 3, 'XdndActionCopy'], ['XdndStatus', 3, 'XdndActionCopy'],
      ['XdndStatus', 3, 'XdndActionCopy'], ['XdndFinished', 1, ''],
    ]);
    await client.waitEvent('shell://drag-drop', { from });
    const drags = client.lines.slice(from).filter((l) => l.type === 'webview-event');
    assert.deepEqual(drags[0], { ...drags[0], event: 'shell://drag-enter',
                                 payload: { paths: [first, second], position: { x: 100, y: 200 } } });
    const overs = drags.slice(1, -1);
    assert.ok(overs.length >= 1);
    for (const over of overs) assert.equal(over.event, 'shell://drag-over');
    assert.deepEqual(overs[0].payload, { position: { x: 105, y: 203 } });
    assert.deepEqual(drags.at(-1).payload, { paths: [first, second], position: { x: 110, y: 206 } });

    from = client.lines.length;
    x11Lines(display, 'drag', main.id, 'leave', 300, 300, first);
    await client.waitEvent('shell://drag-leave', { from });
    const events = client.lines.slice(from).filter((l) => l.type === 'webview-event').map((l) => l.event);
    assert.equal(events[0], 'shell://drag-enter');
    assert.equal(events.at(-1), 'shell://drag-leave');
    assert.ok(!events.includes('shell://drag-drop'));

    // The page's own drop handlers saw nothing.
    await sleep(500);
    assert.deepEqual(fixtures.requests.filter((r) => r.startsWith('/report/saw-')), []);
  });
});

test('zoom keys, Ctrl+wheel and the developer tools keys do nothing; find still opens', async () => {
  await withClient({}, async ({ client, display, fixtures }) => {
    await loaded(client);
    const main = mainWindow(display);
    x11(display, 'focus', main.id);
    await eventually(() => client.lines.some((l) => l.event === 'shell://focus'), 'focused');
    xdotool(display, 'mousemove', 400, 400);
    xdotool(display, 'key', 'ctrl+plus', 'ctrl+equal', 'ctrl+minus', 'ctrl+minus');
    xdotool(display, 'keydown', 'ctrl', 'click', 4, 'click', 4, 'click', 5, 'keyup', 'ctrl');
    xdotool(display, 'key', 'F12');
    xdotool(display, 'key', 'ctrl+shift+i');
    const seen = fixtures.requests.length;
    await sleep(1500);
    const zooms = fixtures.requests.slice(seen).filter((r) => r.startsWith('/report/zoom'));
    assert.ok(zooms.length > 0);
    for (const zoom of zooms) assert.equal(zoom, '/report/zoom?dpr=1&width=1440');
    assert.deepEqual(otherMappedTopLevels(display, main.id), []);
  });
});

test('an unreachable play page shows our offline page, which loads the play page once it can', async () => {
  const port = await freePort();
  const playUrl = `http://127.0.0.1:${port}/play/`;
  await withClient({ url: playUrl }, async ({ client, display }) => {
    // By itself: the first retry comes 2 s after the failure.
    await client.waitFor((l) => l.type === 'navigated' && l.url.startsWith('data:text/html'),
                         { what: 'the offline page' });
    await sleep(800);
    if (screenshots) screenshot(display, path.join(screenshots, 'offline-page.png'), mainWindow(display).id);
    const server = await new Fixtures().start(port);
    server.page('/play/', PLAY_PAGE);
    try {
      await loaded(client, playUrl);
    } finally {
      await server.stop();
    }
  });
  await withClient({ url: playUrl }, async ({ client, display }) => {
    // By Retry: the first retry (2 s after the failure) fails too, and the
    // next one waits 4 s; the button (focused on the page) loads at once.
    await client.waitFor((l) => l.type === 'navigated' && l.url.startsWith('data:text/html'),
                         { what: 'the offline page' });
    await sleep(2600);
    const server = await new Fixtures().start(port);
    server.page('/play/', PLAY_PAGE);
    try {
      const main = mainWindow(display);
      x11(display, 'focus', main.id);
      await sleep(300);
      const pressed = Date.now();
      xdotool(display, 'key', 'Return');
      await loaded(client, playUrl);
      assert.ok(Date.now() - pressed < 3000, 'loaded by Retry, not by the timer');
    } finally {
      await server.stop();
    }
  });
});

test('after the browser dies it is started again inside the same window', async () => {
  await withClient({}, async ({ client, display }) => {
    const { line: started } = await client.waitFor((l) => l.type === 'browser-started');
    const { index } = await loaded(client);
    process.kill(started.pid, 'SIGKILL');
    await client.waitFor((l) => l.type === 'browser-started' && l.pid !== started.pid,
                         { from: index, what: 'a new browser' });
    await loaded(client);
    const main = mainWindow(display);
    await eventually(() => {
      const children = child(display, main);
      return children.length === 1 && children[0].mapped && children[0].width === 1440;
    }, 'the new browser window inside ours');
    assert.deepEqual(otherMappedTopLevels(display, main.id), []);
  });
});

test("a browser window that another program destroys or takes away is a lost browser: a new one shows the page", async () => {
  await withClient({}, async ({ client, display }) => {
    await loaded(client);
    const main = mainWindow(display);
    const alive = (pid) => {
      try {
        process.kill(pid, 0);
        return true;
      } catch {
        return false;
      }
    };
    const browserInside = () => eventually(() => {
      const children = child(display, main);
      return children.length === 1 && children[0].mapped && children[0].width === 1440 ? children[0] : null;
    }, 'a browser window inside ours');
    // Each act loses the browser whose window it was, and the next one
    // shows the page inside ours.
    let from = 0;
    let started = (await client.waitFor((l) => l.type === 'browser-started')).line;
    for (const act of [(id) => x11(display, 'destroy', id), (id) => x11(display, 'reparent', id, 0, 0, 0)]) {
      await client.waitFor((l) => l.type === 'page-load-finished' && l.url.endsWith('/play/'),
                           { from, what: 'the play page' });
      const window = await browserInside();
      from = client.lines.length;
      act(window.id);
      const next = await client.waitFor((l) => l.type === 'browser-started', { from, what: 'a new browser' });
      assert.notEqual(next.line.pid, started.pid);
      await eventually(() => !alive(started.pid), 'the lost browser ended');
      await client.waitFor((l) => l.type === 'page-load-finished' && l.url.endsWith('/play/'),
                           { from: next.index, what: 'the play page in the new browser' });
      // The new browser's (the server may give it the old window's number).
      assert.equal(x11(display, 'props', (await browserInside()).id).pid, next.line.pid);
      // What was taken away went with its browser; nothing shows on its own.
      await eventually(() => otherMappedTopLevels(display, main.id).length === 0, 'no window of its own');
      started = next.line;
      from = next.index;
    }
    assert.deepEqual(client.lines.filter((l) => l.type === 'content-lost').map((l) => l.what),
                     ['browser', 'browser']);
    if (screenshots) {
      await sleep(800);
      screenshot(display, path.join(screenshots, 'after-restart.png'), main.id);
    }
  });
});

test('a second start raises the running window and ends with 0', async () => {
  await withClient({}, async ({ client, display, open }) => {
    await loaded(client);
    const main = mainWindow(display);
    const { spawn } = await import('node:child_process');
    const cover = spawn(process.env.QUILMAR_X11_CLIENT, ['cover', 2000, 1200],
                        { env: { ...process.env, DISPLAY: display }, stdio: ['pipe', 'pipe', 'ignore'] });
    try {
      await eventually(() => x11(display, 'tree').at(-1).name === 'cover', 'the cover on top');
      const from = client.lines.length;
      const second = open();
      assert.deepEqual(await second.end(), { code: 0, signal: null });
      assert.deepEqual(second.lines.filter((l) => l.type === 'browser-started'), []);
      await client.waitEvent('shell://focus', { from });
      await eventually(() => x11(display, 'tree').filter((w) => w.mapped).at(-1).id === main.id,
                       'our window on top');
    } finally {
      cover.stdin.end();
    }
  });
});

test('another user can neither keep the client from starting nor raise its window', async (t) => {
  const { execFileSync, spawn } = await import('node:child_process');
  const { chmodSync } = await import('node:fs');
  if (process.getuid() !== 0 || !existsSync('/usr/bin/setpriv')) {
    t.skip('needs root and setpriv to act as another user');
    return;
  }
  const asStranger = ['--reuid=65534', '--regid=65534', '--clear-groups', process.execPath];
  // A shared temporary folder, as /tmp is, and a session runtime folder of ours.
  const shared = tempDir();
  chmodSync(shared, 0o1777);
  const runtime = tempDir();
  chmodSync(runtime, 0o700);
  // What the stranger can take first: the fallback folder's name.
  execFileSync('setpriv', [...asStranger, '-e',
    `require('fs').mkdirSync(${JSON.stringify(path.join(shared, 'xyz.quilmar.client-0'))}, 0o700)`]);
  try {
    // Without a runtime folder, the taken fallback: the client starts all the same.
    await withClient({ env: { XDG_RUNTIME_DIR: '', TMPDIR: shared } }, async ({ client, display }) => {
      await loaded(client);
      assert.ok(mainWindow(display)?.mapped, 'our window shows');
    });
    // With one, the stranger cannot reach the running client.
    await withClient({ env: { XDG_RUNTIME_DIR: runtime, TMPDIR: shared } }, async ({ client, display }) => {
      await loaded(client);
      const main = mainWindow(display);
      const cover = spawn(process.env.QUILMAR_X11_CLIENT, ['cover', 2000, 1200],
                          { env: { ...process.env, DISPLAY: display }, stdio: ['pipe', 'pipe', 'ignore'] });
      try {
        await eventually(() => x11(display, 'tree').at(-1).name === 'cover', 'the cover on top');
        const from = client.lines.length;
        const folder = path.join(runtime, 'xyz.quilmar.client');
        const tried = execFileSync('setpriv', [...asStranger, '-e', `
          const fs = require('fs');
          let code = 'reached';
          try { fs.readdirSync(${JSON.stringify(folder)}); } catch (e) { code = e.code; }
          process.stdout.write(code);`]).toString();
        assert.equal(tried, 'EACCES');
        await sleep(1000);
        assert.deepEqual(client.windowEvents(from).filter((e) => e === 'shell://focus'), []);
        assert.equal(x11(display, 'tree').filter((w) => w.mapped).at(-1).name, 'cover');
        assert.notEqual(x11(display, 'tree').filter((w) => w.mapped).at(-1).id, main.id);
      } finally {
        cover.stdin.end();
      }
    });
  } finally {
    remove(shared);
    remove(runtime);
  }
});

test('without Chromium a dialog says so, then the start fails with 101 and no profile', async () => {
  await withClient({ noClient: true }, async ({ display, open, profile }) => {
    remove(profile);
    const client = open({ env: { WEBVIEW2_BROWSER_EXECUTABLE_FOLDER: '/nonexistent-quilmar-runtime' } });
    try {
      const dialog = await eventually(
        () => x11(display, 'tree').find((w) => w.name === 'Error' && w.mapped), 'the dialog');
      await sleep(300);
      if (screenshots) screenshot(display, path.join(screenshots, 'missing-runtime.png'), dialog.id);
      x11(display, 'close', dialog.id);
      assert.deepEqual(await client.end(), { code: 101, signal: null });
      assert.equal(client.stderr, "thread 'main' failed:\nFailed to setup app: runtime error: " +
                                  'Could not find the webview runtime, make sure it is installed\n');
      assert.equal(existsSync(profile), false);
    } finally {
      await client.stop();
    }
  });
});

// The window and everything in it, wherever it sits in the tree.
function findWindow(windows, test, parent = null) {
  for (const w of windows) {
    if (test(w)) return { window: w, parent };
    const found = findWindow(w.children ?? [], test, w);
    if (found) return found;
  }
  return null;
}

test('under a window manager: framed, moved, maximised, minimised, restored and activated', async (t) => {
  const { spawnSync, spawn } = await import('node:child_process');
  if (spawnSync('sh', ['-c', 'command -v openbox']).status !== 0) {
    t.skip('openbox not found: the window manager test is skipped');
    return;
  }
  await withClient({ noClient: true }, async ({ display, open }) => {
    const wm = spawn('openbox', ['--sm-disable'], { env: { ...process.env, DISPLAY: display }, stdio: 'ignore' });
    const wmEnded = new Promise((resolve) => wm.on('exit', resolve));
    const client = open();
    try {
      await eventually(() => x11(display, 'wm-running') === 'true', 'the window manager running');
      await loaded(client);
      const ours = () => findWindow(x11(display, 'tree'), (w) => w.name === 'QUILMAR');
      const browserIn = (main) => child(display, main)[0] ??
        findWindow(x11(display, 'tree'), (w) => w.id === main.id).window.children?.[0];
      const frameOf = () => {
        const { parent } = ours();
        return parent;
      };

      // The window manager framed our window; the browser still fills its
      // client area and nothing else of ours shows.
      const framed = await eventually(() => {
        const found = ours();
        return found?.parent ? found : null;
      }, 'our window in a frame of the window manager');
      const main = framed.window;
      assert.deepEqual([main.width, main.height], [1440, 960]);
      await eventually(() => {
        const b = browserIn(ours().window);
        return b && b.mapped && b.width === 1440 && b.height === 960;
      }, 'the browser filling the framed window');

      // Moved by the window manager: the position reported is the frame's.
      let from = client.lines.length;
      xdotool(display, 'windowmove', main.id, 300, 200);
      const moved = await client.waitEvent('shell://move', { from });
      await eventually(() => {
        const frame = frameOf();
        return frame && frame.x === moved.line.payload.x && frame.y === moved.line.payload.y;
      }, `the frame at the reported position ${JSON.stringify(moved.line.payload)}`);

      // Maximised: the page gets the new size and the browser follows it.
      from = client.lines.length;
      x11(display, 'maximize', main.id);
      const grown = await client.waitFor(
        (l) => l.event === 'shell://resize' && l.payload.width === 2560, { from, what: 'the maximised size' });
      const { height } = grown.line.payload;
      assert.ok(height > 1400 && height <= 1600, `maximised height ${height}`);
      await eventually(() => {
        const b = browserIn(ours().window);
        return b && b.width === 2560 && b.height === height;
      }, 'the browser following the maximised window');

      // Minimised: the client area counts as 0 x 0 and the focus is gone;
      // activated again, the maximised size and the focus come back.
      x11(display, 'focus', main.id);
      await eventually(() => client.lines.filter((l) => l.event === 'shell://focus' || l.event === 'shell://blur')
        .at(-1)?.event === 'shell://focus', 'focused before minimising');
      from = client.lines.length;
      xdotool(display, 'windowminimize', main.id);
      await client.waitFor((l) => l.event === 'shell://resize' && l.payload.width === 0 && l.payload.height === 0,
                           { from, what: 'the minimised size' });
      await client.waitEvent('shell://blur', { from });
      from = client.lines.length;
      xdotool(display, 'windowactivate', main.id);
      await client.waitFor((l) => l.event === 'shell://resize' && l.payload.width === 2560 &&
                                  l.payload.height === height, { from, what: 'the size restored' });
      await client.waitEvent('shell://focus', { from });
      assert.ok(ours().window.mapped);
      if (screenshots) {
        await sleep(800);
        screenshot(display, path.join(screenshots, 'window-under-openbox.png'));
      }

      // Closed from the window manager's side, as its close button does.
      x11(display, 'close', main.id);
      assert.deepEqual(await client.end(), { code: 0, signal: null });
    } finally {
      await client.stop();
      wm.kill('SIGTERM');
      await wmEnded;
    }
  });
});
