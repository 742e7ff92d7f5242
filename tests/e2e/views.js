// What the contacts, history and support page tests share: reaching a
// control by the Tab key alone, the focus ring, the toasts the page shows,
// and each view's screenshots in both schemes and both small sizes.
'use strict';

const assert = require('node:assert/strict');
const { assertLayout } = require('./layout');

// Presses Tab until the focused element matches the selector (and holds the text).
async function tabTo(page, selector, text = '', max = 80) {
  for (let i = 0; i < max; i += 1) {
    await page.keyboard.press('Tab');
    const here = await page.evaluate(([s, t]) => {
      const node = document.activeElement;
      return Boolean(node?.matches(s)) && node.textContent.includes(t);
    }, [selector, text]);
    if (here) return;
  }
  throw new Error(`${selector} ${text} is not reached with Tab`);
}

// The focused element, and whether it shows a focus ring.
function focused(page) {
  return page.evaluate(() => {
    const node = document.activeElement;
    const style = getComputedStyle(node);
    return { id: node.id, text: node.textContent, ring: style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) > 0 };
  });
}

// Records every toast the page shows, with its time, from now on.
function watchToasts(page) {
  return page.evaluate(() => {
    window.shownToasts = [];
    const show = window.toast;
    window.toast = (msg, ms) => {
      window.shownToasts.push(ms === undefined ? [msg] : [msg, ms]);
      show(msg, ms);
    };
  });
}

const toasts = (page) => page.evaluate(() => window.shownToasts);

// Answers the page's confirmations and alerts in turn (true accepts; the last
// answer repeats); returns the list of their messages, filled as they come.
function answerDialogs(page, answers = [false]) {
  const asked = [];
  page.on('dialog', (d) => {
    const accept = answers[Math.min(asked.length, answers.length - 1)];
    asked.push(d.message());
    return accept ? d.accept() : d.dismiss();
  });
  return asked;
}

// Shows the view (by `open`, awaited after each change) in light and dark, at
// 380 × 640 and 340 × 480 (or the given sizes): nothing scrolls sideways,
// the header and the tabs are whole, the dark scheme is legible. Saves
// {view}-{scheme}-{width}x{height}.png under the build folder.
async function shootView(app, view, open, sizes = [[380, 640], [340, 480]]) {
  for (const colorScheme of ['light', 'dark']) {
    for (const [width, height] of sizes) {
      await app.page.emulateMedia({ colorScheme });
      await app.page.setViewportSize({ width, height });
      await open();
      // A toast of the start sequence would hide part of the view.
      await app.page.evaluate(() => hideToast());
      const bg = await app.page.evaluate(() => getComputedStyle(document.body).backgroundColor);
      assert.equal(bg, colorScheme === 'dark' ? 'rgb(17, 24, 23)' : 'rgb(255, 255, 255)');
      await assertLayout(app.page, `${view} ${width}x${height} ${colorScheme}`, ['.top', '.tabs'], { '#reg-text': Infinity });
      await app.shot(`${view}-${colorScheme}-${width}x${height}`);
    }
  }
}

module.exports = { tabTo, focused, watchToasts, toasts, answerDialogs, shootView };
