// A web view, not a browser: nothing of Chromium's own browser reaches the
// user. The real client under Xvfb with a real headed Chromium: the
// browser's shortcuts and the entries of its context menus open no window
// and leave the play page where it was, with its state; the page's own key
// handlers still get every key; the page's full screen is our window's,
// left with Escape, under a window manager and without one.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import path from 'node:path';
import { test } from 'node:test';

import {
  Client, Fixtures, mainWindow, otherMappedTopLevels, remove, screenshot, sleep, startXvfb,
  tempDir, x11, xdotool, eventually,
} from './harness.mjs';

const screenshots = process.env.QUILMAR_X11_SCREENSHOTS;

// The page keeps a counter (a game's state): a reload or another document
// would start it again. It reports every key it sees, prevents Ctrl+S (its
// own "save"), and goes full screen on a click into its top right corner.
const PLAY_PAGE = `<!doctype html><html><body style="margin:0;background:#2b3a8f;color:#ffc83d;font:24px sans-serif">
<h1 id="n" style="margin:0">0</h1>
<a href="/elsewhere" style="position:absolute;left:100px;top:200px">a link</a>
<img src="data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' width='80' height='80'%3E%3Crect width='80' height='80' fill='%23ffc83d'/%3E%3C/svg%3E"
     style="position:absolute;left:100px;top:300px">
<p id="text" style="position:absolute;left:100px;top:450px">selectable words of text</p>
<div id="full" style="position:absolute;right:0;top:0;width:200px;height:100px;background:#ffc83d"></div>
<script>
let n = 0;
const life = Math.random().toString(36).slice(2);
setInterval(() => { document.getElementById('n').textContent = ++n; fetch('/report/n?' + life + '&' + n); }, 200);
addEventListener('keydown', (e) => {
  if (e.ctrlKey && e.code === 'KeyS') e.preventDefault();
  const mods = (e.ctrlKey ? 'ctrl+' : '') + (e.altKey ? 'alt+' : '') + (e.shiftKey ? 'shift+' : '');
  fetch('/report/key?' + encodeURIComponent(mods + e.code));
});
// The text is selected once the pointer is over it, as a user would have
// selected it first: the menu opened over it is then the selection's.
document.getElementById('text').addEventListener('mousemove', (e) => {
  getSelection().selectAllChildren(e.currentTarget);
});
document.getElementById('full').addEventListener('click', () => document.documentElement.requestFullscreen());
setInterval(() => fetch('/report/screen?' + !!document.fullscreenElement + '&' + innerWidth + 'x' + innerHeight), 200);
</script></body></html>`;

async function withClient(body, { windowManager = false } = {}) {
  const xvfb = await startXvfb();
  const profile = tempDir();
  const fixtures = await new Fixtures().start();
  fixtures.page('/play/', PLAY_PAGE);
  fixtures.page('/elsewhere', '<h1>elsewhere</h1>');
  let wm = null;
  if (windowManager) {
    wm = spawn('openbox', ['--sm-disable'], { env: { ...process.env, DISPLAY: xvfb.display }, stdio: 'ignore' });
    await eventually(() => x11(xvfb.display, 'wm-running') === 'true', 'the window manager running');
  }
  const client = new Client({ display: xvfb.display, url: fixtures.url('/play/'), profile });
  try {
    await client.waitFor((l) => l.type === 'page-load-finished' && l.url.endsWith('/play/'),
                         { what: 'the play page loaded' });
    await body({ client, display: xvfb.display, fixtures });
  } finally {
    await client.stop();
    if (wm) {
      wm.kill('SIGTERM');
      await new Promise((resolve) => wm.on('exit', resolve));
    }
    await fixtures.stop();
    await xvfb.stop();
    remove(profile);
  }
}

// The counter's reports, each with the life of the document that sent it:
// a reload or another document would be a new life.
const counts = (fixtures) => fixtures.requests.filter((r) => r.startsWith('/report/n?'))
  .map((r) => r.slice('/report/n?'.length).split('&')[0]);

// The play page is still there, untouched: nothing navigated, closed or
// lost it, its counter never started again, and it still counts.
async function assertPageKept(client, fixtures, from) {
  const gone = client.lines.slice(from).filter((l) =>
    ['navigated', 'content-gone', 'content-lost', 'browser-exited', 'page-load-started'].includes(l.type));
  assert.deepEqual(gone, []);
  const seen = counts(fixtures).length;
  await eventually(() => counts(fixtures).length > seen + 2, 'the page still counting');
  assert.deepEqual(new Set(counts(fixtures)).size, 1, 'the page was loaded again');
}

