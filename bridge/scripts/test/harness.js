// A document for the page scripts to run in: a fresh script context whose
// global object is `window`, with small stand-ins for what the scripts use
// of the browser (fetch, Headers, crypto, timers, console, the DOM's
// mousedown events and HTMLElement, and the window.ipc channel).
'use strict';

const fs = require('node:fs');
const vm = require('node:vm');

const dumpPath = process.env.QUILMAR_PAGE_SCRIPTS;
if (!dumpPath) throw new Error('QUILMAR_PAGE_SCRIPTS must name the dumped page scripts');
const scripts = JSON.parse(fs.readFileSync(dumpPath, 'utf8'));

// Lets pending promise reactions (fetch answers, body reads) run.
function settle() {
  return new Promise((resolve) => setImmediate(resolve));
}

class Page {
  // `fetch(url, init)` answers the scheme transport; the default never
  // answers. `initialization` replaces the script list.
  constructor({ fetch, initialization = scripts.initialization, before } = {}) {
    this.warnings = [];
    this.errors = [];
    this.posted = [];
    this.fetches = [];
    this.timers = [];
    this.listeners = [];
    this.fetch = fetch || (() => new Promise(() => {}));
    let nextId = 1;
    const page = this;
    const sandbox = {
      console: {
        warn: (...args) => page.warnings.push(args),
        error: (...args) => page.errors.push(args),
        log: () => {},
      },
      setTimeout: (fn, ms) => page.timers.push({ fn, ms }),
      fetch: (url, init) => {
        page.fetches.push({ url, init });
        return page.fetch(url, init);
      },
      Headers,
      // Deterministic ids: 1, 2, 3, ... per document.
      crypto: {
        getRandomValues(array) {
          array[0] = nextId++;
          return array;
        },
      },
      document: {
        addEventListener: (type, listener) => page.listeners.push({ type, listener }),
      },
    };
    this.context = vm.createContext(sandbox);
    this.run('globalThis.window = globalThis;');
    this.run(`globalThis.HTMLElement = class HTMLElement {
      constructor(tagName, attributes = {}) {
        this.tagName = tagName;
        this.attributes = attributes;
      }
      hasAttribute(name) { return Object.prototype.hasOwnProperty.call(this.attributes, name); }
      getAttribute(name) { return this.hasAttribute(name) ? this.attributes[name] : null; }
    };`);
    // The browser host's channel object comes first in every document.
    this.context.ipc = { postMessage: (text) => page.posted.push(text) };
    if (before) before(this);
    for (const script of initialization) this.run(script);
  }

  run(code) {
    return vm.runInContext(code, this.context);
  }

  get window() {
    return this.context;
  }

  get internals() {
    return this.context.__SHELL_INTERNALS__;
  }

  // Runs the timers that are due now, as the event loop would.
  runTimers() {
    const due = this.timers.splice(0);
    for (const { fn } of due) fn();
    return due;
  }

  mousedown(path, { button = 0, detail = 1 } = {}) {
    const event = {
      button,
      detail,
      prevented: false,
      stopped: false,
      composedPath: () => path,
      preventDefault() {
        this.prevented = true;
      },
      stopImmediatePropagation() {
        this.stopped = true;
      },
    };
    for (const { type, listener } of this.listeners) {
      if (type === 'mousedown') listener(event);
    }
    return event;
  }
}

// A fetch answer as the native side gives it.
function answer(body, headers) {
  return Promise.resolve(new Response(body, { status: 200, headers }));
}

module.exports = { scripts, Page, settle, answer };
