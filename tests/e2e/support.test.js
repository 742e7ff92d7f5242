// The support view: the mail form of a PC without the help desk, the
// portal's help desk (state lines, new ticket, list, thread, reply, closed
// tickets) against a local HTTPS portal, the copy of the technical data,
// the keyboard path and the screenshots.
'use strict';

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { closeBrowser } = require('./harness');
const { startPhone } = require('./phone');
const { startPortal } = require('./portal');
const { tabTo, focused, watchToasts, toasts, answerDialogs, shootView } = require('./views');

after(closeBrowser);

const LIMIT = { timeout: 120000 };
const ORIGIN = 'http://solvani.localhost';
const PORTAL_HINT = 'Versione, stato delle linee e impostazioni audio, più le ultime righe del registro del motore. '
  + 'Nessuna password.';
const MAIL_HINT = 'Versione, stato delle linee e impostazioni audio. Nessuna password.';

// What the view shows.
const view = (page) => page.evaluate(() => {
  const text = (id) => document.getElementById(id).textContent;
  const shown = (id) => !document.getElementById(id).closest('.hidden');
  return {
    state: text('sup-state'), tabs: shown('sup-tabs'), prio: shown('sup-prio-row'), submit: text('sup-submit'),
    hint: text('sup-allega-hint'), alt: text('sup-alt'), msg: text('sup-msg'), error: text('sup-error'),
    form: shown('sup-form'), list: shown('sup-list-box'), detail: shown('sup-detail'),
  };
});

// Every page command's reply of these names, in order.
function replies(...names) {
  const got = [];
  const onReply = (cmd, _args, r) => { if (names.includes(cmd)) got.push([cmd, r]); };
  return { got, onReply };
}

// The application opens the support view and its status is shown.
async function openSupport(app, seen) {
  const before = seen.got.length;
  await app.page.click('#help-btn');
  await app.page.waitForFunction(() => document.getElementById('sup-state').textContent !== 'Un momento…'
    && document.getElementById('view-support').classList.contains('active'));
  const [, status] = seen.got.slice(before).find(([cmd]) => cmd === 'support_status');
  return status;
}

test('without the help desk: the mail form, the input check, the e-mail, the copy; by keyboard alone', LIMIT,
  async () => {
    const seen = replies('support_status');
    const app = await startPhone({
      onReply: seen.onReply,
      beforeLoad: (page) => page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: ORIGIN }),
    });
    const { page } = app;
    try {
      await watchToasts(page);
      await tabTo(page, '#help-btn');
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => document.getElementById('sup-state').textContent.startsWith('Si apre'));
      const [, status] = seen.got[0];
      assert.equal(status.ok, true);
      const mail = status.value.support_email;
      assert.equal(mail, 'assistenza@lunaverde.it');
      assert.deepEqual(await view(page), {
        state: `Si apre il programma di posta con un messaggio per ${mail}, con i dati tecnici già inseriti.`,
        tabs: false, prio: false, submit: "Scrivi all'assistenza", hint: MAIL_HINT, alt: '', msg: '', error: '',
        form: true, list: false, detail: false,
      });
      assert.equal(await page.textContent('#sup-tech'), status.value.tech);

      // Blanks only: the page's own check, nothing sent.
      const mark = app.sent.length;
      await tabTo(page, '#sup-oggetto');
      await page.keyboard.type('   ');
      await page.keyboard.press('Tab');
      await page.keyboard.type('Non sento il collega');
      await tabTo(page, '#sup-submit');
      assert.equal((await focused(page)).ring, true);
      await page.keyboard.press('Enter');
      assert.equal((await view(page)).error, "Scrivi l'oggetto e la descrizione del problema.");
      assert.deepEqual(app.sentSince(mark, 'support_mail', 'support_create'), []);

      await page.fill('#sup-oggetto', ' Audio <b>muto</b> ');
      await page.focus('#sup-oggetto');
      await page.keyboard.press('Enter');
      const [[, args]] = await app.waitSent(mark, 'support_mail');
      assert.deepEqual(args, { oggetto: 'Audio <b>muto</b>', descrizione: 'Non sento il collega', allega: true });
      const opened = await app.host.waitForLine((l) => l.desktop === 'open-url');
      assert.ok(opened.url.startsWith(`mailto:${mail}?subject=`), opened.url);
      await page.waitForFunction(() => document.getElementById('sup-msg').textContent !== '');
      assert.equal((await view(page)).msg, 'Si è aperto il programma di posta: controlla il messaggio e invialo.');
      assert.equal(await page.inputValue('#sup-oggetto'), ' Audio <b>muto</b> ');
      assert.equal(page.url(), `${ORIGIN}/index.html`);

      // The technical data: copied, copied empty without a status, and a refusal.
      await tabTo(page, '#view-support .diag summary');
      await page.keyboard.press('Enter');
      await tabTo(page, '#sup-copy');
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => window.shownToasts.length === 1);
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), status.value.tech);
      await page.evaluate(() => { support = null; });
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => window.shownToasts.length === 2);
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), '');
      await page.evaluate(() => { navigator.clipboard.writeText = () => Promise.reject(new Error('negato')); });
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => window.shownToasts.length === 3);
      assert.deepEqual(await toasts(page), [['Dati tecnici copiati'], ['Dati tecnici copiati'],
        ['Non riesco a copiare: seleziona il testo e copialo a mano']]);

      // Leaving keeps the text; "Chiudi" goes back to the phone.
      await page.click('#support-close');
      await page.waitForSelector('#view-phone.active');
    } finally {
      await app.close();
    }
  });

