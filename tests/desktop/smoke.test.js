// The desktop program under Xvfb: window, tray, single instance, dial links,
// close behaviour, a call answered on the window, exit, and a start that
// cannot create its data folder.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startProgram, windowInfo, trayIcons, until, alive, x, BUILD } = require('./desktop');
const { injectEvent } = require('../test_support/engine_injection');

const LIMIT = { timeout: 120000 };
const SETTINGS_SHOWN = 'document.querySelector("#view-settings.active") !== null';
const prefs = (closeTo) => JSON.stringify({ always_on_top: false, front_on_ring: true, close_to: closeTo });

function noPageErrors(program) {
  const errors = program.stderr.split('\n').filter((l) => l.startsWith('solvani: page error'));
  assert.deepEqual(errors, []);
}

test('the window opens at 380 × 640 with the page, the tray icon and the engine', LIMIT, async () => {
  const p = await startProgram();
  try {
    const win = await p.window();
    const info = windowInfo(win);
    assert.equal(info.width, 380);
    assert.equal(info.height, 640);
    assert.match(info.hints, /minimum size: 340 by 480/);
    await p.trayIcon();

    const page = await p.page();
    await page.until(SETTINGS_SHOWN);
    const policy = fs.readFileSync(path.join(BUILD, 'page', 'policy.txt'), 'utf8');
    assert.equal(await page.evaluate(
      'document.querySelector(\'meta[http-equiv="Content-Security-Policy"]\').content'), policy);
    // Navigation away from the program's own origin is refused.
    await page.evaluate('location.href = "https://example.test/"; 1');
    await page.until('document.readyState === "complete"');
    assert.equal(await page.evaluate('location.origin'), 'solvani://localhost');
    page.close();

    await until(() => p.enginePid() && alive(p.enginePid()), 20000, 'the stand-in engine');
    const config = fs.readFileSync(path.join(p.data, 'engine', 'config'), 'utf8');
    assert.ok(config.split('\n').includes('sip_cafile\tcacert.pem'));
    assert.ok(fs.statSync(path.join(p.data, 'engine', 'moh.wav')).size > 100000);
    noPageErrors(p);
    assert.equal(await p.quitFromTray(), 0);
  } finally {
    await p.stop();
  }
});

test('stored settings apply at start: the panel beside widens the window, always on top holds', LIMIT, async () => {
  const p = await startProgram({ files: {
    'keys.json': JSON.stringify({ side: true }),
    'window.json': JSON.stringify({ always_on_top: true, front_on_ring: true, close_to: 'taskbar' }),
  } });
  try {
    const win = await p.window();
    await until(() => windowInfo(win).width === 740, 10000, 'the window 740 wide');
    assert.equal(windowInfo(win).height, 640);
    assert.match(x('xprop', '-id', win, '_NET_WM_STATE'), /_NET_WM_STATE_ABOVE/);
    assert.equal(await p.quitFromTray(), 0);
  } finally {
    await p.stop();
  }
});

test('a second launch hands its link over once, shows the hidden window and exits 0', LIMIT, async () => {
  const p = await startProgram({ files: { 'window.json': prefs('tray') } });
  try {
    const win = await p.window();
    const page = await p.page();
    await page.until(SETTINGS_SHOWN);
    await page.evaluate(`window.seen = [];
      __SOLVANI__.event.listen('dial-request', (e) => window.seen.push(e.payload)).then(() => true)`);

    // Closing hides the window: the tray keeps the program.
    await until(() => windowInfo(win).viewable, 10000, 'the window on screen');
    x('xdotool', 'windowactivate', '--sync', win, 'key', 'alt+F4');
    await until(() => !windowInfo(win).viewable, 10000, 'the window hidden');
    assert.equal(windowInfo(win).state, 'Withdrawn');
    assert.equal(p.exitCode, null);

    const second = await p.launchAgain(['tel:0612345']);
    assert.equal(second.code, 0, second.stderr);
    await page.until('window.seen.length >= 1');
    await until(() => windowInfo(win).viewable, 10000, 'the window shown again');
    // A later link comes after it: had the first been raised twice, it would show here.
    const third = await p.launchAgain(['TEL:999']);
    assert.equal(third.code, 0, third.stderr);
    await page.until('window.seen.length >= 2');
    assert.deepEqual(await page.evaluate('window.seen'), ['tel:0612345', 'TEL:999']);
    page.close();
    noPageErrors(p);
    assert.equal(await p.quitFromTray(), 0);
  } finally {
    await p.stop();
  }
});

