// The contacts view: the list, its search and filter, extension states and
// suggestions, the contact dialog (read-only sources, checks, save, delete),
// the import, the keyboard path and the screenshots.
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

const BOOK = [
  contact('c1', 'Anna Bianchi', 'Studio Bianchi', [['Ufficio', '02 1234567']]),
  contact('c2', 'Bruno Verdi', '', [['Cellulare', '333 1112222'], ['Interno', '201']]),
  contact('c3', 'Carla Neri', 'Carla Neri', []),
  { ...contact('c4', 'Centralino Sala', 'Sede', [['Interno', '202']]), source: 'pbx' },
  { ...contact('c5', 'Dario Gialli', '', [['Fax di casa', '0612 3456'], ['', '0699']]), source: 'outlook' },
  { ...contact('c6', 'Elena Blu', '', [['Casa', '0655']]), source: 'import' },
];

// The list as drawn: per contact its name, tag, button title, company line and numbers.
const listed = (page) => page.$$eval('#contacts > li', (items) => items.map((li) => ({
  name: li.querySelector('.c-name').textContent,
  tag: li.querySelector('.tag')?.textContent ?? null,
  button: li.querySelector('.c-head .icon-btn').title,
  company: li.querySelector('.c-company')?.textContent ?? null,
  numbers: [...li.querySelectorAll('.num')].map((b) => [b.textContent, b.title, b.querySelector('.ext-dot')?.className ?? null,
    b.querySelector('.ext-text')?.className ?? null]),
  none: li.querySelector('.muted-text')?.textContent ?? null,
})));

const messages = (page) => page.evaluate(() => ['ext-empty', 'contacts-empty']
  .filter((id) => !document.getElementById(id).classList.contains('hidden')));

async function search(page, text) {
  await page.fill('#contact-search', text);
  return (await listed(page)).map((c) => c.name);
}

