// node bench/lighter_bench.mjs <build>/program/x11/test/quilmar-x11-testapp [options]
//
// Is the client lighter and quicker than the browser it hosts? One run,
// alternating rounds, medians: the release X11 test client against a bare
// `chromium --app=URL` with the same hygiene and resolver switches, each
// under one Xvfb of the bench's own, on a fixture page on 127.0.0.1 that
//   - reports its first paint (two animation frames after its first script),
//   - draws a small canvas animation and, from its first paint on, counts
//     its requestAnimationFrame callbacks for --settle-ms, then reports the
//     frame rate and stands still.
// Per run: start to the page's request reaching the server and start to its
// first paint, and the processor time the tree used until then. Once the
// page has painted and settled (--settle-ms after the paint): the
// proportional set size (Pss, /proc/<pid>/smaps_rollup) of the whole tree,
// i.e. the started process, every descendant, and every process that
// carries the run's tag in its environment (Chromium's crash handler leaves
// the tree: it is started detached); the tree's resident pages counted once
// each (root only; Pss moves with any other Chromium on the machine, this
// does not); the number of those processes, by kind. For the client also
// its own resident memory, its wake-ups per second (context switches of all
// its threads) over --idle-ms while the page stands still, and its own
// observation lines as the phases of its start.
//
// Options:
//   --rounds N            rounds (default 5); each round runs every subject
//                         once, the order turning by one each round
//   --settle-ms MS        after the paint: frame counting, then memory (5000)
//   --idle-ms MS          the client's idle window for wake-ups (5000)
//   --both "SWITCHES"     added to both browsers (the client's through
//                         QUILMAR_TEST_BROWSER_ARGS)
//   --client "SWITCHES"   added to the client's browser only
//   --bare "SWITCHES"     added to the bare browser only
//   --candidate "LABEL=SWITCHES"       one more client subject, with these
//                         switches as well (repeatable)
//   --bare-candidate "LABEL=SWITCHES"  one more bare subject (repeatable)
//   --other-client "LABEL=PATH"        another build of the test client as
//                         one more subject, e.g. before and after a change
//                         (repeatable)
//   --as-user NAME        run the browsers and the client as this user: as
//                         root Chromium runs without its sandbox, so this
//                         shows the process arrangement users get
//   --kept-profile        each subject keeps one profile over all rounds,
//                         started once before the first round (a returning
//                         user); default: a new profile every run (first start)
//   --json-only           print only the JSON line
//
// Chromium keeps only the last --enable-features and --disable-features it
// is given; the client's web view already passes --disable-features, and
// QUILMAR_TEST_BROWSER_ARGS comes last: give the whole list.
//
// Prints a table and one JSON line ({"bench":"lighter",...}). Asserts
// nothing. Every host name but loopback resolves to nothing in every
// browser; background networking, component updates and sync are off.
import { execFileSync, spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import {
  chownSync, closeSync, existsSync, mkdtempSync, openSync, readdirSync, readFileSync, readSync,
  rmSync,
} from 'node:fs';
import http from 'node:http';
import { cpus, tmpdir } from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

const USAGE = 'usage: node bench/lighter_bench.mjs <build>/program/x11/test/quilmar-x11-testapp ' +
  '[--rounds N] [--settle-ms MS] [--idle-ms MS] [--both S] [--client S] [--bare S] ' +
  '[--candidate LABEL=S]... [--bare-candidate LABEL=S]... [--other-client LABEL=PATH]... ' +
  '[--as-user NAME] [--kept-profile] [--json-only]';

function parseOptions(argv) {
  const o = {
    app: null, rounds: 5, settleMs: 5000, idleMs: 5000, both: '', client: '', bare: '',
    candidates: [], bareCandidates: [], otherClients: [], asUser: null, keptProfile: false,
    jsonOnly: false,
  };
  const labelled = (text) => {
    const at = text.indexOf('=');
    if (at <= 0) throw new Error(`expected LABEL=SWITCHES, got "${text}"`);
    return { label: text.slice(0, at), switches: text.slice(at + 1) };
  };
  for (let i = 0; i < argv.length; ++i) {
    const a = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) throw new Error(`${a} needs a value`);
      return argv[++i];
    };
    if (a === '--rounds') o.rounds = Number(value());
    else if (a === '--settle-ms') o.settleMs = Number(value());
    else if (a === '--idle-ms') o.idleMs = Number(value());
    else if (a === '--both') o.both = value();
    else if (a === '--client') o.client = value();
    else if (a === '--bare') o.bare = value();
    else if (a === '--candidate') o.candidates.push(labelled(value()));
    else if (a === '--bare-candidate') o.bareCandidates.push(labelled(value()));
    else if (a === '--other-client') o.otherClients.push(labelled(value()));
    else if (a === '--as-user') o.asUser = value();
    else if (a === '--kept-profile') o.keptProfile = true;
    else if (a === '--json-only') o.jsonOnly = true;
    else if (!a.startsWith('--') && !o.app) o.app = a;
    else throw new Error(`unknown option ${a}`);
  }
  if (!o.app || !(o.rounds >= 1)) throw new Error('missing the client or a bad round count');
  return o;
}

