// Engine figures, side by side in one run: the program (quilmar-headless,
// real loop, engine and bridge) against a bare Chromium started with the
// same switches and no interception. Prints figures; asserts nothing.
//
//   node bench/engine_bench.mjs path/to/quilmar-headless [rounds]
//
// Every Chromium it starts resolves only loopback names.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';

const headless = process.argv[2];
const rounds = Number(process.argv[3] || 200);
if (!headless) {
  console.error('usage: node bench/engine_bench.mjs path/to/quilmar-headless [rounds]');
  process.exit(2);
}
const chromium = process.env.WEBVIEW2_BROWSER_EXECUTABLE_FOLDER
  ? path.join(process.env.WEBVIEW2_BROWSER_EXECUTABLE_FOLDER, 'chromium')
  : '/usr/lib/chromium/chromium';
// The switches the engine gives the browser (see launch_arguments.cc).
const SWITCHES = [
  '--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection',
  '--autoplay-policy=no-user-gesture-required', '--no-first-run', '--no-default-browser-check',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--disable-default-apps', '--disable-domain-reliability', '--metrics-recording-only',
  '--password-store=basic', '--lang=en-US', '--headless',
  ...(process.getuid() === 0 ? ['--no-sandbox'] : []),
  '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE localhost, EXCLUDE *.localhost, EXCLUDE 127.0.0.1',
];

const BIG = 2 * 1024 * 1024;
const bigBody = Buffer.alloc(BIG, 7);
let waiters = [];
let firstSeen = null;

const PAGE = `<!doctype html><script>
const q = new URLSearchParams(location.search);
const rounds = Number(q.get('rounds'));
const cross = q.get('cross');
fetch('/first').catch(() => {});
const bridge = window.__SHELL_INTERNALS__;
if (bridge) bridge.invoke('plugin:window|close', {}).catch(() => {});
function median(a) { a.sort((x, y) => x - y); return a[a.length >> 1]; }
async function time(fn) { const t = performance.now(); await fn(); return performance.now() - t; }
(async () => {
  const out = {};
  // Warm up the connection and the caches first.
  for (let i = 0; i < 10; i++) await (await fetch(cross + '/json')).json();
  const own = [];
  for (let i = 0; i < rounds; i++) own.push(await time(async () => (await fetch(cross + '/json')).json()));
  out.ownMs = median(own);
  const bigs = [];
  for (let i = 0; i < 5; i++) bigs.push(await time(async () => (await fetch(cross + '/big')).arrayBuffer()));
  out.bigHttpMs = median(bigs);
  if (bridge) {
    const inv = [];
    for (let i = 0; i < 10; i++) await bridge.invoke('plugin:window|close', {}).catch(() => {});
    for (let i = 0; i < rounds; i++) inv.push(await time(() => bridge.invoke('plugin:window|close', {}).catch(() => {})));
    out.invokeMs = median(inv);
    const schemeBig = [];
    for (let i = 0; i < 5; i++) schemeBig.push(await time(async () => (await fetch('http://test.localhost/size/${BIG}')).arrayBuffer()));
    out.bigSchemeMs = median(schemeBig);
  }
  await fetch('/report', { method: 'POST', body: JSON.stringify(out) });
  window.close();
})();
</script>`;

function server() {
  const s = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    if (url.pathname === '/page') {
      res.writeHead(200, { 'Content-Type': 'text/html' }).end(PAGE);
    } else if (url.pathname === '/first') {
      if (firstSeen === null) firstSeen = performance.now();
      res.writeHead(204).end();
    } else if (url.pathname === '/json') {
      res.writeHead(200, { 'Content-Type': 'application/json', 'Access-Control-Allow-Origin': '*' })
        .end('{"ok":true}');
    } else if (url.pathname === '/big') {
      res.writeHead(200, { 'Content-Type': 'application/octet-stream',
                           'Access-Control-Allow-Origin': '*' }).end(bigBody);
    } else if (url.pathname === '/report') {
      const chunks = [];
      req.on('data', (c) => chunks.push(c));
      req.on('end', () => {
        res.writeHead(204).end();
        const w = waiters;
        waiters = [];
        w.forEach((f) => f(JSON.parse(Buffer.concat(chunks).toString())));
      });
    } else {
      res.writeHead(404).end();
    }
  });
  return new Promise((r) => s.listen(0, '127.0.0.1', () => r(s)));
}

