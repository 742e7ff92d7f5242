// The key panel: pages, extension states and pickup, the number of keys, the
// key editor and the filling from extensions, what a key does during a call,
// and where the panel sits in a narrow and a wide window.
'use strict';

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { closeBrowser } = require('./harness');
const { startPhone, account, keyList, contact, incoming, callEvent, screen, stateShown, DOMAIN } =
  require('./phone');

after(closeBrowser);

const LIMIT = { timeout: 120000 };

// The keys of the big grid as the page draws them.
const gridKeys = (page) => page.$$eval('#keys-grid .skey', (keys) => keys.map((k) => ({
  cls: k.className,
  label: k.querySelector('.skey-label')?.textContent ?? null,
  num: k.querySelector('.skey-num')?.textContent ?? null,
  dot: k.querySelector('.ext-dot')?.className ?? null,
  title: k.title,
})));

const toastIs = (page, text) => page.waitForFunction((t) => {
  const box = document.getElementById('toast');
  return !box.classList.contains('hidden') && box.textContent === t;
}, text);

test('32 keys: a ringing colleague on key 20 marks page 2, and the pickup code answers for them', LIMIT, async () => {
  for (const pbx of [true, false]) {
    const app = await startPhone({
      accounts: [account({ pbx })],
      keys: { count: 32, keys: keyList(32, { 1: ['Bruno', '202'], 20: ['Carla', '201'] }) },
      scenario: { ext_states: { [`sip:201@${DOMAIN}`]: 'ringing' } },
    });
    const { page } = app;
    try {
      await page.click('#mode-keys');
      if (!pbx) {
        // Without a switchboard nothing is watched; states that reach the page anyway are not shown.
        await page.evaluate(() => onExtState({ number: '201', state: 'ringing' }));
        assert.equal(await page.locator('.ext-dot').count(), 0);
        await page.click('.kpage:text-is("2")');
        assert.deepEqual((await gridKeys(page))[3], { cls: 'skey', label: 'Carla', num: '201', dot: null,
          title: 'Chiama Carla (201)' });
        await page.click('#keys-edit');
        assert.equal(await page.isVisible('#pickup-row'), false);
        continue;
      }
      await page.waitForFunction(() => extStates['201'] === 'ringing' && extStates['202'] === 'free');
      const pages = () => page.$$eval('#keys-pages .kpage', (bs) =>
        bs.map((b) => [b.textContent, b.className, b.title, b.getAttribute('aria-selected')]));
      assert.deepEqual(await pages(), [
        ['1', 'kpage active', 'Tasti da 1 a 16', 'true'],
        ['2', 'kpage ringing', 'Tasti da 17 a 32 · squilla un collega', 'false'],
      ]);
      assert.deepEqual((await gridKeys(page))[0], { cls: 'skey st-free', label: 'Bruno', num: '202',
        dot: 'ext-dot free', title: 'Chiama Bruno (202) · Libero' });

      await page.click('.kpage:text-is("2")');
      assert.deepEqual((await pages())[1], ['2', 'kpage active ringing', 'Tasti da 17 a 32 · squilla un collega', 'true']);
      assert.deepEqual((await gridKeys(page))[3], { cls: 'skey st-ringing', label: 'Carla', num: 'Rispondi',
        dot: 'ext-dot ringing', title: 'Squilla il telefono di Carla (201): tocca per rispondere tu' });
      let mark = app.sent.length;
      await page.click('#keys-grid .skey:nth-child(4)');
      assert.deepEqual(await app.waitSent(mark, 'dial'), [['dial', { target: '**201' }]]);
      await page.waitForFunction(() => calls.size === 1);
      await page.click('#hangup-btn');
      await page.waitForFunction(() => calls.size === 0, null, { timeout: 10000 });

      // Without a pickup code the key just calls the colleague.
      await page.click('#keys-edit');
      assert.equal(await page.isVisible('#pickup-row'), true);
      mark = app.sent.length;
      await page.fill('#keys-pickup', '');
      await page.dispatchEvent('#keys-pickup', 'change');
      await page.waitForFunction(() => panel.pickup_prefix === '');
      assert.equal((await app.sentSince(mark, 'save_keys'))[0][1].panel.pickup_prefix, '');
      // A code the back end refuses: its text, the old code kept, the typed one left in the field.
      await page.fill('#keys-pickup', '*a');
      await page.dispatchEvent('#keys-pickup', 'change');
      await page.waitForFunction(() => document.getElementById('keys-error').textContent !== '');
      assert.equal(await page.textContent('#keys-error'),
        'Il codice per rispondere al posto di un collega può contenere solo cifre, * e #');
      assert.equal(await page.evaluate(() => panel.pickup_prefix), '');
      assert.equal(await page.inputValue('#keys-pickup'), '*a');
      await page.click('#keys-edit');
      assert.equal((await gridKeys(page))[3].num, '201');
      mark = app.sent.length;
      await page.click('#keys-grid .skey:nth-child(4)');
      assert.deepEqual(await app.waitSent(mark, 'dial'), [['dial', { target: '201' }]]);
    } finally {
      await app.close();
    }
  }
});

