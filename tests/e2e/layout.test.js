// The page at every size the window allows, as a user sees it: the header's
// status, the number field, the pad and the key panel, the wide window and
// the sheets, each judged for cut text, boxes that scroll where they must
// fit, and legible colours in the dark scheme; and their screenshots.
'use strict';

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { closeBrowser } = require('./harness');
const { startPhone, account, keyList, contact, incoming, stateShown, openSettings, DOMAIN } = require('./phone');
const { assertLayout } = require('./layout');

after(closeBrowser);

const LIMIT = { timeout: 180000 };
const SIZES = [[380, 640], [340, 480]];
const SCHEMES = ['light', 'dark'];

// Two lines, so the phone view shows its line choice.
const ACCOUNTS = [account({ pbx: true }), account({ id: '0a1b2c3e', label: 'Casa', username: '101', pbx: true })];

// 32 keys, two pages; long labels, and colleagues in each state.
const KEYS = {
  count: 32,
  keys: keyList(32, {
    1: ['Bruno', '201'], 2: ['Carla', '202'], 3: ['Centralino principale', '203'], 4: ['Collega 12', '204'],
    5: ['Ufficio tecnico', '205'], 6: ['Fornitore', '0311234567'], 8: ['Dario', '208'], 20: ['Elena', '220'],
  }),
};
const STATES = { 201: 'ringing', 202: 'busy', 203: 'free', 204: 'offline', 220: 'ringing' };
const BOOK = [
  contact('00000000000000a1', 'Bruno Verdi', 'ACME', [['Interno', '201'], ['Cellulare', '333 1234567']]),
  contact('00000000000000a2', 'Studio Bianchi', 'Studio Bianchi & Associati', [['Ufficio', '02 1234 5678']]),
];

// The status texts the header must show whole.
const STATUSES = [
  { type: 'REGISTER_OK' }, { type: 'REGISTER_FAIL' }, { type: 'REGISTER_OK', param: '2 linee' },
  { type: 'REGISTER_FAIL', param: '403 Forbidden' }, { type: 'ENGINE_STARTING' },
];

// A long key label or number keeps 8 characters in the default window, 7 in
// the side column of a wide one (360 px), 6 at the narrowest.
const minChars = (width) => {
  const keep = { 380: 8, 740: 7 }[width] ?? 6;
  return { '#reg-text': Infinity, '.skey-label': keep, '.skey-num': keep };
};

function phoneApp(options = {}) {
  return startPhone({
    accounts: ACCOUNTS,
    keys: KEYS,
    contacts: BOOK,
    scenario: { ext_states: Object.fromEntries(Object.entries(STATES).map(([n, s]) => [`sip:${n}@${DOMAIN}`, s])) },
    ...options,
  });
}

// Both lines registered and every lamp lit: nothing that follows redraws the header or the keys.
async function settled(app) {
  await app.host.waitForLine((l) => l.event === 'sip-event' && l.payload.type === 'REGISTER_OK'
    && l.payload.accountaor === `sip:101@${DOMAIN}`, 20000);
  await app.page.waitForFunction((want) => Object.entries(want).every(([n, s]) => extStates[n] === s)
    && regLines.length === 2 && regLines.every((l) => l.type === 'REGISTER_OK'), STATES, { timeout: 20000 });
  await app.page.evaluate(() => hideToast());
}