test('closing minimises to the taskbar, and a left click on the tray icon brings the window back', LIMIT, async () => {
  const p = await startProgram({ files: { 'window.json': prefs('taskbar') } });
  try {
    const win = await p.window();
    await until(() => windowInfo(win).viewable, 10000, 'the window on screen');
    x('xdotool', 'windowactivate', '--sync', win, 'key', 'alt+F4');
    await until(() => windowInfo(win).state === 'Iconic', 10000, 'the window minimised');
    assert.equal(p.exitCode, null);
    await p.clickTray(1);
    await until(() => windowInfo(win).viewable && windowInfo(win).state === 'Normal', 10000, 'the window restored');
    assert.equal(await p.quitFromTray(), 0);
  } finally {
    await p.stop();
  }
});

const ACCOUNT = { id: '0a1b2c3d', label: 'Ufficio', enabled: true, managed: false, display_name: 'Anna Neri',
  username: '100', auth_user: null, domain: 'example.test', transport: 'udp', outbound_proxy: null, regint: 300,
  srtp: 'off', pbx: false };
const ACCOUNTS_FILE = JSON.stringify({ list: [ACCOUNT], default: ACCOUNT.id });

test('a call rings on the hidden window, its answer button answers it, and "Esci" ends it and the engine', LIMIT, async () => {
  const p = await startProgram({ files: {
    'accounts.json': ACCOUNTS_FILE,
    'window.json': prefs('tray'),
  } });
  try {
    const win = await p.window();
    const page = await p.page();
    await page.until('document.querySelector("#view-phone.active") !== null && document.getElementById("reg").classList.contains("ok")');
    await until(() => windowInfo(win).viewable, 10000, 'the window on screen');
    x('xdotool', 'windowactivate', '--sync', win, 'key', 'alt+F4');
    await until(() => !windowInfo(win).viewable, 10000, 'the window hidden');

    await injectEvent(path.join(p.data, 'engine', 'fake-engine.sock'), { event: true, class: 'call',
      type: 'CALL_INCOMING', id: 'in-1', direction: 'incoming', peeruri: 'sip:0311234567@example.test',
      peerdisplayname: 'Mario Rossi', accountaor: 'sip:100@example.test' });
    await page.until(`!document.getElementById('call').classList.contains('hidden')
      && document.getElementById('call-name').textContent === 'Mario Rossi'
      && document.getElementById('call-state').textContent === 'Chiamata in arrivo'`);
    // Raising it over the others gives the window a new X window.
    const ringing = await until(async () => {
      const w = await p.window();
      return windowInfo(w).viewable ? w : 0;
    }, 10000, 'the window brought up by the ring');

    // The pointer on the answer button, as the user clicks it.
    const [bx, by, ratio] = await page.evaluate(`(() => {
      const r = document.getElementById('answer-btn').getBoundingClientRect();
      return [r.left + r.width / 2, r.top + r.height / 2, devicePixelRatio];
    })()`);
    const at = windowInfo(ringing);
    x('xdotool', 'mousemove', '--sync', String(Math.round(at.x + bx * ratio)), String(Math.round(at.y + by * ratio)),
      'click', '1');
    await page.until(`/^0:0\\d$/.test(document.getElementById('call-state').textContent)
      && !document.getElementById('active-actions').classList.contains('hidden')`);
    page.close();

    const engine = p.enginePid();
    assert.equal(await p.quitFromTray(), 0);
    assert.equal(alive(engine), false, 'no engine outlives the program');
    const journal = fs.readFileSync(path.join(p.data, 'engine', 'fake-engine.journal'), 'utf8')
      .split('\n').map((l) => l.split('\t')[0]);
    const accepted = journal.indexOf('accept in-1');
    assert.ok(accepted >= 0 && accepted < journal.indexOf('quit'), journal.join('\n'));
    noPageErrors(p);
  } finally {
    await p.stop();
  }
});