let options;
try {
  options = parseOptions(process.argv.slice(2));
} catch (failure) {
  console.error(`${failure.message}\n${USAGE}`);
  process.exit(2);
}

const CHROMIUM = '/usr/lib/chromium/chromium';
// The engine's hygiene switches and loopback-only rules (hygiene_switches()
// and kLoopbackOnlyRules in browser/chromium/); the client adds them itself.
const HYGIENE = [
  '--no-first-run', '--no-default-browser-check', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--disable-default-apps',
  '--disable-domain-reliability', '--metrics-recording-only', '--password-store=basic',
];
const LOOPBACK_ONLY = '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE localhost, EXCLUDE 127.0.0.1';
// The client's window: 1440 × 960 at scale 1; the bare window gets the same
// size, so both draw the same number of pixels.
const WINDOW_SIZE = '--window-size=1440,960';

const split = (text) => text.split(' ').filter((s) => s.length > 0);

// ---- who runs -----------------------------------------------------------

let runAs = null;
if (options.asUser) {
  const id = (flag) => Number(execFileSync('id', [flag, options.asUser], { encoding: 'utf8' }));
  runAs = { uid: id('-u'), gid: id('-g') };
}
const sandboxed = (runAs ? runAs.uid : process.getuid()) !== 0;

function ownedTempDir(prefix) {
  const dir = mkdtempSync(path.join(tmpdir(), prefix));
  if (runAs) chownSync(dir, runAs.uid, runAs.gid);
  return dir;
}

// ---- the page -----------------------------------------------------------

const reports = new Map();  // run id -> { painted, fps } resolvers
function expectReports(run) {
  const entry = {};
  entry.painted = new Promise((resolve) => { entry.onPainted = resolve; });
  entry.fps = new Promise((resolve) => { entry.onFps = resolve; });
  entry.requestedAt = null;
  reports.set(run, entry);
  return entry;
}

const page = `<!doctype html><html><head><title>QUILMAR</title></head>
<body style="margin:0;background:#2b3a8f;color:#ffc83d;font:32px sans-serif">
<h1>QUILMAR</h1><canvas id="c" width="160" height="160"></canvas>
<script>
const run = new URLSearchParams(location.search).get('run');
const settle = Number(new URLSearchParams(location.search).get('settle'));
const ctx = document.getElementById('c').getContext('2d');
let moving = true;
let counting = null;
function frame(t) {
  if (!moving) return;
  if (counting) {
    if (counting.first === null) counting.first = t;
    counting.last = t;
    ++counting.frames;
  }
  const x = (t / 8) % 160;
  ctx.fillStyle = '#2b3a8f';
  ctx.fillRect(0, 0, 160, 160);
  ctx.fillStyle = '#ffc83d';
  ctx.fillRect(x, 60, 40, 40);
  requestAnimationFrame(frame);
}
requestAnimationFrame(frame);
requestAnimationFrame(() => requestAnimationFrame(() => {
  fetch('/painted?run=' + run, { method: 'POST' });
  counting = { first: null, last: null, frames: 0 };
  setTimeout(() => {
    const c = counting;
    moving = false;
    // Frames per second between the first and the last counted frame.
    const fps = c.frames > 1 ? (c.frames - 1) / ((c.last - c.first) / 1000) : 0;
    fetch('/fps?run=' + run + '&value=' + fps, { method: 'POST' });
  }, settle);
}));
</script></body></html>`;