// An activated PC whose portal is the stub; the device token is stored.
async function activatedPhone(portal, seen, extra = {}) {
  const now = Math.floor(Date.now() / 1000);
  const app = await startPhone({
    hostArgs: portal.hostArgs,
    files: { 'provisioning.json': JSON.stringify({ server: portal.url, tenant: 'Studio Rossi', activated_at: now,
      last_check: now }) },
    onReply: seen.onReply,
    ...extra,
  });
  const stored = await app.host.harness('credential', { user: 'provisioning-device-token', secret: 'tok-e2e-1' });
  assert.deepEqual(stored.ok, null);
  return app;
}

const ENABLED = { status: 200, body: JSON.stringify({ enabled: true, email: 'help@studiorossi.example', name: 'Studio Rossi' }) };

test('with the portal: the four state lines, a new ticket with and without a code', LIMIT, async () => {
  const portal = await startPortal([ENABLED]);
  const seen = replies('support_status');
  const app = await activatedPhone(portal, seen);
  const { page } = app;
  try {
    let status = await openSupport(app, seen);
    const mail = status.value.support_email;
    assert.deepEqual(await view(page), {
      state: "I ticket arrivano all'assistenza di Lunaverde per Studio Rossi (help@studiorossi.example). "
        + 'Le risposte le trovi in «I miei ticket».',
      tabs: true, prio: true, submit: 'Invia ticket', hint: PORTAL_HINT, alt: `Oppure scrivi a ${mail}.`, msg: '',
      error: '', form: true, list: false, detail: false,
    });

    const lines = [
      [{ status: 200, body: '{"enabled":true}' }, true,
        "I ticket arrivano all'assistenza di Lunaverde per la tua azienda. Le risposte le trovi in «I miei ticket»."],
      [{ status: 404 }, false, 'Per la tua azienda i ticket non sono ancora attivi nel portale. Puoi scrivere '
        + `all'assistenza: si apre il programma di posta con un messaggio per ${mail}.`],
      [{ status: 500 }, false, null],
    ];
    for (const [reply, portalOn, state] of lines) {
      portal.setScript([reply]);
      status = await openSupport(app, seen);
      const shown = await view(page);
      assert.equal(shown.state, state ?? `Il portale non risponde (${status.value.error}). Intanto puoi scrivere `
        + `all'assistenza: si apre il programma di posta con un messaggio per ${mail}.`, JSON.stringify(reply));
      if (state === null) assert.ok(status.value.error, 'the status carries the error');
      assert.deepEqual([shown.tabs, shown.prio, shown.submit, shown.alt],
        portalOn ? [true, true, 'Invia ticket', `Oppure scrivi a ${mail}.`] : [false, false, "Scrivi all'assistenza", '']);
    }

    portal.setScript([ENABLED]);
    await openSupport(app, seen);
    let asked = portal.requests().length;
    await page.fill('#sup-oggetto', ' ');
    await page.fill('#sup-descrizione', 'Non sento');
    await page.click('#sup-submit');
    assert.equal((await view(page)).error, "Scrivi l'oggetto e la descrizione del problema.");
    assert.equal(portal.requests().length, asked);

    portal.setScript([{ status: 201, body: '{"id":42,"codice":"T-42","stato":"nuovo"}' }]);
    await page.fill('#sup-oggetto', 'Linea muta');
    await page.selectOption('#sup-priorita', 'alta');
    await page.uncheck('#sup-allega');
    const mark = app.sent.length;
    await page.click('#sup-submit');
    await page.waitForFunction(() => document.getElementById('sup-msg').textContent !== '');
    assert.deepEqual(app.sentSince(mark, 'support_create'), [['support_create',
      { oggetto: 'Linea muta', descrizione: 'Non sento', priorita: 'alta', allega: false }]]);
    assert.equal((await view(page)).msg,
      'Ticket T-42 inviato: ti risponderemo al più presto. Lo trovi in «I miei ticket».');
    assert.deepEqual(await page.evaluate(() => ['sup-oggetto', 'sup-descrizione', 'sup-priorita']
      .map((id) => document.getElementById(id).value).concat(document.getElementById('sup-allega').checked)),
    ['', '', 'media', false]);
    const sent = portal.requests().slice(asked);
    assert.deepEqual(sent.map((r) => [r.method, r.path]), [['POST', '/v1/support/tickets']]);
    assert.equal(JSON.parse(sent[0].body).priorita, 'alta');

    portal.setScript([{ status: 201, body: '{}' }]);
    asked = portal.requests().length;
    await page.fill('#sup-oggetto', 'Ancora');
    await page.fill('#sup-descrizione', 'Sempre muta');
    await page.click('#sup-submit');
    await page.waitForFunction(() => document.getElementById('sup-msg').textContent.startsWith('Ticket inviato'));
    assert.equal((await view(page)).msg, 'Ticket inviato: ti risponderemo al più presto.');
    assert.equal(portal.requests().length, asked + 1);
  } finally {
    await app.close();
    await portal.stop();
  }
});

