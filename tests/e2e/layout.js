// What the page tests share to judge a layout as a user sees it: the boxes
// that scroll where nothing may scroll, text that is cut, and text whose
// colour is too close to what lies behind it. Each returns a list of faults,
// one readable line each, empty when all is well.
'use strict';

const assert = require('node:assert/strict');

// html and body hide their overflow, so the document itself never shows a
// scroll: what can scroll is the main area, the call screen, the side column
// and the sheets. The phone view and the call screen must fit; the other
// views, the phone view while the key panel is edited there (its options
// follow the keys), the side column and the sheets may scroll down, never
// sideways.
function scrollFaults(page) {
  return page.evaluate(() => {
    const faults = [];
    const shown = (n) => n !== null && n.getClientRects().length > 0;
    const check = (n, label, down) => {
      if (n.scrollWidth > n.clientWidth + 1) faults.push(`${label} scrolls sideways by ${n.scrollWidth - n.clientWidth} px`);
      if (!down && n.scrollHeight > n.clientHeight + 1) {
        faults.push(`${label} scrolls by ${n.scrollHeight - n.clientHeight} px`);
      }
    };
    check(document.documentElement, 'the document', false);
    if (scrollX !== 0 || scrollY !== 0) faults.push('the document is scrolled');
    const phone = document.getElementById('view-phone').classList.contains('active')
      && document.querySelector('#keys-area #keys-panel.editing') === null;
    check(document.getElementById('main'), phone ? 'the phone view' : 'the main area', !phone);
    const call = document.getElementById('call');
    if (shown(call)) check(call, 'the call screen', false);
    const side = document.getElementById('keys-side');
    if (shown(side)) check(side, 'the side column', true);
    for (const sheet of document.querySelectorAll('.modal .sheet')) {
      if (shown(sheet)) check(sheet, `the sheet of #${sheet.parentElement.id}`, true);
    }
    return faults;
  });
}

