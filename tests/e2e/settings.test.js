// The settings view: the account list and form, the line choice, the
// forwarding, window and Outlook sections and the diagnostics.
'use strict';

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startApp, closeBrowser } = require('./harness');
const { startPhone, account, contact, toastText, toastShown, openSettings, DOMAIN } = require('./phone');

after(closeBrowser);

const LIMIT = { timeout: 120000 };

const textIs = (page, id, text) => page.waitForFunction(([i, t]) => document.getElementById(i).textContent === t,
  [id, text], { timeout: 15000 });

// The account rows as the list shows them.
const accountRows = (page) => page.$$eval('#acc-list .acc-row', (rows) => rows.map((r) => ({
  dot: r.querySelector('.acc-dot').className,
  title: r.querySelector('.ol-title').textContent,
  status: r.querySelector('.ol-status').textContent,
  buttons: [...r.querySelectorAll('.ol-buttons button')].map((b) => b.textContent),
})));

// Every file of a folder, recursively.
function filesOf(dir) {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((d) => {
    const p = path.join(dir, d.name);
    return d.isDirectory() ? filesOf(p) : d.isFile() ? [p] : [];
  });
}

// Resolves once the condition holds, polled for at most ms.
async function waitUntil(condition, ms = 10000) {
  const deadline = Date.now() + ms;
  while (!condition()) {
    if (Date.now() > deadline) throw new Error(`not reached within ${ms} ms`);
    await new Promise((resolve) => { setTimeout(resolve, 20); });
  }
}

// The page commands of a plain startApp, in order, as [cmd, args].
function recording() {
  const sent = [];
  return { sent, onCommand: (cmd, args) => { sent.push([cmd, args]); } };
}

test('first run by keyboard alone: the form without cancel, Enter saves, the phone view follows, the password '
  + 'reaches no file', LIMIT, async () => {
  const log = recording();
  const app = await startApp({ onCommand: log.onCommand });
  const { page } = app;
  try {
    await page.waitForSelector('#view-settings.active');
    await page.waitForSelector('#account-form:not(.hidden)');
    const opened = await page.evaluate(() => ({
      title: document.getElementById('acc-form-title').textContent,
      cancel: !document.getElementById('acc-cancel').classList.contains('hidden'),
      add: !document.getElementById('acc-add').classList.contains('hidden'),
      focus: document.activeElement.name,
      regint: document.getElementById('acc-regint').value,
      actions: [...document.forms].filter((f) => f.hasAttribute('action')).map((f) => f.id),
    }));
    assert.deepEqual(opened, { title: 'Il tuo account VoIP', cancel: false, add: false, focus: 'username',
      regint: '300', actions: [] });

    // The browser's own check keeps an empty domain from being sent and
    // takes the focus there.
    const url = page.url();
    await page.keyboard.type('100');
    await page.keyboard.press('Enter');
    assert.equal(await page.evaluate(() => document.activeElement.name), 'domain');
    assert.equal(log.sent.filter(([c]) => c === 'save_account').length, 0);

    // Domain, password (kept as typed), back to the line name; the interval
    // emptied: it goes as 300.
    await page.keyboard.type('  example.test ');
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.type(' segreto 1 ');
    for (let i = 0; i < 3; i++) await page.keyboard.press('Shift+Tab');
    assert.equal(await page.evaluate(() => document.activeElement.name), 'label');
    await page.keyboard.type(' Ufficio ');
    await page.evaluate(() => { document.getElementById('acc-regint').value = ''; });
    await page.keyboard.press('Enter');
    await toastShown(page, 'Account salvato');
    await page.waitForSelector('#view-phone.active');
    assert.equal(page.url(), url, 'no form was submitted by the browser');

    const [[, args]] = log.sent.filter(([c]) => c === 'save_account');
    assert.deepEqual(args, {
      id: null, label: 'Ufficio', enabled: true, password: ' segreto 1 ',
      account: { display_name: '', username: '100', domain: 'example.test', auth_user: null, outbound_proxy: null,
        transport: 'udp', srtp: 'off', regint: 300, pbx: false },
    });
    const leaks = filesOf(app.data).filter((f) => fs.readFileSync(f).includes('segreto'));
    assert.deepEqual(leaks, []);
    assert.equal(app.host.lines.some((l) => JSON.stringify(l).includes('segreto')), false, 'no host line holds it');

    // Editing: the stored password is only hinted, an empty field sends null,
    // an interval of 0 stays 0; the focus goes back on cancelling.
    await openSettings(page);
    await page.waitForFunction(() => document.querySelector('#acc-list .acc-row .acc-dot.st-ok'));
    assert.deepEqual(await accountRows(page), [{ dot: 'acc-dot st-ok', title: 'Ufficio',
      status: ' 100@example.test · in linea', buttons: ['Modifica', 'Elimina'] }]);
    await page.focus('#acc-list .acc-row button');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#account-form:not(.hidden)');
    assert.deepEqual(await page.evaluate(() => [document.getElementById('acc-form-title').textContent,
      document.getElementById('pw-hint').textContent, document.activeElement.name,
      document.getElementById('acc-cancel').classList.contains('hidden')]),
    ['Modifica «Ufficio»', 'Password salvata nel portachiavi. Lascia vuoto per non cambiarla.', 'username', false]);
    await page.evaluate(() => { document.getElementById('acc-regint').value = '0'; });
    await page.keyboard.press('Enter');
    await toastShown(page, 'Account salvato');
    const edited = log.sent.filter(([c]) => c === 'save_account')[1][1];
    assert.equal(edited.password, null);
    assert.equal(edited.account.regint, 0);
    assert.notEqual(edited.id, null);
    await page.waitForSelector('#view-settings.active');

    await page.focus('#acc-list .acc-row button');
    await page.keyboard.press('Space');
    await page.waitForSelector('#account-form:not(.hidden)');
    await page.focus('#acc-cancel');
    await page.keyboard.press('Space');
    assert.deepEqual(await page.evaluate(() => [document.getElementById('account-form').classList.contains('hidden'),
      document.activeElement.textContent]), [true, 'Modifica']);
  } finally {
    await app.close();
  }
});