const server = http.createServer((req, res) => {
  const url = new URL(req.url, 'http://127.0.0.1');
  const entry = reports.get(url.searchParams.get('run'));
  if (url.pathname === '/painted') {
    entry?.onPainted(performance.now());
    res.writeHead(204).end();
    return;
  }
  if (url.pathname === '/fps') {
    entry?.onFps(Number(url.searchParams.get('value')));
    res.writeHead(204).end();
    return;
  }
  if (entry && entry.requestedAt === null) entry.requestedAt = performance.now();
  res.writeHead(200, { 'Content-Type': 'text/html', 'Cache-Control': 'no-store' }).end(page);
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const origin = `http://127.0.0.1:${server.address().port}`;

// ---- the display ----------------------------------------------------------

let display = 80;
while (existsSync(`/tmp/.X11-unix/X${display}`) || existsSync(`/tmp/.X${display}-lock`)) {
  ++display;
}
const xvfb = spawn('Xvfb', [`:${display}`, '-screen', '0', '1920x1200x24', '-nolisten', 'tcp',
  '-noreset'], { stdio: 'ignore' });
while (!existsSync(`/tmp/.X11-unix/X${display}`)) await sleep(50);

// ---- processes ----------------------------------------------------------

function readOr(file, fallback) {
  try {
    return readFileSync(file, 'utf8');
  } catch {
    return fallback;
  }
}

function allPids() {
  return readdirSync('/proc').filter((name) => /^\d+$/.test(name)).map(Number);
}

// The started process, its descendants, and every process carrying `tag`
// in its environment.
function processTree(root, tag) {
  const children = new Map();
  const tagged = [];
  for (const pid of allPids()) {
    const stat = readOr(`/proc/${pid}/stat`, null);
    if (!stat) continue;
    const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
    if (!children.has(ppid)) children.set(ppid, []);
    children.get(ppid).push(pid);
    if (readOr(`/proc/${pid}/environ`, '').includes(tag)) tagged.push(pid);
  }
  const found = new Set();
  const queue = [root, ...tagged];
  while (queue.length > 0) {
    const pid = queue.pop();
    if (found.has(pid) || !existsSync(`/proc/${pid}`)) continue;
    found.add(pid);
    queue.push(...(children.get(pid) || []));
  }
  return [...found];
}

function kind(pid, root, clientRoot) {
  if (clientRoot && pid === root) return 'client';
  if (readOr(`/proc/${pid}/comm`, '').startsWith('chrome_crashpad')) return 'crashpad';
  // Chromium rewrites its children's command lines into one string.
  const line = readOr(`/proc/${pid}/cmdline`, '').replaceAll('\0', ' ');
  const type = line.match(/ --type=(\S+)/)?.[1];
  if (!type) return 'browser';
  if (type === 'utility') {
    const sub = line.match(/ --utility-sub-type=(\S+)/)?.[1] || '';
    return `utility:${sub.replace(/\.mojom\..*$/, '').replace(/^.*\./, '')}`;
  }
  if (type === 'renderer' && line.includes(' --extension-process')) return 'renderer:extension';
  return type;
}

function pssKb(pid) {
  const m = readOr(`/proc/${pid}/smaps_rollup`, '').match(/^Pss:\s+(\d+)/m);
  return m ? Number(m[1]) : 0;
}

function statusKb(pid, key) {
  const m = readOr(`/proc/${pid}/status`, '').match(new RegExp(`^${key}:\\s+(\\d+)`, 'm'));
  return m ? Number(m[1]) : 0;
}

// Resident pages of all of `pids`, each physical page counted once (root
// only: page frame numbers come from /proc/<pid>/pagemap). Pss divides a
// shared page among every process that maps it, so another Chromium on the
// machine (a test, another bench) lowers ours; this figure does not move
// with them.
function distinctResidentMb(pids) {
  const frames = new Set();
  for (const pid of pids) {
    const smaps = readOr(`/proc/${pid}/smaps`, '');
    let fd;
    try {
      fd = openSync(`/proc/${pid}/pagemap`, 'r');
    } catch {
      continue;
    }
    try {
      let range = null;
      for (const line of smaps.split('\n')) {
        const head = line.match(/^([0-9a-f]+)-([0-9a-f]+) /);
        if (head) {
          range = [parseInt(head[1], 16) / 4096, parseInt(head[2], 16) / 4096];
          continue;
        }
        const rss = line.match(/^Rss:\s+(\d+)/);
        if (!rss || Number(rss[1]) === 0 || !range) continue;
        const pages = range[1] - range[0];
        const buffer = Buffer.alloc(pages * 8);
        let got = 0;
        try {
          got = readSync(fd, buffer, 0, buffer.length, range[0] * 8);
        } catch {}
        const words = new Uint32Array(buffer.buffer, buffer.byteOffset, got >> 2);
        for (let i = 0; i + 1 < words.length; i += 2) {
          const high = words[i + 1];
          if (high & 0x80000000) frames.add((high & 0x7fffff) * 4294967296 + words[i]);
        }
      }
    } finally {
      closeSync(fd);
    }
  }
  // Without the right to see frame numbers every present page reads 0.
  return frames.size <= 1 ? null : (frames.size * 4096) / (1024 * 1024);
}

// Processor time (user and system) spent so far by all of `pids`.
function cpuMs(pids) {
  let ticks = 0;
  for (const pid of pids) {
    const stat = readOr(`/proc/${pid}/stat`, null);
    if (!stat) continue;
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    ticks += Number(fields[11]) + Number(fields[12]);
  }
  return (ticks * 1000) / CLOCK_TICKS;
}
const CLOCK_TICKS = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }));