test('an extension state that arrives while the states are being loaded is not lost to the older reply', LIMIT, async () => {
  let page = null;
  let held = false;
  const app = await startPhone({
    accounts: [account({ pbx: true })],
    keys: { count: 16, keys: keyList(16, { 1: ['Bruno', '201'] }) },
    // The watch answers late: the page's first look at the states finds none.
    scenario: { ext_states: { [`sip:201@${DOMAIN}`]: 'busy' }, delay_ms: { lvwatch: 1000 } },
    beforeLoad: (p) => { page = p; },
    onReply: async (cmd, args, reply, host) => {
      if (cmd !== 'get_ext_states' || held) return;
      held = true;
      assert.deepEqual(reply, { ok: true, value: {} });
      await host.waitForLine((l) => l.event === 'ext-state', 15000);
      await page.waitForFunction(() => extStates['201'] === 'busy');
    },
  });
  try {
    assert.equal(held, true);
    await page.click('#mode-keys');
    assert.deepEqual((await gridKeys(page))[0], { cls: 'skey st-busy', label: 'Bruno', num: '201',
      dot: 'ext-dot busy', title: 'Chiama Bruno (201) · Al telefono' });
  } finally {
    await app.close();
  }
});

test('changing the number of keys asks before programmed keys are lost', LIMIT, async () => {
  const app = await startPhone({
    keys: { count: 32, keys: keyList(32, { 10: ['Dario', '210'], 17: ['Elena', '217'], 20: ['', '220'], 25: ['Gino', '225'] }) },
    contacts: [contact('00000000000000a1', 'Franco Neri', '', [['Interno', '220']])],
  });
  const { page } = app;
  const dialogs = [];
  let answer = false;
  page.on('dialog', (d) => {
    dialogs.push(d.message());
    if (answer) d.accept(); else d.dismiss();
  });
  const selects = () => page.evaluate(() => [document.getElementById('keys-count').value,
    document.getElementById('set-keys-count').value]);
  try {
    await page.click('#mode-keys');
    await page.click('#keys-edit');
    assert.deepEqual(await page.$$eval('#keys-count option', (os) => os.map((o) => `${o.value}:${o.textContent}`)),
      ['8:8 tasti', '16:16 tasti', '32:32 tasti', '64:64 tasti', '128:128 tasti']);

    let mark = app.sent.length;
    await page.selectOption('#keys-count', '16');
    await page.click('.tabs .tab[data-view="settings"]');
    await page.selectOption('#set-keys-count', '8');
    assert.deepEqual(dialogs, [
      'Con 16 tasti si perdono 3 tasti programmati (Elena, Franco Neri, Gino). Continuare?',
      'Con 8 tasti si perdono 4 tasti programmati (Dario, Elena, Franco Neri…). Continuare?',
    ]);
    assert.deepEqual(await selects(), ['32', '32']);
    assert.deepEqual(app.sentSince(mark, 'save_keys'), []);

    answer = true;
    await page.selectOption('#set-keys-count', '16');
    await toastIs(page, 'Pulsantiera da 16 tasti');
    assert.deepEqual(await selects(), ['16', '16']);
    const saved = app.sentSince(mark, 'save_keys').map(([, a]) => a.panel);
    assert.equal(saved.length, 1);
    assert.equal(saved[0].count, 16);
    assert.deepEqual(saved[0].keys, keyList(16, { 10: ['Dario', '210'] }));

    await page.selectOption('#set-keys-count', '8');
    await toastIs(page, 'Pulsantiera da 8 tasti');
    assert.equal(dialogs.at(-1), 'Con 8 tasti si perdono un tasto programmato (Dario). Continuare?');
    await page.click('.tabs .tab[data-view="phone"]');
    assert.equal(await page.isVisible('#keys-pages'), false);
    assert.equal((await gridKeys(page)).length, 8);
    assert.equal(await page.evaluate(() => document.getElementById('keys-grid').style.getPropertyValue('--rows')), '2');

    // Growing asks nothing and adds free keys.
    const asked = dialogs.length;
    await page.selectOption('#keys-count', '32');
    await toastIs(page, 'Pulsantiera da 32 tasti');
    assert.equal(dialogs.length, asked);
    assert.equal(await page.locator('#keys-pages .kpage').count(), 2);
    assert.equal(await page.evaluate(() => panel.keys.every((k) => k === null) && panel.keys.length), 32);
  } finally {
    await app.close();
  }
});