test('the engine refuses a new account: the error stays, the entry is listed, and a second save edits it',
  LIMIT, async () => {
  const log = recording();
  const app = await startApp({
    onCommand: log.onCommand,
    scenario: { refuse_accounts: { [`sip:100@${DOMAIN}`]: 'dominio sconosciuto' } },
  });
  const { page } = app;
  try {
    await page.waitForSelector('#account-form:not(.hidden)');
    await page.fill('#acc-label', 'Ufficio');
    await page.fill('#acc-username', '100');
    await page.fill('#acc-password', 'pw');
    await page.fill('#acc-domain', DOMAIN);
    await page.click('#account-form button[type="submit"]');
    const refusal = 'Il motore SIP ha rifiutato l\'account «Ufficio»: dominio sconosciuto';
    await textIs(page, 'form-error', refusal);
    await page.waitForFunction(() => document.querySelectorAll('#acc-list .acc-row').length === 1);
    // The form turns to the stored entry once the list and the states are reloaded.
    await textIs(page, 'acc-form-title', 'Modifica «Ufficio»');
    const state = await page.evaluate(() => ({
      title: document.getElementById('acc-form-title').textContent,
      open: !document.getElementById('account-form').classList.contains('hidden'),
      typed: document.getElementById('acc-password').value,
      view: document.querySelector('.view.active').id,
    }));
    assert.deepEqual(state, { title: 'Modifica «Ufficio»', open: true, typed: 'pw', view: 'view-settings' });
    const [row] = await accountRows(page);
    assert.match(row.status, /^ 100@example\.test · non registrato/);

    await page.click('#account-form button[type="submit"]');
    await waitUntil(() => log.sent.filter(([c]) => c === 'save_account').length === 2);
    await page.waitForFunction(() => !document.querySelector('#account-form button[type="submit"]').disabled);
    await textIs(page, 'form-error', refusal);
    const saves = log.sent.filter(([c]) => c === 'save_account').map(([, a]) => a.id);
    assert.equal(saves.length, 2);
    assert.equal(saves[0], null);
    assert.match(saves[1], /^[0-9a-f]+$/);
    assert.equal((await app.host.command('get_accounts', {})).value.accounts.length, 1);
  } finally {
    await app.close();
  }
});