// Every shown text under the elements matching `roots` (its own text, an
// input's value or placeholder, a select's choice) must lie whole inside its
// box, inside every box around it that hides overflow, and inside the window.
// A text styled to end in an ellipsis may be cut at its end if it keeps the
// minimum number of characters: `minChars` maps a selector to it (the first
// match counts; 8 when none matches). A suggestion list's arrow inside a
// field counts as a fault too.
function clippedTexts(page, roots, minChars = {}) {
  return page.evaluate(([sels, mins]) => {
    const faults = [];
    const TOL = 1;
    const shown = (n) => n.getClientRects().length > 0 && getComputedStyle(n).visibility !== 'hidden';
    const textNodes = (n) => [...n.childNodes].filter((c) => c.nodeType === Node.TEXT_NODE && c.data.trim() !== '');
    const field = (n) => n instanceof HTMLInputElement || n instanceof HTMLTextAreaElement;
    const ownText = (n) => {
      if (field(n)) return n.value || n.placeholder;
      if (n instanceof HTMLSelectElement) return n.selectedOptions[0]?.text ?? '';
      return textNodes(n).map((t) => t.data).join('').trim();
    };
    const label = (n) => `${n.tagName.toLowerCase()}${n.id ? `#${n.id}` : ''}`
      + `${[...n.classList].map((c) => `.${c}`).join('')} «${ownText(n)}»`;
    const minFor = (n) => {
      const hit = Object.entries(mins).find(([sel]) => n.matches(sel));
      return hit ? hit[1] : 8;
    };
    const canvas = document.createElement('canvas').getContext('2d');
    const widthOf = (text, style) => {
      canvas.font = `${style.fontStyle} ${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
      canvas.letterSpacing = style.letterSpacing === 'normal' ? '0px' : style.letterSpacing;
      return canvas.measureText(text).width;
    };
    // The characters that show before the ellipsis.
    const charsShown = (n, style) => {
      const text = textNodes(n)[0];
      const right = n.getBoundingClientRect().left + n.clientLeft + n.clientWidth - parseFloat(style.paddingRight)
        - widthOf('…', style);
      const range = document.createRange();
      let k = 0;
      while (k < text.data.length) {
        range.setStart(text, 0);
        range.setEnd(text, k + 1);
        if (range.getBoundingClientRect().right > right + TOL) break;
        k += 1;
      }
      return k;
    };
    const innerBox = (n) => {
      const r = n.getBoundingClientRect();
      const left = r.left + n.clientLeft;
      const top = r.top + n.clientTop;
      return { left, top, right: left + n.clientWidth, bottom: top + n.clientHeight };
    };
    const outside = (r, box) => r.left < box.left - TOL || r.top < box.top - TOL || r.right > box.right + TOL
      || r.bottom > box.bottom + TOL;

    // Computed styles do not reach the arrow's pseudo-element: read the rules that hide it.
    const ARROW = '::-webkit-calendar-picker-indicator';
    const arrowRules = [...document.styleSheets].flatMap((sheet) => [...sheet.cssRules])
      .filter((r) => r.selectorText?.includes(ARROW) && r.style.display === 'none');
    const arrowHidden = (n) => arrowRules.some((r) => r.selectorText.split(',')
      .some((sel) => sel.includes(ARROW) && n.matches(sel.replace(ARROW, '').trim() || '*')));
    const seen = new Set();
    for (const root of sels.flatMap((s) => [...document.querySelectorAll(s)])) {
      for (const n of [root, ...root.querySelectorAll('*')]) {
        if (seen.has(n) || n.closest('svg') || !shown(n)) continue;
        seen.add(n);
        const text = ownText(n);
        if (text === '') continue;
        const style = getComputedStyle(n);
        const cut = [];
        if (field(n) && n.value === '') {
          const room = n.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
          const need = widthOf(n.placeholder, getComputedStyle(n, '::placeholder'));
          if (need > room + TOL) cut.push(`placeholder needs ${Math.ceil(need)} px of ${Math.floor(room)}`);
        }
        if (n instanceof HTMLInputElement && n.list && n.list.options.length > 0 && !arrowHidden(n)) {
          cut.push('the suggestion arrow sits inside the field');
        }
        if (!field(n) && style.display !== 'inline' && n.clientWidth > 0) {
          if (n.scrollHeight > n.clientHeight + TOL) cut.push(`${n.scrollHeight} px high in ${n.clientHeight}`);
          if (n.scrollWidth > n.clientWidth + TOL) {
            const ellipsis = style.textOverflow === 'ellipsis' && style.overflowX !== 'visible'
              && style.whiteSpace === 'nowrap' && textNodes(n).length === 1;
            const min = Math.min(minFor(n), text.length);
            const kept = ellipsis ? charsShown(n, style) : 0;
            if (!ellipsis) cut.push(`${n.scrollWidth} px wide in ${n.clientWidth}`);
            else if (kept < min) cut.push(`${kept} characters before the ellipsis, fewer than ${min}`);
          }
        }
        // Where the text lies: its own box when that hides overflow, else the text itself.
        let where;
        if (field(n) || style.overflowX !== 'visible' || style.overflowY !== 'visible') {
          where = n.getBoundingClientRect();
        } else {
          const range = document.createRange();
          range.selectNodeContents(n);
          where = range.getBoundingClientRect();
        }
        let scrolled = false;
        for (let a = n.parentElement; a !== null && a !== document.body; a = a.parentElement) {
          const s = getComputedStyle(a);
          const over = [s.overflowX, s.overflowY];
          // A box that scrolls is judged by scrollFaults.
          if (over.some((o) => o === 'auto' || o === 'scroll')) {
            scrolled = true;
            break;
          }
          if (over.some((o) => o === 'hidden' || o === 'clip') && outside(where, innerBox(a))) {
            cut.push(`outside ${label(a).replace(/ «.*$/s, '')}`);
            break;
          }
        }
        if (!scrolled && outside(where, { left: 0, top: 0, right: innerWidth, bottom: innerHeight })) {
          cut.push('outside the window');
        }
        if (cut.length > 0) faults.push(`${label(n)}: ${cut.join('; ')}`);
      }
    }
    return faults;
  }, [roots, minChars]);
}

// Every shown text, and every icon drawn in its text colour, against the
// colours behind it: at least 4.5:1, or 3:1 for large text (24 px, or 18.66 px
// bold) and icons. Disabled controls are exempt, as they are meant to look faint.
function lowContrast(page) {
  return page.evaluate(() => {
    const faults = [];
    const parse = (c) => {
      const m = /rgba?\(([\d.]+),\s*([\d.]+),\s*([\d.]+)(?:,\s*([\d.]+))?\)/.exec(c);
      if (!m) throw new Error(`unexpected colour ${c}`);
      return [Number(m[1]), Number(m[2]), Number(m[3]), m[4] === undefined ? 1 : Number(m[4])];
    };
    const over = (top, below) => [0, 1, 2].map((i) => top[i] * top[3] + below[i] * (1 - top[3])).concat(1);
    const luminance = (c) => {
      const [r, g, b] = c.slice(0, 3).map((v) => {
        const s = v / 255;
        return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
      });
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    const ratio = (a, b) => {
      const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
      return (hi + 0.05) / (lo + 0.05);
    };
    // The colour behind an element: its own background and those under it, down to an opaque one.
    const behind = (n) => {
      const layers = [];
      for (let a = n; a !== null; a = a.parentElement) {
        const c = parse(getComputedStyle(a).backgroundColor);
        if (c[3] > 0) layers.push(c);
        if (c[3] === 1) break;
      }
      let colour = layers.length > 0 && layers.at(-1)[3] === 1 ? layers.pop() : [255, 255, 255, 1];
      while (layers.length > 0) colour = over(layers.pop(), colour);
      return colour;
    };
    const hex = (c) => `#${c.slice(0, 3).map((v) => Math.round(v).toString(16).padStart(2, '0')).join('')}`;
    const shown = (n) => n.getClientRects().length > 0 && getComputedStyle(n).visibility !== 'hidden';
    const textOf = (n) => [...n.childNodes].filter((c) => c.nodeType === Node.TEXT_NODE).map((c) => c.data).join('').trim();
    const judge = (n, fg, what, large) => {
      const bg = behind(n);
      const got = ratio(over(fg, bg), bg);
      const need = large ? 3 : 4.5;
      if (got < need) {
        faults.push(`${n.tagName.toLowerCase()}${n.id ? `#${n.id}` : ''}${[...n.classList].map((c) => `.${c}`).join('')}`
          + ` ${what}: ${hex(over(fg, bg))} on ${hex(bg)} is ${got.toFixed(2)}:1, below ${need}:1`);
      }
    };
    for (const n of document.body.querySelectorAll('*')) {
      if (!shown(n) || n.closest(':disabled') || n.closest('svg') !== null && n.tagName !== 'svg') continue;
      const style = getComputedStyle(n);
      const size = parseFloat(style.fontSize);
      const large = size >= 24 || (size >= 18.66 && Number(style.fontWeight) >= 700);
      if (n.tagName === 'svg') {
        judge(n, parse(style.color), 'icon', true);
      } else if ((n instanceof HTMLInputElement || n instanceof HTMLTextAreaElement) && n.type !== 'checkbox') {
        if (n.value !== '') judge(n, parse(style.color), `«${n.value}»`, large);
        else if (n.placeholder) judge(n, parse(getComputedStyle(n, '::placeholder').color), `placeholder «${n.placeholder}»`, large);
      } else if (n instanceof HTMLSelectElement) {
        judge(n, parse(style.color), `«${n.selectedOptions[0]?.text ?? ''}»`, large);
      } else if (textOf(n) !== '') {
        judge(n, parse(style.color), `«${textOf(n)}»`, large);
      }
    }
    return faults;
  });
}

// All three at once: nothing scrolls that must fit, no text under `roots` is
// cut, and in the dark scheme every text is legible. Throws with every fault.
async function assertLayout(page, label, roots, minChars = {}) {
  const dark = await page.evaluate(() => matchMedia('(prefers-color-scheme: dark)').matches);
  const faults = [...await scrollFaults(page), ...await clippedTexts(page, roots, minChars),
    ...(dark ? await lowContrast(page) : [])];
  assert.deepEqual(faults, [], label);
}

module.exports = { scrollFaults, clippedTexts, lowContrast, assertLayout };
