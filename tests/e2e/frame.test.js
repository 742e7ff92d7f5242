// The page frame: start sequence, bridge, shared helpers, registration
// display, views, toast, policy and the start screen in both schemes.
'use strict';

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startApp, closeBrowser, readCases, BUILD } = require('./harness');
const { scrollFaults } = require('./layout');

after(closeBrowser);

// Every test ends within this bound, whatever it waits for.
const LIMIT = { timeout: 120000 };

const settingsShown = (page) => page.waitForSelector('#view-settings.active', { timeout: 15000 });

test('a fresh data folder runs the start sequence to the settings view, in both schemes and sizes', LIMIT, async () => {
  for (const colorScheme of ['light', 'dark']) {
    for (const [width, height] of [[380, 640], [340, 480]]) {
      const app = await startApp({ width, height, colorScheme });
      try {
        await settingsShown(app.page);
        const state = await app.page.evaluate(() => ({
          tabs: [...document.querySelectorAll('.tabs .tab.active')].map((t) => t.dataset.view),
          views: [...document.querySelectorAll('.view.active')].map((v) => v.id),
          background: getComputedStyle(document.body).backgroundColor,
          logo: document.querySelector('.powered img').currentSrc,
        }));
        assert.deepEqual(state.tabs, ['settings']);
        assert.deepEqual(state.views, ['view-settings']);
        assert.equal(state.background, colorScheme === 'dark' ? 'rgb(17, 24, 23)' : 'rgb(255, 255, 255)');
        assert.ok(state.logo.endsWith(colorScheme === 'dark' ? '/assets/lunaverde-logo-dark.png'
          : '/assets/lunaverde-logo.png'), state.logo);
        assert.deepEqual(await scrollFaults(app.page), []);
        await app.shot(`start-${colorScheme}-${width}x${height}`);
      } finally {
        await app.close();
      }
    }
  }
});

test('all seven subscriptions hold before the first load: an event raised then is not lost', LIMIT, async () => {
  let first = true;
  const dialled = [];
  let dialSeen;
  const firstDial = new Promise((resolve) => { dialSeen = resolve; });
  const app = await startApp({
    onCommand: async (cmd, args, host) => {
      if (cmd === 'dial') {
        dialled.push(args.target);
        dialSeen();
      }
      if (!first) return;
      first = false;
      // The first command of the start sequence: a second launch arrives now.
      await host.harness('second-launch', { args: ['/usr/bin/solvani', 'tel:0612345'] });
      await host.waitForLine((l) => l.event === 'dial-request');
    },
  });
  try {
    await settingsShown(app.page);
    await firstDial;
    assert.deepEqual(dialled, ['tel:0612345']);
    const requests = app.host.lines.filter((l) => l.event === 'dial-request');
    assert.deepEqual(requests.map((l) => l.payload), ['tel:0612345']);
    const shows = app.host.lines.filter((l) => l.desktop === 'window' && l.op === 'show');
    assert.ok(shows.length >= 1, 'the window is shown before the link is dialled');
  } finally {
    await app.close();
  }
});

test('the page runs under its policy, given exactly, and inline code is refused', LIMIT, async () => {
  const app = await startApp();
  try {
    await settingsShown(app.page);
    const policy = fs.readFileSync(path.join(BUILD, 'page', 'policy.txt'), 'utf8');
    const metas = await app.page.evaluate(() =>
      [...document.querySelectorAll('meta[http-equiv="Content-Security-Policy"]')].map((m) => m.content));
    assert.deepEqual(metas, [policy]);
    const blocked = await app.page.evaluate(() => new Promise((resolve) => {
      document.addEventListener('securitypolicyviolation', (e) => resolve(e.violatedDirective), { once: true });
      const s = document.createElement('script');
      s.textContent = 'window.injected = true';
      document.body.append(s);
    }));
    assert.equal(blocked, 'script-src-elem');
    assert.equal(await app.page.evaluate(() => window.injected), undefined);
    assert.ok(app.errors.length > 0 && app.errors.every((e) => /script/i.test(e)), app.errors.join('\n'));
  } finally {
    await app.close({ allowErrors: true });
  }
});

test('number normalisation and matching follow the back end\'s case tables', LIMIT, async () => {
  const app = await startApp();
  try {
    await settingsShown(app.page);
    const norm = readCases('normalize_cases.tsv', 2);
    const got = await app.page.evaluate((inputs) => inputs.map((n) => normNumber(n)), norm.map((c) => c.fields[0]));
    norm.forEach((c, i) => assert.equal(got[i], c.fields[1], `normalize_cases.tsv line ${c.line}`));
    const match = readCases('number_match_cases.tsv', 3);
    const pairs = await app.page.evaluate((cases) => cases.map(([a, b]) => [sameNumber(a, b), sameNumber(b, a)]),
      match.map((c) => c.fields));
    match.forEach((c, i) => assert.deepEqual(pairs[i], Array(2).fill(c.fields[2] === 'match'),
      `number_match_cases.tsv line ${c.line}`));
  } finally {
    await app.close();
  }
});

