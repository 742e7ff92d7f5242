// Page test harness: the real page in Debian's Chromium, its bridge relayed
// to a real solvani-headless (with the stand-in engine) on a fresh data folder.
//
//   const { startApp, closeBrowser, readCases } = require('./harness');
//   after(closeBrowser);
//   test('…', async () => {
//     const app = await startApp({ width: 380, height: 640, colorScheme: 'dark' });
//     try {
//       await app.page.waitForSelector('#view-settings.active');
//       await app.shot('start-dark');                  // build/<preset>/e2e-shots/start-dark.png
//       const reply = await app.host.command('get_window_prefs', {});   // straight to the host
//       await app.host.harness('second-launch', { args: ['tel:0612'] });
//       await app.waitForEvent('dial-request');        // an event line of the host
//     } finally {
//       await app.close();                             // fails on console errors, policy violations
//     }
//   });
//
// startApp(options): options are all optional:
//   width, height        viewport in CSS pixels (380 × 640)
//   colorScheme          'light' | 'dark' (light)
//   scenario             object written as the stand-in's FAKE_ENGINE_SCENARIO
//   files                { 'window.json': text, … } written into the data folder first
//   hostArgs             more options of solvani-headless (['--test-ca', pem], see portal.js)
//   beforeLoad(page)     runs before the page is opened (routes, init scripts, bindings)
//   onCommand(cmd, args, host) awaited before each page command goes to the host
//   onReply(cmd, args, reply, host) awaited after the host answered a page command,
//                        before the page gets the answer ({ok, value} | {ok:false, error})
//   onEvent(name, payload) awaited before an event goes to the page (later ones wait too)
// It resolves once the page's document has loaded; the start sequence runs on
// its own from there. The app object:
//   page                 the Playwright page (origin http://solvani.localhost)
//   host                 the headless host: command(cmd, args) → {ok, value} | {ok:false, error};
//                        harness(kind, fields) → the host's answer line; lines (every line);
//                        waitForLine(predicate, ms) → the first line (parsed) that matches
//   data                 the data folder
//   errors               console errors, page errors and policy violations so far
//   waitForEvent(name, ms)  the payload of the first event line with that name
//   inject(event)        an engine event through the stand-in's injection socket
//   shot(name)           a full-window screenshot under build/<preset>/e2e-shots/
//   close({ allowErrors }) quits the host (exit path), closes the page, removes the
//                        data folder; throws if the page logged an error, unless allowed
// readCases(file, columns) reads a case table of tests/fixtures (the back end's own tables).
//
// The build folder is SOLVANI_BUILD_DIR, else build/test beside the sources.
'use strict';

const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { chromium } = require('playwright-core');
const { injectEvent } = require('../test_support/engine_injection');

const ROOT = path.resolve(__dirname, '..', '..');
const BUILD = path.resolve(process.env.SOLVANI_BUILD_DIR || path.join(ROOT, 'build', 'test'));
const UI = path.join(ROOT, 'ui');
const ORIGIN = 'http://solvani.localhost';
const SHOTS = path.join(BUILD, 'e2e-shots');

const HEADLESS = path.join(BUILD, 'tools', 'headless', 'solvani-headless');
const FAKE_ENGINE = path.join(BUILD, 'tools', 'fake_engine', 'solvani-fake-engine');
const PROGRAM_DIR = path.join(BUILD, 'program');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
};

function chromiumPath() {
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const p = path.join(dir, name);
      if (fs.existsSync(p)) return p;
    }
  }
  throw new Error('chromium is not on PATH (scripts/setup installs it)');
}

let browserPromise = null;

