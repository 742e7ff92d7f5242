// What the contacts, history and support page tests share: reaching a
// control by the Tab key alone, the focus ring, the toasts the page shows,
// and each view's screenshots in both schemes and both small sizes.
'use strict';

const assert = require('node:assert/strict');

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
// 380 × 640 and 340 × 480; the document never scrolls. Saves
// {view}-{scheme}-{width}x{height}.png under the build folder.
async function shootView(app, view, open) {
  for (const colorScheme of ['light', 'dark']) {
    for (const [width, height] of [[380, 640], [340, 480]]) {
      await app.page.emulateMedia({ colorScheme });
      await app.page.setViewportSize({ width, height });
      await open();
      // A toast of the start sequence would hide part of the view.
      await app.page.evaluate(() => hideToast());
      const state = await app.page.evaluate(() => ({
        bg: getComputedStyle(document.body).backgroundColor,
        scrolls: document.documentElement.scrollHeight > innerHeight || document.documentElement.scrollWidth > innerWidth,
      }));
      assert.equal(state.bg, colorScheme === 'dark' ? 'rgb(17, 24, 23)' : 'rgb(255, 255, 255)');
      assert.equal(state.scrolls, false, `${view} ${width}x${height}: the document does not scroll`);
      await app.shot(`${view}-${colorScheme}-${width}x${height}`);
    }
  }
}

module.exports = { tabTo, focused, watchToasts, toasts, answerDialogs, shootView };
