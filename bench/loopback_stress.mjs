// Hostile traffic against the loopback route of a running quilmar-headless,
// while its page calls the bridge every 500 ms. Prints what each replayed
// fault got, the page's worst bridge round trip, the program's peak
// resident memory and its peak descriptor count. Asserts nothing.
//
//   node bench/loopback_stress.mjs path/to/quilmar-headless
//
// Loopback only: the fixture page is served on 127.0.0.1 and the route is
// on 127.0.0.0/8; every Chromium the program starts resolves only loopback
// names. Bounded in count and time (about two minutes); it stops by itself.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';

const headless = process.argv[2];
if (!headless) {
  console.error('usage: node bench/loopback_stress.mjs path/to/quilmar-headless');
  process.exit(2);
}
const PAGE_SECONDS = 95;  // the idle timeout (60 s) must pass within it
const GOALS = { latencyMs: 50, rssMb: 64, connections: 64 };
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// ---- The fixture page: a bridge call every 500 ms, each round trip kept ----

const PAGE = `<!doctype html><script>
const seconds = Number(new URLSearchParams(location.search).get('seconds'));
const bridge = window.__SHELL_INTERNALS__;
const times = [];
const errors = {};
const pending = new Set();
function call() {
  const started = performance.now();
  const token = {};
  pending.add(token);
  bridge.invoke('plugin:window|close')
    .catch((e) => { const k = String(e).slice(0, 80); if (!/not allowed|denied|permission/i.test(k)) errors[k] = (errors[k] || 0) + 1; })
    .finally(() => { pending.delete(token); times.push([Date.now(), performance.now() - started]); });
}
// A hostile page: calls with a wrong key, never answered; they must not
// hold the few connections the browser opens per host.
async function wrongKeys() {
  const calls = [];
  for (let i = 0; i < 12; i++) {
    calls.push(fetch('http://ipc.localhost/plugin%3Awindow%7Cclose', {
      method: 'POST', body: '{}',
      headers: { 'Content-Type': 'application/json', 'Shell-Invoke-Key': 'wrongwrongwrongwrong',
                 'Shell-Callback': '1', 'Shell-Error': '2' } }).then(() => 'answered', () => 'failed'));
  }
  return Promise.race([Promise.all(calls), new Promise((r) => setTimeout(() => r('pending'), 5000))]);
}
(async () => {
  const timer = setInterval(call, 500);
  await new Promise((r) => setTimeout(r, 3000));
  const wrong = await wrongKeys();
  await new Promise((r) => setTimeout(r, seconds * 1000 - 3000));
  clearInterval(timer);
  await new Promise((r) => setTimeout(r, 1000));
  const stuck = pending.size;
  await fetch('/report', { method: 'POST', body: JSON.stringify({ times, errors, stuck, wrong }) });
  window.close();
})();
</script>`;

let reportWaiter;
const reportArrived = new Promise((r) => { reportWaiter = r; });
const fixture = http.createServer((req, res) => {
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => {
    if (req.url.startsWith('/page')) {
      res.writeHead(200, { 'Content-Type': 'text/html' }).end(PAGE);
    } else if (req.url === '/report') {
      res.writeHead(204).end();
      reportWaiter(JSON.parse(Buffer.concat(chunks).toString()));
    } else {
      res.writeHead(404).end();
    }
  });
});
await new Promise((r) => fixture.listen(0, '127.0.0.1', r));
const pageUrl = `http://127.0.0.1:${fixture.address().port}/page?seconds=${PAGE_SECONDS}`;

// ---- The program, and where its route is ----

const profile = mkdtempSync(path.join(tmpdir(), 'quilmar-stress-'));
const child = spawn(headless, [pageUrl, '--timeout-ms', String((PAGE_SECONDS + 60) * 1000),
                               '--profile', profile, '--test-scheme'],
                    { stdio: ['ignore', 'pipe', 'pipe'] });
