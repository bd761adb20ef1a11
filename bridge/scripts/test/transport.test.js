// invoke and the transport: what reaches the native side, and how answers
// come back.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { scripts, Page, settle, answer } = require('./harness.js');

const ok = (body, type) => answer(body, { 'Shell-Response': 'ok', 'Content-Type': type });
const refused = (text) =>
  answer(JSON.stringify(text), { 'Shell-Response': 'error', 'Content-Type': 'application/json' });

test('invoke POSTs the command with ids, key and JSON body', async () => {
  const page = new Page({ fetch: () => refused('no') });
  const promise = page.internals.invoke('plugin:window|start_dragging');
  assert.equal(page.fetches.length, 1);
  const { url, init } = page.fetches[0];
  assert.equal(url, 'http://ipc.localhost/plugin%3Awindow%7Cstart_dragging');
  assert.equal(init.method, 'POST');
  assert.equal(init.body, '{}');
  assert.equal(init.headers.get('Content-Type'), 'application/json');
  assert.equal(init.headers.get('Shell-Invoke-Key'), scripts.invokeKey);
  const [success, error] = [...page.internals.callbacks.keys()];
  assert.equal(init.headers.get('Shell-Callback'), String(success));
  assert.equal(init.headers.get('Shell-Error'), String(error));
  await assert.rejects(promise, (e) => e === 'no');
  assert.equal(page.internals.callbacks.size, 0, 'both ids are released');
});

test("the caller's headers are kept, ours win", () => {
  const page = new Page();
  page.internals.invoke('x', {}, { headers: { 'X-Extra': '1', 'shell-callback': 'forged',
                                              'Content-Type': 'text/html' } });
  const headers = page.fetches[0].init.headers;
  assert.equal(headers.get('X-Extra'), '1');
  assert.match(headers.get('Shell-Callback'), /^\d+$/);
  assert.equal(headers.get('Content-Type'), 'application/json');
});

test('message encoder', () => {
  const page = new Page();
  const cases = [
    ['Uint8Array as bytes', 'new Uint8Array([1, 2])', 'application/octet-stream', 'same'],
    ['ArrayBuffer as bytes', 'new Uint8Array([1]).buffer', 'application/octet-stream', 'same'],
    ['DataView as bytes', 'new DataView(new ArrayBuffer(2))', 'application/octet-stream', 'same'],
    ['array as bytes', '[1, 2]', 'application/octet-stream', 'same'],
    ['Map as an object', "new Map([['a', 1], ['b', new Map([['c', 2]])]])", 'application/json',
     '{"a":1,"b":{"c":2}}'],
    ['nested typed data as arrays', '({ u: new Uint8Array([3, 4]), b: new Uint8Array([5]).buffer })',
     'application/json', '{"u":[3,4],"b":[5]}'],
    ['own serialiser', '({ x: { __SHELL_TO_IPC_KEY__() { return [7]; } } })', 'application/json',
     '{"x":[7]}'],
    ['own serialiser at the top', '({ __SHELL_TO_IPC_KEY__: () => "t" })', 'application/json',
     '"t"'],
    ['null', 'null', 'application/json', 'null'],
    ['other typed arrays pass through', '({ f: new Uint16Array([1]) })', 'application/json',
     '{"f":{"0":1}}'],
  ];
  for (const [name, source, type, body] of cases) {
    const payload = page.run(`(${source})`);
    page.internals.invoke('cmd', payload);
    const { init } = page.fetches.at(-1);
    assert.equal(init.headers.get('Content-Type'), type, name);
    if (body === 'same') assert.equal(init.body, payload, name);
    else assert.equal(init.body, body, name);
  }
});

test('answers by Shell-Response and content type', async () => {
  const cases = [
    ['ok JSON resolves parsed', () => ok('{"a":1}', 'application/json'), 'resolve', { a: 1 }],
    ['ok text resolves text', () => ok('hi', 'text/plain'), 'resolve', 'hi'],
    ['error JSON rejects the refusal', () => refused('Command x not allowed by ACL'), 'reject',
     'Command x not allowed by ACL'],
    ['500 text/plain rejects with the text',
     () => Promise.resolve(new Response('missing Origin header',
                                        { status: 500, headers: { 'Content-Type': 'text/plain' } })),
     'reject', 'missing Origin header'],
    ['type before the first comma', () => ok('[1]', 'application/json, text/plain'), 'resolve',
     [1]],
    ['any other type as ArrayBuffer', () => ok('ab', 'application/octet-stream'), 'resolve',
     'buffer:97,98'],
    ['a JSON type with parameters is no JSON', () => ok('"x"', 'application/json; charset=utf-8'),
     'resolve', 'buffer:34,120,34'],
    ['"OK" is not "ok"', () => answer('"x"', { 'Shell-Response': 'OK',
                                               'Content-Type': 'application/json' }),
     'reject', 'x'],
  ];
  for (const [name, respond, outcome, expected] of cases) {
    const page = new Page({ fetch: respond });
    const settled = await page.internals.invoke('cmd').then(
      (value) => ['resolve', value], (value) => ['reject', value]);
    let value = settled[1];
    if (value instanceof ArrayBuffer) value = 'buffer:' + [...new Uint8Array(value)].join(',');
    assert.deepEqual([settled[0], JSON.parse(JSON.stringify(value))], [outcome, expected], name);
    assert.equal(page.warnings.length, 0, name);
  }
});