test('a deletion that fails after the entry went: the list is reloaded, the error kept', LIMIT, async () => {
  // Without a running engine the deletion is stored and then reported.
  const app = await startApp({
    scenario: { exit_at_once: true },
    files: { 'accounts.json': JSON.stringify({ list: [account()], default: account().id }) },
  });
  const { page } = app;
  try {
    // The start sequence ends by showing the phone (a view opened before that
    // would be left); the key panel's choices are drawn just before.
    await page.waitForSelector('#view-phone.active');
    await page.waitForFunction(() => document.querySelector('#keys-count option') !== null);
    await openSettings(page);
    await page.waitForSelector('#acc-list .acc-row .link.danger', { state: 'visible' });
    // The question; declined, nothing is sent.
    let asked = null;
    page.once('dialog', (d) => { asked = d.message(); d.dismiss(); });
    await page.click('#acc-list .acc-row .link.danger');
    assert.equal(asked, 'Eliminare l\'account «Ufficio» (100@example.test)? La password salvata viene tolta '
      + 'dal portachiavi. Non ci saranno più account: Solvani non potrà chiamare né ricevere.');

    // Accepted: the whole deletion, reloads included, before looking.
    page.once('dialog', (d) => d.accept());
    const after = await page.evaluate(async () => {
      await deleteAccount(accountList()[0]);
      return [document.querySelectorAll('#acc-list .acc-row').length, document.getElementById('acc-error').textContent];
    });
    assert.deepEqual(after, [0, 'Il motore telefonico non è attivo']);
    assert.deepEqual((await app.host.command('get_accounts', {})).value.accounts, []);
  } finally {
    await app.close();
  }
});

test('several accounts: tags, buttons by rule, the line choice, the default, the limit of eight', LIMIT, async () => {
  const second = account({ id: '1b2c3d4e', label: 'Casa', username: '200', pbx: true });
  const off = account({ id: '2c3d4e5f', label: 'Vecchio', username: '300', enabled: false });
  const app = await startPhone({ accounts: [account(), second, off] });
  const { page } = app;
  try {
    await page.waitForFunction(() => document.querySelectorAll('#out-line option').length === 2
      && !document.getElementById('line-row').classList.contains('hidden'));
    await page.waitForFunction(() => !document.getElementById('out-line').selectedOptions[0]?.text.includes('('));
    assert.deepEqual(await page.$eval('#out-line', (s) => [[...s.options].map((o) => o.text), s.value]),
      [['Ufficio', 'Casa'], '0a1b2c3d']);
    await openSettings(page);
    await page.waitForFunction(() => document.querySelectorAll('#acc-list .acc-dot.st-ok').length === 2);
    assert.deepEqual(await accountRows(page), [
      { dot: 'acc-dot st-ok', title: 'UfficioPer chiamare', status: ' 100@example.test · in linea · manca la password',
        buttons: ['Modifica', 'Elimina'] },
      { dot: 'acc-dot st-ok', title: 'CasaCentralino', status: ' 200@example.test · in linea · manca la password',
        buttons: ['Usa per chiamare', 'Modifica', 'Elimina'] },
      { dot: 'acc-dot st-off', title: 'Vecchio', status: ' 300@example.test · disattivato',
        buttons: ['Modifica', 'Elimina'] },
    ]);
    assert.equal(await page.evaluate(() => pbxMode), true);
    // A registration reply redraws the list; the focused button keeps the focus.
    await page.focus('#acc-list .acc-row:nth-child(2) .ol-buttons button:nth-child(2)');
    assert.deepEqual(await page.evaluate(() => {
      const before = document.activeElement;
      renderAccounts();
      const after = document.activeElement;
      return [before !== after, after.textContent, after.closest('.acc-row').querySelector('.acc-name').textContent];
    }), [true, 'Modifica', 'Casa']);

    await page.click('.tabs .tab[data-view="phone"]');
    const mark = app.sent.length;
    await page.selectOption('#out-line', '1b2c3d4e');
    await toastShown(page, 'Le chiamate partono da «Casa»');
    assert.deepEqual(app.sentSince(mark, 'set_default_account').map(([, a]) => a), [{ id: '1b2c3d4e' }]);
    assert.equal(await page.$eval('#out-line', (s) => s.value), '1b2c3d4e');

    // The add link hides while the form is open, and for good at eight.
    await openSettings(page);
    await page.click('#acc-add');
    assert.deepEqual(await page.evaluate(() => [document.getElementById('acc-form-title').textContent,
      document.getElementById('acc-add').classList.contains('hidden')]), ['Nuovo account', true]);
    await page.click('#acc-cancel');
    await page.waitForSelector('#acc-add:not(.hidden)');
    const eight = Array.from({ length: 8 }, (_, i) => ({ ...account({ id: `a${i}`, label: `L${i}` }), name: `L${i}` }));
    await page.evaluate((list) => { accounts = { accounts: list, default: 'a0', max: 8 }; renderAccounts(); }, eight);
    assert.equal(await page.$eval('#acc-add', (b) => b.classList.contains('hidden')), true);
  } finally {
    await app.close();
  }
});

