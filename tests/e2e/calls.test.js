// The phone and the call screen: dialling, the page's own call table from the
// engine's events, answering during a call, tones, transfers, consultations
// and the volume buttons, against solvani-headless and the stand-in engine.
'use strict';

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { closeBrowser } = require('./harness');
const { startPhone, contact, keyList, incoming, callEvent, screen, stateShown, toastText, pauseClock, DOMAIN } =
  require('./phone');
const { assertLayout } = require('./layout');

after(closeBrowser);

const LIMIT = { timeout: 120000 };

const journal = (app) => fs.readFileSync(path.join(app.data, 'engine', 'fake-engine.journal'), 'utf8')
  .split('\n').map((l) => l.split('\t')[0]);

test('an outgoing call: Enter dials, the ringing, the running time and the closing texts', LIMIT, async () => {
  const app = await startPhone({
    beforeLoad: (page) => page.clock.install(),
    contacts: [contact('00000000000000a1', 'Bruno Verdi', 'ACME', [['Ufficio', '031 1111111']])],
    scenario: {
      outgoing_by_target: {
        [`sip:486@${DOMAIN}`]: [
          { type: 'CALL_RINGING', after_ms: 20 },
          { type: 'CALL_CLOSED', param: '486 Busy Here', after_ms: 50 },
        ],
      },
    },
  });
  const { page } = app;
  try {
    await pauseClock(page);
    // Enter on an empty field dials nothing; the call button then has no last number either.
    const mark = app.sent.length;
    await page.press('#number', 'Enter');
    await page.click('#call-btn');
    assert.equal(await page.inputValue('#number'), '');

    await page.fill('#number', '+39 031 123456');
    await page.press('#number', 'Enter');
    await stateShown(page, 'Squilla…');
    assert.deepEqual(app.sentSince(mark, 'dial'), [['dial', { target: '+39 031 123456' }]]);
    await stateShown(page, '0:00');
    await page.clock.runFor(999);
    assert.equal((await screen(page)).state, '0:00');
    await page.clock.runFor(1);
    assert.equal((await screen(page)).state, '0:01');
    assert.equal(await page.inputValue('#number'), '');

    await page.click('#hangup-btn');
    await stateShown(page, 'Chiamata terminata');
    await page.clock.runFor(1499);
    assert.equal((await screen(page)).open, true);
    await page.clock.runFor(1);
    assert.equal((await screen(page)).open, false);
    assert.equal(await page.evaluate(() => calls.size), 0);

    // Closed before the answer: the SIP status, for 1500 ms.
    await page.fill('#number', '486');
    await page.click('#call-btn');
    await stateShown(page, 'Occupato');
    await page.clock.runFor(1499);
    assert.equal((await screen(page)).state, 'Occupato');
    await page.clock.runFor(1);
    assert.equal((await screen(page)).open, false);

    // An empty field takes the last number dialled, and dials it only on the next press.
    const before = app.sent.length;
    await page.click('#call-btn');
    assert.equal(await page.inputValue('#number'), '486');
    assert.deepEqual(app.sentSince(before, 'dial'), []);

    // A name is dialled as its contact's first number; the match line names the contact.
    await page.fill('#number', 'verdi');
    assert.equal(await page.textContent('#number-match'), '');
    await page.press('#number', 'Enter');
    await stateShown(page, /^Squilla…$|^0:00$/);
    assert.deepEqual(app.sentSince(before, 'dial'), [['dial', { target: '031 1111111' }]]);
    await page.click('#hangup-btn');
    await page.fill('#number', '0311111111');
    assert.equal(await page.textContent('#number-match'), 'Bruno Verdi · ACME');

    const reasons = await page.evaluate(() => ['486 Busy Here', '  603 Decline', '401', '407 Proxy', '487',
      '480x', '0486', 'Call transferred', '', 486, null, { code: 486 }, '999 Odd'].map(closeReason));
    assert.deepEqual(reasons, ['Occupato', 'Chiamata rifiutata', 'Autenticazione fallita', 'Autenticazione fallita',
      'Chiamata annullata', 'Non disponibile', 'Occupato', null, null, 'Occupato', null, null, null]);
  } finally {
    await app.close();
  }
});

