// What the call and key-panel page tests share: the program started with an
// account (and keys, contacts) and registered, a log of the page's commands,
// calls injected through the stand-in, and what the call screen shows.
'use strict';

const { startApp } = require('./harness');

const DOMAIN = 'example.test';
const AOR = `sip:100@${DOMAIN}`;

function account(fields = {}) {
  return {
    id: '0a1b2c3d', label: 'Ufficio', enabled: true, managed: false, display_name: 'Anna Neri',
    username: '100', auth_user: null, domain: DOMAIN, transport: 'udp', outbound_proxy: null,
    regint: 300, srtp: 'off', pbx: false, ...fields,
  };
}

// A key list of `count` positions with the given ones programmed ({position from 1: [label, number]}).
function keyList(count, programmed) {
  const keys = Array(count).fill(null);
  for (const [pos, [label, number]] of Object.entries(programmed)) keys[Number(pos) - 1] = { label, number };
  return keys;
}

function contact(id, name, company, phones) {
  return { id, name, company, phones: phones.map(([label, number]) => ({ label, number })), email: '', notes: '',
    source: 'local' };
}

// options: those of startApp, plus accounts (list), keys ({count, keys, …}) and contacts (list).
// The app gets `sent`: every page command in order, as [cmd, args].
async function startPhone(options = {}) {
  const { accounts = [account()], keys, contacts, files = {}, onCommand, ...rest } = options;
  const sent = [];
  const all = { ...files, 'accounts.json': JSON.stringify({ list: accounts, default: accounts[0]?.id ?? null }) };
  if (keys) all['keys.json'] = JSON.stringify({ during_call: 'blind', pickup_prefix: '**', side: false, ...keys });
  if (contacts) all['contacts.json'] = JSON.stringify(contacts);
  const app = await startApp({
    ...rest,
    files: all,
    onCommand: async (cmd, args, host) => {
      sent.push([cmd, args]);
      if (onCommand) await onCommand(cmd, args, host);
    },
  });
  app.sent = sent;
  // The page commands of these names sent since `mark` (an index into sent).
  app.sentSince = (mark, ...names) => sent.slice(mark).filter(([cmd]) => names.includes(cmd));
  // Resolves with those commands once there are at least `count` of them.
  app.waitSent = async (mark, name, count = 1, ms = 10000) => {
    const deadline = Date.now() + ms;
    for (;;) {
      const got = app.sentSince(mark, name);
      if (got.length >= count) return got;
      if (Date.now() > deadline) throw new Error(`${count} × ${name} not sent within ${ms} ms: ${JSON.stringify(got)}`);
      await new Promise((resolve) => { setTimeout(resolve, 20); });
    }
  };
  await app.host.waitForLine((l) => l.event === 'sip-event' && l.payload.type === 'REGISTER_OK'
    && l.payload.accountaor === `sip:${accounts[0].username}@${accounts[0].domain}`, 20000);
  await app.page.waitForSelector('#view-phone.active', { timeout: 20000 });
  // The keys are drawn from the stored panel once the start sequence is through.
  await app.page.waitForFunction(() => document.querySelector('#keys-count option') !== null);
  return app;
}

function incoming(app, id, peeruri, peerdisplayname) {
  const event = { event: true, class: 'call', type: 'CALL_INCOMING', id, direction: 'incoming', peeruri,
    accountaor: AOR };
  if (peerdisplayname !== undefined) event.peerdisplayname = peerdisplayname;
  return app.inject(event);
}

// Another event of a call the stand-in knows.
function callEvent(app, id, type, direction, peeruri, param) {
  const event = { event: true, class: 'call', type, id, direction, peeruri, accountaor: AOR };
  if (param !== undefined) event.param = param;
  return app.inject(event);
}

// What the call screen and the calls bar show.
function screen(page) {
  return page.evaluate(() => {
    const text = (id) => document.getElementById(id).textContent;
    const shown = (id) => !document.getElementById(id).classList.contains('hidden');
    return {
      open: shown('call'),
      focus: focusId,
      name: text('call-name'),
      uri: text('call-uri'),
      state: text('call-state'),
      banner: shown('consult-banner') ? text('consult-banner') : null,
      note: shown('answer-note') ? text('answer-note') : null,
      incoming: shown('incoming-actions'),
      active: shown('active-actions'),
      others: [...document.querySelectorAll('#other-calls .other')].map((row) =>
        [...row.querySelectorAll('strong, span, button')].map((n) => n.textContent)),
      chips: shown('calls-bar') ? [...document.querySelectorAll('#calls-bar .chip')].map((c) => c.textContent) : [],
      error: text('call-error'),
    };
  });
}

// Waits until the call screen's state line reads `state` (a text or a pattern).
function stateShown(page, state, timeout = 15000) {
  const [source, flags] = state instanceof RegExp ? [state.source, state.flags] : [null, ''];
  return page.waitForFunction(([want, src, fl]) => {
    const t = document.getElementById('call-state').textContent;
    return !document.getElementById('call').classList.contains('hidden')
      && (src === null ? t === want : new RegExp(src, fl).test(t));
  }, [source === null ? state : null, source, flags], { timeout });
}

function toastText(page) {
  return page.evaluate(() => {
    const t = document.getElementById('toast');
    return t.classList.contains('hidden') ? null : t.textContent;
  });
}

// Freezes the page clock (installed before the page loaded) a moment ahead.
async function pauseClock(page) {
  await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 10);
}

module.exports = { startPhone, account, keyList, contact, incoming, callEvent, screen, stateShown, toastText,
  pauseClock, AOR, DOMAIN };