test("the browser's shortcuts open nothing and keep the page; the page still gets every key", async () => {
  // From Chromium's accelerators: windows, tabs, the browser's pages, its
  // end, developer tools, leaving the page's history.
  const keys = [
    'shift+Escape', 'ctrl+n', 'ctrl+shift+n', 'ctrl+t', 'ctrl+shift+t', 'ctrl+w', 'ctrl+F4',
    'ctrl+shift+w', 'ctrl+shift+q', 'ctrl+Tab', 'ctrl+Next', 'ctrl+h', 'ctrl+j', 'ctrl+shift+o',
    'ctrl+shift+Delete', 'ctrl+d', 'ctrl+shift+b', 'ctrl+shift+m', 'alt+shift+i', 'ctrl+o',
    'ctrl+s', 'ctrl+u', 'F1', 'F7', 'F11', 'F12', 'ctrl+shift+i', 'alt+e', 'alt+Home', 'alt+Left',
    'ctrl+1',
  ];
  await withClient(async ({ client, display, fixtures }) => {
    const main = mainWindow(display);
    const from = client.lines.length;
    const opened = [];
    for (const key of keys) {
      x11(display, 'focus', main.id);
      await sleep(150);
      xdotool(display, 'key', key);
      await sleep(350);
      const others = otherMappedTopLevels(display, main.id);
      if (others.length) opened.push(`${key}: ${others.map((w) => w.name).join(', ')}`);
    }
    await sleep(1000);
    assert.deepEqual(opened, []);
    assert.deepEqual(otherMappedTopLevels(display, main.id), []);
    assert.deepEqual(client.lines.slice(from).filter((l) => l.type === 'new-window'), []);
    await assertPageKept(client, fixtures, from);
    // The page's own handler saw each one (Ctrl+S too, which it prevents).
    const seen = new Set(fixtures.requests.filter((r) => r.startsWith('/report/key?'))
      .map((r) => decodeURIComponent(r.slice('/report/key?'.length))));
    for (const code of ['shift+Escape', 'ctrl+KeyN', 'ctrl+KeyW', 'ctrl+F4', 'ctrl+shift+KeyW', 'ctrl+KeyS',
                        'alt+ArrowLeft', 'F1']) {
      assert.ok(seen.has(code), `the page got ${code}`);
    }
    if (screenshots) screenshot(display, path.join(screenshots, 'webview-after-keys.png'), main.id);

    // With the find bar focused the page cannot refuse Ctrl+W, and the
    // browser closes its window: the page comes back in a new browser, in
    // our window, instead of a frozen picture.
    const before = client.lines.length;
    x11(display, 'focus', main.id);
    xdotool(display, 'key', 'ctrl+f');
    await sleep(800);
    xdotool(display, 'key', 'ctrl+w');
    await client.waitFor((l) => l.type === 'content-lost', { from: before, what: 'the loss' });
    await client.waitFor((l) => l.type === 'page-load-finished' && l.url.endsWith('/play/'),
                         { from: before, what: 'the play page again' });
    await eventually(() => {
      const inside = x11(display, 'tree').find((w) => w.id === main.id)?.children ?? [];
      return inside.length === 1 && inside[0].mapped && inside[0].width === 1440;
    }, 'the new browser window inside ours');
  });
});