const report = () => new Promise((r) => waiters.push(r));

async function once(command, args) {
  firstSeen = null;
  const started = performance.now();
  const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'ignore'] });
  let out = '';
  let firstAnswer = null;
  child.stdout.on('data', (d) => {
    out += d;
    if (firstAnswer === null && /"type":"scheme-answer","url":"http:\/\/ipc\./.test(out)) {
      firstAnswer = performance.now();
    }
  });
  const exited = new Promise((r) => child.on('close', r));
  const result = await Promise.race([report(), new Promise((r) => setTimeout(() => r(null), 120000))]);
  if (command === chromium) child.kill('SIGTERM');
  await Promise.race([exited, new Promise((r) => setTimeout(r, 10000))]);
  child.kill('SIGKILL');
  const lines = out.split('\n').filter(Boolean).map((l) => JSON.parse(l));
  const end = lines.find((l) => l.type === 'end');
  if (process.env.BENCH_DEBUG && !result) {
    console.log(lines.filter((l) => l.type !== 'web-message' && l.type !== 'evaluation').map((l) => JSON.stringify(l).slice(0, 200)).join('\n'));
  }
  return { ...result, startMs: (command === chromium ? firstSeen : firstAnswer) - started,
           peakRssKb: end?.peakRssKb };
}

const page = await server();
const cross = await server();  // the page's own requests go cross-origin, as the issue measures
const pageUrl = `http://127.0.0.1:${page.address().port}/page?rounds=${rounds}&cross=${encodeURIComponent(`http://localhost:${cross.address().port}`)}`;
const profiles = [];
const temp = () => {
  const d = mkdtempSync(path.join(tmpdir(), 'quilmar-bench-'));
  profiles.push(d);
  return d;
};

const ours = [];
const fetchRoute = [];
const bare = [];
const program = (route) => [pageUrl, '--timeout-ms', '120000', '--profile', temp(), '--test-scheme',
                            '--route', route];
const runs = Number(process.env.BENCH_RUNS || 3);
for (let i = 0; i < runs; i++) {
  ours.push(await once(headless, program('loopback')));
  fetchRoute.push(await once(headless, program('fetch')));
  bare.push(await once(chromium, [...SWITCHES, `--user-data-dir=${temp()}`, pageUrl]));
}
page.close();
cross.close();
profiles.forEach((d) => rmSync(d, { recursive: true, force: true }));

const med = (list, key) => {
  const v = list.map((x) => x[key]).filter((x) => typeof x === 'number').sort((a, b) => a - b);
  return v[v.length >> 1];
};
const mbps = (ms) => (BIG / 1e6) / (ms / 1000);
if (process.env.BENCH_DEBUG) console.log(JSON.stringify({ ours, fetchRoute, bare }, null, 1));
const rows = (runs) => [
  ['refused invoke round trip (ms) vs plain fetch, no interception', med(runs, 'invokeMs'), med(bare, 'ownMs'), '<= 1.0x'],
  ["page's own fetch (ms), bridge active vs none", med(runs, 'ownMs'), med(bare, 'ownMs'), '<= 1.10x'],
  ['2 MB reply (MB/s), program scheme vs loopback HTTP', mbps(med(runs, 'bigSchemeMs')), mbps(med(bare, 'bigHttpMs')), '>= 0.5x'],
  ['start to first request answered (ms)', med(runs, 'startMs'), med(bare, 'startMs'), '<= 1.10x'],
];
console.log(`engine figures: median of ${rounds} rounds per run, median of ${runs} runs; ours, bare Chromium, ratio`);
for (const [title, runs] of [['loopback route (default)', ours], ['Fetch route', fetchRoute]]) {
  console.log(`-- ${title}`);
  for (const [name, a, b, goal] of rows(runs)) {
    console.log(`${name.padEnd(66)} ${a.toFixed(2).padStart(9)} ${b.toFixed(2).padStart(9)}  ratio ${(a / b).toFixed(2)}  goal ${goal}`);
  }
  console.log(`our process's peak resident memory (Chromium excluded): ${(med(runs, 'peakRssKb') / 1024).toFixed(1)} MB  goal < 20 MB`);
}
