// The program end to end: the real run loop, Chromium and the bridge
// against fixture pages on 127.0.0.1.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { Fixtures, removeProfile, rendererPids, run, tempProfile } from './harness.mjs';

const REFUSAL = 'Command plugin:window|close not allowed by ACL';

// The page ended the run itself, and the program left cleanly (under the
// sanitizers too).
function finished(result) {
  assert.equal(result.end?.reason, 'closed-by-page', result.stderr);
  assert.equal(result.code, 0, result.stderr);
}

// Reports what the bridge looks like to the document that runs it, before
// any of the document's other scripts.
const PROBE = `<script>
function probe() {
  const internals = window.__SHELL_INTERNALS__;
  const before = { isShell: window.isShell, ipc: typeof window.ipc,
                   internals: typeof internals,
                   window: internals && internals.metadata.currentWindow.label,
                   webview: internals && internals.metadata.currentWebview.label };
  // Read-only: assignments change nothing.
  try { window.ipc = null; } catch (e) {}
  try { window.__SHELL_INTERNALS__ = null; } catch (e) {}
  try { window.isShell = false; } catch (e) {}
  before.stillThere = typeof window.ipc === 'object' && window.__SHELL_INTERNALS__ === internals &&
                      window.isShell === true;
  return before;
}
</script>`;

