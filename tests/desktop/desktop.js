// Helpers of the desktop smoke tests (run by tests/desktop/run inside Xvfb
// with openbox and trayer): the program with a private data home and runtime
// folder, its X window and tray icon through xdotool, xprop and xwininfo, and
// the page through Qt WebEngine's remote debugging port.
//
//   const p = await startProgram({ args: ['tel:0612'], files: { 'window.json': '…' }, scenario: {…} });
//   const win = await p.window();          // X id of the window "Solvani"
//   const page = await p.page();           // evaluate(expression) in the page
//   await page.until('document.querySelector("#view-settings.active")');
//   await p.quitFromTray();                // "Esci" in the tray menu
//   p.exitCode, p.stderr, p.data (data folder), p.home (its parent)
//   await p.stop();                        // ends it (and its engine) if still running
'use strict';

const { execFileSync, spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { connectDevtools, holdPort } = require('./devtools');

const BUILD = process.env.SOLVANI_DESKTOP_BUILD || path.resolve(__dirname, '..', '..', 'build', 'run');
const PROGRAM = path.join(BUILD, 'program', 'solvani');
const FAKE_ENGINE = path.join(BUILD, 'tools', 'fake_engine', 'solvani-fake-engine');
const APP_ID = 'it.lunaverde.solvani';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls `probe` until it returns something truthy; fails after `ms`.
async function until(probe, ms, what) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out after ${ms} ms: ${what}`);
    await sleep(50);
  }
}

function x(cmd, ...args) {
  return execFileSync(cmd, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
}

function tryX(cmd, ...args) {
  try { return x(cmd, ...args); } catch (_) { return ''; }
}

function alive(pid) {
  try { process.kill(pid, 0); return true; } catch (_) { return false; }
}

// The X window's size, map state and WM_STATE.
function windowInfo(id) {
  const info = tryX('xwininfo', '-id', String(id));
  const num = (label) => Number((new RegExp(`${label}:\\s+(-?\\d+)`).exec(info) || [])[1]);
  const state = (/window state: (\w+)/.exec(tryX('xprop', '-id', String(id), 'WM_STATE')) || [])[1] || 'Withdrawn';
  return {
    x: num('Absolute upper-left X'), y: num('Absolute upper-left Y'),
    width: num('Width'), height: num('Height'),
    viewable: /Map State: IsViewable/.test(info),
    state,
    hints: tryX('xprop', '-id', String(id), 'WM_NORMAL_HINTS'),
  };
}

// The icons docked in trayer: [{ x, y, width, height }] in root coordinates.
function trayIcons() {
  const panel = tryX('xdotool', 'search', '--class', 'trayer').split('\n').filter(Boolean)
    .find((w) => /"panel"/.test(tryX('xwininfo', '-id', w)));
  if (!panel) return [];
  const icons = [];
  for (const m of tryX('xwininfo', '-children', '-id', panel).matchAll(/(\d+)x(\d+)[+-]-?\d+[+-]-?\d+\s+\+(-?\d+)\+(-?\d+)/g)) {
    const [width, height, ix, iy] = m.slice(1).map(Number);
    if (width > 1 && height > 1) icons.push({ x: ix, y: iy, width, height });
  }
  return icons;
}

// A page target of the program over the DevTools protocol.
class Page {
  constructor(devtools) { this.devtools = devtools; }

  static async connect(port, ms) {
    const target = await until(async () => {
      try {
        const list = await (await fetch(`http://127.0.0.1:${port}/json/list`)).json();
        return list.find((t) => t.type === 'page' && t.url.startsWith('solvani://localhost/'));
      } catch (_) {
        return null;
      }
    }, ms, 'the page in the remote debugging list');
    return new Page(await connectDevtools(target.webSocketDebuggerUrl));
  }

  // The value of an expression (promises awaited), or a thrown error.
  async evaluate(expression) {
    const r = await this.devtools.send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true });
    if (r.error) throw new Error(r.error.message);
    if (r.result.exceptionDetails) throw new Error(r.result.exceptionDetails.exception?.description || 'exception');
    return r.result.result.value;
  }

  until(expression, ms = 20000) {
    return until(() => this.evaluate(expression).catch(() => null), ms, expression);
  }

  close() { this.devtools.close(); }
}

