// Fixture servers on 127.0.0.1 and a driver for quilmar-headless: each test
// serves its pages, runs the real program against them and reads back what
// the native side observed (its JSON lines) and what the pages reported.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import http from 'node:http';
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
          res.writeHead(204).end();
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
    this.servers = [http.createServer(handler), http.createServer(handler)];
    for (const server of this.servers) {
      server.keepAliveTimeout = 100;
      await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    }
    this.a = `http://127.0.0.1:${this.servers[0].address().port}`;
    this.b = `http://localhost:${this.servers[1].address().port}`;
    return this;
  }

  async stop() {
    for (const server of this.servers) {
      server.closeAllConnections();
      await new Promise((resolve) => server.close(resolve));
    }
  }

  report(name) {
    return this.reports.find((r) => r.name === name)?.value;
  }
}

export function tempProfile() {
  return mkdtempSync(path.join(tmpdir(), 'quilmar-e2e-'));
}

export function removeProfile(dir) {
  rmSync(dir, { recursive: true, force: true });
}

// Runs the program against `url` until the page closes its window or
// `timeoutMs` passes; a program that overstays is killed.
export function run(url, { timeoutMs = 15000, profile, testScheme = false, env } = {}) {
  const args = [url, '--timeout-ms', String(timeoutMs)];
  if (profile) args.push('--profile', profile);
  if (testScheme) args.push('--test-scheme');
  if (process.env.QUILMAR_ROUTE) args.push('--route', process.env.QUILMAR_ROUTE);
  return new Promise((resolve, reject) => {
    const child = spawn(headless, args, { stdio: ['ignore', 'pipe', 'pipe'],
                                          env: { ...process.env, ...env } });
    let out = '';
    let err = '';
    child.stdout.on('data', (d) => (out += d));
    child.stderr.on('data', (d) => (err += d));
    const killer = setTimeout(() => child.kill('SIGKILL'), timeoutMs + 15000);
    child.on('error', reject);
    child.on('close', (code) => {
      clearTimeout(killer);
      const lines = out.split('\n').filter(Boolean).map((l) => JSON.parse(l));
      resolve({ code, lines, stderr: err,
                of: (type) => lines.filter((l) => l.type === type),
                end: lines.find((l) => l.type === 'end') });
    });
  });
}