test("no entry of the context menus opens a tab or window or moves the page; a save dialog opens and cancels", async () => {
  // Where each menu opens, and how many entries it has at most (a press
  // past the last one wraps to the first).
  const menus = [
    { name: 'link', at: [120, 212], entries: 5 },
    { name: 'image', at: [140, 340], entries: 6 },
    { name: 'selection', at: [130, 462], entries: 4 },
    { name: 'page', at: [700, 700], entries: 7 },
  ];
  await withClient(async ({ client, display, fixtures }) => {
    const main = mainWindow(display);
    const from = client.lines.length;
    const shown = [];
    const dialogs = [];
    // A menu is a pop-up of its own, taller than the link's address bubble.
    const menuShown = () => x11(display, 'tree').some((w) => w.mapped && w.override &&
                                                            w.width > 60 && w.height > 60);
    let pageFrom = from;
    const missed = [];
    for (const menu of menus) {
      if (menu.name === 'selection') {
        // The link's and the image's menus: not a load of the page, not one
        // navigation.
        await assertPageKept(client, fixtures, from);
        pageFrom = client.lines.length;
      }
      for (let entry = 1; entry <= menu.entries; ++entry) {
        // A dialog still open would hold the page's input (it is modal).
        await eventually(() => !menuShown() && otherMappedTopLevels(display, main.id).length === 0,
                         'the last menu and dialog gone');
        x11(display, 'focus', main.id);
        // Keys go to the menu only once it shows: before, Return would
        // follow the link that the click focused, as it would for a user.
        // A save dialog that maps late holds the page's input: it is
        // cancelled, and the menu asked for again.
        let shows = false;
        for (let attempt = 1; attempt <= 3 && !shows; ++attempt) {
          xdotool(display, 'mousemove', ...menu.at, 'click', 3);
          shows = await eventually(menuShown, 'the context menu', 3000).catch(() => false);
          for (const w of shows ? [] : otherMappedTopLevels(display, main.id)) {
            dialogs.push(`${menu.name} ${entry - 1}: ${w.name}`);
            x11(display, 'close', w.id);
          }
        }
        if (!shows) {
          missed.push(`${menu.name} ${entry}`);
          xdotool(display, 'key', 'Escape');
          continue;
        }
        await sleep(100);
        for (let i = 0; i < entry; ++i) xdotool(display, 'key', 'Down');
        xdotool(display, 'key', 'Return');
        await sleep(700);
        for (const w of otherMappedTopLevels(display, main.id)) {
          // The browser's file chooser for "save as" is a dialog of its
          // window: it opens where it belongs, and is cancelled here.
          if (x11(display, 'props', w.id).transientFor) {
            dialogs.push(`${menu.name} ${entry}: ${w.name}`);
            x11(display, 'close', w.id);
          } else {
            shown.push(`${menu.name} ${entry}: ${w.name}`);
          }
        }
        xdotool(display, 'key', 'Escape');
      }
    }
    await sleep(1000);
    assert.deepEqual(shown, []);
    // A menu that would not open on a busy machine leaves its entry untried.
    assert.ok(missed.length <= 4, `menus that did not open: ${missed.join(', ')}`);
    if (missed.length) console.log(`# menus that did not open: ${missed.join(', ')}`);
    assert.ok(dialogs.length >= 1, 'a save dialog opened');
    console.log(`# dialogs: ${dialogs.join('; ')}; closed: ${client.lines.slice(from)
      .filter((l) => l.type === 'new-window').map((l) => l.kind).join(', ')}`);
    await eventually(() => otherMappedTopLevels(display, main.id).length === 0, 'the dialogs gone');
    // The page's menu keeps Reload, as a web view's menu does (and F5), and
    // the selection's menu is the page's where the browser has not seen the
    // selection yet: the play page may load again, at its own address;
    // nothing else happens to it, and Back never leaves it.
    const after = client.lines.slice(pageFrom);
    assert.deepEqual(after.filter((l) => ['content-gone', 'content-lost', 'browser-exited']
      .includes(l.type)), []);
    assert.deepEqual(after.filter((l) => ['navigated', 'page-load-started'].includes(l.type) &&
                                         !l.url.endsWith('/play/')), []);
    const seen = counts(fixtures).length;
    await eventually(() => counts(fixtures).length > seen + 2, 'the page still counting');
    if (screenshots) screenshot(display, path.join(screenshots, 'webview-after-menus.png'), main.id);
  });
});

for (const windowManager of [false, true]) {
  const where = windowManager ? 'under a window manager' : 'without a window manager';
  test(`the page's full screen is the window's, and Escape leaves it (${where})`, async (t) => {
    if (windowManager && spawnSync('sh', ['-c', 'command -v openbox']).status !== 0) {
      t.skip('openbox not found');
      return;
    }
    await withClient(async ({ client, display, fixtures }) => {
      const ours = () => x11(display, 'tree').flatMap((w) => [w, ...(w.children ?? [])])
        .find((w) => w.name === 'QUILMAR');
      const main = ours();
      const screen = (state) => fixtures.requests.filter((r) => r.startsWith('/report/screen?')).at(-1) ===
        `/report/screen?${state}`;
      await eventually(() => screen('false&1440x960'), 'the page at the window size');
      const before = x11(display, 'props', main.id);
      const position = () => {
        const frame = x11(display, 'tree').find((w) => w.id === main.id ||
                                                      (w.children ?? []).some((c) => c.id === main.id));
        return [frame.x, frame.y];
      };
      const placed = position();

      let from = client.lines.length;
      x11(display, 'focus', main.id);
      // The corner the page listens on, wherever the window sits.
      const [x, y] = position();
      xdotool(display, 'mousemove', x + before.width - 100, y + (windowManager ? 80 : 50), 'click', 1);
      await client.waitFor((l) => l.event === 'shell://resize' && l.payload.width === 2560 &&
                                  l.payload.height === 1600, { from, what: 'the resize to the screen' });
      await eventually(() => screen('true&2560x1600'), 'the page full screen over the whole screen');
      if (screenshots) {
        await sleep(500);
        screenshot(display, path.join(screenshots, `fullscreen-in-${windowManager ? 'openbox' : 'bare'}.png`));
      }

      from = client.lines.length;
      xdotool(display, 'key', 'Escape');
      await client.waitFor((l) => l.event === 'shell://resize' && l.payload.width === 1440 &&
                                  l.payload.height === 960, { from, what: 'the resize back' });
      await eventually(() => screen('false&1440x960'), 'the page back at the window size');
      await eventually(() => position()[0] === placed[0] && position()[1] === placed[1],
                       `the window back at ${placed}`);
      // The notice on entering is gone with the full screen: nothing of
      // the browser's is left on the screen.
      await sleep(800);
      assert.deepEqual(x11(display, 'tree').filter((w) => w.mapped && w.override && w.width > 1), []);
      if (!windowManager) assert.deepEqual(otherMappedTopLevels(display, main.id), []);
      if (screenshots) screenshot(display, path.join(screenshots, `fullscreen-out-${windowManager ? 'openbox' : 'bare'}.png`));
    }, { windowManager });
  });
}