function threadSwitches(pid) {
  let total = 0;
  for (const task of readdirSync(`/proc/${pid}/task`)) {
    const status = readOr(`/proc/${pid}/task/${task}/status`, '');
    for (const key of ['voluntary_ctxt_switches', 'nonvoluntary_ctxt_switches']) {
      total += Number(status.match(new RegExp(`^${key}:\\s+(\\d+)`, 'm'))?.[1] || 0);
    }
  }
  return total;
}

const alive = (pid) => existsSync(`/proc/${pid}`);

async function endAll(child, tag) {
  const pids = processTree(child.pid, tag);
  if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
  const deadline = performance.now() + 15000;
  while (pids.some(alive) && performance.now() < deadline) await sleep(100);
  // Ours, all of them: what did not end on its own by now is killed.
  for (const pid of pids.filter(alive)) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {}
  }
  while (pids.some(alive)) await sleep(50);
}

// ---- subjects -----------------------------------------------------------

const subjects = [
  { label: 'bare', kind: 'bare', switches: [...split(options.both), ...split(options.bare)] },
  { label: 'client', kind: 'client', switches: [...split(options.both), ...split(options.client)] },
];
for (const c of options.bareCandidates) {
  subjects.push({ label: `bare+${c.label}`, kind: 'bare',
    switches: [...split(options.both), ...split(options.bare), ...split(c.switches)] });
}
for (const c of options.candidates) {
  subjects.push({ label: `client+${c.label}`, kind: 'client',
    switches: [...split(options.both), ...split(options.client), ...split(c.switches)] });
}
for (const c of options.otherClients) {
  subjects.push({ label: c.label, kind: 'client', app: c.switches,
    switches: [...split(options.both), ...split(options.client)] });
}
for (const s of subjects) {
  s.runs = [];
  s.failures = [];
  s.profile = null;
}

