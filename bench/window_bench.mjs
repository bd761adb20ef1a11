// node bench/window_bench.mjs <build>/program/x11/test/quilmar-x11-testapp [runs]
//
// The X11 client's figures, under an Xvfb of its own, against a fixture
// page on 127.0.0.1 that reports its first paint (two animation frames
// after its first script ran):
// - start to first paint, the client against a bare `chromium --app=URL`
//   with the same switches, runs alternating, medians and their ratio;
// - the client's own peak resident memory (VmHWM; the browser's processes
//   are not counted);
// - the client's wake-ups per second while its window sits idle (context
//   switches of all its threads over 10 s).
// Every host name but loopback resolves to nothing in both browsers.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

const app = process.argv[2];
const runs = Number(process.argv[3] || 5);
if (!app) {
  console.error('usage: node bench/window_bench.mjs <build>/program/x11/test/quilmar-x11-testapp [runs]');
  process.exit(2);
}
const chromium = '/usr/lib/chromium/chromium';
const loopbackOnly = '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE localhost, EXCLUDE 127.0.0.1';

let painted = null;
const page = `<!doctype html><html><body style="background:#2b3a8f;color:#ffc83d;font:32px sans-serif">
<h1>QUILMAR</h1><script>
requestAnimationFrame(() => requestAnimationFrame(() => fetch('/painted', { method: 'POST' })));
</script></body></html>`;
const server = http.createServer((req, res) => {
  if (req.url === '/painted') {
    painted?.(performance.now());
    res.writeHead(204).end();
    return;
  }
  res.writeHead(200, { 'Content-Type': 'text/html', 'Cache-Control': 'no-store' }).end(page);
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const url = `http://127.0.0.1:${server.address().port}/play/`;

let n = 80;
while (existsSync(`/tmp/.X11-unix/X${n}`) || existsSync(`/tmp/.X${n}-lock`)) ++n;
const xvfb = spawn('Xvfb', [`:${n}`, '-screen', '0', '1920x1200x24', '-nolisten', 'tcp', '-noreset'],
                   { stdio: 'ignore' });
while (!existsSync(`/tmp/.X11-unix/X${n}`)) await sleep(50);
const env = { ...process.env, DISPLAY: `:${n}` };

function ended(child) {
  return new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) resolve();
    else child.on('exit', resolve);
  });
}

// Starts `command` and waits for the page's paint report; returns the
// milliseconds from the start, with the process still running.
async function startToPaint(command, args, extraEnv) {
  const reported = new Promise((resolve) => { painted = resolve; });
  const start = performance.now();
  const child = spawn(command, args, { env: { ...env, ...extraEnv }, stdio: 'ignore' });
  const timeout = sleep(60000).then(() => null);
  const at = await Promise.race([reported, timeout]);
  if (at === null) throw new Error(`${path.basename(command)} did not paint within a minute`);
  return { ms: at - start, child };
}

function threadSwitches(pid) {
  let total = 0;
  for (const task of readdirSync(`/proc/${pid}/task`)) {
    const status = readFileSync(`/proc/${pid}/task/${task}/status`, 'utf8');
    for (const key of ['voluntary_ctxt_switches', 'nonvoluntary_ctxt_switches']) {
      total += Number(status.match(new RegExp(`^${key}:\\s+(\\d+)`, 'm'))[1]);
    }
  }
  return total;
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const ours = [];
const bare = [];
let peakKb = 0;
let wakeups = null;
for (let run = 0; run < runs; ++run) {
  const profile = mkdtempSync(path.join(tmpdir(), 'quilmar-bench-'));
  try {
    const bareRun = await startToPaint(chromium, [
      `--user-data-dir=${profile}/bare`, '--no-first-run', '--no-default-browser-check',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--password-store=basic', '--ozone-platform=x11', '--test-type', loopbackOnly,
      `--app=${url}`, ...(process.getuid?.() === 0 ? ['--no-sandbox'] : []),
    ]);
    bare.push(bareRun.ms);
    bareRun.child.kill('SIGTERM');
    await ended(bareRun.child);

    const ourRun = await startToPaint(app, [], {
      QUILMAR_TEST_PLAY_URL: url, WEBVIEW2_USER_DATA_FOLDER: `${profile}/ours`,
    });
    ours.push(ourRun.ms);
    if (run === runs - 1) {
      // Idle: the page is still, nothing moves the window.
      await sleep(3000);
      const before = threadSwitches(ourRun.child.pid);
      await sleep(10000);
      wakeups = (threadSwitches(ourRun.child.pid) - before) / 10;
    }
    const hwm = readFileSync(`/proc/${ourRun.child.pid}/status`, 'utf8').match(/^VmHWM:\s+(\d+)/m);
    peakKb = Math.max(peakKb, Number(hwm[1]));
    ourRun.child.kill('SIGTERM');
    await ended(ourRun.child);
  } finally {
    rmSync(profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }
}
xvfb.kill('SIGTERM');
server.close();

const fmt = (v) => v.toFixed(0).padStart(6);
console.log(`runs: ${runs} (alternating)`);
console.log(`start to first paint, bare chromium --app: median ${fmt(median(bare))} ms  [${bare.map((v) => v.toFixed(0)).join(', ')}]`);
console.log(`start to first paint, QUILMAR client:      median ${fmt(median(ours))} ms  [${ours.map((v) => v.toFixed(0)).join(', ')}]`);
console.log(`ratio (client / bare):                     ${(median(ours) / median(bare)).toFixed(2)}x   (goal <= 1.10x)`);
console.log(`client's own peak resident memory:         ${(peakKb / 1024).toFixed(1)} MB   (goal < 20 MB)`);
console.log(`client's wake-ups per second, idle window: ${wakeups.toFixed(1)}   (goal: 0 of its own)`);
