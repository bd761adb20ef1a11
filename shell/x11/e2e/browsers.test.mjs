// Finding the browser the user has, end to end: stand-ins at the real
// names in a scratch system (scripts that note their start and run Debian's
// Chromium), found and started by the test build of the real client; and a
// browser that is slow to start, which must not keep the client from
// ending.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import {
  Client, Fixtures, eventually as eventuallyWithin, mainWindow, remove, screenshot, sleep,
  startXvfb, tempDir, x11,
} from './harness.mjs';

const PLAY_PAGE = '<!doctype html><html><body style="margin:0;background:#2b3a8f"></body></html>';
const screenshots = process.env.QUILMAR_X11_SCREENSHOTS;

// A stand-in browser at `file`: notes that it ran, then is Chromium.
function standIn(file, log) {
  mkdirSync(path.dirname(file), { recursive: true });
  writeFileSync(file, `#!/bin/sh\necho "$0" >> '${log}'\nexec '${process.env.QUILMAR_REAL_CHROMIUM}' "$@"\n`);
  chmodSync(file, 0o755);
}

async function withSystem(body) {
  const xvfb = await startXvfb();
  const root = tempDir();
  const fixtures = await new Fixtures().start();
  fixtures.page('/play/', PLAY_PAGE);
  const clients = [];
  const open = (env) => {
    const client = new Client({ display: xvfb.display, url: fixtures.url('/play/'),
                                profile: path.join(root, 'profile'), env });
    clients.push(client);
    return client;
  };
  try {
    await body({ root, open, display: xvfb.display, log: path.join(root, 'started.log') });
  } finally {
    for (const client of clients) await client.stop();
    await fixtures.stop();
    await xvfb.stop();
    remove(root);
  }
}

// Whether a process of group `group` still runs (zombies do not).
function groupRuns(group) {
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try {
      stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
    } catch {
      continue;  // gone meanwhile
    }
    // "pid (comm) state ppid pgrp ...": comm may hold anything.
    const [state, , pgrp] = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    if (Number(pgrp) === group && state !== 'Z' && state !== 'X') return true;
  }
  return false;
}

// The stand-ins take longer than a real start.
const eventually = (check, what, timeoutMs = 15000) => eventuallyWithin(check, what, timeoutMs);

const loaded = (client) => client.waitFor(
  (l) => l.type === 'page-load-finished' && l.url.endsWith('/play/'), { what: 'the play page loaded' });

// The colour the window shows at its centre, as ImageMagick names it.
function centreColour(display, window) {
  const png = execFileSync('import', ['-window', String(window), 'png:-'],
                           { env: { ...process.env, DISPLAY: display } });
  return execFileSync('convert', ['png:-', '-gravity', 'center', '-crop', '1x1+0+0', '-format',
                                  '%[hex:p{0,0}]', 'info:'], { input: png }).toString().trim();
}

test('a stand-in named like Google Chrome is found on PATH and shows the page', async () => {
  await withSystem(async ({ root, open, display, log }) => {
    // Nothing at the fixed places, and only the stand-in on PATH.
    standIn(path.join(root, 'bin/google-chrome-stable'), log);
    const client = open({ QUILMAR_TEST_SYSTEM_ROOT: root, PATH: path.join(root, 'bin') });
    await loaded(client);
    assert.deepEqual(readFileSync(log, 'utf8').trim().split('\n'),
                     [path.join(root, 'bin/google-chrome-stable')]);
    const main = mainWindow(display);
    // The page's colour, once the browser has painted it.
    await eventually(() => centreColour(display, main.id) === '2B3A8F', 'the page in the window');
    if (screenshots) screenshot(display, path.join(screenshots, 'google-chrome-stand-in.png'), main.id);
  });
});