function command(subject, run, profile) {
  const url = `${origin}/play/?run=${run}&settle=${options.settleMs}`;
  const tag = `QUILMAR_BENCH_RUN=${run}`;
  const env = {
    ...process.env, DISPLAY: `:${display}`, QUILMAR_BENCH_RUN: run,
    ...(runAs ? { HOME: profile, XDG_CONFIG_HOME: `${profile}/config`,
      XDG_CACHE_HOME: `${profile}/cache` } : {}),
  };
  if (subject.kind === 'bare') {
    return {
      file: CHROMIUM, tag, env,
      args: [`--user-data-dir=${profile}/bare`, ...HYGIENE, '--ozone-platform=x11', '--test-type',
        LOOPBACK_ONLY, WINDOW_SIZE, ...(sandboxed ? [] : ['--no-sandbox']), ...subject.switches,
        `--app=${url}`],
    };
  }
  return {
    file: subject.app || options.app, tag, args: [],
    env: { ...env, QUILMAR_TEST_PLAY_URL: url, WEBVIEW2_USER_DATA_FOLDER: `${profile}/ours`,
      QUILMAR_TEST_BROWSER_ARGS: subject.switches.join(' ') },
  };
}

// One start of `subject`: start to paint, the settled tree, frame rate, and
// for the client its own memory and idle wake-ups.
async function measure(subject, profile, { warmUp = false } = {}) {
  const run = randomBytes(6).toString('hex');
  const c = command(subject, run, profile);
  const expected = expectReports(run);
  const observations = [];
  const start = performance.now();
  const child = spawn(c.file, c.args, {
    env: c.env, stdio: ['ignore', subject.kind === 'client' ? 'pipe' : 'ignore', 'ignore'],
    ...(runAs ? { uid: runAs.uid, gid: runAs.gid } : {}),
  });
  if (child.stdout) {
    let pending = '';
    child.stdout.on('data', (chunk) => {
      pending += chunk;
      let end;
      while ((end = pending.indexOf('\n')) >= 0) {
        const line = pending.slice(0, end);
        pending = pending.slice(end + 1);
        try {
          observations.push(JSON.parse(line));
        } catch {}
      }
    });
  }
  const timeout = (ms, what) => sleep(ms).then(() => {
    throw new Error(`${subject.label}: ${what} did not come within ${ms} ms`);
  });
  try {
    const paintedAt = await Promise.race([expected.painted, timeout(60000, 'the first paint')]);
    const result = {
      startMs: paintedAt - start,
      requestMs: expected.requestedAt - start,
      cpuMsToPaint: cpuMs(processTree(child.pid, c.tag)),
    };
    if (warmUp) return result;
    result.fps = await Promise.race([expected.fps,
      timeout(options.settleMs + 20000, 'the frame rate')]);
    const settled = paintedAt + options.settleMs;
    if (performance.now() < settled) await sleep(settled - performance.now());
    const tree = processTree(child.pid, c.tag);
    result.processes = tree.length;
    result.byKind = {};
    let total = 0;
    for (const pid of tree) {
      const kb = pssKb(pid);
      total += kb;
      const k = kind(pid, child.pid, subject.kind === 'client');
      result.byKind[k] ??= { pssMb: 0, count: 0 };
      result.byKind[k].pssMb += kb / 1024;
      result.byKind[k].count += 1;
    }
    result.pssMb = total / 1024;
    result.distinctMb = distinctResidentMb(tree);
    if (subject.kind === 'client') {
      result.ownRssMb = statusKb(child.pid, 'VmRSS') / 1024;
      result.ownPeakMb = statusKb(child.pid, 'VmHWM') / 1024;
      // The page stands still now; nothing moves the window.
      await sleep(1000);
      const before = threadSwitches(child.pid);
      await sleep(options.idleMs);
      result.wakeupsPerSecond = (threadSwitches(child.pid) - before) / (options.idleMs / 1000);
      result.phases = phases(observations, result, c.env.QUILMAR_TEST_PLAY_URL);
    }
    return result;
  } finally {
    reports.delete(run);
    await endAll(child, c.tag);
  }
}

// The client's own observation lines (ms since it started), first of each,
// and the bench's own two (ms since the spawn).
function phases(observations, result, playUrl) {
  const first = (predicate) => observations.find(predicate)?.ms ?? null;
  return {
    'program-route': first((o) => o.type === 'program-route'),
    'browser-started': first((o) => o.type === 'browser-started'),
    ready: first((o) => o.type === 'ready'),
    'play-navigation': first((o) => o.type === 'navigation-starting' && o.url === playUrl),
    'page-requested': Math.round(result.requestMs),
    'play-navigated': first((o) => o.type === 'navigated' && o.url === playUrl),
    'play-loaded': first((o) => o.type === 'page-load-finished' && o.url === playUrl),
    'first-paint': Math.round(result.startMs),
  };
}

