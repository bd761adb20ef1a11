// Fixture servers on 127.0.0.1 and a driver for quilmar-headless: each test
// serves its pages, runs the real program against them and reads back what
// the native side observed (its JSON lines) and what the pages reported.
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import { tmpdir } from 'node:os';
import path from 'node:path';

export const headless = process.env.QUILMAR_HEADLESS;

// Pages post their findings here; every page gets report() first.
const REPORT_SCRIPT = `<script>
function report(name, value) {
  return fetch('/report', { method: 'POST', body: JSON.stringify({ name, value }) });
}
</script>`;

export class Fixtures {
  constructor() {
    this.pages = new Map();  // path -> { body, headers }
    this.reports = [];
    this.requests = [];
    this.flags = new Set();  // names a page can ask for at /flag?name=…
  }

  page(pathname, html, headers = {}) {
    this.pages.set(pathname, { body: REPORT_SCRIPT + html, headers });
  }

  async start() {
    const handler = (req, res) => {
      const chunks = [];
      req.on('data', (c) => chunks.push(c));
      req.on('end', () => {
        const url = new URL(req.url, 'http://x');
        this.requests.push({ method: req.method, path: url.pathname, host: req.headers.host });
        if (req.method === 'POST' && url.pathname === '/report') {
          const { name, value } = JSON.parse(Buffer.concat(chunks).toString());
          this.reports.push({ name, value, host: req.headers.host });
          this.onReport?.({ name, value });
          res.writeHead(204).end();
          return;
        }
        if (url.pathname === '/flag') {
          res.writeHead(200, { 'Content-Type': 'text/plain', 'Cache-Control': 'no-store' });
          res.end(this.flags.has(url.searchParams.get('name')) ? 'yes' : 'no');
          return;
        }
        if (url.pathname === '/json') {
          res.writeHead(200, { 'Content-Type': 'application/json',
                               'Access-Control-Allow-Origin': '*' });
          res.end('{"ok":true}');
          return;
        }
        const page = this.pages.get(url.pathname);
        if (!page) {
          res.writeHead(404).end();
          return;
        }
        res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8', ...page.headers });
        res.end(page.body);
      });
    };
    // Two servers, so that pages have two origins (and, with "localhost"
    // for the second, two sites whose frames live in separate processes).
    // A third serves https with a certificate of our own, and the browser
    // is told to count it as a public address: the play page's situation.
    this.certDir = mkdtempSync(path.join(tmpdir(), 'quilmar-cert-'));
    execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2',
                             '-subj', '/CN=play.quilmar.test',
                             '-keyout', path.join(this.certDir, 'key.pem'),
                             '-out', path.join(this.certDir, 'cert.pem')], { stdio: 'ignore' });
    const tls = { key: readFileSync(path.join(this.certDir, 'key.pem')),
                  cert: readFileSync(path.join(this.certDir, 'cert.pem')) };
    this.tls = tls;
    this.servers = [http.createServer(handler), http.createServer(handler),
                    https.createServer(tls, handler)];
    for (const server of this.servers) {
      server.keepAliveTimeout = 100;
      await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    }
    this.a = `http://127.0.0.1:${this.servers[0].address().port}`;
    this.b = `http://localhost:${this.servers[1].address().port}`;
    const publicPort = this.servers[2].address().port;
    this.public = `https://127.0.0.1:${publicPort}`;
    // Only for runs that load pages from this.public; certificate errors
    // are ignored in tests and nowhere else.
    this.publicArgs = ['--ignore-certificate-errors',
                       `--ip-address-space-overrides=127.0.0.1:${publicPort}=public`];
    return this;
  }

  // The origin a test's pages come from: a loopback page, or a public
  // https one as the play page is.
  origin(kind) {
    return kind === 'public' ? this.public : this.a;
  }

  argsFor(kind) {
    return kind === 'public' ? this.publicArgs : [];
  }

  async stop() {
    for (const server of this.servers) {
      server.closeAllConnections();
      await new Promise((resolve) => server.close(resolve));
    }
    rmSync(this.certDir, { recursive: true, force: true });
  }

  report(name) {
    // The latest: tests that run twice (once per origin) reuse their names.
    return this.reports.findLast((r) => r.name === name)?.value;
  }
}

export function tempProfile() {
  return mkdtempSync(path.join(tmpdir(), 'quilmar-e2e-'));
}

export function removeProfile(dir) {
  // A browser that was ended from outside may still be writing its profile.
  rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
}

// Runs the program against `url` until the page closes its window or
// `timeoutMs` passes; a program that overstays is killed.
// `onLine` sees each observation as it is printed, with the child process,
// for tests that act while the program runs.
export function run(url, { timeoutMs = 15000, profile, testScheme = false, env,
                           browserArgs = [], onLine } = {}) {
  const args = [url, '--timeout-ms', String(timeoutMs)];
  if (profile) args.push('--profile', profile);
  if (testScheme) args.push('--test-scheme');
  for (const arg of browserArgs) args.push('--browser-arg', arg);
  if (process.env.QUILMAR_ROUTE) args.push('--route', process.env.QUILMAR_ROUTE);
  return new Promise((resolve, reject) => {
    const child = spawn(headless, args, { stdio: ['ignore', 'pipe', 'pipe'],
                                          env: { ...process.env, ...env } });
    let out = '';
    let err = '';
    let pending = '';
    child.stdout.on('data', (d) => {
      out += d;
      if (!onLine) return;
      pending += d;
      const lines = pending.split('\n');
      pending = lines.pop();
      for (const line of lines.filter(Boolean)) onLine(JSON.parse(line), child);
    });
    child.stderr.on('data', (d) => (err += d));
    const killer = setTimeout(() => child.kill('SIGKILL'), timeoutMs + 15000);
    child.on('error', reject);
    child.on('close', (code) => {
      clearTimeout(killer);
      const lines = out.split('\n').filter(Boolean).map((l) => JSON.parse(l));
      resolve({ code, lines, stdout: out, stderr: err,
                of: (type) => lines.filter((l) => l.type === type),
                end: lines.find((l) => l.type === 'end') });
    });
  });
}

// The browser's renderer processes: children of `browserPid` started with
// --type=renderer.
export function rendererPids(browserPid) {
  const pids = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const cmdline = readFileSync(`/proc/${entry}/cmdline`, 'utf8');
      if (!cmdline.includes('--type=renderer')) continue;
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      // Renderers hang below the zygote, itself below the browser.
      let parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      for (let depth = 0; depth < 4 && parent > 1; ++depth) {
        if (parent === browserPid) {
          pids.push(Number(entry));
          break;
        }
        const up = readFileSync(`/proc/${parent}/stat`, 'utf8');
        parent = Number(up.slice(up.lastIndexOf(')') + 2).split(' ')[1]);
      }
    } catch {
      // The process ended while we looked.
    }
  }
  return pids;
}