test('the key editor: names from contacts, refusals, swapping, clearing, and filling from extensions', LIMIT, async () => {
  const app = await startPhone({
    keys: { count: 8, keys: keyList(8, { 1: ['Anna', '201'] }) },
    contacts: [
      contact('00000000000000a1', 'Bruno Verdi', 'ACME', [['Interno', '205'], ['Cellulare', '333 1234567']]),
      contact('00000000000000a2', 'Sala', '', [['Interno', ' 206 '], ['Interno', '205']]),
    ],
  });
  const { page } = app;
  const editor = async (pos) => {
    await page.click(`#keys-grid .skey:nth-child(${pos})`);
    await page.waitForSelector('#key-dialog:not(.hidden)');
  };
  const save = async () => page.click('#key-form button[type="submit"]');
  const keyError = () => page.textContent('#key-error');
  try {
    await page.click('#mode-keys');
    // A free key opens the editor even outside edit mode.
    await editor(3);
    assert.equal(await page.textContent('#key-title'), 'Tasto 3 (libero)');
    assert.equal(await page.isVisible('#key-clear'), false);
    assert.deepEqual((await page.$$eval('#key-pos option', (os) => os.map((o) => o.textContent))).slice(0, 3),
      ['1 · scambia con Anna', '2 · libero', '3 (questo)']);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'key-number');

    await save();
    assert.equal(await keyError(), 'Scrivi un numero, un interno o un nome della rubrica');
    await page.fill('#key-number', 'nessuno');
    await save();
    assert.equal(await keyError(), '«nessuno» non è in rubrica: scrivi il numero');
    await page.fill('#key-number', '20;1');
    await save();
    await page.waitForFunction(() => document.getElementById('key-error').textContent === 'Tasto 3: numero non valido');
    assert.equal(await page.isVisible('#key-dialog'), true);

    await page.fill('#key-number', 'bruno');
    await page.fill('#key-label', '   ');
    await save();
    await page.waitForSelector('#key-dialog.hidden', { state: 'attached' });
    let keys = await gridKeys(page);
    assert.deepEqual([keys[2].label, keys[2].num], ['Bruno Verdi', '205']);
    assert.deepEqual(await page.evaluate(() => panel.keys[2]), { label: '', number: '205' });

    // In edit mode a programmed key opens the editor: moving key 1 onto key 3 swaps them.
    await page.click('#keys-edit');
    assert.equal(await page.textContent('#keys-hint'), 'Tocca un tasto per modificarlo');
    await editor(1);
    assert.equal(await page.textContent('#key-title'), 'Tasto 1');
    await page.selectOption('#key-pos', '2');
    await save();
    await page.waitForSelector('#key-dialog.hidden', { state: 'attached' });
    keys = await gridKeys(page);
    assert.deepEqual([keys[0].label, keys[2].label], ['Bruno Verdi', 'Anna']);
    // Moved to a free position, the old one is left free.
    await editor(3);
    await page.selectOption('#key-pos', '4');
    await save();
    await page.waitForSelector('#key-dialog.hidden', { state: 'attached' });
    assert.deepEqual(await page.evaluate(() => panel.keys.slice(0, 5).map((k) => k && k.number)),
      ['205', null, null, null, '201']);
    await editor(5);
    await page.click('#key-clear');
    await page.waitForSelector('#key-dialog.hidden', { state: 'attached' });
    assert.equal(await page.evaluate(() => panel.keys[4]), null);
    // A click on the backdrop closes the editor; one on its sheet does not.
    await editor(2);
    await page.click('#key-dialog .sheet h2');
    assert.equal(await page.isVisible('#key-dialog'), true);
    await page.mouse.click(5, 5);
    assert.equal(await page.isVisible('#key-dialog'), false);

    // Filling: extension numbers that have no key yet, into the free keys in order.
    await page.click('#keys-fill');
    await toastIs(page, 'Tasti liberi riempiti con gli interni della rubrica');
    assert.deepEqual(await page.evaluate(() => panel.keys.slice(0, 3).map((k) => k && k.number)), ['205', '206', null]);
    await page.click('#keys-fill');
    await toastIs(page, 'Nessun interno in rubrica da aggiungere');
  } finally {
    await app.close();
  }
});