function browser() {
  browserPromise ??= chromium.launch({
    executablePath: chromiumPath(),
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  return browserPromise;
}

async function closeBrowser() {
  if (browserPromise) await (await browserPromise).close();
  browserPromise = null;
}

// The bridge exactly as the program places it, over a relay to the harness.
function bridgeInitScript() {
  const bridge = fs.readFileSync(path.join(ROOT, 'src', 'shell', 'bridge.js'), 'utf8');
  const policy = fs.readFileSync(path.join(BUILD, 'page', 'policy.txt'), 'utf8');
  const relay = `(function connectRelay() {
    let onReply = () => {};
    let onEvent = () => {};
    window.__solvaniDeliver = (name, payload) => onEvent(name, payload);
    return Promise.resolve({
      send: (id, cmd, argsJson) => window.__solvaniRelay(cmd, argsJson).then((r) => onReply(id, r.ok, r.json)),
      onReply: (fn) => { onReply = fn; },
      onEvent: (fn) => { onEvent = fn; },
    });
  })`;
  const watch = `document.addEventListener('securitypolicyviolation', (e) =>
    console.error('policy violation: ' + e.violatedDirective + ' ' + e.blockedURI));`;
  return `${watch}\n${bridge}(${relay}, ${JSON.stringify(policy)});`;
}

class Host {
  constructor(data, scenario, hostArgs = []) {
    const env = { ...process.env, SOLVANI_BARESIP: FAKE_ENGINE };
    if (scenario) {
      const file = path.join(data, '..', 'scenario.json');
      fs.writeFileSync(file, JSON.stringify(scenario));
      env.FAKE_ENGINE_SCENARIO = file;
    }
    this.proc = spawn(HEADLESS, ['--data', data, '--resources', PROGRAM_DIR, ...hostArgs], {
      env, stdio: ['pipe', 'pipe', 'inherit'],
    });
    this.lines = [];
    this.waiters = [];
    this.pending = new Map();
    this.nextId = 1;
    this.eventSinks = [];
    this.exited = new Promise((resolve) => this.proc.on('exit', (code) => resolve(code)));
    readline.createInterface({ input: this.proc.stdout }).on('line', (text) => this.onLine(text));
  }

  onLine(text) {
    const line = JSON.parse(text);
    this.lines.push(line);
    if (line.id !== undefined && this.pending.has(line.id)) {
      this.pending.get(line.id)(line);
      this.pending.delete(line.id);
    }
    if (line.event !== undefined) for (const sink of this.eventSinks) sink(line.event, line.payload);
    this.waiters = this.waiters.filter((w) => !w(line));
  }

  send(message) {
    const id = `h${this.nextId++}`;
    const answered = new Promise((resolve) => this.pending.set(id, resolve));
    this.proc.stdin.write(`${JSON.stringify({ id, ...message })}\n`);
    return answered;
  }

  async command(cmd, args) {
    const line = await this.send({ cmd, args });
    return 'ok' in line ? { ok: true, value: line.ok } : { ok: false, error: line.err };
  }

  harness(kind, fields = {}) {
    return this.send({ harness: kind, ...fields });
  }

  waitForLine(predicate, ms = 10000) {
    const seen = this.lines.find(predicate);
    if (seen) return Promise.resolve(seen);
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no matching host line within ${ms} ms`)), ms);
      this.waiters.push((line) => {
        if (!predicate(line)) return false;
        clearTimeout(timer);
        resolve(line);
        return true;
      });
    });
  }

  async quit(ms = 10000) {
    if (this.proc.exitCode === null) this.proc.stdin.end(`${JSON.stringify({ id: 'quit', harness: 'quit' })}\n`);
    const timer = setTimeout(() => this.proc.kill('SIGKILL'), ms);
    const code = await this.exited;
    clearTimeout(timer);
    return code;
  }
}

async function startApp(options = {}) {
  const { width = 380, height = 640, colorScheme = 'light', scenario, files = {}, hostArgs, beforeLoad, onCommand,
    onReply, onEvent } = options;
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'solvani-e2e-'));
  const data = path.join(root, 'data');
  fs.mkdirSync(data);
  for (const [name, text] of Object.entries(files)) fs.writeFileSync(path.join(data, name), text);

  const host = new Host(data, scenario, hostArgs);
  const context = await (await browser()).newContext({ viewport: { width, height }, colorScheme });
  const page = await context.newPage();
  const errors = [];
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  page.on('pageerror', (e) => errors.push(String(e)));

  // Only the page's own files exist; nothing else is fetched.
  await context.route('**/*', async (route) => {
    const url = new URL(route.request().url());
    if (url.origin !== ORIGIN) {
      errors.push(`request outside the page: ${url.href}`);
      return route.abort();
    }
    const file = path.join(UI, decodeURIComponent(url.pathname));
    if (!file.startsWith(UI + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      return route.fulfill({ status: 404, body: '' });
    }
    return route.fulfill({ status: 200, contentType: TYPES[path.extname(file)] || 'application/octet-stream',
      body: fs.readFileSync(file) });
  });
  await page.exposeBinding('__solvaniRelay', async (_source, cmd, argsJson) => {
    let args;
    try { args = JSON.parse(argsJson); } catch (_) { args = argsJson; }
    if (onCommand) await onCommand(cmd, args, host);
    const r = await host.command(cmd, args);
    if (onReply) await onReply(cmd, args, r, host);
    return r.ok ? { ok: true, json: JSON.stringify(r.value) } : { ok: false, json: JSON.stringify(r.error) };
  });
  await page.addInitScript(bridgeInitScript());

  // Events reach the page in the order the host wrote them.
  let delivery = Promise.resolve();
  host.eventSinks.push((name, payload) => {
    delivery = delivery.then(async () => {
      if (onEvent) await onEvent(name, payload);
      await page.evaluate(([n, p]) => window.__solvaniDeliver?.(n, p), [name, JSON.stringify(payload)]);
    }).catch(() => {});
  });

  if (beforeLoad) await beforeLoad(page);
  await page.goto(`${ORIGIN}/index.html`);

  return {
    page,
    host,
    data,
    errors,
    waitForEvent: async (name, ms = 10000) => (await host.waitForLine((l) => l.event === name, ms)).payload,
    inject: (event) => injectEvent(path.join(data, 'engine', 'fake-engine.sock'), event),
    shot: async (name) => {
      fs.mkdirSync(SHOTS, { recursive: true });
      const file = path.join(SHOTS, `${name}.png`);
      await page.screenshot({ path: file });
      return file;
    },
    close: async ({ allowErrors = false } = {}) => {
      const code = await host.quit();
      await context.close();
      fs.rmSync(root, { recursive: true, force: true });
      if (!allowErrors) assert.deepEqual(errors, [], 'the page logged errors');
      assert.equal(code, 0, 'solvani-headless exit code');
    },
  };
}

// A case table of tests/fixtures: tab-separated fields with the escapes \\
// and \u{HEX}; # starts a comment line.
function readCases(file, columns) {
  const unescape = (s) => s.replace(/\\(\\|u\{([0-9A-Fa-f]{1,6})\})/g,
    (_, all, hex) => (hex ? String.fromCodePoint(parseInt(hex, 16)) : '\\'));
  const text = fs.readFileSync(path.join(ROOT, 'tests', 'fixtures', file), 'utf8');
  const cases = [];
  text.split('\n').forEach((raw, i) => {
    if (raw === '' || raw.startsWith('#')) return;
    const fields = raw.split('\t').map(unescape);
    assert.equal(fields.length, columns, `${file} line ${i + 1}`);
    cases.push({ line: i + 1, fields });
  });
  return cases;
}

module.exports = { startApp, closeBrowser, readCases, BUILD, ROOT };
