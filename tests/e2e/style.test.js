// The page's look by computed values: columns, narrow and low windows, the
// schemes, reduced motion, what "hidden" wins over, selection and figures;
// and the settings view's screenshots.
'use strict';

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { closeBrowser } = require('./harness');
const { startPhone } = require('./phone');
const { scrollFaults } = require('./layout');

after(closeBrowser);

const LIMIT = { timeout: 120000 };

const VIEWS = ['phone', 'contacts', 'history', 'support', 'settings'];

// Computed style properties of the first element matching each selector.
const styles = (page, wanted) => page.evaluate((w) => Object.fromEntries(Object.entries(w).map(([key, [sel, prop]]) => {
  const node = document.querySelector(sel);
  return [key, node ? getComputedStyle(node)[prop] : null];
})), wanted);

test('every view fits the window, light and dark, at 380 × 640 and 340 × 480: the phone view does not scroll, '
  + 'no view scrolls sideways; the settings screenshots', LIMIT, async () => {
  for (const colorScheme of ['light', 'dark']) {
    const app = await startPhone({ colorScheme });
    const { page } = app;
    try {
      assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--bg').trim()),
        colorScheme === 'dark' ? '#111817' : '#ffffff');
      for (const [width, height] of [[380, 640], [340, 480]]) {
        await page.setViewportSize({ width, height });
        for (const view of VIEWS) {
          await page.evaluate((v) => showView(v), view);
          assert.deepEqual(await scrollFaults(page), [], `${view} at ${width}×${height}, ${colorScheme}`);
        }
        await page.evaluate(() => showView('settings'));
        await page.waitForFunction(() => winPrefs !== null);
        await app.shot(`settings-${colorScheme}-${width}x${height}`);
      }
    } finally {
      await app.close();
    }
  }
});

test('widths and heights: two columns from 720 px, the narrow header and tabs, no letters and no peer address '
  + 'in a low window', LIMIT, async () => {
  const app = await startPhone();
  const { page } = app;
  try {
    const cases = [
      // width, height, body columns, tab text, header side padding, pad letters, peer address
      [720, 640, '360px 360px', '15px', '16px', 'block', 'block'],
      [719, 640, 'none', '15px', '16px', 'block', 'block'],
      [420, 640, 'none', '15px', '16px', 'block', 'block'],
      [419, 621, 'none', '13.5px', '16px', 'block', 'block'],
      [400, 621, 'none', '13.5px', '16px', 'block', 'block'],
      [399, 620, 'none', '13px', '12px', 'block', 'none'],
      [350, 601, 'none', '13px', '12px', 'block', 'none'],
      [349, 600, 'none', '12.5px', '12px', 'none', 'none'],
      [340, 480, 'none', '12.5px', '12px', 'none', 'none'],
    ];
    for (const [width, height, ...want] of cases) {
      await page.setViewportSize({ width, height });
      const got = await styles(page, {
        columns: ['body', 'gridTemplateColumns'], tab: ['.tab', 'fontSize'], header: ['.top', 'paddingLeft'],
        letters: ['#pad .letters', 'display'], uri: ['#call-uri', 'display'],
      });
      assert.deepEqual(Object.values(got), want, `${width}×${height}`);
    }
    // The wide window's own rules win over "hidden"; in a narrow one "hidden" decides.
    await page.evaluate(() => setPhoneMode('keys'));
    for (const [width, pad, keys] of [[720, 'flex', 'none'], [719, 'none', 'flex']]) {
      await page.setViewportSize({ width, height: 640 });
      assert.deepEqual(Object.values(await styles(page, { pad: ['#pad-area', 'display'], keys: ['#keys-area', 'display'] })),
        [pad, keys], `${width} px`);
    }
  } finally {
    await app.close();
  }
});