test('the list: search from three digits on, the extensions filter, states, suggestions and a press that dials', LIMIT,
  async () => {
    const app = await startPhone({
      accounts: [account({ pbx: true })],
      contacts: BOOK,
      scenario: { ext_states: { [`sip:201@${DOMAIN}`]: 'free', [`sip:202@${DOMAIN}`]: 'ringing' } },
    });
    const { page } = app;
    try {
      await page.waitForFunction(() => extStates['201'] === 'free' && extStates['202'] === 'ringing');
      await page.click('.tabs .tab[data-view="contacts"]');
      assert.deepEqual(await listed(page), [
        { name: 'Anna Bianchi', tag: null, button: 'Modifica', company: 'Studio Bianchi', none: null,
          numbers: [['Ufficio02 1234567', 'Chiama 02 1234567', null, null]] },
        { name: 'Bruno Verdi', tag: null, button: 'Modifica', company: null, none: null,
          numbers: [['Cellulare333 1112222', 'Chiama 333 1112222', null, null],
            ['Interno201', 'Chiama 201 · Libero', 'ext-dot free', null]] },
        { name: 'Carla Neri', tag: null, button: 'Modifica', company: null, none: 'Nessun numero', numbers: [] },
        { name: 'Centralino Sala', tag: 'Centralino', button: 'Dettagli', company: 'Sede', none: null,
          numbers: [['Interno202', 'Chiama 202 · Squilla', 'ext-dot ringing', null]] },
        { name: 'Dario Gialli', tag: 'Outlook', button: 'Dettagli', company: null, none: null,
          numbers: [['Fax di casa0612 3456', 'Chiama 0612 3456', null, null], ['Telefono0699', 'Chiama 0699', null, null]] },
        { name: 'Elena Blu', tag: null, button: 'Modifica', company: null, none: null,
          numbers: [['Casa0655', 'Chiama 0655', null, null]] },
      ]);

      // Two digits match names and companies only; from three on every number's digits.
      for (const [q, names] of [
        ['021', ['Anna Bianchi']], ['02', []], ['  STUDIO ', ['Anna Bianchi']], ['sede', ['Centralino Sala']],
        ['123', ['Anna Bianchi', 'Dario Gialli']], ['1112', ['Bruno Verdi']], ['zzz', []], ['', BOOK.map((c) => c.name)],
      ]) {
        assert.deepEqual(await search(page, q), names, q);
        assert.deepEqual(await messages(page), [], q);
      }

      // "Interni": contacts with an extension, the extension first, its state spelled out.
      await page.click('#filter-ext');
      const ext = await listed(page);
      assert.deepEqual(ext.map((c) => c.name), ['Bruno Verdi', 'Centralino Sala']);
      assert.deepEqual(ext[0].numbers, [['Interno201Libero', 'Chiama 201 · Libero', 'ext-dot free', 'ext-text free'],
        ['Cellulare333 1112222', 'Chiama 333 1112222', null, null]]);
      assert.deepEqual(await page.$$eval('.filter[aria-label="Mostra"] button', (bs) =>
        bs.filter((b) => b.closest('#view-contacts')).map((b) => [b.textContent, b.className, b.getAttribute('aria-selected')])),
      [['Tutti', '', 'false'], ['Interni', 'active', 'true']]);
      // The filter and the search stay when the view is left and shown again.
      await page.fill('#contact-search', 'sala');
      await page.click('.tabs .tab[data-view="history"]');
      await page.click('.tabs .tab[data-view="contacts"]');
      assert.deepEqual((await listed(page)).map((c) => c.name), ['Centralino Sala']);
      await page.fill('#contact-search', '');

      // A change of state redraws the list and the suggestions.
      await page.evaluate(() => onExtState({ number: '201', state: 'busy' }));
      assert.equal((await listed(page))[0].numbers[0][0], 'Interno201Al telefono');
      assert.deepEqual((await page.$$eval('#contact-suggest option', (os) => os.map((o) => [o.value, o.label]))), [
        ['02 1234567', 'Anna Bianchi · Ufficio'], ['333 1112222', 'Bruno Verdi · Cellulare'],
        ['201', 'Bruno Verdi · Interno — al telefono'], ['202', 'Centralino Sala · Interno — squilla'],
        ['0612 3456', 'Dario Gialli · Fax di casa'], ['0699', 'Dario Gialli'], ['0655', 'Elena Blu · Casa'],
      ]);

      const mark = app.sent.length;
      await page.click('#contacts .num:has-text("202")');
      const [[, args]] = await app.waitSent(mark, 'dial');
      assert.deepEqual(args, { target: '202' });

      // The other users of the list: the contact of a number.
      assert.deepEqual(await page.evaluate(() => [contactFor('+39 02 1234567')?.id, contactFor('0699')?.id,
        contactFor('99') ?? null]), ['c1', 'c5', null]);
    } finally {
      await app.close();
    }
  });

test('the empty messages: an empty address book, and no extension under "Interni"', LIMIT, async () => {
  const app = await startPhone({ contacts: [] });
  const { page } = app;
  try {
    await page.click('.tabs .tab[data-view="contacts"]');
    assert.deepEqual(await messages(page), ['contacts-empty']);
    await page.click('#filter-ext');
    assert.deepEqual(await messages(page), ['contacts-empty']);
    await page.evaluate((book) => { contacts = book; renderContacts(); }, BOOK.slice(0, 1));
    assert.deepEqual(await messages(page), ['ext-empty']);
    assert.equal(await page.textContent('#ext-empty'),
      'Nessun interno. Aggiungi i colleghi in rubrica con un numero di tipo «Interno».');
    await page.click('#filter-all');
    assert.deepEqual(await messages(page), []);
    await page.evaluate(() => { contacts = []; renderContacts(); });
    assert.equal(await page.textContent('#contacts-empty'), 'La rubrica è vuota. Aggiungi un contatto o importa un file '
      + 'esportato da Outlook (CSV) o dal telefono (vCard).');
  } finally {
    await app.close();
  }
});