test('an incoming call during an active one: the note, hold before answer, switching, tones', LIMIT, async () => {
  const app = await startPhone();
  const { page } = app;
  try {
    await page.fill('#number', '0612345');
    await page.press('#number', 'Enter');
    await stateShown(page, /^0:0\d$/);
    const first = await page.evaluate(() => focusId);

    const xss = '<img src=x onerror=alert(1)>';
    await incoming(app, 'in-2', `sip:0299@${DOMAIN}`, xss);
    await page.waitForFunction(() => focusId === 'in-2');
    let s = await screen(page);
    assert.equal(s.name, xss);
    assert.equal(s.state, 'Chiamata in arrivo');
    assert.equal(s.note, "Rispondendo, l'altra chiamata va in attesa con musica.");
    assert.equal(s.incoming, true);
    assert.equal(s.active, false);
    assert.deepEqual(s.others.map((r) => [r[0], r[2], r[3]]), [['0612345', 'Passa a', 'Chiudi']]);
    assert.equal(await page.locator('img[src="x"]').count(), 0);

    const mark = app.sent.length;
    await page.click('#answer-btn');
    await stateShown(page, /^0:0\d$/);
    assert.deepEqual(app.sentSince(mark, 'set_hold', 'answer'),
      [['set_hold', { callId: first, hold: true }], ['answer', { callId: 'in-2' }]]);
    const engine = journal(app);
    assert.ok(engine.indexOf(`lvhold ${first} on`) < engine.indexOf('accept in-2'), engine.join('\n'));
    s = await screen(page);
    assert.equal(s.note, null);
    assert.deepEqual(s.others.map((r) => [r[0], r[1].startsWith('In attesa · '), r[2]]), [['0612345', true, 'Riprendi']]);

    // Tones: typed on the body, and from the pad; not from a field.
    const tones = app.sent.length;
    await page.click('#call-name');
    await page.keyboard.press('5');
    await page.click('#xfer-btn');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'xfer-number');
    await page.keyboard.press('7');
    assert.equal(await page.inputValue('#xfer-number'), '7');
    await page.click('#keypad-btn');
    await page.click('#dtmf-pad .key:nth-child(12)');
    const sentTones = await app.waitSent(tones, 'send_dtmf', 2);
    assert.deepEqual(sentTones.map(([, a]) => a), [{ callId: 'in-2', digits: '5' }, { callId: 'in-2', digits: '#' }]);

    // "Riprendi" in the list holds the focused call, then resumes the other.
    const resume = app.sent.length;
    await page.click('#other-calls button:text-is("Riprendi")');
    await page.waitForFunction((id) => focusId === id && !calls.get(id).held, first);
    assert.deepEqual(app.sentSince(resume, 'set_hold'),
      [['set_hold', { callId: 'in-2', hold: true }], ['set_hold', { callId: first, hold: false }]]);

    // A third caller deflected from the form.
    await incoming(app, 'in-3', `sip:0288@${DOMAIN}`, 'Carla');
    await page.waitForFunction(() => focusId === 'in-3');
    await page.fill('#deflect-number', '0612');
    await page.press('#deflect-number', 'Enter');
    await page.waitForFunction(() => !calls.has('in-3') || calls.get('in-3').state === 'closed');
    assert.ok(app.sentSince(resume, 'deflect').some(([, a]) => a.callId === 'in-3' && a.target === '0612'));

    // The engine stops: the table empties, the screen and the bar go.
    await app.inject({ event: true, class: 'engine', type: 'ENGINE_STOPPED' });
    await page.waitForFunction(() => calls.size === 0);
    s = await screen(page);
    assert.equal(s.open, false);
    assert.deepEqual(s.chips, []);
  } finally {
    await app.close();
  }
});