const lines = [];
let buffered = '';
child.stdout.on('data', (d) => {
  buffered += d;
  const parts = buffered.split('\n');
  buffered = parts.pop();
  for (const p of parts) { try { lines.push(JSON.parse(p)); } catch { /* not ours */ } }
});
let stderrText = '';
child.stderr.on('data', (d) => { stderrText += d; });
const exited = new Promise((r) => child.on('close', r));

async function findRoute() {
  for (let i = 0; i < 300; i++) {
    const line = lines.find((l) => l.type === 'program-route');
    if (line) return { address: line.address, port: line.port };
    // Before the program printed it: the browser's own command line.
    const started = lines.find((l) => l.type === 'browser-started');
    if (started) {
      try {
        const cmd = readFileSync(`/proc/${started.pid}/cmdline`, 'utf8').split('\0');
        const rules = cmd.find((a) => a.startsWith('--host-resolver-rules='));
        const m = rules && /MAP ipc\.\S* (127\.\d+\.\d+\.\d+):(\d+)/.exec(rules);
        if (m) return { address: m[1], port: Number(m[2]) };
      } catch { /* not yet */ }
    }
    await sleep(100);
  }
  throw new Error('the route was not found');
}

// ---- What the program costs, sampled all along ----

const peaks = { fds: 0, hwmKb: 0 };
// Each fault's time span, its peak resident memory and descriptor count.
const phases = [];
let phase = { name: 'start', from: Date.now(), rssKb: 0, fds: 0 };
phases.push(phase);
function enter(name) {
  phase.to = Date.now();
  phase = { name, from: Date.now(), rssKb: 0, fds: 0 };
  phases.push(phase);
}
function sample() {
  try {
    const fds = readdirSync(`/proc/${child.pid}/fd`).length;
    peaks.fds = Math.max(peaks.fds, fds);
    phase.fds = Math.max(phase.fds, fds);
    const status = readFileSync(`/proc/${child.pid}/status`, 'utf8');
    peaks.hwmKb = Math.max(peaks.hwmKb, Number(/VmHWM:\s+(\d+)/.exec(status)?.[1] || 0));
    phase.rssKb = Math.max(phase.rssKb, Number(/VmRSS:\s+(\d+)/.exec(status)?.[1] || 0));
  } catch { /* gone */ }
}
const sampler = setInterval(sample, 50);
const cpuTicks = () => {
  const fields = readFileSync(`/proc/${child.pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return Number(fields[11]) + Number(fields[12]);  // utime + stime, in 1/100 s
};
async function cpuPercentOver(ms) {
  const before = cpuTicks();
  await sleep(ms);
  return ((cpuTicks() - before) / (ms / 10)) * 100;
}

// ---- Raw connections ----

let route;
function open() {
  return new Promise((resolve) => {
    const socket = net.connect({ host: route.address, port: route.port });
    const state = { socket, data: Buffer.alloc(0), closed: false, error: null, openedAt: 0 };
    socket.on('connect', () => { state.openedAt = performance.now(); resolve(state); });
    socket.on('data', (d) => { state.data = Buffer.concat([state.data, d]); });
    socket.on('error', (e) => { state.error = e.code; state.closed = true; resolve(state); });
    socket.on('close', () => { state.closed = true; state.closedAt = performance.now(); });
  });
}
async function until(test, ms) {
  const end = performance.now() + ms;
  while (!test() && performance.now() < end) await sleep(10);
  return test();
}
const text = (s) => s.data.toString('latin1');
const statusOf = (s) => /^HTTP\/1\.1 (\d+)/.exec(text(s))?.[1] || (s.closed ? 'closed' : 'nothing');
const count = (haystack, needle) => haystack.split(needle).length - 1;
const results = [];
const note = (fault, what) => { results.push([fault, what]); console.log(`${fault.padEnd(44)} ${what}`); };
const ORIGIN = 'Origin: http://127.0.0.1\r\n';

async function refusal(name, bytes) {
  const s = await open();
  s.socket.write(bytes);
  await until(() => s.closed, 3000);
  note(name, `${statusOf(s)}${s.closed ? ', closed' : ', still open'}`);
  s.socket.destroy();
}

// ---- The faults ----

async function pipelined() {
  const N = 2000;
  const request = 'GET /missing HTTP/1.1\r\nHost: shell.localhost\r\n\r\n';
  const sockets = await Promise.all([open(), open(), open()]);
  const t = performance.now();
  for (const s of sockets) s.socket.write(request.repeat(N));
  await until(() => sockets.every((s) => count(text(s), 'HTTP/1.1 ') >= N || s.closed), 30000);
  const answered = sockets.reduce((n, s) => n + count(text(s), 'HTTP/1.1 '), 0);
  note('1 pipelined requests (3 x 2000)', `${answered} answered in ${(performance.now() - t).toFixed(0)} ms`);
  sockets.forEach((s) => s.socket.destroy());
}

async function memory() {
  // Heads that never end, on many connections at once.
  const heads = await Promise.all(Array.from({ length: 16 }, open));
  for (const s of heads) s.socket.write('GET /' + 'a'.repeat(1 << 20));
  await until(() => heads.every((s) => s.closed), 5000);
  note('2 endless heads (16 x 1 MiB)', [...new Set(heads.map(statusOf))].join(', '));
  heads.forEach((s) => s.socket.destroy());
  await refusal('2 body of 2 GiB announced', 'POST / HTTP/1.1\r\nHost: ipc.localhost\r\nContent-Length: 2147483648\r\n\r\n');
  await refusal('2 body of 16 MiB + 1 announced', 'POST / HTTP/1.1\r\nHost: ipc.localhost\r\nContent-Length: 16777217\r\n\r\n');
  // Large bodies at once, to a call without a key: read within the shared
  // budget, then dropped.
  const size = 16 * 1024 * 1024;
  const uploads = await Promise.all(Array.from({ length: 4 }, open));
  const t = performance.now();
  const body = Buffer.alloc(size, 120);
  for (const s of uploads) {
    s.socket.write(`POST /plugin%3Awindow%7Cclose HTTP/1.1\r\nHost: ipc.localhost\r\nContent-Length: ${size}\r\n\r\n`);
    s.socket.write(body);
  }
  await until(() => uploads.every((s) => s.closed || s.data.length > 0), 20000);
  note('2 4 x 16 MiB bodies with no key', `${uploads.map(statusOf).join(', ')} after ${(performance.now() - t).toFixed(0)} ms`);
  uploads.forEach((s) => s.socket.destroy());
}

async function slowReaders() {
  // Answers larger than the socket takes; the readers read nothing.
  const readers = await Promise.all(Array.from({ length: 4 }, open));
  for (const s of readers) { s.socket.pause(); s.socket.write('GET /size/8388608 HTTP/1.1\r\nHost: test.localhost\r\n\r\n'); }
  await sleep(1500);
  note('3 slow readers (4 x 8 MiB answers unread)', 'held by the program while its page goes on (see latency)');
  readers.forEach((s) => s.socket.destroy());
}

async function wrongKeyCalls() {
  const sockets = await Promise.all(Array.from({ length: 20 }, open));
  for (const s of sockets) {
    s.socket.write('POST /plugin%3Awindow%7Cclose HTTP/1.1\r\nHost: ipc.localhost\r\nShell-Invoke-Key: wrongwrongwrongwrong\r\n' + ORIGIN
                   + 'Content-Type: application/json\r\nShell-Callback: 1\r\nShell-Error: 2\r\nContent-Length: 2\r\n\r\n{}');
  }
  await until(() => sockets.every((s) => s.closed), 3000);
  note('4 wrong-key calls (20)', `${sockets.filter((s) => s.closed && s.data.length === 0).length} of 20 closed unanswered`);
  sockets.forEach((s) => s.socket.destroy());
}

async function descriptors() {
  // The cap: many connections at once.
  const many = await Promise.all(Array.from({ length: 100 }, open));
  await sleep(500);
  note('5 100 connections at once', `${many.filter((s) => !s.closed).length} kept open`);
  many.forEach((s) => s.socket.destroy());
  await sleep(300);
  // Out of descriptors: the program's own limit lowered to what it uses.
  const limits = execFileSync('prlimit', ['--pid', String(child.pid), '--nofile', '--output', 'SOFT,HARD', '--noheadings'])
    .toString().trim().split(/\s+/);
  const inUse = readdirSync(`/proc/${child.pid}/fd`).length;
  execFileSync('prlimit', ['--pid', String(child.pid), `--nofile=${inUse + 2}:${limits[1]}`]);
  const shed = [];
  for (let i = 0; i < 30; i++) shed.push(open());
  const opened = await Promise.all(shed);
  const cpu = await cpuPercentOver(2000);
  execFileSync('prlimit', ['--pid', String(child.pid), `--nofile=${limits[0]}:${limits[1]}`]);
  note('5 30 connections with no descriptor left', `${opened.filter((s) => s.closed).length} shed; program CPU ${cpu.toFixed(0)} % over 2 s`);
  opened.forEach((s) => s.socket.destroy());
}

async function trickle() {
  // Heads sent a byte at a time, on eight connections.
  const sockets = await Promise.all(Array.from({ length: 8 }, open));
  const head = 'POST /x HTTP/1.1\r\nHost: ipc.localhost\r\nX-Padding: ' + 'p'.repeat(200);
  const t = performance.now();
  const before = cpuTicks();
  for (let i = 0; i < head.length && !sockets.every((s) => s.closed); i++) {
    for (const s of sockets) if (!s.closed) s.socket.write(head[i]);
    await sleep(50);
  }
  await until(() => sockets.every((s) => s.closed), 12000);
  const cpu = ((cpuTicks() - before) / ((performance.now() - t) / 10)) * 100;
  note('5 heads trickling a byte per 50 ms (8)', `${[...new Set(sockets.map(statusOf))].join(', ')} after ${((performance.now() - t) / 1000).toFixed(1)} s; program CPU ${cpu.toFixed(1)} %`);
  sockets.forEach((s) => s.socket.destroy());
}

async function http11() {
  await refusal('6 another host', 'GET / HTTP/1.1\r\nHost: ipc.localhost.example\r\n\r\n');
  await refusal('6 a host beginning like ours', 'GET / HTTP/1.1\r\nHost: ipc.evil\r\n\r\n');
  await refusal('7 conflicting lengths', 'POST / HTTP/1.1\r\nHost: ipc.localhost\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab');
  await refusal('7 bare line feeds', 'GET / HTTP/1.1\nHost: ipc.localhost\n\n');
  await refusal('7 TLS client hello', Buffer.from('16030100f4010000f00303' + '00'.repeat(32), 'hex'));
  await refusal('7 chunked upload', 'POST / HTTP/1.1\r\nHost: ipc.localhost\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n');
  // Expect: 100-continue.
  let s = await open();
  s.socket.write('POST /echo HTTP/1.1\r\nHost: test.localhost\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n');
  const interim = await until(() => text(s).includes('100 Continue'), 3000);
  s.socket.write('hello');
  await until(() => text(s).endsWith('hello'), 3000);
  const final = /HTTP\/1\.1 (?!100 )(\d+)/.exec(text(s))?.[1] || statusOf(s);
  note('7 Expect: 100-continue', `${interim ? 'interim 100' : 'no interim answer'}, then ${final}`);
  s.socket.destroy();
  // Connection: close.
  s = await open();
  s.socket.write('GET /size/3 HTTP/1.1\r\nHost: test.localhost\r\nConnection: close\r\n\r\n');
  await until(() => s.closed, 3000);
  note('7 Connection: close', `${statusOf(s)}, ${s.closed ? 'closed' : 'still open'}`);
  // Half-closed after two requests.
  s = await open();
  s.socket.end('GET /size/1 HTTP/1.1\r\nHost: test.localhost\r\n\r\nGET /size/2 HTTP/1.1\r\nHost: test.localhost\r\n\r\n');
  await until(() => s.closed, 3000);
  note('7 half-closed after two requests', `${count(text(s), 'HTTP/1.1 200')} answers, ${s.closed ? 'closed' : 'still open'}`);
}

// ---- The run ----

try {
  route = await findRoute();
  console.log(`route at ${route.address}:${route.port}; page calls the bridge every 500 ms for ${PAGE_SECONDS} s`);
  const idle = await Promise.all(Array.from({ length: 10 }, open));
  for (const [name, fault] of [['1 pipelining', pipelined], ['2 memory', memory], ['3 slow readers', slowReaders],
                               ['4 wrong keys', wrongKeyCalls], ['6/7 hosts and HTTP', http11],
                               ['5 descriptors', descriptors], ['5 trickle', trickle]]) {
    enter(name);
    await fault();
  }
  enter('quiet');
  await until(() => idle.every((s) => s.closed), 75000);
  const idleMs = idle.filter((s) => s.closedAt).map((s) => s.closedAt - s.openedAt);
  note('5 idle connections (10)', `${idleMs.length} closed after ${idleMs.length ? (Math.min(...idleMs) / 1000).toFixed(1) : '-'} s`);
  const report = await Promise.race([reportArrived, sleep((PAGE_SECONDS + 30) * 1000).then(() => null)]);
  await Promise.race([exited, sleep(15000)]);
  child.kill('SIGKILL');
  clearInterval(sampler);
  const end = lines.find((l) => l.type === 'end');
  const rssKb = end?.peakRssKb ?? peaks.hwmKb;
  console.log('-- figures');
  phase.to = Date.now();
  console.log('per fault: worst bridge round trip, peak resident memory, peak descriptors');
  for (const p of phases) {
    const own = (report?.times || []).filter(([at]) => at >= p.from && at < p.to).map(([, ms]) => ms);
    console.log(`  ${p.name.padEnd(20)} ${own.length ? Math.max(...own).toFixed(1).padStart(7) : '      -'} ms ${(p.rssKb / 1024).toFixed(1).padStart(6)} MB ${String(p.fds).padStart(4)}`);
  }
  if (report) {
    const all = report.times.map(([, ms]) => ms);
    const worst = Math.max(...all);
    const sorted = [...all].sort((a, b) => a - b);
    console.log(`page's bridge calls: ${all.length} answered, ${report.stuck} never answered, wrong-key calls ${JSON.stringify(report.wrong)}`);
    if (Object.keys(report.errors).length) console.log(`page's bridge errors: ${JSON.stringify(report.errors)}`);
    console.log(`worst bridge round trip: ${worst.toFixed(1)} ms (median ${sorted[sorted.length >> 1].toFixed(1)} ms)  goal < ${GOALS.latencyMs} ms`);
  } else {
    console.log('the page did not report');
  }
  console.log(`peak resident memory of quilmar-headless: ${(rssKb / 1024).toFixed(1)} MB  goal < ${GOALS.rssMb} MB`);
  console.log(`peak descriptors of quilmar-headless: ${peaks.fds}  (connection cap ${GOALS.connections})`);
} catch (e) {
  console.error(String(e));
  if (process.env.STRESS_DEBUG) console.error(stderrText, JSON.stringify(lines.slice(-20)));
  process.exitCode = 1;
} finally {
  clearInterval(sampler);
  child.kill('SIGKILL');
  fixture.close();
  rmSync(profile, { recursive: true, force: true });
}