test('the phone view, light and dark, at 380 × 640 and 340 × 480: every header status reads whole over the pad '
  + 'and over the key panel with its line choice, pages and lamps, also while editing; the dark scheme is legible; '
  + 'the status reads whole at every width', LIMIT, async () => {
  const app = await phoneApp();
  const { page } = app;
  try {
    await settled(app);
    // The suggestions are there, so their arrow would show.
    assert.ok(await page.$eval('#number', (n) => n.list.options.length) > 0);
    const roots = ['.top', '.number-row', '#number-match', '#pad-area', '#keys-panel', '.tabs'];
    for (const colorScheme of SCHEMES) {
      await page.emulateMedia({ colorScheme });
      for (const [width, height] of SIZES) {
        await page.setViewportSize({ width, height });
        for (const mode of ['pad', 'keys']) {
          await page.click(`#mode-${mode}`);
          for (const status of STATUSES) {
            const text = await page.evaluate((s) => {
              setReg(s);
              return document.getElementById('reg-text').textContent;
            }, status);
            await assertLayout(page, `${mode}, «${text}», ${width}x${height} ${colorScheme}`, roots, minChars(width));
          }
          await page.evaluate(() => setReg({ type: 'REGISTER_OK', param: '2 linee' }));
          await app.shot(`${mode === 'pad' ? 'phone' : 'keys'}-${colorScheme}-${width}x${height}`);
        }
        await page.click('#keys-edit');
        await assertLayout(page, `editing ${width}x${height} ${colorScheme}`, roots, minChars(width));
        await app.shot(`keys-edit-${colorScheme}-${width}x${height}`);
        await page.click('#keys-edit');
      }
    }
    // The lamps, as the user sees them on the second page too.
    await page.click('.kpage:text-is("2")');
    await assertLayout(page, 'page 2', roots, minChars(340));

    // Every width from the narrowest up reads the status whole, around each rule of the narrow header.
    for (const width of [341, 349, 350, 360, 379, 399, 400, 419, 420, 560, 719, 720]) {
      await page.setViewportSize({ width, height: 640 });
      for (const status of STATUSES) {
        const text = await page.evaluate((s) => {
          setReg(s);
          return document.getElementById('reg-text').textContent;
        }, status);
        await assertLayout(page, `«${text}» at ${width} px`, ['.top'], minChars(width));
      }
    }
  } finally {
    await app.close();
  }
});

test('the wide window at 740 × 640, light and dark: the phone and the key panel side by side, also under an '
  + 'incoming call; nothing cut, the dark scheme legible', LIMIT, async () => {
  const app = await phoneApp({ width: 740 });
  const { page } = app;
  try {
    await settled(app);
    const roots = ['.top', '.number-row', '#pad-area', '#keys-side', '.tabs'];
    for (const colorScheme of SCHEMES) {
      await page.emulateMedia({ colorScheme });
      await assertLayout(page, `wide ${colorScheme}`, roots, minChars(740));
      await app.shot(`wide-${colorScheme}-740x640`);
    }
    await incoming(app, 'in-1', `sip:0311234567@${DOMAIN}`, 'Mario Rossi');
    await stateShown(page, 'Chiamata in arrivo su Ufficio');
    for (const colorScheme of SCHEMES) {
      await page.emulateMedia({ colorScheme });
      await assertLayout(page, `wide call ${colorScheme}`, [...roots, '#call'], minChars(740));
      await app.shot(`wide-call-${colorScheme}-740x640`);
    }
  } finally {
    await app.close();
  }
});

test('the sheets and the account form, light and dark, at 380 × 640 and 340 × 480: the contact dialog, the key '
  + 'editor and the form with its advanced settings; nothing scrolls sideways, the dark scheme legible', LIMIT, async () => {
  const app = await phoneApp();
  const { page } = app;
  try {
    await settled(app);
    const shown = [
      ['contact-dialog', '#contact-dialog .sheet', async () => {
        await page.click('.tabs .tab[data-view="contacts"]');
        await page.evaluate(() => openContact(contacts.find((c) => c.name === 'Bruno Verdi')));
      }],
      ['key-dialog', '#key-dialog .sheet', async () => {
        await page.click('.tabs .tab[data-view="phone"]');
        await page.click('#mode-keys');
        await page.evaluate(() => openKeyEditor(2));
      }],
      ['account-form', '#account-form', async () => {
        await openSettings(page);
        await page.evaluate(() => openAccountForm(accountList()[0]));
        await page.evaluate(() => { document.querySelector('#account-form .acc-advanced').open = true; });
        await page.evaluate(() => document.getElementById('account-form').scrollIntoView());
      }],
    ];
    for (const [name, root, open] of shown) {
      await open();
      for (const colorScheme of SCHEMES) {
        await page.emulateMedia({ colorScheme });
        for (const [width, height] of SIZES) {
          await page.setViewportSize({ width, height });
          await assertLayout(page, `${name} ${width}x${height} ${colorScheme}`, ['.top', root], minChars(width));
          await app.shot(`${name}-${colorScheme}-${width}x${height}`);
        }
      }
      await page.evaluate(() => {
        closeContact();
        closeKeyEditor();
      });
    }
  } finally {
    await app.close();
  }
});