test("a snap browser keeps its profile in the snap's own folder", async () => {
  await withSystem(async ({ root, open, log }) => {
    standIn(path.join(root, 'snap/bin/chromium'), log);
    const home = path.join(root, 'home');
    mkdirSync(home);
    const client = open({
      QUILMAR_TEST_SYSTEM_ROOT: root, PATH: path.join(root, 'empty'), HOME: home,
      XDG_DATA_HOME: '', WEBVIEW2_USER_DATA_FOLDER: '',
    });
    await loaded(client);
    assert.deepEqual(readFileSync(log, 'utf8').trim().split('\n'), [path.join(root, 'snap/bin/chromium')]);
    const { line } = await client.waitFor((l) => l.type === 'browser-started');
    const args = readFileSync(`/proc/${line.pid}/cmdline`, 'utf8').split('\0');
    const profile = path.join(home, 'snap/chromium/common/xyz.quilmar.client');
    assert.ok(args.includes(`--user-data-dir=${profile}/EBWebView`), args.join(' '));
    await eventually(() => existsSync(path.join(profile, 'EBWebView')), 'the profile made there');
    assert.equal(existsSync(path.join(home, '.local/share/xyz.quilmar.client')), false);
  });
});

test('a bad QUILMAR_BROWSER is an error that names it, not a reason to take another', async () => {
  await withSystem(async ({ root, open, display }) => {
    const named = path.join(root, 'nowhere/chrome');
    // Debian's Chromium stays where it is: it must not be taken instead.
    const client = open({ QUILMAR_BROWSER: named });
    const dialog = await eventually(
      () => x11(display, 'tree').find((w) => w.name === 'Error' && w.mapped), 'the dialog');
    await sleep(300);
    if (screenshots) screenshot(display, path.join(screenshots, 'bad-quilmar-browser.png'), dialog.id);
    x11(display, 'close', dialog.id);
    assert.deepEqual(await client.end(), { code: 101, signal: null });
    assert.equal(client.stderr,
                 `QUILMAR_BROWSER names "${named}", which is not an executable file\n` +
                 "thread 'main' failed:\nFailed to setup app: runtime error: " +
                 'Could not find the webview runtime, make sure it is installed\n');
    assert.deepEqual(client.lines.filter((l) => l.type === 'browser-started'), []);
    assert.equal(existsSync(path.join(root, 'profile')), false);
  });
});

test('SIGTERM while the browser starts ends the client with 0 at once, and the browser with it',
     async () => {
  await withSystem(async ({ root, open, display }) => {
    // It notes its process (the group it leads), then takes 8 s before it
    // becomes Chromium.
    const slow = path.join(root, 'slow/chromium');
    const pidFile = path.join(root, 'slow.pid');
    const becameChromium = path.join(root, 'exec.log');
    mkdirSync(path.dirname(slow), { recursive: true });
    writeFileSync(slow, `#!/bin/sh\necho $$ > '${pidFile}'\nsleep 8\n` +
                        `echo exec > '${becameChromium}'\n` +
                        `exec '${process.env.QUILMAR_REAL_CHROMIUM}' "$@"\n`);
    chmodSync(slow, 0o755);
    const client = open({ QUILMAR_BROWSER: slow });
    await eventually(() => mainWindow(display)?.mapped, 'the window mapped while the browser starts');
    const browser = Number(await eventually(
      () => existsSync(pidFile) && readFileSync(pidFile, 'utf8').trim(), 'the browser started'));
    client.child.kill('SIGTERM');
    assert.deepEqual(await client.end(), { code: 0, signal: null });
    // It ended before the browser had become Chromium, and took the browser
    // and everything it started with it; nothing failed.
    assert.equal(existsSync(becameChromium), false);
    assert.equal(groupRuns(browser), false);
    const types = client.lines.map((l) => l.event ?? l.type);
    assert.ok(types.includes('exit'), types.join(' '));
    assert.ok(!types.includes('browser-started'), types.join(' '));
    assert.equal(client.stderr, '');
  });
});