// What the dialog shows.
const dialog = (page) => page.evaluate(() => {
  const form = document.getElementById('contact-form');
  const f = (n) => form.elements.namedItem(n);
  const shown = (id) => !document.getElementById(id).classList.contains('hidden');
  return {
    open: shown('contact-dialog'),
    title: document.getElementById('contact-title').textContent,
    fields: ['id', 'name', 'company', 'email', 'notes'].map((n) => [f(n).value, f(n).disabled]),
    rows: [...document.querySelectorAll('#phone-rows .phone-row')].map((r) => ({
      label: r.querySelector('select').value,
      last: r.querySelector('select').lastElementChild.value,
      number: r.querySelector('input').value,
      disabled: r.querySelector('select').disabled && r.querySelector('input').disabled,
      remove: r.querySelector('button')?.title ?? null,
    })),
    add: shown('add-phone'), save: shown('contact-save'), del: shown('contact-delete'),
    focus: document.activeElement.id,
    error: document.getElementById('contact-error').textContent,
  };
});

test('the dialog: read-only sources, a foreign label, the form check, save, a refusal and delete', LIMIT, async () => {
  const app = await startPhone({ contacts: BOOK });
  const { page } = app;
  const answers = answerDialogs(page, [false, true]);
  try {
    await page.click('.tabs .tab[data-view="contacts"]');
    await page.click('#contacts li:has-text("Centralino Sala") .icon-btn');
    assert.deepEqual(await dialog(page), {
      open: true, title: 'Interno del centralino (si modifica dal portale)',
      fields: [['c4', false], ['Centralino Sala', true], ['Sede', true], ['', true], ['', true]],
      rows: [{ label: 'Interno', last: 'Altro', number: '202', disabled: true, remove: null }],
      add: false, save: false, del: false, focus: 'contact-cancel', error: '',
    });
    await page.keyboard.press('Escape');
    assert.equal((await dialog(page)).open, false);
    assert.equal((await focused(page)).text, '✎', 'the focus is back on the button that opened the dialog');

    await page.click('#contacts li:has-text("Dario Gialli") .icon-btn');
    const outlook = await dialog(page);
    assert.equal(outlook.title, 'Contatto di Outlook (si modifica in Outlook)');
    assert.deepEqual(outlook.rows.map((r) => [r.label, r.last]), [['Fax di casa', 'Fax di casa'], ['Telefono', 'Altro']]);
    await page.click('#contact-cancel');

    // An imported contact is edited as the user's own; the back end keeps its source.
    await page.click('#contacts li:has-text("Elena Blu") .icon-btn');
    assert.deepEqual(await dialog(page), {
      open: true, title: 'Modifica contatto',
      fields: [['c6', false], ['Elena Blu', false], ['', false], ['', false], ['', false]],
      rows: [{ label: 'Casa', last: 'Altro', number: '0655', disabled: false, remove: 'Rimuovi numero' }],
      add: true, save: true, del: true, focus: 'contact-name', error: '',
    });
    await page.click('#add-phone');
    await page.keyboard.type('  0677 ');
    await page.click('#add-phone');
    let mark = app.sent.length;
    await page.click('#contact-save');
    await page.waitForSelector('#contact-dialog', { state: 'hidden' });
    const [[, saved]] = app.sentSince(mark, 'save_contact');
    assert.deepEqual(saved, { contact: { id: 'c6', name: 'Elena Blu', company: '', email: '', notes: '', source: 'local',
      phones: [{ label: 'Casa', number: '0655' }, { label: 'Cellulare', number: '0677' }] } });
    await page.waitForFunction(() => contacts.find((c) => c.id === 'c6')?.phones.length === 2);
    assert.equal(await page.evaluate(() => contacts.find((c) => c.id === 'c6').source), 'import');

    // The form's own check stops a missing name and a malformed e-mail address.
    await page.click('#contact-new');
    assert.deepEqual(await dialog(page), {
      open: true, title: 'Nuovo contatto', fields: [['', false], ['', false], ['', false], ['', false], ['', false]],
      rows: [{ label: 'Ufficio', last: 'Altro', number: '', disabled: false, remove: 'Rimuovi numero' }],
      add: true, save: true, del: false, focus: 'contact-name', error: '',
    });
    mark = app.sent.length;
    await page.click('#contact-save');
    await page.fill('#contact-name', 'Franco');
    await page.fill('#contact-email', 'non-un-indirizzo');
    await page.click('#contact-save');
    assert.deepEqual(await page.evaluate(() => [document.getElementById('contact-name').validity.valid,
      document.getElementById('contact-email').validity.valid]), [true, false]);
    // A name of blanks passes the check; the back end refuses it, and the dialog stays.
    await page.fill('#contact-email', '');
    await page.fill('#contact-name', '   ');
    await page.click('#contact-save');
    await page.waitForFunction(() => document.getElementById('contact-error').textContent !== '');
    assert.equal((await dialog(page)).error, 'Il nome è obbligatorio');
    assert.equal(app.sentSince(mark, 'save_contact').length, 1);
    assert.equal((await dialog(page)).open, true);
    await page.click('#contact-cancel');

    // Delete: declined, nothing is sent; accepted, the contact is gone.
    await page.click('#contacts li:has-text("Anna Bianchi") .icon-btn');
    mark = app.sent.length;
    await page.click('#contact-delete');
    assert.equal((await dialog(page)).open, true);
    await page.click('#contact-delete');
    await page.waitForSelector('#contact-dialog', { state: 'hidden' });
    assert.deepEqual(app.sentSince(mark, 'delete_contact'), [['delete_contact', { id: 'c1' }]]);
    assert.deepEqual(answers, ['Eliminare questo contatto?', 'Eliminare questo contatto?']);
    await page.waitForFunction(() => !contacts.some((c) => c.id === 'c1'));
    assert.equal((await listed(page)).some((c) => c.name === 'Anna Bianchi'), false);
  } finally {
    await app.close();
  }
});