test('a consultation is linked whichever comes first, the dial reply or its CALL_OUTGOING', LIMIT, async () => {
  let holdReply = null;
  let holdEvent = null;
  const app = await startPhone({
    onReply: (cmd) => holdReply?.(cmd),
    onEvent: (name, payload) => holdEvent?.(name, payload),
  });
  const { page } = app;
  const consult = async (target) => {
    await page.click('#xfer-btn');
    await page.fill('#xfer-number', target);
    await page.click('#xfer-consult');
  };
  try {
    await incoming(app, 'in-1', `sip:0311234567@${DOMAIN}`, 'Mario Rossi');
    await page.waitForFunction(() => focusId === 'in-1');
    await page.click('#answer-btn');
    await stateShown(page, /^0:0\d$/);

    // The event first: the reply waits until the page has the new call.
    holdReply = async (cmd) => {
      if (cmd === 'dial') await page.waitForFunction(() => calls.size === 2);
    };
    let mark = app.sent.length;
    await consult('202');
    await page.waitForFunction(() => calls.get(focusId)?.state === 'active' && focusId !== 'in-1');
    holdReply = null;
    const first = await page.evaluate(() => focusId);
    // Its CALL_OUTGOING took the claim: nothing is left for a later call.
    assert.equal(await page.evaluate(() => pendingDial), null);
    let s = await screen(page);
    assert.equal(s.banner, 'Consultazione: Mario Rossi è in attesa con musica');
    assert.deepEqual(app.sentSince(mark, 'set_hold', 'dial'),
      [['set_hold', { callId: 'in-1', hold: true }], ['dial', { target: '202' }]]);
    assert.equal(await page.isVisible('#consult-actions'), true);
    assert.equal(await page.isVisible('#xfer-btn'), false);

    // "Annulla" hangs the consultation up and resumes the caller; the closing call is never held.
    mark = app.sent.length;
    await page.click('#consult-cancel');
    await page.waitForFunction(() => focusId === 'in-1' && !calls.get('in-1').held);
    assert.deepEqual(app.sentSince(mark, 'set_hold', 'hangup'),
      [['hangup', { callId: first }], ['set_hold', { callId: 'in-1', hold: false }]]);
    await page.waitForFunction((id) => !calls.has(id), first);

    // The reply first: the event waits until the page has taken the reply.
    holdEvent = async (name, payload) => {
      if (name === 'sip-event' && payload.type === 'CALL_OUTGOING') {
        await page.waitForFunction(() => localStorage.getItem('lastNumber') === '203');
      }
    };
    await consult('203');
    await page.waitForFunction(() => calls.get(focusId)?.state === 'active' && focusId !== 'in-1');
    holdEvent = null;
    const second = await page.evaluate(() => focusId);
    s = await screen(page);
    assert.equal(s.banner, 'Consultazione: Mario Rossi è in attesa con musica');

    mark = app.sent.length;
    await page.click('#consult-complete');
    await page.waitForFunction(() => calls.size === 0, null, { timeout: 10000 });
    assert.deepEqual(app.sentSince(mark, 'attended_transfer'),
      [['attended_transfer', { heldId: 'in-1', consultId: second }]]);

    // A consultation whose dial fails leaves no claim behind for a later call.
    await incoming(app, 'in-4', `sip:0311234567@${DOMAIN}`, 'Mario Rossi');
    await page.waitForFunction(() => focusId === 'in-4');
    await page.click('#answer-btn');
    await stateShown(page, /^0:0\d$/);
    await consult('20;1');
    await page.waitForFunction(() => document.getElementById('toast').textContent === 'Carattere non valido nel numero: «;»');
    assert.equal(await page.evaluate(() => pendingDial), null);
    assert.equal(await page.evaluate(() => calls.get('in-4').held), true);
    await app.inject({ event: true, class: 'call', type: 'CALL_OUTGOING', id: 'redial-1', direction: 'outgoing',
      peeruri: `sip:0577@${DOMAIN}` });
    await page.waitForFunction(() => calls.has('redial-1'));
    assert.equal(await page.evaluate(() => calls.get('redial-1').consultFor), null);
    assert.equal((await screen(page)).banner, null);
  } finally {
    await app.close();
  }
});

test('tones go only from the call screen itself; an address with a malformed escape still draws', LIMIT, async () => {
  const app = await startPhone({
    width: 740,
    keys: { count: 16, keys: keyList(16, { 1: ['Bruno', '201'] }) },
  });
  const { page } = app;
  try {
    assert.deepEqual(await page.evaluate(() => ['sip:Mario%20Rossi@x.test', 'sip:50%zz@x.test',
      'sips:%E0%A4%A@x.test;transport=tls', 'sip:0612@x.test;user=phone', 'tel:%', ''].map(userPart)),
    ['Mario Rossi', '50%zz', '%E0%A4%A', '0612', 'tel:%', '']);

    await incoming(app, 'in-1', `sip:%E0%A4%A@${DOMAIN}`);
    await stateShown(page, 'Chiamata in arrivo');
    assert.deepEqual([await page.textContent('#call-name'), await page.textContent('#call-avatar')], ['%E0%A4%A', 'E']);
    await page.click('#answer-btn');
    await stateShown(page, /^0:0\d$/);

    // Beside the call screen: the panel's options, a text area and an editable box take the digits themselves.
    await page.click('#keys-edit');
    await page.evaluate(() => {
      const side = document.getElementById('keys-side');
      side.append(Object.assign(document.createElement('textarea'), { id: 'note' }));
      side.append(Object.assign(document.createElement('div'), { id: 'editable', contentEditable: 'true',
        textContent: 'x' }));
    });
    const mark = app.sent.length;
    for (const target of ['#keys-during', '#note', '#editable', '#keys-pickup']) {
      await page.focus(target);
      await page.keyboard.press('5');
    }
    assert.equal(await page.inputValue('#note'), '5');
    // An open sheet takes them too, wherever the focus is.
    await page.click('#keys-grid .skey:nth-child(2)');
    await page.waitForSelector('#key-dialog:not(.hidden)');
    await page.click('#key-dialog .sheet h2');
    await page.keyboard.press('5');
    await page.click('#key-cancel');
    await page.click('#call-name');
    await page.keyboard.press('8');
    assert.deepEqual(await app.waitSent(mark, 'send_dtmf'), [['send_dtmf', { callId: 'in-1', digits: '8' }]]);
  } finally {
    await app.close();
  }
});