test('shared helpers: durations, user parts, elements, pad', LIMIT, async () => {
  const app = await startApp();
  try {
    await settingsShown(app.page);
    const r = await app.page.evaluate(() => {
      const pad = el('div');
      const keys = [];
      buildPad(pad, (k) => keys.push(k));
      for (const b of pad.querySelectorAll('button')) b.click();
      return {
        durations: [0, 65, 3600, 3725, 59, 36000].map(fmtDuration),
        users: ['sip:0311234@pbx.test;transport=udp', 'sip:sala%20riunioni@pbx.test', '100', 'tel:+390612',
          'sips:bob@x.test', 'sip:%E0%A4@x.test', 'sip:@x.test', '', null].map(userPart),
        els: [el('p').textContent, el('p', 'a b').className, el('p', '', '').textContent, el('p', '', 'x').outerHTML],
        keys: keys.join(''),
        letters: [...pad.querySelectorAll('button')].map((b) => b.textContent).join(' '),
      };
    });
    assert.deepEqual(r.durations, ['0:00', '1:05', '1:00:00', '1:02:05', '0:59', '10:00:00']);
    assert.deepEqual(r.users, ['0311234', 'sala riunioni', '100', 'tel:+390612', 'bob', '%E0%A4', '@x.test', '', '']);
    assert.deepEqual(r.els, ['', 'a b', '', '<p>x</p>']);
    assert.equal(r.keys, '123456789*0#');
    assert.equal(r.letters, '1 2ABC 3DEF 4GHI 5JKL 6MNO 7PQRS 8TUV 9WXYZ * 0+ #');
  } finally {
    await app.close();
  }
});

test('the registration display follows every state type', LIMIT, async () => {
  const app = await startApp();
  try {
    await settingsShown(app.page);
    const FAILED_TAIL = '. Prova «Riavvia motore telefonico»; se non basta, copia il log qui sotto.';
    const cases = [
      [{ type: 'REGISTER_OK', param: '2 linee' }, 'ok', 'In linea · 2 linee', ''],
      [{ type: 'REGISTER_OK', param: null }, 'ok', 'In linea', ''],
      [{ type: 'REGISTER_PARTIAL', param: '1 di 2' }, 'busy', '1 di 2 in linea', ''],
      [{ type: 'REGISTERING' }, 'busy', 'Registrazione…', ''],
      [{ type: 'ENGINE_STARTING' }, 'busy', 'Avvio…', ''],
      [{ type: 'REGISTER_FAIL', param: '403 Forbidden' }, 'fail', 'Non registrato (403 Forbidden)', ''],
      [{ type: 'REGISTER_FAIL' }, 'fail', 'Non registrato', ''],
      [{ type: 'NO_ACCOUNT' }, '', 'Non configurato', ''],
      [{ type: 'ENGINE_FAILED', param: 'motore assente' }, 'fail', 'Motore non attivo',
        `Motore telefonico non attivo: motore assente${FAILED_TAIL}`],
      [{ type: 'ENGINE_STOPPED' }, 'fail', 'Motore non attivo', `Motore telefonico non attivo (si è fermato)${FAILED_TAIL}`],
      [{ type: 'ENGINE_OUTDATED', param: 'vecchio' }, 'fail', 'Reinstalla Solvani', 'Attenzione: vecchio.'],
      [{ type: 'SOMETHING_NEW' }, '', 'SOMETHING_NEW', ''],
      [{}, '', '—', ''],
    ];
    for (const [state, cls, text, diagnostics] of cases) {
      const got = await app.page.evaluate((s) => {
        document.getElementById('diagnostics').open = false;
        setReg(s);
        const reg = document.getElementById('reg');
        return {
          cls: ['ok', 'fail', 'busy'].filter((c) => reg.classList.contains(c)).join(' '),
          text: document.getElementById('reg-text').textContent,
          diagnostics: document.getElementById('engine-error').textContent,
          open: document.getElementById('diagnostics').open,
          title: reg.title,
        };
      }, state);
      const label = JSON.stringify(state);
      assert.equal(got.cls, cls, label);
      assert.equal(got.text, text, label);
      assert.equal(got.diagnostics, diagnostics, label);
      assert.equal(got.open, diagnostics !== '', label);
      assert.equal(got.title, state.param || text, label);
    }
    const lines = await app.page.evaluate(() => {
      setReg({ type: 'REGISTER_PARTIAL', param: '1 di 2', accounts: [
        { id: 'a', name: 'Ufficio', type: 'REGISTER_OK' }, { id: 'b', name: 'Casa', type: 'REGISTER_FAIL', param: '408' }] });
      return [document.getElementById('reg').title, regLines.length,
        ['REGISTER_OK', 'NO_REGISTER', 'REGISTER_FAIL', 'DISABLED', 'UNREGISTERING', 'REGISTERING']
          .map((type) => `${regLineText({ type })}|${regClass({ type })}`), regLineText(undefined), regClass(undefined)];
    });
    assert.deepEqual(lines, ['Ufficio: in linea\nCasa: non registrato (408)', 2,
      ['in linea|st-ok', 'in linea|st-ok', 'non registrato|st-fail', 'disattivato|st-off',
        'disconnessione…|st-busy', 'registrazione…|st-busy'], 'registrazione…', 'st-busy']);
  } finally {
    await app.close();
  }
});