// ---- the run ------------------------------------------------------------

const loadavg = () => Number(readFileSync('/proc/loadavg', 'utf8').split(' ')[0]);
function cpuTimes() {
  const fields = readFileSync('/proc/stat', 'utf8').split('\n')[0].trim().split(/\s+/).slice(1)
    .map(Number);
  const idle = fields[3] + fields[4];
  return { idle, total: fields.reduce((a, b) => a + b, 0) };
}
const loads = [];
const cpuBefore = cpuTimes();
const chromiumVersion = execFileSync(CHROMIUM, ['--version'], { encoding: 'utf8' }).trim();

const profiles = [];
try {
  if (options.keptProfile) {
    for (const subject of subjects) {
      subject.profile = ownedTempDir('quilmar-lighter-');
      profiles.push(subject.profile);
      await measure(subject, subject.profile, { warmUp: true });
    }
  }
  for (let round = 0; round < options.rounds; ++round) {
    for (let i = 0; i < subjects.length; ++i) {
      const subject = subjects[(round + i) % subjects.length];
      loads.push(loadavg());
      const profile = subject.profile || ownedTempDir('quilmar-lighter-');
      try {
        subject.runs.push(await measure(subject, profile));
      } catch (failure) {
        // A switch that breaks the start is a result too.
        subject.failures.push(failure.message);
      } finally {
        if (!subject.profile) {
          rmSync(profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
        }
      }
      if (!options.jsonOnly) process.stderr.write('.');
    }
  }
} finally {
  for (const p of profiles) {
    rmSync(p, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }
  xvfb.kill('SIGTERM');
  server.close();
}
if (!options.jsonOnly) process.stderr.write('\n');
const cpuAfter = cpuTimes();

// ---- figures ------------------------------------------------------------

function median(values) {
  const v = values.filter((x) => x !== null && x !== undefined).sort((a, b) => a - b);
  if (v.length === 0) return null;
  const mid = v.length >> 1;
  return v.length % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

const FIGURES = ['startMs', 'requestMs', 'cpuMsToPaint', 'pssMb', 'distinctMb', 'processes', 'fps',
  'ownRssMb', 'ownPeakMb', 'wakeupsPerSecond'];
for (const s of subjects) {
  s.median = {};
  for (const f of FIGURES) s.median[f] = median(s.runs.map((r) => r[f]));
  const kinds = new Set(s.runs.flatMap((r) => Object.keys(r.byKind)));
  s.byKind = {};
  for (const k of [...kinds].sort()) {
    s.byKind[k] = {
      pssMb: median(s.runs.map((r) => r.byKind[k]?.pssMb || 0)),
      count: median(s.runs.map((r) => r.byKind[k]?.count || 0)),
    };
  }
  if (s.kind === 'client') {
    s.phases = {};
    for (const p of Object.keys(s.runs[0]?.phases || {})) {
      s.phases[p] = median(s.runs.map((r) => r.phases[p]));
    }
  }
}
const bare = subjects[0];
const ratio = (s, f) => (s.median[f] && bare.median[f] ? s.median[f] / bare.median[f] : null);
for (const s of subjects) {
  s.ratios = {
    startMs: ratio(s, 'startMs'), requestMs: ratio(s, 'requestMs'),
    cpuMsToPaint: ratio(s, 'cpuMsToPaint'), pssMb: ratio(s, 'pssMb'),
    distinctMb: ratio(s, 'distinctMb'), fps: ratio(s, 'fps'),
  };
}

const machine = {
  cpus: cpus().length,
  load1: { min: Math.min(...loads), median: median(loads), max: Math.max(...loads) },
  busy: 1 - (cpuAfter.idle - cpuBefore.idle) / (cpuAfter.total - cpuBefore.total),
};

if (!options.jsonOnly) {
  const num = (v, digits = 0) => (v === null || v === undefined ? '-' : v.toFixed(digits));
  const x = (v) => (v === null ? '-' : `${v.toFixed(2)}x`);
  const width = Math.max(...subjects.map((s) => s.label.length), 18) + 2;
  const row = (cells) => cells[0].padEnd(width) + cells.slice(1).map((c) => String(c).padStart(11)).join('');
  console.log(`${chromiumVersion}, Xvfb; ${options.rounds} rounds, order turning; ` +
    `${options.keptProfile ? 'kept profiles' : 'a new profile each run'}; ` +
    `${sandboxed ? `sandboxed (as ${options.asUser || 'this user'})` : 'as root: no sandbox'}`);
  console.log(`machine: ${machine.cpus} CPUs, 1-min load at run starts ${num(machine.load1.min, 1)}` +
    `-${num(machine.load1.max, 1)} (median ${num(machine.load1.median, 1)}), ` +
    `CPU busy over the whole run ${(machine.busy * 100).toFixed(0)} %`);
  console.log('medians:');
  console.log(row(['', 'paint ms', 'request ms', 'CPU ms', 'Pss MB', 'once MB', 'processes', 'fps',
    'own RSS MB', 'own peak', 'wakeups/s']));
  for (const s of subjects) {
    const m = s.median;
    console.log(row([s.label, num(m.startMs), num(m.requestMs), num(m.cpuMsToPaint), num(m.pssMb, 1),
      num(m.distinctMb, 1), num(m.processes), num(m.fps, 1), num(m.ownRssMb, 1),
      num(m.ownPeakMb, 1), num(m.wakeupsPerSecond, 1)]));
  }
  console.log('ratios to bare:');
  console.log(row(['', 'paint', 'request', 'CPU', 'Pss', 'once', '', 'fps']));
  for (const s of subjects.slice(1)) {
    const r = s.ratios;
    console.log(row([s.label, x(r.startMs), x(r.requestMs), x(r.cpuMsToPaint), x(r.pssMb),
      x(r.distinctMb), '',
      x(r.fps)]));
  }
  console.log(row(['goal (client)', '<= 1.00x', '', '', '<= 0.80x', '', '', '>= 0.98x', '< 20',
    '', '0']));
  console.log('(paint: start to first paint; request: start to the page\'s request reaching ' +
    'the server; CPU: processor time of the tree until the paint; once: resident pages of ' +
    'the tree, each counted once)');
  console.log('Pss by process kind (MB, medians; number of processes):');
  const kinds = [...new Set(subjects.flatMap((s) => Object.keys(s.byKind)))].sort();
  for (const k of kinds) {
    console.log(row([`  ${k}`, ...subjects.map((s) => (s.byKind[k]
      ? `${num(s.byKind[k].pssMb, 1)} (${num(s.byKind[k].count)})` : '-'))]));
  }
  console.log(row(['  (columns)', ...subjects.map((s) => s.label.slice(0, 10))]));
  const withPhases = subjects.filter((s) => s.phases);
  console.log('client phases (ms since it started, medians):');
  for (const p of Object.keys(withPhases[0].phases)) {
    console.log(row([`  ${p}`, ...withPhases.map((s) => num(s.phases[p]))]));
  }
  console.log(row(['  (columns)', ...withPhases.map((s) => s.label.slice(0, 10))]));
  for (const s of subjects.filter((t) => t.failures.length > 0)) {
    console.log(`${s.label}: ${s.failures.length} run(s) failed: ${s.failures[0]}`);
  }
  for (const s of subjects) {
    console.log(`${s.label} paint ms: [${s.runs.map((r) => r.startMs.toFixed(0)).join(', ')}]` +
      `  Pss MB: [${s.runs.map((r) => r.pssMb.toFixed(0)).join(', ')}]`);
  }
}
console.log(JSON.stringify({
  bench: 'lighter', chromium: chromiumVersion, rounds: options.rounds,
  settleMs: options.settleMs, idleMs: options.idleMs, keptProfile: options.keptProfile, sandboxed,
  machine,
  subjects: subjects.map((s) => ({
    label: s.label, kind: s.kind, app: s.app, switches: s.switches, failures: s.failures,
    median: s.median,
    ratios: s.ratios,
    byKind: s.byKind, phases: s.phases, runs: s.runs,
  })),
}));