// `program`: another executable (an installed one); an `env` entry set to
// undefined leaves that variable out (SOLVANI_BARESIP: the engine beside the program).
async function startProgram({ args = [], files = {}, scenario, dataHome, env = {}, program: executable = PROGRAM } = {}) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'solvani-desktop-'));
  const runtime = path.join(home, 'run');
  fs.mkdirSync(runtime, { mode: 0o700 });
  const xdgData = dataHome || path.join(home, 'share');
  const data = path.join(xdgData, APP_ID);
  if (!dataHome) {
    fs.mkdirSync(data, { recursive: true });
    for (const [name, text] of Object.entries(files)) fs.writeFileSync(path.join(data, name), text);
  }
  const held = await holdPort();
  const { port } = held;
  const fullEnv = {
    ...process.env,
    HOME: home,
    XDG_DATA_HOME: xdgData,
    XDG_RUNTIME_DIR: runtime,
    XDG_CACHE_HOME: path.join(home, 'cache'),
    SOLVANI_BARESIP: FAKE_ENGINE,
    QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
    ...env,
  };
  for (const [name, value] of Object.entries(fullEnv)) if (value === undefined) delete fullEnv[name];
  if (scenario) {
    fs.writeFileSync(path.join(home, 'scenario.json'), JSON.stringify(scenario));
    fullEnv.FAKE_ENGINE_SCENARIO = path.join(home, 'scenario.json');
  }

  const launch = (launchArgs) => {
    const proc = spawn(executable, launchArgs, { env: fullEnv, stdio: ['ignore', 'ignore', 'pipe'] });
    const run = { proc, stderr: '', exitCode: null };
    proc.stderr.on('data', (d) => { run.stderr += d; });
    run.exited = new Promise((resolve) => proc.on('exit', (code, signal) => {
      run.exitCode = code ?? signal;
      resolve(run.exitCode);
    }));
    return run;
  };

  const first = launch(args);
  const program = {
    home,
    data,
    get exitCode() { return first.exitCode; },
    get stderr() { return first.stderr; },
    pid: first.proc.pid,
    exited: first.exited,

    // Another launch of the program by the same user; resolves with its exit code.
    async launchAgain(moreArgs, ms = 20000) {
      const run = launch(moreArgs);
      const timer = setTimeout(() => run.proc.kill('SIGKILL'), ms);
      const code = await run.exited;
      clearTimeout(timer);
      return { code, stderr: run.stderr };
    },

    // The tray's message balloon has the same name, but is narrower than the window can be.
    async window(ms = 30000) {
      return until(() => tryX('xdotool', 'search', '--pid', String(first.proc.pid), '--name', '^Solvani$')
        .split('\n').filter(Boolean).find((w) => windowInfo(w).width >= 340), ms, 'the window "Solvani"');
    },

    async page(ms = 30000) {
      return Page.connect(port, ms);
    },

    enginePid() {
      try { return Number(fs.readFileSync(path.join(data, 'engine', 'fake-engine.pid'), 'utf8')); } catch (_) { return 0; }
    },

    async trayIcon(ms = 20000) {
      return until(() => trayIcons()[0], ms, 'the tray icon');
    },

    async clickTray(button) {
      const icon = await program.trayIcon();
      x('xdotool', 'mousemove', String(icon.x + Math.floor(icon.width / 2)), String(icon.y + Math.floor(icon.height / 2)),
        'click', String(button));
    },

    // The tray menu's items are "Apri Solvani" and "Esci", in this order.
    async chooseFromTrayMenu(item) {
      await program.clickTray(3);
      const menu = await until(() => tryX('xdotool', 'search', '--onlyvisible', '--pid', String(first.proc.pid), '--class', 'solvani')
        .split('\n').filter(Boolean).find((w) => {
          const info = windowInfo(w);
          // Neither the window, the tray icon nor the tray's message balloon (named like the window).
          return info.viewable && info.width > 60 && info.width < 300 && info.height < 200
            && tryX('xdotool', 'getwindowname', w).trim() !== 'Solvani';
        }), 10000, 'the tray menu');
      // Two rows of the same height.
      const m = windowInfo(menu);
      const row = item === 'Esci' ? 3 : 1;
      x('xdotool', 'mousemove', String(m.x + Math.floor(m.width / 2)), String(m.y + Math.floor((m.height * row) / 4)),
        'click', '1');
      return menu;
    },

    async quitFromTray(ms = 20000) {
      await program.chooseFromTrayMenu('Esci');
      const timer = setTimeout(() => first.proc.kill('SIGKILL'), ms);
      const code = await first.exited;
      clearTimeout(timer);
      return code;
    },

    async stop() {
      if (first.exitCode === null) {
        first.proc.kill('SIGTERM');
        const timer = setTimeout(() => first.proc.kill('SIGKILL'), 5000);
        await first.exited;
        clearTimeout(timer);
      }
      const engine = program.enginePid();
      if (engine && alive(engine)) process.kill(engine, 'SIGKILL');
      await held.release();
      fs.rmSync(home, { recursive: true, force: true });
    },
  };
  return program;
}

module.exports = { startProgram, windowInfo, trayIcons, until, alive, x, BUILD, PROGRAM };