test('a new contact by keyboard alone: Tab, Enter, type, Enter; the focus ring shows', LIMIT, async () => {
  const app = await startPhone({ contacts: BOOK.slice(0, 2) });
  const { page } = app;
  try {
    await watchToasts(page);
    await tabTo(page, '.tabs .tab[data-view="contacts"]');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#view-contacts.active');
    await tabTo(page, '#contact-new');
    assert.equal((await focused(page)).ring, true);
    await page.keyboard.press('Enter');
    assert.equal((await focused(page)).id, 'contact-name');
    await page.keyboard.type('Gino Rosa');
    await tabTo(page, '#phone-rows input');
    await page.keyboard.type('0611 2233');
    await page.keyboard.press('Enter');
    await page.waitForSelector('#contact-dialog', { state: 'hidden' });
    await page.waitForFunction(() => contacts.some((c) => c.name === 'Gino Rosa'));
    assert.deepEqual(await toasts(page), [['Contatto salvato']]);
    assert.deepEqual((await listed(page)).map((c) => c.name), ['Anna Bianchi', 'Bruno Verdi', 'Gino Rosa']);
    // Each number is a button reached by Tab; Space dials it.
    await page.keyboard.press('Shift+Tab');
    await tabTo(page, '#contacts .num', '0611 2233');
    assert.equal((await focused(page)).ring, true);
    const mark = app.sent.length;
    await page.keyboard.press(' ');
    const [[, args]] = await app.waitSent(mark, 'dial');
    assert.deepEqual(args, { target: '0611 2233' });
    assert.equal(page.url().includes('?'), false, 'the form never reaches the address');
  } finally {
    await app.close();
  }
});

function vcards(names) {
  return names.map((n, i) => `BEGIN:VCARD\r\nVERSION:3.0\r\nFN:${n}\r\nTEL;TYPE=CELL:333 000 00${i}0\r\nEND:VCARD\r\n`).join('');
}