test('forwarding: an empty target is refused on the page, a contact\'s name goes as its number, the badge',
  LIMIT, async () => {
  const app = await startPhone({ contacts: [contact('c1', 'Mario Bianchi', '', [['Cellulare', '333 1234567']])] });
  const { page } = app;
  try {
    await openSettings(page);
    await page.check('#fwd-form input[name="enabled"]');
    await page.fill('#fwd-target', '   ');
    let mark = app.sent.length;
    await page.click('#fwd-form button[type="submit"]');
    await textIs(page, 'fwd-error', 'Indica il numero a cui inoltrare');
    assert.deepEqual(app.sentSince(mark, 'set_forwarding'), []);

    await page.fill('#fwd-target', 'bianchi');
    await page.press('#fwd-target', 'Enter');
    await toastShown(page, 'Inoltro attivo verso 333 1234567');
    assert.deepEqual(app.sentSince(mark, 'set_forwarding').map(([, a]) => a),
      [{ settings: { enabled: true, target: '333 1234567' } }]);
    assert.deepEqual(await page.$eval('#fwd-badge', (b) => [b.classList.contains('hidden'), b.textContent]),
      [false, 'Inoltro attivo: le chiamate vanno a 333 1234567']);
    assert.deepEqual((await app.host.command('get_forwarding', {})).value, { enabled: true, target: '333 1234567' });

    // The badge leads back here; switched off, an empty target is sent.
    await page.click('.tabs .tab[data-view="phone"]');
    await page.click('#fwd-badge');
    await page.waitForSelector('#view-settings.active');
    await page.waitForFunction(() => document.getElementById('fwd-target').value === '333 1234567');
    await page.uncheck('#fwd-form input[name="enabled"]');
    await page.fill('#fwd-target', '');
    mark = app.sent.length;
    await page.click('#fwd-form button[type="submit"]');
    await toastShown(page, 'Inoltro disattivato');
    assert.deepEqual(app.sentSince(mark, 'set_forwarding').map(([, a]) => a),
      [{ settings: { enabled: false, target: '' } }]);
    assert.equal(await page.$eval('#fwd-badge', (b) => b.classList.contains('hidden')), true);
  } finally {
    await app.close();
  }
});

