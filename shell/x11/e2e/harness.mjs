// What the X11 shell's end-to-end tests stand on: an Xvfb of their own, a
// fixture server on 127.0.0.1, the test build of the client with its event
// lines, and x11-test-client for acting on the display as a user or a
// window manager would.
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

export const app = process.env.QUILMAR_X11_TESTAPP;
export const clientTool = process.env.QUILMAR_X11_CLIENT;

// A display of our own: the first free one from `first` on.
export async function startXvfb(first = Number(process.env.QUILMAR_XVFB_FIRST || 80)) {
  for (let n = first; n < first + 100; ++n) {
    if (existsSync(`/tmp/.X11-unix/X${n}`) || existsSync(`/tmp/.X${n}-lock`)) continue;
    // -noreset: the root's properties (Xft.dpi) outlive the clients that set them.
    const child = spawn('Xvfb', [`:${n}`, '-screen', '0', '2560x1600x24', '-nolisten', 'tcp', '-noreset'],
                        { stdio: 'ignore' });
    for (let i = 0; i < 100 && !existsSync(`/tmp/.X11-unix/X${n}`); ++i) await sleep(50);
    const ended = new Promise((resolve) => child.on('exit', resolve));
    await sleep(100);
    if (child.exitCode !== null || !existsSync(`/tmp/.X11-unix/X${n}`)) continue;  // lost a race
    return {
      display: `:${n}`,
      stop: async () => {
        child.kill('SIGTERM');
        await ended;
      },
    };
  }
  throw new Error('no free X display');
}

export class Fixtures {
  constructor() {
    this.pages = new Map();
    this.requests = [];
  }
  page(pathname, html) {
    this.pages.set(pathname, html);
  }
  async start(port = 0) {
    this.server = http.createServer((req, res) => {
      const url = new URL(req.url, 'http://x');
      this.requests.push(url.pathname + url.search);
      const page = this.pages.get(url.pathname);
      if (!page) {
        res.writeHead(url.pathname.startsWith('/report') ? 204 : 404).end();
        return;
      }
      res.writeHead(200, { 'Content-Type': 'text/html', 'Cache-Control': 'no-store' });
      res.end(page);
    });
    await new Promise((resolve) => this.server.listen(port, '127.0.0.1', resolve));
    this.port = this.server.address().port;
    return this;
  }
  url(pathname) {
    return `http://127.0.0.1:${this.port}${pathname}`;
  }
  async stop() {
    this.server.closeAllConnections();
    await new Promise((resolve) => this.server.close(resolve));
  }
}

// A port nothing listens on (until a test starts a server there).
export async function freePort() {
  const server = http.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

export function tempDir() {
  return mkdtempSync(path.join(tmpdir(), 'quilmar-x11-'));
}

export function remove(dir) {
  rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
}

// The client under test: its event lines as they come, its end.
export class Client {
  constructor({ display, url, profile, env = {} }) {
    this.lines = [];
    this.stderr = '';
    this.child = spawn(app, [], {
      stdio: ['ignore', 'pipe', 'pipe'],
      env: { ...process.env, DISPLAY: display, QUILMAR_TEST_PLAY_URL: url,
             WEBVIEW2_USER_DATA_FOLDER: profile,
             // The fixture server counts as a public site, as the real
             // service is (Local Network Access would stop the offline
             // page's retry from reaching loopback).
             QUILMAR_TEST_BROWSER_ARGS: `--ip-address-space-overrides=${new URL(url).host}=public`,
             ...env },
    });
    let partial = '';
    this.child.stdout.on('data', (chunk) => {
      partial += chunk;
      let end;
      while ((end = partial.indexOf('\n')) >= 0) {
        const line = partial.slice(0, end);
        partial = partial.slice(end + 1);
        try {
          this.lines.push(JSON.parse(line));
        } catch {
          this.lines.push({ type: 'unparsed', line });
        }
      }
    });
    this.child.stderr.on('data', (chunk) => { this.stderr += chunk; });
    this.exited = new Promise((resolve) => this.child.on('exit', (code, signal) => resolve({ code, signal })));
  }

  // The first line from index `from` on that `test` accepts.
  async waitFor(test, { from = 0, timeoutMs = 20000, what = 'a line' } = {}) {
    const deadline = Date.now() + timeoutMs;
    while (Date.now() < deadline) {
      const index = this.lines.findIndex((line, i) => i >= from && test(line));
      if (index >= 0) return { line: this.lines[index], index };
      if (this.child.exitCode !== null) break;
      await sleep(50);
    }
    throw new Error(`no ${what} within ${timeoutMs} ms; lines:\n` +
                    this.lines.map((l) => JSON.stringify(l)).join('\n') + `\nstderr: ${this.stderr}`);
  }
  waitEvent(name, options = {}) {
    return this.waitFor((l) => l.event === name, { what: name, ...options });
  }
  windowEvents(from = 0) {
    return this.lines.slice(from).filter((l) => l.event).map((l) => l.event);
  }
  async end(timeoutMs = 10000) {
    const timer = setTimeout(() => this.child.kill('SIGKILL'), timeoutMs);
    const result = await this.exited;
    clearTimeout(timer);
    return result;
  }
  // Ends the client as a logout would (it ends its browser too), or at
  // once when that takes too long.
  async stop() {
    if (this.child.exitCode !== null || this.child.signalCode !== null) return;
    this.child.kill('SIGTERM');
    await this.end(10000);
  }
}

export function x11(display, ...args) {
  const out = execFileSync(clientTool, args.map(String), { env: { ...process.env, DISPLAY: display } });
  const text = out.toString().trim();
  return text.startsWith('{') || text.startsWith('[') ? JSON.parse(text) : text;
}

// One JSON value per line.
export function x11Lines(display, ...args) {
  const out = execFileSync(clientTool, args.map(String), { env: { ...process.env, DISPLAY: display } });
  return out.toString().trim().split('\n').filter(Boolean).map((line) => JSON.parse(line));
}

export function mainWindow(display) {
  return x11(display, 'tree').find((w) => w.name === 'QUILMAR');
}

// Mapped top-level windows other than `except`: windows that show on
// their own. Override-redirect ones (menus, select lists) are the
// browser's pop-ups and are only there while open.
export function otherMappedTopLevels(display, except) {
  return x11(display, 'tree').filter((w) => w.mapped && w.id !== except && !w.override);
}

export function xdotool(display, ...args) {
  execFileSync('xdotool', args.map(String), { env: { ...process.env, DISPLAY: display } });
}

export function screenshot(display, file, window = 'root') {
  execFileSync('import', ['-window', String(window), file], { env: { ...process.env, DISPLAY: display } });
}

// Polls `check` every 100 ms until it gives something truthy, which it
// returns; fails naming `what` after `timeoutMs`.
export async function eventually(check, what, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`not within ${timeoutMs} ms: ${what}`);
    await sleep(100);
  }
}

export { sleep };