test('import: literal names, the counts, a cancelled dialog and a file with no contact', LIMIT, async () => {
  const imports = [];
  const app = await startPhone({ contacts: [], onReply: (cmd, _args, r) => { if (cmd === 'import_contacts') imports.push(r); } });
  const { page } = app;
  const alerts = answerDialogs(page);
  try {
    await watchToasts(page);
    const hostile = '<img src=x onerror=alert(1)>';
    const file = path.join(app.data, '..', 'rubrica.vcf');
    fs.writeFileSync(file, vcards([hostile, 'Ada', 'Bea', 'Cloe', 'Dora']));
    const empty = path.join(app.data, '..', 'vuoto.csv');
    fs.writeFileSync(empty, 'Nome,Telefono\n');
    await page.click('.tabs .tab[data-view="contacts"]');

    // Imports the answered file; resolves once the page has shown its toast
    // (a cancelled dialog shows none).
    const importOnce = async (answer) => {
      await app.host.harness('dialog', { answer });
      const mark = app.sent.length;
      const shown = (await toasts(page)).length;
      await page.click('#contact-import');
      await app.waitSent(mark, 'import_contacts');
      if (answer !== null) await page.waitForFunction((n) => window.shownToasts.length > n, shown);
      return mark;
    };
    let mark = await importOnce(file);
    assert.equal(app.sentSince(mark, 'list_contacts').length, 1);
    await page.waitForFunction(() => document.querySelectorAll('#contacts > li').length === 5);
    const names = (await listed(page)).map((c) => c.name);
    assert.ok(names.includes(hostile), names.join());
    assert.equal(await page.locator('#contacts img').count(), 0);
    await importOnce(file);
    // Commands are answered in order: the cancelled import is through when the next one is.
    mark = await importOnce(null);
    await importOnce(empty);
    assert.equal(app.sentSince(mark, 'list_contacts').length, 0);
    assert.deepEqual(await toasts(page), [['Importati 5 contatti'], ['Importati 0 contatti (5 già presenti o senza nome)'],
      ['Nessun contatto riconosciuto nel file']]);
    assert.deepEqual(imports.map((r) => r.ok), [true, true, true, false]);
    assert.deepEqual(alerts, []);
  } finally {
    await app.close();
  }
});

test('screenshots of the contacts view', LIMIT, async () => {
  const app = await startPhone({ accounts: [account({ pbx: true })], contacts: BOOK,
    scenario: { ext_states: { [`sip:201@${DOMAIN}`]: 'free', [`sip:202@${DOMAIN}`]: 'busy' } } });
  try {
    await app.page.waitForFunction(() => extStates['202'] === 'busy');
    await shootView(app, 'contacts', () => app.page.click('.tabs .tab[data-view="contacts"]'));
  } finally {
    await app.close();
  }
});

test('a submit handler that fails keeps its form on the page: nothing reaches the address', LIMIT, async () => {
  const app = await startPhone({ contacts: BOOK.slice(0, 1) });
  const { page } = app;
  try {
    await page.click('.tabs .tab[data-view="contacts"]');
    await page.click('#contact-new');
    await page.fill('#contact-name', 'Segreto');
    await page.evaluate(() => { document.getElementById('help-btn').click(); });
    await page.waitForFunction(() => document.getElementById('sup-state').textContent.startsWith('Si apre'));
    await page.evaluate(() => {
      window.act = () => { throw new Error('bridge down'); };
      document.getElementById('contact-form').requestSubmit();
      document.getElementById('sup-oggetto').value = 'Oggetto';
      document.getElementById('sup-descrizione').value = 'Descrizione';
      document.getElementById('sup-form').requestSubmit();
    });
    // Both handlers have run once both failures are reported.
    for (const deadline = Date.now() + 10000; app.errors.length < 2;) {
      assert.ok(Date.now() < deadline, 'both submit handlers ran');
      await new Promise((resolve) => { setTimeout(resolve, 20); });
    }
    assert.equal(page.url(), 'http://solvani.localhost/index.html');
    assert.deepEqual(await page.evaluate(() => [...document.forms].filter((f) => f.hasAttribute('action')).map((f) => f.id)),
      []);
    assert.equal(await page.evaluate(() => document.getElementById('contact-name').value), 'Segreto');
  } finally {
    await app.close({ allowErrors: true });
  }
  assert.deepEqual(app.errors, ['Error: bridge down', 'Error: bridge down']);
});