const TICKETS = [
  { id: 7, codice: 'T-7', oggetto: '<b>Audio</b>', stato: 'in_lavorazione', n_messaggi: 1,
    aggiornato_il: '2026-12-20T10:05:00Z' },
  { id: 8, codice: '', oggetto: 'Rubrica', stato: 'sospeso_dal_cliente', n_messaggi: 3 },
];

const DETAIL = {
  id: 7, codice: 'T-7', oggetto: '<b>Audio</b>', stato: 'attesa', n_messaggi: 2, descrizione: 'non mostrata',
  messaggi: [
    { id: 1, autore_tipo: 'cliente', autore_nome: null, testo: '<img src=x onerror=alert(1)>',
      creato_il: '2026-12-20T10:00:00Z' },
    { id: 2, autore_tipo: 'operatore', autore_nome: '', testo: 'Riavvia il PC', creato_il: '2026-12-20T10:05:00Z' },
    { id: 3, autore_tipo: 'operatore', autore_nome: 'Giulia', testo: 'Fatto?', creato_il: null },
  ],
};

test('with the portal: the ticket list, its count and errors, a thread, a reply and a closed ticket', LIMIT,
  async () => {
    const portal = await startPortal([ENABLED]);
    const seen = replies('support_status', 'support_list');
    const app = await activatedPhone(portal, seen);
    const { page } = app;
    const alerts = answerDialogs(page);
    try {
      await openSupport(app, seen);
      const zone = await page.evaluate(() => Intl.DateTimeFormat().resolvedOptions().timeZone);
      const when = (t) => new Intl.DateTimeFormat('it-IT', { day: '2-digit', month: '2-digit', hour: '2-digit',
        minute: '2-digit', timeZone: zone }).format(new Date(t));
      const listShown = () => page.evaluate(() => ({
          count: document.getElementById('sup-count').textContent,
          items: [...document.querySelectorAll('#sup-list .sup-item')].map((b) => [
            b.querySelector('.sup-item-code').textContent, b.querySelector('.sup-pill').textContent,
            b.querySelector('.sup-pill').style.color, b.querySelector('.sup-pill').style.backgroundColor,
            b.querySelector('.sup-item-subject').textContent, b.querySelector('.sup-item-meta').textContent]),
          empty: document.querySelector('#sup-list .empty')?.textContent ?? null,
          error: document.getElementById('sup-list-error').textContent,
          refresh: document.getElementById('sup-refresh').disabled,
        }));
      const listed = () => seen.got.filter(([cmd]) => cmd === 'support_list').length;
      // Waits for the n-th list reply and for the page to have drawn it.
      const waitListed = async (n) => {
        for (const deadline = Date.now() + 10000; listed() < n;) {
          assert.ok(Date.now() < deadline, `${n} lists`);
          await new Promise((resolve) => { setTimeout(resolve, 20); });
        }
        await page.waitForFunction(() => !document.getElementById('sup-refresh').disabled);
      };

      portal.setScript([{ status: 200, body: '[]' }]);
      await page.click('#sup-tab-list');
      await waitListed(1);
      assert.deepEqual(await listShown(), { count: '0 ticket', items: [], empty: 'Nessun ticket.', error: '', refresh: false });
      assert.deepEqual(await page.$$eval('#sup-tabs button', (bs) => bs.map((b) => [b.className, b.getAttribute('aria-selected')])),
        [['', 'false'], ['active', 'true']]);
      assert.deepEqual((await view(page)).form, false);

      portal.setScript([{ status: 200, body: JSON.stringify(TICKETS) }]);
      await page.click('#sup-refresh');
      await waitListed(2);
      assert.deepEqual(await listShown(), {
        count: '2 ticket', empty: null, error: '', refresh: false,
        items: [
          ['T-7', 'in lavorazione', 'rgb(217, 119, 6)', 'rgba(217, 119, 6, 0.1)', '<b>Audio</b>',
            `1 messaggio · aggiornato ${when('2026-12-20T10:05:00Z')}`],
          ['#8', 'sospeso dal cliente', 'rgb(107, 114, 128)', 'rgba(107, 114, 128, 0.1)', 'Rubrica',
            '3 messaggi · aggiornato '],
        ],
      });

      // A failed list: the same count rule, the error, no "Nessun ticket.".
      portal.setScript([{ status: 500 }]);
      await page.check('#sup-only-open');
      await waitListed(3);
      const failed = seen.got.filter(([cmd]) => cmd === 'support_list').at(-1)[1];
      assert.equal(failed.ok, false);
      assert.deepEqual(await listShown(), { count: '0 ticket', items: [], empty: null, error: failed.error, refresh: false });
      assert.deepEqual(app.sent.filter(([cmd]) => cmd === 'support_list').map(([, a]) => a),
        [{ aperti: false }, { aperti: false }, { aperti: true }]);

      // The thread: own messages at the right as "Tu", text kept literal.
      portal.setScript([{ status: 200, body: JSON.stringify(TICKETS) }]);
      await page.uncheck('#sup-only-open');
      await waitListed(4);
      portal.setScript([{ status: 200, body: JSON.stringify(DETAIL) }]);
      await page.click('#sup-list .sup-item >> nth=0');
      await page.waitForSelector('#sup-detail', { state: 'visible' });
      const detail = () => page.evaluate(() => ({
        code: document.getElementById('sup-d-code').textContent,
        state: document.getElementById('sup-d-state').textContent,
        subject: document.getElementById('sup-d-subject').textContent,
        thread: [...document.querySelectorAll('#sup-thread .sup-msg')].map((m) => [m.className,
          m.querySelector('.sup-msg-who').textContent, m.querySelector('.sup-msg-text').textContent]),
        reply: !document.getElementById('sup-reply-box').classList.contains('hidden'),
        closed: !document.getElementById('sup-closed').classList.contains('hidden'),
        list: !document.getElementById('sup-list-box').classList.contains('hidden'),
        focus: document.activeElement.id,
      }));
      assert.deepEqual(await detail(), {
        code: 'T-7', state: 'in attesa', subject: '<b>Audio</b>',
        thread: [['sup-msg mine', `Tu · ${when('2026-12-20T10:00:00Z')}`, '<img src=x onerror=alert(1)>'],
          ['sup-msg', `Assistenza · ${when('2026-12-20T10:05:00Z')}`, 'Riavvia il PC'], ['sup-msg', 'Giulia · ', 'Fatto?']],
        reply: true, closed: false, list: false, focus: 'sup-back',
      });
      assert.equal(await page.locator('#sup-thread img').count(), 0);

      // A blank reply sends nothing; a reply that closes the ticket shows the note.
      let asked = portal.requests().length;
      await page.fill('#sup-reply', '  \n ');
      await page.click('#sup-reply-send');
      assert.equal(portal.requests().length, asked);
      const closed = { ...DETAIL, stato: 'chiuso', riapribile_fino: null,
        messaggi: [...DETAIL.messaggi, { id: 4, autore_tipo: 'cliente', autore_nome: 'Anna', testo: 'Grazie', creato_il: null }] };
      portal.setScript([{ status: 200, body: JSON.stringify(closed) }]);
      const mark = app.sent.length;
      await page.fill('#sup-reply', ' Grazie ');
      await page.click('#sup-reply-send');
      await page.waitForSelector('#sup-closed', { state: 'visible' });
      assert.deepEqual(app.sentSince(mark, 'support_reply'), [['support_reply', { id: 7, testo: 'Grazie' }]]);
      const after = await detail();
      assert.deepEqual([after.state, after.reply, after.closed, after.thread.at(-1)],
        ['chiuso', false, true, ['sup-msg mine', 'Anna · ', 'Grazie']]);
      assert.equal(await page.inputValue('#sup-reply'), '');
      assert.equal(await page.textContent('#sup-closed'), 'Ticket chiuso. Per un nuovo problema apri un altro ticket.');
      // Closed but still open to replies until a date: the reply box stays.
      await page.evaluate(() => {
        supDetail = { ...supDetail, riapribile_fino: '2027-01-10T00:00:00Z' };
        renderSupDetail();
      });
      assert.deepEqual([(await detail()).reply, (await detail()).closed], [true, false]);

      // Back to the list, which is loaded again.
      portal.setScript([{ status: 200, body: JSON.stringify(TICKETS) }]);
      asked = listed();
      await page.click('#sup-back');
      await waitListed(asked + 1);
      assert.deepEqual([(await detail()).list, (await listShown()).count], [true, '2 ticket']);
      assert.deepEqual(alerts, []);
    } finally {
      await app.close();
      await portal.stop();
    }
  });

test('screenshots of the support view', LIMIT, async () => {
  const portal = await startPortal([ENABLED]);
  const seen = replies('support_status');
  const app = await activatedPhone(portal, seen);
  try {
    await shootView(app, 'support', () => openSupport(app, seen));
  } finally {
    await app.close();
    await portal.stop();
  }
});