test('the volume buttons step the call volume and show it', LIMIT, async () => {
  const replies = [];
  const app = await startPhone({ onReply: (cmd, args, reply) => { if (cmd === 'change_volume') replies.push(reply); } });
  const { page } = app;
  try {
    const mark = app.sent.length;
    await page.click('#pad-area .vol-btn[data-delta="1"]');
    await page.waitForFunction(() => !document.getElementById('toast').classList.contains('hidden'));
    assert.deepEqual(app.sentSince(mark, 'change_volume'), [['change_volume', { delta: 1 }]]);
    const reply = replies.at(-1);
    assert.equal(await toastText(page), reply.ok ? `Volume delle chiamate: ${reply.value.percent}%` : reply.error);

    const shown = await page.evaluate(() => [100, 400, 25].map((percent) => {
      showVolume({ percent, min: 25, max: 400 }, false);
      return [...document.querySelectorAll('#pad-area .vol-btn, #call .vol-btn')].map((b) => `${b.dataset.delta}|${b.disabled}|${b.title}`);
    }));
    const row = (p, upOff, downOff) => [
      `-1|${downOff}|Abbassa il volume delle chiamate (ora ${p}%)`, `1|${upOff}|Alza il volume delle chiamate (ora ${p}%)`,
      `-1|${downOff}|Abbassa il volume delle chiamate (ora ${p}%)`, `1|${upOff}|Alza il volume delle chiamate (ora ${p}%)`];
    assert.deepEqual(shown, [row(100, false, false), row(400, true, false), row(25, false, true)]);
  } finally {
    await app.close();
  }
});