test('"Esci" stops the stand-in engine and the program ends', LIMIT, async () => {
  const p = await startProgram();
  try {
    await p.window();
    const engine = await until(() => { const pid = p.enginePid(); return pid && alive(pid) ? pid : 0; },
      20000, 'the stand-in engine');
    assert.equal(await p.quitFromTray(), 0);
    assert.equal(alive(engine), false, 'no engine outlives the program');
    const journal = fs.readFileSync(path.join(p.data, 'engine', 'fake-engine.journal'), 'utf8');
    assert.match(journal, /^quit\t/m);
  } finally {
    await p.stop();
  }
});

test('links given at start-up reach the page once it has subscribed', LIMIT, async () => {
  const p = await startProgram({ args: ['tel:0612345'], files: { 'accounts.json': ACCOUNTS_FILE } });
  try {
    // The page dials the link: the engine is asked for that number on the account's line.
    const journal = path.join(p.data, 'engine', 'fake-engine.journal');
    const dialled = await until(() => {
      const lines = fs.existsSync(journal) ? fs.readFileSync(journal, 'utf8').split('\n') : [];
      return lines.map((l) => l.split('\t')[0]).find((l) => l.startsWith('lvdial ')) ?? null;
    }, 20000, 'the dial in the engine\'s journal');
    assert.equal(dialled, 'lvdial sip:100@example.test sip:0612345@example.test');
    assert.equal(await p.quitFromTray(), 0);
  } finally {
    await p.stop();
  }
});

test('the window keeps drawing while a synchronous command waits for a silent engine', LIMIT, async () => {
  // The engine answers "quit" but keeps running: restart_engine waits for it.
  const p = await startProgram({ scenario: { ignore_quit: true } });
  try {
    const page = await p.page();
    await page.until(SETTINGS_SHOWN);
    await until(() => p.enginePid() && alive(p.enginePid()), 20000, 'the stand-in engine');
    const r = await page.evaluate(`(async () => {
      let last = performance.now(), worst = 0, running = true;
      const frame = (t) => { worst = Math.max(worst, t - last); last = t; if (running) requestAnimationFrame(frame); };
      requestAnimationFrame(frame);
      const begun = performance.now();
      const restart = __SOLVANI__.core.invoke('restart_engine', {});
      // A synchronous command queued behind it answers only when it is done.
      await __SOLVANI__.core.invoke('get_window_prefs', {});
      const waited = performance.now() - begun;
      await restart;
      running = false;
      return { waited, worst };
    })()`);
    assert.ok(r.waited > 2500, `the command waited ${r.waited} ms`);
    assert.ok(r.worst < 100, `a gap of ${r.worst} ms between frames`);
    page.close();
    assert.equal(await p.quitFromTray(), 0);
  } finally {
    await p.stop();
  }
});

test('a data folder that cannot be created ends the start before the tray and the engine exist', LIMIT, async () => {
  const blocker = path.join(require('node:os').tmpdir(), `solvani-not-a-folder-${process.pid}`);
  fs.writeFileSync(blocker, '');
  const before = trayIcons().length;
  const p = await startProgram({ dataHome: blocker });
  try {
    const timer = setTimeout(() => p.stop(), 30000);
    const code = await p.exited;
    clearTimeout(timer);
    assert.equal(code, 1);
    assert.match(p.stderr, /^Solvani setup failed: .*it\.lunaverde\.solvani: /m);
    assert.equal(trayIcons().length, before);
    assert.equal(fs.statSync(blocker).isFile(), true);
  } finally {
    await p.stop();
    fs.rmSync(blocker, { force: true });
  }
});

test('the desktop entry registers the program for the three link schemes', LIMIT, async () => {
  const home = fs.mkdtempSync(path.join(require('node:os').tmpdir(), 'solvani-links-'));
  try {
    const program = path.join(BUILD, 'program', 'solvani');
    require('node:child_process').execFileSync(program, ['--register-links'],
      { env: { ...process.env, XDG_DATA_HOME: home }, stdio: 'ignore' });
    const entry = fs.readFileSync(path.join(home, 'applications', 'solvani.desktop'), 'utf8').split('\n');
    assert.ok(entry.includes(`Exec="${program}" %u`), entry.join('\n'));
    assert.ok(entry.includes('MimeType=x-scheme-handler/tel;x-scheme-handler/callto;x-scheme-handler/sip;'));
    assert.equal(entry[0], '[Desktop Entry]');
  } finally {
    fs.rmSync(home, { recursive: true, force: true });
  }
});