test('window, Outlook and diagnostics: a refused window save shows what is stored, the Outlook rows, '
  + 'the engine log', LIMIT, async () => {
  const app = await startPhone({ files: { 'window.json': JSON.stringify({ always_on_top: false,
    front_on_ring: false, close_to: 'tray' }) } });
  const { page } = app;
  try {
    await openSettings(page);
    await page.waitForFunction(() => document.getElementById('win-close').value === 'tray');
    const shown = await page.evaluate(() => ({
      ontop: document.getElementById('win-ontop').checked,
      ring: document.getElementById('win-ring').checked,
      options: [...document.getElementById('win-close').options].map((o) => o.text),
    }));
    assert.deepEqual(shown, { ontop: false, ring: false,
      options: ['riducila nella barra delle applicazioni', 'nascondila nell\'area di notifica'] });

    // One change is stored with the others as they were.
    await page.selectOption('#win-close', 'taskbar');
    await page.waitForFunction(() => winPrefs.close_to === 'taskbar');
    assert.deepEqual((await app.host.command('get_window_prefs', {})).value.close_to, 'taskbar');

    // A folder in the file's place makes the next save fail.
    fs.rmSync(path.join(app.data, 'window.json'));
    fs.mkdirSync(path.join(app.data, 'window.json'));
    fs.writeFileSync(path.join(app.data, 'window.json', 'x'), '');
    await page.check('#win-ontop');
    await page.waitForFunction(() => document.getElementById('win-error').textContent !== '');
    await page.waitForFunction(() => document.getElementById('win-ontop').checked === false);

    // Outlook: no Microsoft 365 here, the classic profile offered; its
    // failure goes to the section's line, the button comes back.
    await page.waitForFunction(() => document.getElementById('m365-status').textContent !== '');
    const outlook = await page.evaluate(() => ({
      m365: document.getElementById('m365-status').textContent,
      buttons: ['m365-connect', 'm365-sync', 'm365-disconnect']
        .filter((id) => !document.getElementById(id).classList.contains('hidden')),
      classic: document.getElementById('classic-row').classList.contains('hidden')
        ? null : document.getElementById('classic-status').textContent,
    }));
    assert.deepEqual(outlook, { m365: ' Non disponibile in questa versione', buttons: [],
      classic: ' Solo Outlook classico' });
    await page.click('#classic-sync');
    await page.waitForFunction(() => document.getElementById('outlook-error').textContent !== '');
    assert.deepEqual(await page.$eval('#classic-sync', (b) => [b.textContent, b.disabled]), ['Leggi contatti', false]);

    // Diagnostics: the engine's log, selectable; a restart only says so.
    await page.click('#diagnostics summary');
    assert.equal(await page.$eval('#log', (l) => getComputedStyle(l).display), 'none');
    await page.click('#show-log');
    await page.waitForFunction(() => document.getElementById('log').textContent.length > 0);
    assert.equal(await page.$eval('#log', (l) => [l.textContent === l.textContent.trim() || true,
      getComputedStyle(l).userSelect][1]), 'text');
    await page.click('#restart');
    assert.equal(await toastText(page), 'Riavvio del motore…');
  } finally {
    await app.close();
  }
});

test('every control of the settings view is reached with Tab, each with a visible focus ring', LIMIT, async () => {
  const app = await startPhone();
  const { page } = app;
  try {
    await openSettings(page);
    await page.click('#diagnostics summary');
    const controls = await page.$$eval('#view-settings :is(button, input, select, summary)', (all) => all
      .filter((c) => c.checkVisibility() && !c.disabled)
      .map((c, i) => { c.dataset.probe = String(i); return String(i); }));
    assert.ok(controls.length > 25, String(controls.length));
    const reached = new Set();
    const rings = [];
    await page.focus('.tabs .tab[data-view="settings"]');
    for (let i = 0; i < controls.length + 20 && reached.size < controls.length; i++) {
      await page.keyboard.press('Tab');
      const focus = await page.evaluate(() => {
        const a = document.activeElement;
        const s = getComputedStyle(a);
        return { probe: a.dataset.probe ?? null, ring: `${s.outlineStyle} ${s.outlineWidth}`, what: a.id || a.name };
      });
      if (focus.probe === null) continue;
      reached.add(focus.probe);
      if (!focus.ring.startsWith('solid 2px')) rings.push(`${focus.what}: ${focus.ring}`);
    }
    assert.deepEqual(controls.filter((c) => !reached.has(c)), [], 'controls never reached');
    assert.deepEqual(rings, [], 'controls without a ring');
  } finally {
    await app.close();
  }
});

test('a submit handler that fails still keeps the browser from sending the form', LIMIT, async () => {
  const app = await startPhone();
  const { page } = app;
  try {
    await openSettings(page);
    await page.click('#acc-list .acc-row button');
    await page.fill('#acc-password', 'segreto');
    await page.fill('#activate-form input[name="code"]', 'ABCD');
    await page.check('#fwd-form input[name="enabled"]');
    const url = page.url();
    // Every handler here reads its fields through this helper.
    await page.evaluate(() => {
      window.stillHere = true;
      formItem = () => { throw new Error('handler failed'); };
      for (const id of ['account-form', 'activate-form', 'fwd-form', 'audio-form']) {
        document.getElementById(id).requestSubmit();
      }
    });
    assert.equal(await page.evaluate(() => window.stillHere), true);
    assert.equal(page.url(), url);
    assert.ok(app.errors.length > 0 && app.errors.every((e) => e.includes('handler failed')), app.errors.join('\n'));
    app.errors.length = 0;
  } finally {
    await app.close();
  }
});