test('every call-screen state with up to three calls, light and dark, at 380 × 640 and 340 × 480: whole rows of keys, '
  + 'no scrolling, no text cut, the dark scheme legible', { timeout: 240000 }, async () => {
  const programmed = {};
  for (let i = 1; i <= 16; i++) programmed[i] = [`Collega ${i}`, String(200 + i)];
  const app = await startPhone({
    beforeLoad: (page) => page.clock.install(),
    keys: { count: 16, keys: keyList(16, programmed) },
    scenario: { outgoing: [] },
  });
  const { page } = app;
  const sizes = [[380, 640], [340, 480]];
  const fits = [];
  const shoot = async (name) => {
    for (const colorScheme of ['light', 'dark']) {
      for (const [width, height] of sizes) {
        await page.emulateMedia({ colorScheme });
        if (width !== page.viewportSize().width) {
          // The compact grids are fitted in the frame after the window's resize event.
          const seen = await page.evaluate(() => window.resizes);
          await page.setViewportSize({ width, height });
          await page.waitForFunction((n) => window.resizes > n, seen);
        }
        await page.clock.runFor(20);
        const fit = await page.evaluate(() => {
          const shownKeys = (id) => {
            const grid = document.getElementById(id);
            return grid.getClientRects().length === 0 ? null
              : [...grid.querySelectorAll('.skey')].filter((k) => !k.classList.contains('over')).length;
          };
          return { deflect: shownKeys('deflect-keys'), xfer: shownKeys('xfer-keys') };
        });
        // The hang-up button, the error line and every label in sight and whole.
        await assertLayout(page, `${name} ${width}x${height} ${colorScheme}`, ['#call'],
          { '.skey-label': width >= 380 ? 8 : 6 });
        for (const shown of [fit.deflect, fit.xfer]) {
          assert.ok(shown === null || shown === 16 || shown % 4 === 0, `${name} ${width}x${height}: ${shown} keys`);
        }
        fits.push([name, width, fit.deflect, fit.xfer]);
        await app.shot(`call-${name}-${colorScheme}-${width}x${height}`);
      }
    }
  };
  try {
    await pauseClock(page);
    await page.evaluate(() => {
      hideToast();
      window.resizes = 0;
      addEventListener('resize', () => { window.resizes += 1; });
    });
    await incoming(app, 'in-1', `sip:0311234567@${DOMAIN}`, 'Mario Rossi');
    await stateShown(page, 'Chiamata in arrivo');
    await shoot('incoming');
    await page.click('#reject-btn');
    await page.waitForFunction(() => calls.get('in-1')?.state === 'closed');
    await page.clock.runFor(1500);

    await page.fill('#number', '0612345');
    await page.press('#number', 'Enter');
    await stateShown(page, 'Chiamata in corso…');
    const id = await page.evaluate(() => focusId);
    await shoot('outgoing');
    await callEvent(app, id, 'CALL_RINGING', 'outgoing', `sip:0612345@${DOMAIN}`);
    await stateShown(page, 'Squilla…');
    await shoot('ringing');
    await callEvent(app, id, 'CALL_ESTABLISHED', 'outgoing', `sip:0612345@${DOMAIN}`);
    await stateShown(page, '0:00');
    await page.clock.runFor(65000);
    await shoot('active');
    await page.click('#keypad-btn');
    await shoot('active-keypad');
    await page.click('#xfer-btn');
    await shoot('active-transfer');
    await page.fill('#xfer-number', '202');
    await page.click('#xfer-consult');
    await page.waitForFunction((held) => calls.get(focusId)?.consultFor === held, id);
    const consult = await page.evaluate(() => focusId);
    await callEvent(app, consult, 'CALL_ESTABLISHED', 'outgoing', `sip:202@${DOMAIN}`);
    await stateShown(page, '0:00');
    // An error line in use takes its room too.
    await page.evaluate(() => { document.getElementById('call-error').textContent = 'Trasferimento non riuscito: 503'; });
    await shoot('consultation');
    await page.click('#keypad-btn');
    await shoot('consultation-keypad');

    // A third caller during the consultation; back on the consultation while it rings, with the tones too.
    await incoming(app, 'in-3', `sip:0298765@${DOMAIN}`, 'Carla Bianchi');
    await stateShown(page, 'Chiamata in arrivo');
    await shoot('consultation-incoming');
    await page.click('#call-minimize');
    await page.click('#calls-bar .chip:nth-child(2)');
    await page.waitForFunction((c) => focusId === c, consult);
    await shoot('consultation-third-ringing');
    await page.click('#keypad-btn');
    await shoot('consultation-keypad-third-ringing');
    // Answered, the third call holds the consultation; resumed, the consultation holds the third.
    await page.click('#other-calls .other:nth-child(2) button:text-is("Rispondi")');
    await page.waitForFunction(() => focusId === 'in-3' && calls.get('in-3').state === 'active');
    await shoot('third-answered');
    await page.click('#other-calls .other:nth-child(2) button:text-is("Riprendi")');
    await page.waitForFunction((c) => focusId === c && !calls.get(c).held && calls.get('in-3').held, consult);
    await shoot('consultation-third-held');
    await page.click('#other-calls .other:nth-child(2) button:text-is("Chiudi")');
    await page.waitForFunction(() => !calls.has('in-3'));
    await page.click('#consult-cancel');
    await page.waitForFunction((held) => focusId === held && !calls.get(held).held, id);
    await page.clock.runFor(1500);
    await page.waitForFunction(() => calls.size === 1);
    await incoming(app, 'in-2', `sip:0298765@${DOMAIN}`, 'Carla Bianchi');
    await stateShown(page, 'Chiamata in arrivo');
    await shoot('incoming-during-call');
    // Back on the first call while the second rings, with the tones.
    await page.click('#call-minimize');
    await page.click('#calls-bar .chip:nth-child(1)');
    await page.waitForFunction((first) => focusId === first, id);
    await page.click('#keypad-btn');
    await shoot('keypad-second-ringing');
    await page.click('#keypad-btn');
    await page.click('#other-calls button:text-is("Rifiuta")');
    await page.waitForFunction(() => !calls.has('in-2'));
    await page.click('#hold-btn');
    await page.waitForFunction(() => calls.get(focusId)?.held === true);
    await shoot('held');
    await callEvent(app, id, 'CALL_CLOSED', 'outgoing', `sip:0612345@${DOMAIN}`);
    await stateShown(page, 'Chiamata terminata');
    await shoot('closed');
    // The low window drops rows of the compact grids, a tall one shows them all.
    const shown = (name, w) => fits.filter(([n, width]) => n === name && width === w).map(([, , d, x]) => d ?? x);
    for (const name of ['incoming-during-call', 'active-transfer']) {
      const [low, tall] = [shown(name, 340), shown(name, 380)];
      assert.ok(low[0] === low[1] && tall[0] === tall[1] && low[0] < tall[0], JSON.stringify(fits));
    }
  } finally {
    await app.close();
  }
});
