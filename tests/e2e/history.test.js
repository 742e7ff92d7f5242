// The history view: outcomes and marks, names and lines, the press that fills
// the number, the "+" that opens a filled contact, emptying (and its
// failure), the export, the keyboard path and the screenshots.
'use strict';

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { closeBrowser } = require('./harness');
const { startPhone, account, contact, DOMAIN } = require('./phone');
const { tabTo, focused, watchToasts, toasts, answerDialogs, shootView } = require('./views');

after(closeBrowser);

const LIMIT = { timeout: 120000 };
const AOR = `sip:100@${DOMAIN}`;
const NOW = Math.floor(Date.now() / 1000);
const TWO_DAYS_AGO = NOW - 2 * 86400;

function call(id, direction, peer, fields = {}) {
  return { id, direction, peer_uri: `sip:${peer}@${DOMAIN}`, peer_name: null, started_at: NOW - 60, answered: false,
    duration_secs: 0, end_reason: null, forwarded_to: null, account: AOR, ...fields };
}

// Newest first, as the back end keeps them.
const CALLS = [
  call('h1', 'incoming', '0611111111', { peer_name: 'Mario' }),
  call('h2', 'incoming', '0622222222', { forwarded_to: '201' }),
  call('h3', 'outgoing', '0633333333', { started_at: TWO_DAYS_AGO }),
  call('h4', 'outgoing', '0212345678', { answered: true, duration_secs: 3725, peer_name: 'Centralino' }),
  call('h5', 'incoming', '0644444444', { answered: true, duration_secs: 0, account: null }),
  call('h6', 'incoming', '0655555555', { answered: true, duration_secs: 65, forwarded_to: '202' }),
];
const BOOK = [contact('k1', 'Anna Bianchi', 'Studio Bianchi', [['Ufficio', '02 1234 5678']])];

const rows = (page) => page.$$eval('#history > li', (items) => items.map((li) => [li.className,
  li.querySelector('.dir').textContent, li.querySelector('.who').textContent, li.querySelector('.meta').textContent,
  li.querySelector('.when').textContent, li.querySelector('.h-right .icon-btn')?.title ?? null, li.title]));

// The page's own time zone decides what "today" is.
async function whenTexts(page) {
  const zone = await page.evaluate(() => Intl.DateTimeFormat().resolvedOptions().timeZone);
  const time = new Intl.DateTimeFormat('it-IT', { hour: '2-digit', minute: '2-digit', timeZone: zone });
  const day = new Intl.DateTimeFormat('it-IT', { day: '2-digit', month: '2-digit', timeZone: zone });
  const today = time.format(new Date((NOW - 60) * 1000));
  const old = new Date(TWO_DAYS_AGO * 1000);
  return { today, old: `${day.format(old)} ${time.format(old)}` };
}

// The page's clock stands at NOW: what it calls today is the day of the records.
function historyApp(accounts, extra = {}) {
  return startPhone({ accounts, contacts: BOOK, files: { 'history.json': JSON.stringify(CALLS) },
    beforeLoad: (page) => page.clock.setFixedTime(NOW * 1000), ...extra });
}

test('outcomes, marks, names and the line: one enabled account shows no line, two do', LIMIT, async () => {
  for (const two of [false, true]) {
    const accounts = [account(), account({ id: '0a1b2c3e', label: 'Casa', username: '101', enabled: two })];
    const app = await historyApp(accounts);
    const { page } = app;
    try {
      await page.click('.tabs .tab[data-view="history"]');
      await page.waitForFunction(() => document.querySelectorAll('#history > li').length === 6);
      const { today, old } = await whenTexts(page);
      const line = two ? ' · Ufficio' : '';
      assert.deepEqual(await rows(page), [
        ['h-row missed', '↙', 'Mario (0611111111)', `Persa${line}`, today, 'Aggiungi alla rubrica', 'Richiama'],
        ['h-row', '↪', '0622222222', `Inoltrata a 201${line}`, today, 'Aggiungi alla rubrica', 'Richiama'],
        ['h-row', '↗', '0633333333', `Non risposta${line}`, old, 'Aggiungi alla rubrica', 'Richiama'],
        ['h-row', '↗', 'Anna Bianchi (0212345678)', `1:02:05${line}`, today, null, 'Richiama'],
        ['h-row', '↙', '0644444444', '0:00', today, 'Aggiungi alla rubrica', 'Richiama'],
        ['h-row', '↪', '0655555555', `1:05${line}`, today, 'Aggiungi alla rubrica', 'Richiama'],
      ]);
      assert.equal(await page.isVisible('#history-empty'), false);
      const red = await page.$eval('#history .missed .who', (n) => getComputedStyle(n).color);
      assert.equal(red, 'rgb(220, 38, 38)');
    } finally {
      await app.close();
    }
  }
});

