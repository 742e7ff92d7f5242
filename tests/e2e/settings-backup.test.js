// The settings view's backup: saving through the save dialog, the restore's
// seven-line question from a fixture, declined and accepted, and what the
// page reloads and tells afterwards.
'use strict';

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { closeBrowser } = require('./harness');
const { startPhone, contact, keyList, toastText, toastShown, openSettings } = require('./phone');

after(closeBrowser);

const LIMIT = { timeout: 120000 };

const enabled = (page, id) => page.waitForFunction((i) => !document.getElementById(i).disabled, id);

// Dates on the page as in Italy.
const romeTime = async (page) => {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Emulation.setTimezoneOverride', { timezoneId: 'Europe/Rome' });
};

test('backup: saved where chosen; the seven-line question, declined and accepted; the reloads, the toast and '
  + 'the missing password', LIMIT, async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'solvani-backup-'));
  const app = await startPhone({
    beforeLoad: romeTime,
    contacts: [contact('c1', 'Mario Bianchi', '', [['Cellulare', '333 1234567']])],
    keys: { count: 16, keys: keyList(16, { 1: ['Sara', '205'], 2: ['Luca', '206'] }) },
  });
  const { page } = app;
  try {
    await openSettings(page);

    // A closed dialog says nothing.
    await app.host.harness('dialog', { answer: null });
    await page.click('#backup-save');
    await enabled(page, 'backup-save');
    assert.equal(await toastText(page), null);

    assert.equal((await app.host.command('set_forwarding', { settings: { enabled: true, target: '333 1234567' } })).ok,
      true);
    const file = path.join(dir, 'ufficio');
    await app.host.harness('dialog', { answer: file });
    await page.click('#backup-save');
    await toastShown(page, `Backup salvato in ${file}.solvani`);

    // The fixture: that file with a fixed time and PC name.
    const doc = JSON.parse(fs.readFileSync(`${file}.solvani`, 'utf8'));
    doc.created_at = 1766745000;
    doc.device = 'PC-UFFICIO';
    fs.writeFileSync(`${file}.solvani`, JSON.stringify(doc));
    const question = [
      `Backup del 26 dicembre 2025 alle ore 11:30 (PC-UFFICIO), Solvani ${doc.app_version}.`,
      '',
      'Account: Ufficio (sip:100@example.test)',
      'Rubrica: 1 contatti · Pulsantiera: 2 tasti programmati su 16',
      'Storico: 0 chiamate · inoltro a 333 1234567',
      '',
      'Le impostazioni di questo PC verranno sostituite (restano l\'account del portale e i dispositivi audio; '
        + 'lo storico si aggiunge). Continuare?',
    ].join('\n');

    let asked = null;
    let mark = app.sent.length;
    await app.host.harness('dialog', { answer: `${file}.solvani` });
    page.once('dialog', (d) => { asked = d.message(); d.dismiss(); });
    await page.click('#backup-restore');
    await app.waitSent(mark, 'backup_open');
    for (const deadline = Date.now() + 10000; asked === null && Date.now() < deadline;) {
      await new Promise((resolve) => { setTimeout(resolve, 20); });
    }
    await enabled(page, 'backup-restore');
    assert.equal(asked, question);
    assert.deepEqual(app.sentSince(mark, 'backup_restore'), []);

    mark = app.sent.length;
    await app.host.harness('dialog', { answer: `${file}.solvani` });
    page.once('dialog', (d) => d.accept());
    await page.click('#backup-restore');
    await toastShown(page, 'Configurazione ripristinata: 1 account, 1 contatti');
    assert.equal(await page.$eval('#backup-error', (e) => e.textContent),
      'Manca la password di: Ufficio. Inseriscila con «Modifica» nella sezione Account VoIP.');
    const reloads = ['get_accounts', 'registration_state', 'get_keys', 'list_contacts', 'get_forwarding', 'get_audio',
      'moh_status', 'get_window_prefs', 'change_volume'];
    const after = app.sent.slice(app.sent.findIndex(([c], i) => i >= mark && c === 'backup_restore') + 1);
    // In this order, among what events also reload meanwhile.
    let next = 0;
    for (const [c] of after) if (c === reloads[next]) next += 1;
    assert.equal(next, reloads.length, JSON.stringify(after.map(([c]) => c)));
    assert.deepEqual(after.find(([c]) => c === 'change_volume')[1], { delta: 0 });
  } finally {
    await app.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