test('in a wide window the panel sits beside the phone and works over the call screen; at 719 px it is back', LIMIT, async () => {
  const app = await startPhone({
    width: 740,
    beforeLoad: (page) => page.addInitScript(() => localStorage.setItem('phoneMode', 'keys')),
    keys: { count: 16, keys: keyList(16, { 1: ['Bruno', '201'], 2: ['Carla', '202'] }) },
    scenario: { outgoing_by_target: { [`sip:0612@${DOMAIN}`]: [{ type: 'CALL_RINGING', after_ms: 10 }] } },
  });
  const { page } = app;
  const ctx = () => page.evaluate(() => [document.getElementById('keys-panel').dataset.ctx,
    document.getElementById('keys-hint').textContent]);
  const pressed = async (pos) => {
    const mark = app.sent.length;
    await page.click(`#keys-grid .skey:nth-child(${pos})`);
    return mark;
  };
  try {
    const layout = () => page.evaluate(() => ({
      home: document.getElementById('keys-panel').parentElement.id,
      pad: document.getElementById('pad-area').getClientRects().length > 0,
      switch: document.getElementById('phone-mode').getClientRects().length > 0,
      side: document.getElementById('keys-side-btn').textContent,
      callRight: document.getElementById('call').getBoundingClientRect().right,
    }));
    // An incoming call: the keys deflect it, though the call screen is open.
    await incoming(app, 'in-1', `sip:0311234567@${DOMAIN}`, 'Mario Rossi');
    await page.waitForFunction(() => focusId === 'in-1');
    assert.deepEqual(await layout(), { home: 'keys-side', pad: true, switch: false, side: 'Nascondi pulsantiera',
      callRight: 380 });
    assert.deepEqual(await ctx(), ['forward', 'Tocca per inoltrare Mario Rossi']);
    assert.equal((await gridKeys(page))[0].title, 'Inoltra la chiamata a Bruno (201)');
    let mark = await pressed(1);
    assert.deepEqual(await app.waitSent(mark, 'deflect'), [['deflect', { callId: 'in-1', target: '201' }]]);
    await toastIs(page, 'Chiamata inoltrata a Bruno');
    await page.waitForFunction(() => calls.size === 0);

    // Ringing out: a key only says to finish first.
    await page.fill('#number', '0612');
    await page.press('#number', 'Enter');
    await stateShown(page, 'Squilla…');
    const out = await page.evaluate(() => focusId);
    mark = await pressed(2);
    await toastIs(page, 'Prima concludi la chiamata in corso o il trasferimento');
    assert.deepEqual(app.sentSince(mark, 'transfer', 'deflect', 'dial'), []);
    assert.equal((await ctx())[0], 'busy');

    // Answered: the key passes the call on.
    await callEvent(app, out, 'CALL_ESTABLISHED', 'outgoing', `sip:0612@${DOMAIN}`);
    await stateShown(page, /^0:0\d$/);
    assert.deepEqual(await ctx(), ['transfer', 'Tocca per passare 0612']);
    assert.equal((await gridKeys(page))[1].title, 'Passa la chiamata a Carla (202)');
    mark = await pressed(2);
    assert.deepEqual(await app.waitSent(mark, 'transfer'), [['transfer', { callId: out, target: '202' }]]);
    await toastIs(page, 'Chiamata passata a Carla');
    await page.waitForFunction(() => calls.size === 0);

    // Talking first: the key dials the colleague as a consultation of the call on hold.
    await page.click('#keys-edit');
    await page.selectOption('#keys-during', 'consult');
    await page.waitForFunction(() => panel.during_call === 'consult');
    await page.click('#keys-edit');
    await page.fill('#number', '0612');
    await page.press('#number', 'Enter');
    await stateShown(page, 'Squilla…');
    const held = await page.evaluate(() => focusId);
    await callEvent(app, held, 'CALL_ESTABLISHED', 'outgoing', `sip:0612@${DOMAIN}`);
    await stateShown(page, /^0:0\d$/);
    assert.equal((await gridKeys(page))[0].title, 'Parla prima con Bruno (201), poi trasferisci');
    mark = await pressed(1);
    assert.deepEqual(await app.waitSent(mark, 'dial'), [['dial', { target: '201' }]]);
    assert.deepEqual(app.sentSince(mark, 'set_hold'), [['set_hold', { callId: held, hold: true }]]);
    await page.waitForFunction((id) => calls.get(focusId)?.consultFor === id, held);
    assert.equal((await ctx())[0], 'busy');
    mark = await pressed(2);
    await toastIs(page, 'Prima concludi la chiamata in corso o il trasferimento');
    assert.deepEqual(app.sentSince(mark, 'transfer', 'deflect', 'dial'), []);
    await app.inject({ event: true, class: 'engine', type: 'ENGINE_STOPPED' });
    await page.waitForFunction(() => calls.size === 0);

    // At 719 px the panel goes back to the phone view's page; the side button asks for the wide window.
    await page.setViewportSize({ width: 719, height: 640 });
    await page.waitForFunction(() => document.getElementById('keys-panel').parentElement.id === 'keys-area');
    const narrow = await layout();
    assert.deepEqual([narrow.home, narrow.pad, narrow.switch, narrow.side], ['keys-area', false, true, 'Affianca al telefono']);
    mark = app.sent.length;
    await page.click('#keys-side-btn');
    assert.deepEqual(await app.waitSent(mark, 'set_keys_side'), [['set_keys_side', { side: true }]]);
    await app.host.waitForLine((l) => l.desktop === 'window' && l.op === 'resize');
    await page.waitForFunction(() => panel.side === true);
    // A later save carries the side.
    await page.click('#keys-grid .skey:nth-child(5)');
    await page.fill('#key-number', '205');
    await page.click('#key-form button[type="submit"]');
    await page.waitForSelector('#key-dialog.hidden', { state: 'attached' });
    assert.equal(app.sentSince(mark, 'save_keys')[0][1].panel.side, true);
    await page.setViewportSize({ width: 740, height: 640 });
    await page.waitForFunction(() => document.getElementById('keys-panel').parentElement.id === 'keys-side');
    assert.equal((await screen(page)).open, false);
  } finally {
    await app.close();
  }
});