describe('quilmar-headless', { timeout: 180000 }, () => {
  let fx;
  const profiles = [];
  const profile = () => {
    const dir = tempProfile();
    profiles.push(dir);
    return dir;
  };
  before(async () => {
    fx = await new Fixtures().start();
  });
  after(async () => {
    await fx.stop();
    profiles.forEach(removeProfile);
  });

  test('the bridge exists in the top document and in a cross-site iframe, read-only, first',
       async () => {
    fx.page('/frame.html', `${PROBE}<script>
      report('frame', probe()).then(() => parent.postMessage('frame-done', '*'));
    </script>`);
    fx.page('/globals.html', `${PROBE}<script>report('top', probe());
      addEventListener('message', () => setTimeout(() => window.close(), 50));
    </script><iframe src="${fx.b}/frame.html"></iframe>`);
    const result = await run(`${fx.a}/globals.html`, { profile: profile() });
    finished(result);
    assert.equal(result.end.reason, 'closed-by-page', result.stderr);
    const expected = { isShell: true, ipc: 'object', internals: 'object', window: 'main',
                       webview: 'main', stillThere: true };
    assert.deepEqual(fx.report('top'), expected);
    assert.deepEqual(fx.report('frame'), expected);
    // The iframe's navigation never reached the navigation check.
    assert.deepEqual(result.of('navigation-starting').map((n) => n.url),
                     [`${fx.a}/globals.html`]);
  });

  // The bridge and the program's schemes, from a loopback page and from a
  // public https page (the play page's situation, where the browser guards
  // local addresses).
  for (const kind of ['loopback', 'public']) {
    const from = (file) => `${fx.origin(kind)}/${file}`;
    const options = (extra = {}) => ({ profile: profile(), browserArgs: fx.argsFor(kind), ...extra });

    test(`${kind} page: invoke over the scheme transport, at once, and the key stays secret`,
         async () => {
      // The page can see its own key (it lives in the page's world); the
      // program must never print it.
      fx.page(`/invoke-${kind}.html`, `<script>
        let key = null;
        const realFetch = window.fetch;
        window.fetch = (url, init) => {
          if (init && init.headers) key = new Headers(init.headers).get('Shell-Invoke-Key');
          return realFetch(url, init);
        };
        window.__SHELL_INTERNALS__.invoke('plugin:window|close', { big: 'x'.repeat(5000) })
          .then((v) => report('invoke', { ok: v }), (e) => report('invoke', { error: String(e) }))
          .then(() => report('key', key))
          .then(() => window.close());
      </script>`);
      const result = await run(from(`invoke-${kind}.html`), options());
      finished(result);
      assert.deepEqual(fx.report('invoke'), { error: REFUSAL });
      const requests = result.of('scheme-request');
      const answers = result.of('scheme-answer');
      const url = 'http://ipc.localhost/plugin%3Awindow%7Cclose';
      assert.deepEqual(requests.map((r) => [r.method, r.url]), [['OPTIONS', url], ['POST', url]]);
      const headers = Object.fromEntries(requests[1].headers.map(([n, v]) => [n.toLowerCase(), v]));
      assert.equal(headers['content-type'], 'application/json');
      assert.match(headers['shell-callback'], /^\d+$/);
      assert.match(headers['shell-error'], /^\d+$/);
      assert.equal(headers['shell-invoke-key'], '<invoke key>');
      assert.equal(headers.origin, fx.origin(kind));
      // The payload arrives whole: {"big":"xxxx…"}.
      assert.equal(requests[1].bodyLength, 5000 + '{"big":""}'.length);
      assert.equal(answers[0].status, 200);
      const preflight = Object.fromEntries(answers[0].headers.map((h) => [h.name, h.value]));
      assert.ok(preflight['Access-Control-Allow-Origin']);
      const reply = Object.fromEntries(answers[1].headers.map((h) => [h.name, h.value]));
      assert.equal(reply['Shell-Response'], 'error');
      // The scheme transport worked the first time: no fallback message.
      assert.equal(result.of('web-message').length, 0);
      const key = fx.report('key');
      assert.equal(key?.length, 20);
      assert.ok(!result.stdout.includes(key) && !result.stderr.includes(key),
                'the invoke key appears in the output');
    });

    test(`${kind} page: the message transport takes over when the fetch fails`, async () => {
      // The page's own policy forbids fetching the ipc host.
      fx.page(`/blocked-${kind}.html`, `<script>
        window.__SHELL_INTERNALS__.invoke('plugin:window|close', {})
          .then((v) => report('blocked', { ok: v }), (e) => report('blocked', { error: String(e) }))
          .then(() => window.close());
      </script>`, { 'Content-Security-Policy': "connect-src 'self'" });
      const result = await run(from(`blocked-${kind}.html`), options());
      finished(result);
      assert.deepEqual(fx.report('blocked'), { error: REFUSAL });
      const messages = result.of('web-message');
      assert.equal(messages.length, 1);
      assert.equal(messages[0].source, from(`blocked-${kind}.html`));
      const message = JSON.parse(messages[0].text);
      assert.equal(message.cmd, 'plugin:window|close');
      assert.equal(message.options.customProtocolIpcBlocked, true);
      assert.equal(message.__SHELL_INVOKE_KEY__, '<invoke key>');
      assert.ok(result.of('evaluation').some((e) => e.script.includes('runCallback')));
    });

    test(`${kind} page: large answers and bodies arrive whole, answered from another thread`,
         async () => {
      fx.page(`/sizes-${kind}.html`, `<script>
        (async () => {
          const big = new Uint8Array(await (await fetch('http://test.localhost/size/2097152'))
                                       .arrayBuffer());
          let same = big.length === 2097152;
          for (let i = 0; same && i < big.length; i += 997) same = big[i] === i % 251;
          const sent = new Uint8Array(5000).map((_, i) => (i * 7) % 256);
          const echoed = new Uint8Array(await (await fetch('http://test.localhost/echo',
                                            { method: 'POST', body: sent })).arrayBuffer());
          const echoSame = echoed.length === 5000 && echoed.every((b, i) => b === sent[i]);
          const empty = await (await fetch('http://test.localhost/echo', { method: 'POST' })).text();
          await report('sizes', { big: big.length, same, echoed: echoed.length, echoSame,
                                  empty: empty.length });
          window.close();
        })().catch((e) => report('sizes', { error: String(e) }).then(() => window.close()));
      </script>`);
      const result = await run(from(`sizes-${kind}.html`), options({ testScheme: true }));
      finished(result);
      assert.deepEqual(fx.report('sizes'),
                       { big: 2097152, same: true, echoed: 5000, echoSame: true, empty: 0 });
      const posts = result.of('scheme-request').filter((r) => r.method === 'POST');
      assert.deepEqual(posts.map((p) => p.bodyLength), [5000, 0]);
    });

    test(`${kind} page: an asset-scheme answer is readable across origins`, async () => {
      // The browser still guards every other local address from a public
      // page: the loopback fixture server stays out of its reach.
      fx.page(`/asset-${kind}.html`, `<script>
        fetch('http://shell.localhost/missing.js')
          .then(async (r) => report('asset', { status: r.status, text: await r.text() }),
                (e) => report('asset', { error: String(e) }))
          .then(() => fetch('${fx.a}/json').then(() => 'reached', () => 'blocked'))
          .then((other) => report('other-local', other))
          .then(() => window.close());
      </script>`);
      const result = await run(from(`asset-${kind}.html`), options());
      finished(result);
      // The program carries no assets: the refusal must still be readable.
      assert.deepEqual(fx.report('asset'), { status: 500, text: 'asset not found: missing.js' });
      assert.equal(fx.report('other-local'), kind === 'public' ? 'blocked' : 'reached');
      const answer = result.of('scheme-answer').find((a) => a.url.startsWith('http://shell.'));
      const headers = Object.fromEntries(answer.headers.map((h) => [h.name, h.value]));
      assert.equal(headers['Access-Control-Allow-Origin'], fx.origin(kind));
    });

    test(`${kind} page: a wrong invoke key gets no answer on either transport`, async () => {
      fx.page(`/wrongkey-${kind}.html`, `<script>
        const call = fetch('http://ipc.localhost/plugin%3Awindow%7Cclose', {
          method: 'POST', body: '{}',
          headers: { 'Content-Type': 'application/json', 'Shell-Callback': '1',
                     'Shell-Error': '2', 'Shell-Invoke-Key': 'x'.repeat(20) } });
        const outcome = Promise.race([
          call.then(() => 'answered', () => 'failed'),
          new Promise((r) => setTimeout(() => r('no answer'), 1500))]);
        window.ipc.postMessage(JSON.stringify({ cmd: 'plugin:window|close', callback: 3, error: 4,
          payload: {}, __SHELL_INVOKE_KEY__: 'y'.repeat(20) }));
        // More wrong-key calls than the browser has connections per host:
        // the page's own bridge must still answer afterwards.
        const more = [];
        for (let i = 0; i < 8; ++i) {
          more.push(fetch('http://ipc.localhost/x', { method: 'POST', body: '{}',
            headers: { 'Content-Type': 'application/json', 'Shell-Callback': '1',
                       'Shell-Error': '2', 'Shell-Invoke-Key': 'z'.repeat(20) } }).catch(() => {}));
        }
        const real = Promise.race([
          window.__SHELL_INTERNALS__.invoke('plugin:window|close').catch((e) => String(e)),
          new Promise((r) => setTimeout(() => r('pending'), 5000))]);
        Promise.all([outcome, real])
          .then(([o, r]) => report('wrongkey', { outcome: o, real: r }))
          .then(() => setTimeout(() => window.close(), 300));
      </script>`);
      const result = await run(from(`wrongkey-${kind}.html`), options());
      finished(result);
      const { outcome, real } = fx.report('wrongkey');
      // Never answered; on the loopback route its connection is closed, so
      // the fetch fails instead of hanging.
      assert.ok(outcome === 'no answer' || outcome === 'failed', outcome);
      assert.equal(real, REFUSAL);
      // Only the real call was answered.
      const ipcAnswers = result.of('scheme-answer')
        .filter((a) => a.url.startsWith('http://ipc.') && a.headers.some((h) => h.name === 'Shell-Response'));
      assert.equal(ipcAnswers.length, 1);
      // On the loopback route each dropped call's connection is closed (the
      // browser may send a call again once on a fresh connection).
      if (process.env.QUILMAR_ROUTE !== 'fetch') {
        assert.ok(result.of('scheme-dropped').length >= 9);
      }
      assert.equal(result.of('evaluation').filter((e) => e.script.includes('runCallback')).length, 0);
    });

  }

  test('navigation to another origin keeps the bridge; window.open gives null', async () => {
    fx.page('/second.html', `${PROBE}<script>
      const found = probe();
      window.__SHELL_INTERNALS__.invoke('plugin:window|close', {})
        .catch((e) => report('second', { ...found, error: String(e) }))
        .then(() => window.close());
    </script>`);
    fx.page('/first.html', `<script>
      const opened = window.open('${fx.a}/popup.html');
      report('open', { opened: opened === null }).then(() => {
        document.getElementById('blank').click();
        setTimeout(() => { location.href = '${fx.b}/second.html'; }, 300);
      });
    </script><a id="blank" href="${fx.a}/popup.html" target="_blank">x</a>`);
    fx.page('/popup.html', `<script>report('popup-ran', true);</script>`);
    const result = await run(`${fx.a}/first.html`, { profile: profile() });
    finished(result);
    assert.deepEqual(fx.report('open'), { opened: true });
    const second = fx.report('second');
    assert.equal(second.internals, 'object');
    assert.equal(second.error, REFUSAL);
    assert.equal(fx.report('popup-ran'), undefined);
    assert.deepEqual(result.of('navigation-starting').map((n) => n.url),
                     [`${fx.a}/first.html`, `${fx.b}/second.html`]);
  });

  test('an unreachable play page gives way to our offline page, which loads it once it answers',
       async () => {
    // A public https address with nothing behind it, until the test starts a
    // server there. (The offline page tries the address before it navigates;
    // from a public page the browser lets that reach only public addresses,
    // as the real play page is.)
    const probe = http.createServer();
    await new Promise((resolve) => probe.listen(0, '127.0.0.1', resolve));
    const port = probe.address().port;
    await new Promise((resolve) => probe.close(resolve));
    const play = `https://127.0.0.1:${port}/play.html`;
    fx.page('/play.html', `<script>report('play', location.href).then(() => window.close());</script>`);
    let late = null;
    const result = await run(play, {
      profile: profile(),
      timeoutMs: 30000,
      browserArgs: ['--ignore-certificate-errors', `--ip-address-space-overrides=127.0.0.1:${port}=public`],
      onLine: (line) => {
        // Our page is up: the service comes back.
        if (line.type === 'navigated' && line.url.startsWith('data:') && !late) {
          late = https.createServer(fx.tls, (req, res) => fx.servers[0].emit('request', req, res));
          late.listen(port, '127.0.0.1');
        }
      },
    });
    late?.close();
    finished(result);
    assert.equal(fx.report('play'), play);
    const offline = result.of('navigated').filter((n) => n.url.startsWith('data:'));
    assert.equal(offline.length, 1);
    assert.ok(decodeURIComponent(offline[0].url).includes('The QUILMAR service cannot be reached'));
  });

  test('a killed renderer and a killed browser come back, and the bridge answers', async () => {
    fx.page('/recover.html', `<script>
      window.__SHELL_INTERNALS__.invoke('plugin:window|close')
        .catch((e) => report('alive', String(e)));
      setInterval(() => fetch('/flag?name=recovered').then((r) => r.text())
        .then((v) => { if (v === 'yes') window.close(); }), 200);
    </script>`);
    let answered = 0;
    let browserPid = 0;
    const seen = [];
    // First the page's renderer dies, then the whole browser; each time the
    // page must come back and its bridge answer.
    fx.onReport = ({ name }) => {
      if (name !== 'alive') return;
      answered += 1;
      if (answered === 1) {
        for (const pid of rendererPids(browserPid)) process.kill(pid, 'SIGKILL');
      } else if (answered === 2) {
        process.kill(browserPid, 'SIGKILL');
      } else if (answered === 3) {
        fx.flags.add('recovered');
      }
    };
    const result = await run(`${fx.a}/recover.html`, {
      profile: profile(),
      timeoutMs: 40000,
      onLine: (line) => {
        if (line.type === 'browser-started') browserPid = line.pid;
        if (line.type === 'content-lost') seen.push(line.what);
      },
    });
    fx.onReport = null;
    finished(result);
    assert.deepEqual(seen, ['renderer', 'browser']);
    assert.equal(result.of('browser-started').length, 2);
    assert.deepEqual(fx.reports.filter((r) => r.name === 'alive').map((r) => r.value),
                     [REFUSAL, REFUSAL, REFUSAL]);
  });

  test('a page that keeps dying meets the stopped form instead of a loop', async () => {
    fx.page('/dies.html', `<script>
      window.__SHELL_INTERNALS__.invoke('plugin:window|close').catch((e) => report('dies', String(e)));
    </script>`);
    let browserPid = 0;
    let kills = 0;
    let stoppedShown = false;
    fx.onReport = ({ name }) => {
      // A report that arrives late must not kill the stopped form's renderer.
      if (name !== 'dies' || stoppedShown) return;
      kills += 1;
      for (const pid of rendererPids(browserPid)) process.kill(pid, 'SIGKILL');
    };
    const result = await run(`${fx.a}/dies.html`, {
      profile: profile(),
      timeoutMs: 15000,
      // The kills take every renderer of the browser, which no crash does:
      // with the spare renderer the browser keeps warm for the next
      // navigation, a loaded browser may notice that one's death only when
      // it gives it the stopped form, which then dies too.
      browserArgs: ['--disable-features=SpareRendererForSitePerProcess'],
      onLine: (line, child) => {
        if (line.type === 'browser-started') browserPid = line.pid;
        if (line.type === 'navigated' && line.url.startsWith('data:') && !stoppedShown) {
          stoppedShown = true;
          // Its own renderer dies too: that starts nothing.
          setTimeout(() => {
            for (const pid of rendererPids(browserPid)) process.kill(pid, 'SIGKILL');
          }, 300);
          setTimeout(() => child.kill('SIGTERM'), 1500);
        }
      },
    });
    fx.onReport = null;
    // A kill that meets no renderer (one is being replaced) loses nothing;
    // what counts is three losses, then the stopped form.
    assert.ok(kills >= 3, result.stderr);
    // The stopped form comes right after the third loss.
    const firstStopped = result.lines.findIndex((l) => l.type === 'navigated' &&
                                                       l.url.startsWith('data:'));
    assert.equal(result.lines.slice(0, firstStopped).filter((l) => l.type === 'content-lost').length,
                 3);
    const stopped = result.of('navigated').filter((n) => n.url.startsWith('data:'));
    assert.equal(stopped.length, 1);
    assert.ok(decodeURIComponent(stopped[0].url).includes('QUILMAR stopped working'));
    // It waits for the user: a loss while it shows loads nothing after it.
    assert.equal(result.lines.slice(firstStopped).filter((l) => l.type === 'content-lost').length, 1);
    assert.equal(result.lines.filter((l) => l.type === 'navigated').at(-1).url, stopped[0].url);
  });

  test('a browser that keeps dying is started a few times, with growing pauses, then the stopped form waits',
       { skip: process.env.QUILMAR_ROUTE === 'fetch' && 'the route plays no part in it' }, async () => {
    fx.page('/lives.html', '<p>alive</p>');
    // The browser as a stand-in that notes each start; the second exits at
    // once, the others are Chromium.
    const folder = profile();
    const starts = path.join(folder, 'starts');
    writeFileSync(path.join(folder, 'chromium'), `#!/bin/sh
n=$(( $(wc -l < '${starts}' 2>/dev/null || echo 0) + 1 ))
echo "$(date +%s%3N)" >> '${starts}'
[ "$n" = 2 ] && exit 1
exec '${process.env.QUILMAR_REAL_CHROMIUM}' "$@"
`, { mode: 0o755 });
    const startTimes = () => (existsSync(starts) ? readFileSync(starts, 'utf8').trim().split('\n').map(Number)
                                                 : []);
    const losses = [];
    let browser = 0;
    let stoppedAt = 0;
    const kill = (pid) => {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        // Gone already.
      }
    };
    const result = await run(`${fx.a}/lives.html`, {
      profile: profile(),
      timeoutMs: 30000,
      env: { WEBVIEW2_BROWSER_EXECUTABLE_FOLDER: folder },
      onLine: (line, child) => {
        if (line.type === 'content-lost') losses.push(Date.now());
        if (line.type === 'browser-started') browser = line.pid;
        // Each browser dies once it shows the page.
        if (line.type === 'page-load-finished' && line.url.endsWith('/lives.html')) {
          kill(browser);
        }
        if (line.type === 'navigated' && line.url.startsWith('data:') && !stoppedAt) {
          stoppedAt = Date.now();
          // The one that shows the stopped form dies too: nothing starts
          // again.
          const last = browser;
          setTimeout(() => kill(last), 300);
          setTimeout(() => child.kill('SIGTERM'), 3000);
        }
      },
    });
    const times = startTimes();
    // The first browser, one lost at its start, one more, and the last
    // start, which shows the stopped form.
    assert.equal(times.length, 4, result.stdout);
    assert.ok(stoppedAt > 0, result.stdout);
    const stopped = result.of('navigated').filter((n) => n.url.startsWith('data:'));
    assert.equal(stopped.length, 1);
    assert.ok(decodeURIComponent(stopped[0].url).includes('QUILMAR stopped working'));
    assert.equal(result.lines.filter((l) => l.type === 'navigated').at(-1).url, stopped[0].url);
    // Half a second after the first loss, a second after the start that
    // failed, two after the third loss (a little less for the time the
    // lines take to reach us).
    assert.ok(times[1] - losses[0] >= 400, `${times[1] - losses[0]} ms`);
    assert.ok(times[2] - times[1] >= 900, `${times[2] - times[1]} ms`);
    assert.ok(times[3] - losses[1] >= 1900, `${times[3] - losses[1]} ms`);
  });

  test("files dragged in from outside never reach the page's own handlers", async () => {
    // What the browser's window gets of such a drag where it sees one first.
    fx.page('/drops.html', `<script>
      const seen = [];
      for (const type of ['dragenter', 'dragover', 'drop']) {
        document.addEventListener(type, () => seen.push(type));
      }
      const files = new DataTransfer();
      files.items.add(new File(['x'], 'a.txt'));
      const text = new DataTransfer();
      text.setData('text/plain', 'words');
      for (const type of ['dragenter', 'dragover', 'drop']) {
        const drag = new DragEvent(type, { dataTransfer: files, bubbles: true });
        document.documentElement.dispatchEvent(drag);
      }
      // Text is no file: the page keeps it.
      const words = new DragEvent('drop', { dataTransfer: text, bubbles: true });
      document.documentElement.dispatchEvent(words);
      report('drops', seen).then(() => window.close());
    </script>`);
    const result = await run(`${fx.a}/drops.html`, { profile: profile() });
    finished(result);
    assert.deepEqual(fx.report('drops'), ['drop']);
  });

  test('without a runtime the start fails with status 101 and touches no profile', async () => {
    const empty = profile();
    const unused = path.join(profile(), 'never');
    const result = await run(`${fx.a}/globals.html`, {
      profile: unused, env: { WEBVIEW2_BROWSER_EXECUTABLE_FOLDER: empty } });
    assert.equal(result.code, 101);
    assert.match(result.stderr, /Failed to setup app: runtime error: Could not find the webview runtime, make sure it is installed\n/);
    assert.equal(existsSync(unused), false);
  });

  test('cookies and local storage survive a restart with the same profile', async () => {
    const dir = profile();
    fx.page('/store.html', `<script>
      document.cookie = 'kept=yes; max-age=3600; path=/';
      localStorage.setItem('kept', 'also');
      report('stored', true).then(() => window.close());
    </script>`);
    fx.page('/read.html', `<script>
      report('read', { cookie: document.cookie, local: localStorage.getItem('kept') })
        .then(() => window.close());
    </script>`);
    const first = await run(`${fx.a}/store.html`, { profile: dir });
    finished(first);
    const second = await run(`${fx.a}/read.html`, { profile: dir });
    finished(second);
    assert.deepEqual(fx.report('read'), { cookie: 'kept=yes', local: 'also' });
  });
});