test('toast, act and the outdated-engine message: one toast at a time, each for its own time', LIMIT, async () => {
  const app = await startApp({ beforeLoad: (page) => page.clock.install() });
  try {
    await app.page.clock.runFor(100);
    await settingsShown(app.page);
    const visible = () => app.page.evaluate(() => {
      const t = document.getElementById('toast');
      return t.classList.contains('hidden') ? null : t.textContent;
    });
    await app.page.clock.runFor(5000);
    await app.page.evaluate(() => { toast('primo', 3000); });
    await app.page.clock.runFor(2000);
    await app.page.evaluate(() => { toast('secondo', 3000); });
    await app.page.clock.runFor(2000);
    assert.equal(await visible(), 'secondo');
    await app.page.clock.runFor(1100);
    assert.equal(await visible(), null);

    // Errors go to the named line, or to a toast; success empties the line.
    const acted = await app.page.evaluate(async () => {
      const line = document.getElementById('acc-error');
      const bad = await act('no_such_command', {}, 'acc-error');
      const text = line.textContent;
      const good = await act('get_window_prefs', {}, 'acc-error');
      const toastBad = await act('no_such_command', {}, null);
      return [bad, text, good.ok, typeof good.value.close_to, line.textContent, toastBad,
        document.getElementById('toast').textContent];
    });
    assert.deepEqual(acted, [{ ok: false }, 'Command no_such_command not found', true, 'string', '',
      { ok: false }, 'Command no_such_command not found']);

    // The outdated engine: the diagnostics line each time, the long toast once.
    await app.page.clock.runFor(4000);
    await app.page.evaluate(() => setReg({ type: 'ENGINE_OUTDATED', param: 'reinstalla' }));
    assert.equal(await visible(), 'Attenzione: reinstalla.');
    await app.page.clock.runFor(11000);
    assert.equal(await visible(), 'Attenzione: reinstalla.');
    await app.page.clock.runFor(1100);
    assert.equal(await visible(), null);
    await app.page.evaluate(() => setReg({ type: 'ENGINE_OUTDATED', param: 'reinstalla' }));
    assert.equal(await visible(), null);
    assert.equal(await app.page.evaluate(() => document.getElementById('engine-error').textContent),
      'Attenzione: reinstalla.');
  } finally {
    await app.close();
  }
});

test('switching views marks the tab, and support marks none', LIMIT, async () => {
  const app = await startApp();
  try {
    await settingsShown(app.page);
    const marks = async () => app.page.evaluate(() => [
      [...document.querySelectorAll('.view.active')].map((v) => v.id).join(),
      [...document.querySelectorAll('.tabs .tab.active')].map((t) => t.dataset.view).join()]);
    await app.page.click('.tabs .tab[data-view="history"]');
    assert.deepEqual(await marks(), ['view-history', 'history']);
    await app.page.click('#help-btn');
    assert.deepEqual(await marks(), ['view-support', '']);
    await app.page.click('.tabs .tab[data-view="phone"]');
    assert.deepEqual(await marks(), ['view-phone', 'phone']);
    await app.page.click('#reg');
    assert.deepEqual(await marks(), ['view-settings', 'settings']);
  } finally {
    await app.close();
  }
});

test('an engine start writes the certificate line and installs the hold music', LIMIT, async () => {
  const app = await startApp();
  try {
    await app.waitForEvent('sip-event', 30000);
    const config = fs.readFileSync(path.join(app.data, 'engine', 'config'), 'utf8');
    assert.ok(config.split('\n').includes('sip_cafile\tcacert.pem'), config);
    const moh = fs.readFileSync(path.join(app.data, 'engine', 'moh.wav'));
    assert.deepEqual(moh, fs.readFileSync(path.join(BUILD, 'program', 'resources', 'sounds', 'moh.wav')));
    // 16 kHz, mono, 16-bit PCM, about 30 s.
    assert.equal(moh.toString('ascii', 0, 4), 'RIFF');
    assert.equal(moh.readUInt16LE(22), 1);
    assert.equal(moh.readUInt32LE(24), 16000);
    assert.equal(moh.readUInt16LE(34), 16);
    const seconds = moh.readUInt32LE(40) / 32000;
    assert.ok(seconds >= 25 && seconds <= 35, `${seconds} s`);
  } finally {
    await app.close();
  }
});