test('reduced motion, selection, figures, type, forms and the bottom sheet', LIMIT, async () => {
  const app = await startPhone();
  const { page } = app;
  try {
    // Marks as the script builds them, to read their look.
    await page.evaluate(() => {
      const box = el('div', 'probe');
      box.append(el('span', 'ext-dot ringing'), el('span', 'ext-text ringing', 'Squilla'), el('button', 'chip ringing', '0:01'),
        el('button', 'kpage ringing', '2'), el('span', 'num', '02 1234'), el('span', 'acc-dot st-off'),
        el('span', 'ext-text free', 'Libero'), el('strong', 'hidden-probe view active hidden'),
        el('button', 'link danger small', 'Elimina'), el('button', 'danger', 'Svuota'));
      document.body.append(box);
    });
    const motion = {
      dot: ['.probe .ext-dot', 'animationName'], dotColour: ['.probe .ext-dot', 'backgroundColor'],
      chip: ['.probe .chip', 'animationName'], page: ['.probe .kpage', 'animationName'],
    };
    assert.deepEqual(await styles(page, motion),
      { dot: 'blink', dotColour: 'rgb(217, 119, 6)', chip: 'pulse', page: 'pulse' });
    await page.emulateMedia({ reducedMotion: 'reduce' });
    assert.deepEqual(await styles(page, motion),
      { dot: 'none', dotColour: 'rgb(217, 119, 6)', chip: 'pulse', page: 'none' });

    const look = await styles(page, {
      body: ['body', 'userSelect'], label: ['#view-settings label', 'userSelect'], field: ['#fwd-target', 'userSelect'],
      log: ['#log', 'userSelect'],
      state: ['#call-state', 'fontVariantNumeric'], chip: ['.probe .chip', 'fontVariantNumeric'],
      num: ['.probe .num', 'fontVariantNumeric'], level: ['#vol-level', 'fontVariantNumeric'],
      keyPage: ['.probe .kpage', 'fontVariantNumeric'],
      size: ['body', 'fontSize'], lineHeight: ['body', 'lineHeight'],
      code: ['#activate-form .code-field', 'fontFamily'], codeSpacing: ['#activate-form .code-field', 'letterSpacing'],
      codeCase: ['#activate-form .code-field', 'textTransform'],
      ringingText: ['.probe .ext-text.ringing', 'color'], freeText: ['.probe .ext-text.free', 'color'],
      textSize: ['.probe .ext-text', 'fontSize'], hollow: ['.probe .acc-dot', 'boxShadow'],
      hidden: ['.probe .hidden-probe', 'display'],
      dangerLink: ['.probe .link.danger', 'backgroundColor'], dangerLinkText: ['.probe .link.danger', 'color'],
      danger: ['.probe .danger:not(.link)', 'backgroundColor'], dangerText: ['.probe .danger:not(.link)', 'color'],
    });
    assert.deepEqual(look, {
      body: 'none', label: 'none', field: 'text', log: 'text',
      state: 'tabular-nums', chip: 'tabular-nums', num: 'tabular-nums', level: 'tabular-nums', keyPage: 'tabular-nums',
      size: '15px', lineHeight: '21px',
      code: 'ui-monospace, "SF Mono", Consolas, monospace', codeSpacing: '1.2px', codeCase: 'uppercase',
      ringingText: 'rgb(217, 119, 6)', freeText: 'rgb(22, 163, 74)', textSize: '11.5px',
      hollow: 'rgb(93, 107, 106) 0px 0px 0px 1.5px inset', hidden: 'none',
      dangerLink: 'rgba(0, 0, 0, 0)', dangerLinkText: 'rgb(220, 38, 38)',
      danger: 'rgb(220, 38, 38)', dangerText: 'rgb(255, 255, 255)',
    });

    // A dialog is a sheet along the window's bottom edge.
    await page.evaluate(() => document.getElementById('key-dialog').classList.remove('hidden'));
    const sheet = await page.$eval('#key-dialog .sheet', (s) => {
      const r = s.getBoundingClientRect();
      return [Math.round(r.bottom), Math.round(r.width), getComputedStyle(s).borderRadius];
    });
    assert.deepEqual(sheet, [640, 380, '16px 16px 0px 0px']);
  } finally {
    await app.close();
  }
});