test('a press fills the number and dials nothing; "+" opens a filled new contact; by keyboard alone', LIMIT,
  async () => {
    const app = await historyApp([account()]);
    const { page } = app;
    try {
      await tabTo(page, '.tabs .tab[data-view="history"]');
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => document.querySelectorAll('#history > li').length === 6);
      const mark = app.sent.length;
      await tabTo(page, '#history > li', 'Anna Bianchi');
      assert.equal((await focused(page)).ring, true);
      await page.keyboard.press('Enter');
      await page.waitForSelector('#view-phone.active');
      assert.deepEqual(await page.evaluate(() => [document.getElementById('number').value,
        document.getElementById('number-match').textContent, document.activeElement.id]),
      ['0212345678', 'Anna Bianchi · Studio Bianchi', 'number']);

      // A click does the same.
      await page.click('.tabs .tab[data-view="history"]');
      await page.click('#history > li:nth-child(2) .who');
      await page.waitForSelector('#view-phone.active');
      assert.equal(await page.inputValue('#number'), '0622222222');
      assert.deepEqual(app.sentSince(mark, 'dial'), []);

      // "+" opens the dialog on a new contact and leaves the entry alone.
      await page.click('.tabs .tab[data-view="history"]');
      await page.waitForSelector('#history > li');
      await page.focus('#export-history');
      await tabTo(page, '#history .icon-btn');
      assert.equal((await focused(page)).ring, true);
      await page.keyboard.press('Enter');
      const shown = await page.evaluate(() => {
        const form = document.getElementById('contact-form');
        return [document.getElementById('contact-title').textContent, form.elements.namedItem('id').value,
          form.elements.namedItem('name').value, document.activeElement.id,
          [...document.querySelectorAll('#phone-rows .phone-row')].map((r) =>
            [r.querySelector('select').value, r.querySelector('input').value]),
          document.querySelector('.view.active').id];
      });
      assert.deepEqual(shown, ['Nuovo contatto', '', 'Mario', 'contact-name', [['Telefono', '0611111111']], 'view-history']);
      await page.keyboard.press('Enter');
      await page.waitForSelector('#contact-dialog', { state: 'hidden' });
      await page.waitForFunction(() => contacts.some((c) => c.name === 'Mario'));
      // The entry keeps its "+" until the next load.
      assert.equal((await rows(page))[0][5], 'Aggiungi alla rubrica');
      assert.deepEqual(app.sentSince(mark, 'dial'), []);
    } finally {
      await app.close();
    }
  });

test('emptying: declined, accepted, and a failure shown as a toast', LIMIT, async () => {
  const clears = [];
  const app = await historyApp([account()], { onReply: (cmd, _a, r) => { if (cmd === 'clear_history') clears.push(r); } });
  const { page } = app;
  const asked = answerDialogs(page, [false, true]);
  try {
    await watchToasts(page);
    await page.click('.tabs .tab[data-view="history"]');
    await page.waitForSelector('#history > li');
    let mark = app.sent.length;
    await page.click('#clear-history');
    assert.deepEqual(app.sentSince(mark, 'clear_history'), []);

    // The history file cannot be rewritten: the error shows, the list stays.
    const blocker = path.join(app.data, 'history.json.tmp');
    fs.mkdirSync(blocker);
    fs.writeFileSync(path.join(blocker, 'x'), '');
    await page.click('#clear-history');
    await page.waitForFunction(() => window.shownToasts.length === 1);
    const [[, refused]] = app.sentSince(mark, 'clear_history');
    assert.deepEqual(refused, {});
    assert.equal(clears.length, 1);
    assert.equal(clears[0].ok, false);
    assert.ok(clears[0].error.length > 0);
    assert.deepEqual(await toasts(page), [[clears[0].error]]);
    assert.deepEqual(app.sentSince(mark, 'get_history'), []);
    assert.equal((await rows(page)).length, 6);

    fs.rmSync(blocker, { recursive: true });
    mark = app.sent.length;
    await page.click('#clear-history');
    await page.waitForSelector('#history-empty', { state: 'visible' });
    assert.equal(await page.textContent('#history-empty'), 'Nessuna chiamata.');
    assert.deepEqual(await rows(page), []);
    assert.deepEqual(app.sentSince(mark, 'clear_history', 'get_history').map(([c]) => c), ['clear_history', 'get_history']);
    assert.deepEqual(asked, Array(3).fill('Svuotare lo storico delle chiamate?'));
  } finally {
    await app.close();
  }
});

test('export: the saved path for 5 s, a cancelled dialog, an empty history', LIMIT, async () => {
  const app = await historyApp([account()]);
  const { page } = app;
  try {
    await watchToasts(page);
    await page.click('.tabs .tab[data-view="history"]');
    const file = path.join(app.data, '..', 'storico.xlsx');
    await app.host.harness('dialog', { answer: file });
    await page.click('#export-history');
    await page.waitForFunction(() => window.shownToasts.length === 1);
    assert.deepEqual(await toasts(page), [[`Storico salvato in ${file}`, 5000]]);
    assert.equal(fs.readFileSync(file).subarray(0, 2).toString(), 'PK');

    await app.host.harness('dialog', { answer: null });
    const mark = app.sent.length;
    await page.click('#export-history');
    await app.waitSent(mark, 'export_history');
    // A later command's toast proves the cancelled export showed none.
    await page.evaluate(() => act('clear_history', {}, null));
    await page.click('#export-history');
    await page.waitForFunction(() => window.shownToasts.length === 2);
    assert.deepEqual((await toasts(page)).slice(1), [['Lo storico è vuoto']]);
  } finally {
    await app.close();
  }
});

test('screenshots of the history view', LIMIT, async () => {
  const app = await historyApp([account(), account({ id: '0a1b2c3e', label: 'Casa', username: '101' })]);
  try {
    await shootView(app, 'history', async () => {
      await app.page.click('.tabs .tab[data-view="history"]');
      await app.page.waitForFunction(() => document.querySelectorAll('#history > li').length === 6);
    });
  } finally {
    await app.close();
  }
});