test('a failed fetch switches the document to the message channel', async () => {
  for (const [name, failure] of [
    ['fetch rejects', () => Promise.reject(new TypeError('Failed to fetch'))],
    ['body unreadable', () => ok('{', 'application/json')],
  ]) {
    const page = new Page({ fetch: failure });
    page.internals.invoke('plugin:window|close', { a: 1 }, { headers: { h: 'v' } });
    await settle();
    assert.equal(page.warnings.length, 1, name);
    assert.equal(page.warnings[0][0],
                 'IPC custom protocol failed, Shell will now use the postMessage interface instead');
    assert.equal(page.posted.length, 1, name);
    const [success, error] = [...page.internals.callbacks.keys()];
    assert.deepEqual(JSON.parse(page.posted[0]), {
      cmd: 'plugin:window|close', callback: success, error,
      options: { headers: { h: 'v' }, customProtocolIpcBlocked: true },
      payload: { a: 1 }, __SHELL_INVOKE_KEY__: scripts.invokeKey,
    }, name);

    // Every later call goes straight to the channel.
    page.internals.invoke('second');
    assert.equal(page.fetches.length, 1, name);
    assert.equal(page.posted.length, 2, name);
    assert.deepEqual(JSON.parse(page.posted[1]).options, { customProtocolIpcBlocked: true }, name);
  }
});

test('a throwing callback does not resend the call', async () => {
  const page = new Page({ fetch: () => ok('1', 'application/json') });
  const id = page.internals.transformCallback(() => { throw new Error('page bug'); }, true);
  page.internals.postMessage({ cmd: 'c', callback: id, error: id, payload: {} });
  await settle();
  assert.equal(page.fetches.length, 1);
  assert.equal(page.posted.length, 0);
  assert.equal(page.warnings.length, 0);
  assert.throws(() => page.runTimers(), /page bug/, 'reported as an uncaught error');
});

test('invoke waits in 50 ms steps until ipc exists', () => {
  const withoutIpc = scripts.initialization.map((s) => s.replace(scripts.ipcPiece, ''));
  assert.notDeepEqual(withoutIpc, scripts.initialization);
  const page = new Page({ initialization: withoutIpc });
  page.internals.invoke('first');
  page.internals.invoke('second');
  assert.equal(page.fetches.length, 0);
  assert.deepEqual(page.timers.map((t) => t.ms), [50], 'one wait for both');
  page.runTimers();
  assert.deepEqual(page.timers.map((t) => t.ms), [50], 'checks again');
  page.run(scripts.ipcPiece);
  page.runTimers();
  assert.deepEqual(page.fetches.map((f) => f.url), ['http://ipc.localhost/first',
                                                    'http://ipc.localhost/second']);
  assert.equal(page.timers.length, 0);
  page.internals.invoke('third');
  assert.equal(page.fetches.length, 3, 'no wait once ipc exists');
});

test('native reply scripts: JSON.parse form and channel fetch', async () => {
  const page = new Page({
    fetch: () => ok('{"stored":true}', 'application/json'),
  });
  const got = [];
  assert.equal(page.internals.transformCallback((v) => got.push(v)), 1);
  page.run(scripts.largeCallback);
  assert.deepEqual(JSON.parse(JSON.stringify(got[0])), scripts.largeReply);

  page.run(scripts.channelFetch);
  const { url, init } = page.fetches[0];
  assert.equal(url, 'http://ipc.localhost/plugin%3A__SHELL_CHANNEL__%7Cfetch');
  assert.equal(init.headers.get('Shell-Channel-Id'), '3');
  assert.equal(init.body, 'null');
  await settle();
  assert.deepEqual(JSON.parse(JSON.stringify(got[1])), { stored: true });
});
