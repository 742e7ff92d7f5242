// Solvani page script. The page reaches the back end only through the bridge
// (__SOLVANI__: invoke for commands, listen for events) and keeps no data of
// its own beyond two local-storage entries (lastNumber, phoneMode).
//
// Sections, in order: bridge; shared constants; shared helpers; views;
// registration display; calls; key panel; contacts; history; settings:
// accounts and activation; settings: other sections; support; start.
// Each section owns its page state and the functions the others call.
'use strict';

/* ==== Bridge ==== */

const { invoke } = window.__SOLVANI__.core;
const { listen } = window.__SOLVANI__.event;

/* ==== Shared constants ==== */

const KEYS = [
  ['1', ''], ['2', 'ABC'], ['3', 'DEF'],
  ['4', 'GHI'], ['5', 'JKL'], ['6', 'MNO'],
  ['7', 'PQRS'], ['8', 'TUV'], ['9', 'WXYZ'],
  ['*', ''], ['0', '+'], ['#', ''],
];

const PHONE_LABELS = ['Ufficio', 'Cellulare', 'Casa', 'Centralino', 'Interno', 'Telefono', 'Altro'];

const VIEWS = ['phone', 'contacts', 'history', 'support', 'settings'];

// The error target of a load whose failure only leaves its part empty.
const QUIET = '';

/* ==== Shared helpers ==== */

const $ = (id) => document.getElementById(id);

function el(tag, cls, text) {
  const node = document.createElement(tag);
  if (cls) node.className = cls;
  if (text !== undefined) node.textContent = text;
  return node;
}

let toastTimer = null;

function toast(msg, ms = 3500) {
  const box = $('toast');
  box.textContent = msg;
  box.classList.remove('hidden');
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => box.classList.add('hidden'), ms);
}

function hideToast() {
  clearTimeout(toastTimer);
  $('toast').classList.add('hidden');
}

// A command whose failure is shown in the caller's error line, as a toast
// when errTarget is null, or not at all with QUIET. Never rejects.
async function act(cmd, args, errTarget = 'call-error') {
  const line = errTarget ? $(errTarget) : null;
  try {
    const value = await invoke(cmd, args);
    if (line) line.textContent = '';
    return { ok: true, value };
  } catch (e) {
    const text = String(e);
    if (line) line.textContent = text;
    else if (errTarget === null) toast(text);
    return { ok: false };
  }
}

function userPart(uri) {
  if (!uri) return '';
  const text = String(uri);
  const m = /^sips?:([^@;>]+)@/.exec(text);
  const user = m ? m[1] : text.replace(/^sips?:/, '');
  try {
    return decodeURIComponent(user);
  } catch (_) {
    // A malformed escape is shown as written.
    return user;
  }
}

// White space as the back end trims it: the Unicode White_Space set.
const WS = '[\\t\\n\\v\\f\\r \\u0085\\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000]';
const TRIM_WS = new RegExp(`^${WS}+|${WS}+$`, 'g');

// The canonical digits of a number: the national number for Italy, "00" and
// the country code for every other country. The same rule as the back end's.
function normNumber(n) {
  let text = String(n ?? '').replace(TRIM_WS, '');
  if (text.startsWith('tel:') || text.startsWith('sip:')) text = text.slice(4);
  const at = text.indexOf('@');
  if (at >= 0) text = text.slice(0, at);
  let international = text.replace(TRIM_WS, '').startsWith('+');
  let digits = text.replace(/[^0-9]/g, '');
  if (!international && digits.startsWith('00')) {
    international = true;
    digits = digits.slice(2);
  }
  if (!international) return digits;
  return digits.startsWith('39') ? digits.slice(2) : '00' + digits;
}

function sameNumber(a, b) {
  const x = normNumber(a);
  const y = normNumber(b);
  if (x.length < 3 || y.length < 3) return false;
  if (x === y) return true;
  return x.length >= 9 && y.length >= 9 && x.slice(-9) === y.slice(-9);
}

function fmtDuration(s) {
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const x = String(s % 60).padStart(2, '0');
  return h === 0 ? `${m}:${x}` : `${h}:${String(m).padStart(2, '0')}:${x}`;
}

// Each formatter is built when it first formats: building one loads the
// locale's calendar data, which the page at start does not need.
function dateFormat(options) {
  let fmt = null;
  return { format: (when) => (fmt ??= new Intl.DateTimeFormat('it-IT', options)).format(when) };
}

const TIME_FMT = dateFormat({ hour: '2-digit', minute: '2-digit' });
const DAY_FMT = dateFormat({ day: '2-digit', month: '2-digit' });

function fmtWhen(unix) {
  const when = new Date(unix * 1000);
  const time = TIME_FMT.format(when);
  return when.toDateString() === new Date().toDateString() ? time : `${DAY_FMT.format(when)} ${time}`;
}

function buildPad(container, onKey) {
  for (const [key, letters] of KEYS) {
    const button = el('button', 'key');
    button.type = 'button';
    button.append(el('span', 'digit', key), el('span', 'letters', letters));
    button.addEventListener('click', () => onKey(key));
    container.append(button);
  }
}

/* ==== Views ==== */

function showView(name) {
  for (const v of VIEWS) {
    const view = $(`view-${v}`);
    if (view) view.classList.toggle('active', v === name);
  }
  for (const tab of document.querySelectorAll('.tabs .tab')) {
    tab.classList.toggle('active', tab.dataset.view === name);
  }
  if (name === 'history') loadHistory();
  if (name === 'contacts') renderContacts();
  if (name === 'settings') {
    loadAudio();
    loadForwarding();
    loadOutlook();
    loadProvisioning();
    loadMoh();
    loadWindow();
  } else {
    stopMoh();
  }
  if (name === 'phone') $('number')?.focus();
}

/* ==== Registration display ==== */

let regLines = [];
let outdatedShown = false;

function regLineText(entry) {
  switch (entry?.type) {
    case 'REGISTER_OK':
    case 'NO_REGISTER': return 'in linea';
    case 'REGISTER_FAIL': return entry.param ? `non registrato (${entry.param})` : 'non registrato';
    case 'DISABLED': return 'disattivato';
    case 'UNREGISTERING': return 'disconnessione…';
    default: return 'registrazione…';
  }
}

function regClass(entry) {
  switch (entry?.type) {
    case 'REGISTER_OK':
    case 'NO_REGISTER': return 'st-ok';
    case 'REGISTER_FAIL': return 'st-fail';
    case 'DISABLED': return 'st-off';
    default: return 'st-busy';
  }
}

function setReg(state) {
  const reg = $('reg');
  const text = $('reg-text');
  const engineError = $('engine-error');
  reg.classList.remove('ok', 'fail', 'busy');
  const type = state?.type ?? '';
  const param = state?.param ?? '';
  regLines = Array.isArray(state?.accounts) ? state.accounts : [];

  const show = (cls, label) => {
    if (cls) reg.classList.add(cls);
    text.textContent = label;
  };
  const openDiagnostics = (message) => {
    engineError.textContent = message;
    const box = engineError.closest('details');
    if (box) box.open = true;
  };

  switch (type) {
    case 'REGISTER_OK': show('ok', param ? `In linea · ${param}` : 'In linea'); break;
    case 'REGISTER_PARTIAL': show('busy', `${param} in linea`); break;
    case 'REGISTERING': show('busy', 'Registrazione…'); break;
    case 'ENGINE_STARTING': show('busy', 'Avvio…'); break;
    case 'REGISTER_FAIL': show('fail', param ? `Non registrato (${param})` : 'Non registrato'); break;
    case 'NO_ACCOUNT': show(null, 'Non configurato'); break;
    case 'ENGINE_OUTDATED': show('fail', 'Reinstalla Solvani'); break;
    case 'ENGINE_FAILED':
    case 'ENGINE_STOPPED': show('fail', 'Motore non attivo'); break;
    default: show(null, type || '—');
  }

  if (type === 'ENGINE_OUTDATED') {
    const message = `Attenzione: ${param}.`;
    openDiagnostics(message);
    if (!outdatedShown) {
      outdatedShown = true;
      toast(message, 12000);
    }
  } else if (type === 'ENGINE_FAILED' || type === 'ENGINE_STOPPED') {
    openDiagnostics(`Motore telefonico non attivo${param ? `: ${param}` : ' (si è fermato)'}. ` +
      'Prova «Riavvia motore telefonico»; se non basta, copia il log qui sotto.');
  } else {
    engineError.textContent = '';
  }

  reg.title = regLines.length > 1
    ? regLines.map((e) => `${e.name}: ${regLineText(e)}`).join('\n')
    : (param || text.textContent);
}

async function refreshReg() {
  try {
    setReg(await invoke('registration_state', {}));
  } catch (_) {
    // registration_state does not fail; a build without it keeps the header as it is.
  }
  renderAccounts();
  renderLineSelect();
}

/* ==== Calls ==== */

// The page's own table of calls, built from the engine's call events: the
// back end keeps no list the page could ask for.
const calls = new Map();
let focusId = null;
let screenOpen = false;
// {consultFor} of the last dial whose CALL_OUTGOING has not come yet.
let pendingDial = null;
let tickTimer = null;
// What the other-calls list and the bar were last built from, so that the
// one-second redraw changes their texts without replacing a button that is
// being pressed.
let otherCallsShape = '';
let chipsShape = '';
let shownCallId = null;

const CLOSE_TEXTS = new Map([
  [401, 'Autenticazione fallita'], [407, 'Autenticazione fallita'],
  [403, 'Chiamata non consentita'], [404, 'Numero inesistente'], [408, 'Nessuna risposta'],
  [480, 'Non disponibile'], [486, 'Occupato'], [487, 'Chiamata annullata'],
  [488, 'Formato audio non accettato'], [503, 'Servizio non disponibile'], [603, 'Chiamata rifiutata'],
]);

// How long the call screen shows a focused call that has just closed.
const CLOSED_SHOWN_MS = 1500;

const TONE_KEY = /^[0-9*#]$/;

function callName(c) {
  return c.contact || c.name || userPart(c.peeruri) || 'Sconosciuto';
}

function stateText(c) {
  switch (c.state) {
    case 'incoming': return 'Chiamata in arrivo';
    case 'outgoing': return 'Chiamata in corso…';
    case 'ringing': return 'Squilla…';
    case 'closed': return c.closeText || 'Chiamata terminata';
    default: {
      const held = c.held ? 'In attesa · ' : '';
      if (c.establishedAt === null) return held;
      return held + fmtDuration(Math.max(0, Math.floor((Date.now() - c.establishedAt) / 1000)));
    }
  }
}

// An event's param as text; the engine may send any JSON value there.
function paramText(param) {
  if (typeof param === 'string') return param;
  if (typeof param === 'number') return String(param);
  return '';
}

function closeReason(param) {
  const m = /^\s*(\d+)/.exec(paramText(param));
  return m ? CLOSE_TEXTS.get(Number(m[1])) ?? null : null;
}

function focused() {
  return focusId === null ? null : calls.get(focusId) ?? null;
}

function liveCalls() {
  return [...calls.values()].filter((c) => c.state !== 'closed');
}

function resolveTarget(t) {
  if (!t) return '';
  if (/[0-9@]/.test(t)) return t;
  const wanted = t.toLowerCase();
  const match = contacts.find((c) => String(c.name ?? '').toLowerCase().includes(wanted)
    && Array.isArray(c.phones) && c.phones.length > 0);
  return match ? String(match.phones[0].number ?? '') : t;
}

function showMatch() {
  const text = $('number').value.trim();
  let line = '';
  if (/[0-9]{3}/.test(text)) {
    const c = contactFor(text);
    if (c) line = c.company && c.company !== c.name ? `${c.name} · ${c.company}` : String(c.name ?? '');
  }
  $('number-match').textContent = line;
}

async function dial(target, consultFor = null) {
  const typed = target === undefined || target === null ? $('number').value : String(target);
  const t = resolveTarget(typed.trim());
  if (!t) return;
  await holdActiveCalls();
  // Only this dial's own failure may take the slot back: a later dial may
  // have claimed it meanwhile.
  const mine = { consultFor };
  pendingDial = mine;
  const r = await act('dial', { target: t }, null);
  if (r.ok) {
    localStorage.setItem('lastNumber', t);
    $('number').value = '';
    showMatch();
  } else if (pendingDial === mine) {
    pendingDial = null;
  }
}

async function holdActiveCalls(exceptId = null) {
  for (const c of [...calls.values()]) {
    if (c.id === exceptId || c.state !== 'active' || c.held || c.ending) continue;
    const r = await act('set_hold', { callId: c.id, hold: true }, null);
    if (r.ok && calls.get(c.id) === c) c.held = true;
  }
  render();
}

async function switchTo(id) {
  await holdActiveCalls(id);
  const c = calls.get(id);
  if (c && c.held) {
    const r = await act('set_hold', { callId: id, hold: false });
    if (r.ok && calls.get(id) === c) c.held = false;
  }
  focusId = id;
  render();
}

async function answer(id) {
  await holdActiveCalls(id);
  focusId = id;
  await act('answer', { callId: id });
  render();
}

// Hang-up and reject: once the engine has taken them, the call is on its way
// out and is never put on hold again while its CALL_CLOSED is coming.
async function endCall(c, cmd) {
  const r = await act(cmd, { callId: c.id });
  if (r.ok) c.ending = true;
  return r;
}

function freshCall(ev, state) {
  return {
    id: ev.id,
    direction: typeof ev.direction === 'string' ? ev.direction : '',
    peeruri: typeof ev.peeruri === 'string' ? ev.peeruri : '',
    name: typeof ev.peerdisplayname === 'string' && ev.peerdisplayname !== '' ? ev.peerdisplayname : null,
    contact: typeof ev.contact === 'string' && ev.contact !== '' ? ev.contact : null,
    company: typeof ev.company === 'string' ? ev.company : '',
    line: typeof ev.line === 'string' && ev.line !== '' ? ev.line : null,
    state,
    held: false,
    muted: false,
    ending: false,
    establishedAt: null,
    consultFor: null,
    closeText: '',
  };
}

function onSipEvent(ev) {
  if (!ev || typeof ev !== 'object') return;
  const type = typeof ev.type === 'string' ? ev.type : '';
  if (ev.class === 'engine' || ev.class === 'register' || type.startsWith('REGISTER')
      || type === 'UNREGISTERING' || type === 'ENGINE_STOPPED') {
    refreshReg();
    if (type === 'ENGINE_STOPPED') {
      // Nothing the stopped engine was asked for can still arrive.
      calls.clear();
      pendingDial = null;
      minimize();
    }
    return;
  }
  if (ev.class !== 'call' || typeof ev.id !== 'string' || ev.id === '') return;
  const id = ev.id;
  const c = calls.get(id);

  switch (type) {
    case 'CALL_OUTGOING': {
      const fresh = freshCall(ev, 'outgoing');
      calls.delete(id);
      calls.set(id, fresh);
      if (pendingDial) {
        fresh.consultFor = pendingDial.consultFor;
        pendingDial = null;
      }
      openScreen(id);
      break;
    }
    case 'CALL_INCOMING':
      calls.delete(id);
      calls.set(id, freshCall(ev, 'incoming'));
      openScreen(id);
      break;
    case 'CALL_RINGING':
    case 'CALL_PROGRESS':
      if (c && c.state === 'outgoing') c.state = 'ringing';
      break;
    case 'CALL_ESTABLISHED': {
      const rec = c ?? freshCall(ev, 'active');
      if (!c) calls.set(id, rec);
      const hadFocus = focused() !== null;
      rec.state = 'active';
      rec.establishedAt = Date.now();
      rec.held = false;
      if (rec.direction === 'incoming' || rec.consultFor || focusId === id || !hadFocus) focusId = id;
      // The seconds turn over exactly for the call just answered.
      startTick();
      break;
    }
    case 'CALL_HOLD':
      if (c) toast(`${callName(c)} ti ha messo in attesa`);
      break;
    case 'CALL_TRANSFER':
      toast('La chiamata viene trasferita…');
      break;
    case 'CALL_REDIRECT': {
      const to = paramText(ev.param).split(',')[1] ?? '';
      toast(`Deviata verso ${userPart(to.trim())}: richiamo…`);
      break;
    }
    case 'TRANSFER_FAILED': {
      const param = paramText(ev.param);
      $('call-error').textContent = param ? `Trasferimento non riuscito: ${param}` : 'Trasferimento non riuscito';
      break;
    }
    case 'CALL_CLOSED': {
      if (!c) return;
      c.state = 'closed';
      c.closeText = c.establishedAt === null ? closeReason(ev.param) ?? 'Chiamata terminata' : 'Chiamata terminata';
      if (id === focusId) setTimeout(() => removeCall(c), CLOSED_SHOWN_MS);
      else queueMicrotask(() => removeCall(c));
      break;
    }
    default:
      break;
  }
  if (calls.size > 0 && tickTimer === null) startTick();
  render();
}

function removeCall(c) {
  // A new call that reuses the id is not this one.
  if (calls.get(c.id) !== c) return;
  calls.delete(c.id);
  if (focusId === c.id) focusId = c.consultFor && calls.has(c.consultFor) ? c.consultFor : pickFocus();
  if (calls.size === 0) minimize();
  else render();
}

function startTick() {
  clearInterval(tickTimer);
  tickTimer = setInterval(() => {
    if (calls.size > 0) {
      render();
    } else {
      clearInterval(tickTimer);
      tickTimer = null;
    }
  }, 1000);
}

function pickFocus() {
  const live = liveCalls();
  const first = (test) => live.find(test)?.id;
  return first((c) => c.state === 'incoming')
    ?? first((c) => c.state === 'active' && !c.held)
    ?? first((c) => c.state === 'outgoing' || c.state === 'ringing')
    ?? live[0]?.id
    ?? null;
}

function openScreen(id) {
  if (id !== undefined && id !== null) focusId = id;
  screenOpen = true;
  $('call').classList.remove('hidden');
  hideToast();
  render();
}

function minimize() {
  screenOpen = false;
  $('call').classList.add('hidden');
  render();
}

function textButton(text, cls, onClick) {
  const b = el('button', cls, text);
  b.type = 'button';
  b.addEventListener('click', onClick);
  return b;
}

function renderChips(live) {
  const bar = $('calls-bar');
  const show = !screenOpen && live.length > 0;
  bar.classList.toggle('hidden', !show);
  const calling = show ? live : [];
  const shape = JSON.stringify(calling.map((c) => [c.id, c.held, c.state === 'incoming']));
  if (shape !== chipsShape) {
    chipsShape = shape;
    bar.replaceChildren(...calling.map((c) => {
      const chip = textButton('', 'chip', () => openScreen(c.id));
      if (c.held) chip.classList.add('held');
      else if (c.state === 'incoming') chip.classList.add('ringing');
      return chip;
    }));
  }
  calling.forEach((c, i) => { bar.children[i].textContent = `${callName(c)} · ${stateText(c)}`; });
}

function renderOtherCalls(focus, live) {
  const box = $('other-calls');
  const others = live.filter((o) => o.id !== focus.id);
  const shape = JSON.stringify(others.map((o) => [o.id, o.state, o.held]));
  if (shape !== otherCallsShape) {
    otherCallsShape = shape;
    box.replaceChildren(...others.map((o) => {
      const row = el('div', 'other');
      const info = el('div', 'other-info');
      info.append(el('strong'), el('span'));
      row.append(info);
      if (o.state === 'active') {
        row.append(textButton(o.held ? 'Riprendi' : 'Passa a', 'secondary small', () => switchTo(o.id)));
      }
      if (o.state === 'incoming') {
        row.append(textButton('Rispondi', 'primary small', () => answer(o.id)),
          textButton('Rifiuta', 'danger small', () => endCall(o, 'reject')));
      } else {
        row.append(textButton('Chiudi', 'danger small', () => endCall(o, 'hangup')));
      }
      return row;
    }));
  }
  others.forEach((o, i) => {
    const info = box.children[i].firstChild;
    info.firstChild.textContent = callName(o);
    info.lastChild.textContent = stateText(o);
  });
}

function render() {
  const live = liveCalls();
  renderChips(live);
  renderKeys();
  if (!screenOpen) return;

  const c = focused();
  if (!c) {
    if (live.length === 0) {
      $('call').classList.add('hidden');
      screenOpen = false;
    }
    return;
  }
  if (c.id !== shownCallId) {
    // The tone pad and the transfer panel belong to the call they were opened for.
    shownCallId = c.id;
    $('dtmf-pad').classList.add('hidden');
    $('xfer-panel').classList.add('hidden');
  }

  const name = callName(c);
  $('call-name').textContent = name;
  const user = userPart(c.peeruri);
  $('call-uri').textContent = [c.company !== name ? c.company : '', user !== name ? user : '']
    .filter(Boolean).join(' · ');
  const initial = /[A-Za-z0-9]/.exec(name);
  $('call-avatar').textContent = initial ? initial[0].toUpperCase() : '?';
  const state = stateText(c);
  let stateLine = state;
  if (severalLines() && c.line) {
    stateLine = c.state === 'incoming' ? `Chiamata in arrivo su ${c.line}` : `${state} · ${c.line}`;
  }
  $('call-state').textContent = stateLine;

  const heldFor = c.consultFor ? calls.get(c.consultFor) : undefined;
  const banner = $('consult-banner');
  banner.classList.toggle('hidden', !heldFor);
  banner.textContent = heldFor ? `Consultazione: ${callName(heldFor)} è in attesa con musica` : '';

  const active = c.state === 'active';
  $('incoming-actions').classList.toggle('hidden', c.state !== 'incoming');
  $('answer-note').classList.toggle('hidden',
    !live.some((o) => o.id !== c.id && o.state === 'active' && !o.held));
  $('active-actions').classList.toggle('hidden', c.state === 'incoming' || c.state === 'closed');
  for (const id of ['mute-btn', 'hold-btn', 'keypad-btn', 'xfer-btn']) $(id).disabled = !active;
  $('mute-btn').classList.toggle('on', c.muted);
  $('hold-btn').classList.toggle('on', c.held);
  $('hold-btn').textContent = c.held ? 'Riprendi' : 'Attesa';

  const consulting = active && heldFor !== undefined;
  $('consult-actions').classList.toggle('hidden', !consulting);
  $('xfer-btn').classList.toggle('hidden', consulting);
  if (consulting) $('xfer-panel').classList.add('hidden');

  renderOtherCalls(c, live);
  fitCallScreen();
}

// Tones typed on the keyboard, unless the key is meant for a field or a sheet.
function onToneKey(e) {
  if (!screenOpen || !TONE_KEY.test(e.key)) return;
  const t = e.target;
  if (t instanceof Element && (t.closest('input, textarea, select') || t.isContentEditable)) return;
  if (document.querySelector('.modal:not(.hidden)')) return;
  const c = focused();
  if (!c || c.state !== 'active') return;
  act('send_dtmf', { callId: c.id, digits: e.key });
}

async function transferBlind() {
  const c = focused();
  const target = resolveTarget($('xfer-number').value.trim());
  if (!c || !target) return;
  const r = await act('transfer', { callId: c.id, target });
  if (!r.ok) return;
  toast(`Trasferimento a ${target}…`);
  $('xfer-number').value = '';
  $('xfer-panel').classList.add('hidden');
}

function transferConsult() {
  const c = focused();
  const target = resolveTarget($('xfer-number').value.trim());
  if (!c || !target) return;
  $('xfer-number').value = '';
  $('xfer-panel').classList.add('hidden');
  dial(target, c.id);
}

async function completeTransfer() {
  const c = focused();
  if (!c || !c.consultFor) return;
  const r = await act('attended_transfer', { heldId: c.consultFor, consultId: c.id });
  if (r.ok) {
    toast(r.value === 'blind' ? 'Trasferimento eseguito (diretto: il provider non supporta la consultazione)'
      : 'Trasferimento eseguito');
  }
}

async function cancelConsult() {
  const c = focused();
  if (!c || !c.consultFor) return;
  const held = c.consultFor;
  await endCall(c, 'hangup');
  if (calls.has(held)) await switchTo(held);
}

async function deflectFocused(e) {
  e.preventDefault();
  const c = focused();
  const target = resolveTarget($('deflect-number').value.trim());
  if (!c || !target) return;
  const r = await act('deflect', { callId: c.id, target });
  if (!r.ok) return;
  toast(`Chiamata inoltrata a ${target}`);
  $('deflect-number').value = '';
}

async function toggleMute() {
  const c = focused();
  if (!c) return;
  const r = await act('set_mute', { callId: c.id, muted: !c.muted });
  if (r.ok) {
    c.muted = !c.muted;
    render();
  }
}

async function toggleHold() {
  const c = focused();
  if (!c) return;
  if (c.held) {
    await switchTo(c.id);
    return;
  }
  const r = await act('set_hold', { callId: c.id, hold: true });
  if (r.ok && calls.get(c.id) === c) {
    c.held = true;
    render();
  }
}

function toggleCallPanel(show, hide) {
  $(show).classList.toggle('hidden');
  $(hide).classList.add('hidden');
  if (show === 'xfer-panel') $('xfer-number').focus();
  fitCallScreen();
}

async function changeVolume(delta) {
  const r = await act('change_volume', { delta }, null);
  if (r.ok && r.value) showVolume(r.value, delta !== 0);
}

function showVolume(v, announce) {
  const { percent, min, max } = v;
  for (const level of document.querySelectorAll('.vol-level')) level.textContent = `${percent}%`;
  for (const b of document.querySelectorAll('.vol-btn')) {
    const up = Number(b.dataset.delta) > 0;
    b.title = up ? `Alza il volume delle chiamate (ora ${percent}%)` : `Abbassa il volume delle chiamate (ora ${percent}%)`;
    b.disabled = up ? percent >= max : percent <= min;
  }
  if (announce) toast(`Volume delle chiamate: ${percent}%`, 1500);
}

function attachCallHandlers() {
  const number = $('number');
  buildPad($('pad'), (key) => {
    number.value += key;
    number.focus();
    showMatch();
  });
  buildPad($('dtmf-pad'), (key) => {
    const c = focused();
    if (c) act('send_dtmf', { callId: c.id, digits: key });
  });
  number.addEventListener('input', showMatch);
  number.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      dial();
    }
  });
  $('backspace').addEventListener('click', () => {
    number.value = number.value.slice(0, -1);
    number.focus();
    showMatch();
  });
  $('call-btn').addEventListener('click', () => {
    if (number.value.trim() !== '') {
      dial();
      return;
    }
    const last = localStorage.getItem('lastNumber');
    if (last) {
      number.value = last;
      showMatch();
    }
  });
  for (const b of document.querySelectorAll('.vol-btn')) {
    b.addEventListener('click', () => changeVolume(Number(b.dataset.delta)));
  }

  const onFocused = (fn) => () => {
    const c = focused();
    if (c) fn(c);
  };
  $('call-minimize').addEventListener('click', minimize);
  $('answer-btn').addEventListener('click', onFocused((c) => answer(c.id)));
  $('reject-btn').addEventListener('click', onFocused((c) => endCall(c, 'reject')));
  $('hangup-btn').addEventListener('click', onFocused((c) => endCall(c, 'hangup')));
  $('deflect-form').addEventListener('submit', deflectFocused);
  $('mute-btn').addEventListener('click', toggleMute);
  $('hold-btn').addEventListener('click', toggleHold);
  $('keypad-btn').addEventListener('click', () => toggleCallPanel('dtmf-pad', 'xfer-panel'));
  $('xfer-btn').addEventListener('click', () => toggleCallPanel('xfer-panel', 'dtmf-pad'));
  $('xfer-blind').addEventListener('click', transferBlind);
  $('xfer-consult').addEventListener('click', transferConsult);
  $('consult-complete').addEventListener('click', completeTransfer);
  $('consult-cancel').addEventListener('click', cancelConsult);
  document.addEventListener('keydown', onToneKey);
}

/* ==== Key panel ==== */

const KEY_COUNTS = [8, 16, 32, 64, 128];
const EXT_TEXT = { free: 'Libero', ringing: 'Squilla', busy: 'Al telefono', offline: 'Non connesso',
  unknown: 'Stato sconosciuto' };
const KEYS_PER_ROW = 4;

let panel = { count: 16, keys: Array(16).fill(null), during_call: 'blind', pickup_prefix: '**', side: false };
let keysEdit = false;
let keysPage = 0;
let keysSig = '';
let editingKey = -1;
let pbxMode = false;
// Extension number → state; without a prototype, so that any number is just a key.
let extStates = Object.create(null);
// The events seen while get_ext_states is under way, or null.
let extStatesArriving = null;
const wideMQ = matchMedia('(min-width: 720px)');

function pageSize() {
  return Math.max(1, Math.min(16, panel.keys.length));
}

function pageCount() {
  return Math.max(1, Math.ceil(panel.keys.length / pageSize()));
}

function pickupPrefix() {
  return typeof panel.pickup_prefix === 'string' ? panel.pickup_prefix : '';
}

// A reply of get_keys or save_keys becomes the page's copy.
function takePanel(value) {
  if (value && typeof value === 'object' && Array.isArray(value.keys)) panel = value;
}

function extState(number) {
  if (!pbxMode) return null;
  const key = String(number ?? '').trim();
  return Object.hasOwn(extStates, key) ? String(extStates[key]) : null;
}

function extText(state) {
  return Object.hasOwn(EXT_TEXT, state) ? EXT_TEXT[state] : state;
}

// A state from the engine is a class only when it can be one.
function addStateClass(node, cls) {
  if (cls !== '' && !/\s/.test(cls)) node.classList.add(cls);
}

function extDot(number) {
  const state = extState(number);
  if (state === null) return null;
  const dot = el('span', 'ext-dot');
  addStateClass(dot, state);
  dot.title = extText(state);
  dot.setAttribute('aria-label', extText(state));
  return dot;
}

function forgetExtStates() {
  extStates = Object.create(null);
}

async function loadExtStates() {
  // An event that arrives while the reply is on its way is at least as new
  // as the reply, so it is laid over it rather than lost.
  const arrived = Object.create(null);
  extStatesArriving = arrived;
  const r = await act('get_ext_states', {}, QUIET);
  if (extStatesArriving === arrived) extStatesArriving = null;
  forgetExtStates();
  if (r.ok && r.value && typeof r.value === 'object') {
    for (const [number, state] of Object.entries(r.value)) extStates[number] = state;
  }
  Object.assign(extStates, arrived);
}

function onExtState(payload) {
  if (!payload || typeof payload.number !== 'string') return;
  extStates[payload.number] = payload.state;
  if (extStatesArriving) extStatesArriving[payload.number] = payload.state;
  renderContacts();
  fillSuggestions();
  renderKeys();
}

async function loadKeys() {
  const r = await act('get_keys', {}, QUIET);
  if (r.ok) takePanel(r.value);
  $('keys-during').value = panel.during_call;
  $('keys-pickup').value = pickupPrefix();
  fillCountSelects();
  renderKeys(true);
}

function keyLabel(key) {
  if (key.label) return key.label;
  const c = contactFor(key.number);
  return c ? String(c.name ?? '') : key.number;
}

function keyContext() {
  const c = focused();
  if (!c || c.state === 'closed') return { kind: 'idle', call: null };
  if (c.state === 'incoming') return { kind: 'forward', call: c };
  if (c.state === 'active' && !c.consultFor) return { kind: 'transfer', call: c };
  return { kind: 'busy', call: c };
}

function fillCountSelects() {
  for (const id of ['keys-count', 'set-keys-count']) {
    const select = $(id);
    if (select.options.length === 0) {
      for (const n of KEY_COUNTS) {
        const option = el('option', '', `${n} tasti`);
        option.value = String(n);
        select.append(option);
      }
    }
    select.value = String(panel.keys.length);
  }
}

function renderKeys(force = false) {
  const ctx = keyContext();
  const f = focused();
  const sig = JSON.stringify([panel, keysEdit, keysPage, ctx.kind, f ? f.id : null, f ? callName(f) : null,
    pbxMode, extStates, contacts.length, wideMQ.matches]);
  if (!force && sig === keysSig) return;
  keysSig = sig;

  let hint = '';
  if (keysEdit) hint = 'Tocca un tasto per modificarlo';
  else if (ctx.kind === 'transfer') hint = `Tocca per passare ${callName(ctx.call)}`;
  else if (ctx.kind === 'forward') hint = `Tocca per inoltrare ${callName(ctx.call)}`;
  $('keys-hint').textContent = hint;

  const box = $('keys-panel');
  box.classList.toggle('editing', keysEdit);
  box.dataset.ctx = keysEdit ? 'edit' : ctx.kind;

  renderPages();
  fillGrid($('keys-grid'), pressKey, true, ctx);
  fillGrid($('xfer-keys'), (i) => pickTarget('xfer-number', i), false, ctx);
  fillGrid($('deflect-keys'), (i) => pickTarget('deflect-number', i), false, ctx);
  fitCallScreen();

  $('keys-edit').textContent = keysEdit ? 'Fine' : 'Modifica tasti';
  $('keys-options').classList.toggle('hidden', !keysEdit);
  $('pickup-row').classList.toggle('hidden', !pbxMode);
  $('keys-side-btn').textContent = wideMQ.matches ? 'Nascondi pulsantiera' : 'Affianca al telefono';
}

function renderPages() {
  const bar = $('keys-pages');
  const n = pageCount();
  if (keysPage >= n) keysPage = n - 1;
  bar.replaceChildren();
  bar.classList.toggle('hidden', n < 2);
  if (n < 2) return;
  const size = pageSize();
  for (let p = 0; p < n; p++) {
    const ringing = panel.keys.slice(p * size, (p + 1) * size)
      .some((k) => k && extState(k.number) === 'ringing');
    const b = textButton(String(p + 1), 'kpage', () => {
      keysPage = p;
      renderKeys(true);
    });
    b.setAttribute('role', 'tab');
    b.setAttribute('aria-selected', String(p === keysPage));
    b.classList.toggle('active', p === keysPage);
    b.classList.toggle('ringing', ringing);
    b.title = `Tasti da ${p * size + 1} a ${Math.min((p + 1) * size, panel.keys.length)}`
      + (ringing ? ' · squilla un collega' : '');
    bar.append(b);
  }
}

function keyTitle(key, ctx, state) {
  const label = keyLabel(key);
  const who = label !== key.number ? `${label} (${key.number})` : label;
  const shown = state === null ? '' : ` · ${extText(state)}`;
  if (keysEdit) return `Modifica il tasto ${who}`;
  if (ctx.kind === 'transfer') {
    return (panel.during_call === 'consult' ? `Parla prima con ${who}, poi trasferisci`
      : `Passa la chiamata a ${who}`) + shown;
  }
  if (ctx.kind === 'forward') return `Inoltra la chiamata a ${who}${shown}`;
  if (state === 'ringing' && pickupPrefix() !== '') return `Squilla il telefono di ${who}: tocca per rispondere tu`;
  return `Chiama ${who}${shown}`;
}

function fillGrid(box, onPress, big, ctx) {
  const keys = panel.keys;
  let positions;
  if (big) {
    const size = pageSize();
    const first = keysPage * size;
    positions = [];
    for (let i = first; i < Math.min(first + size, keys.length); i++) positions.push(i);
    box.style.setProperty('--rows', String(Math.ceil(size / KEYS_PER_ROW)));
  } else {
    positions = keys.flatMap((k, i) => (k ? [i] : []));
  }
  box.replaceChildren(...positions.map((i) => {
    const key = keys[i];
    const b = el('button', 'skey');
    b.type = 'button';
    if (key) {
      const state = extState(key.number);
      if (state !== null) addStateClass(b, `st-${state}`);
      const top = el('span', 'skey-top');
      const dot = extDot(key.number);
      if (dot) top.append(dot);
      top.append(el('span', 'skey-label', keyLabel(key)));
      const pickup = big && ctx.kind === 'idle' && state === 'ringing' && pickupPrefix() !== '';
      b.append(top, el('span', 'skey-num', pickup ? 'Rispondi' : key.number));
      b.title = keyTitle(key, ctx, state);
    } else {
      b.classList.add('vacant');
      b.append(el('span', 'skey-plus', '+'));
      b.title = `Tasto ${i + 1} libero: tocca per memorizzare un numero`;
    }
    b.setAttribute('aria-label', b.title);
    b.addEventListener('click', () => onPress(i));
    return b;
  }));
  if (!big) box.classList.toggle('hidden', positions.length === 0);
}

async function pressKey(i) {
  const key = panel.keys[i];
  if (keysEdit || !key) {
    openKeyEditor(i);
    return;
  }
  const ctx = keyContext();
  const name = keyLabel(key);
  if (ctx.kind === 'transfer') {
    if (panel.during_call === 'consult') {
      dial(key.number, ctx.call.id);
      return;
    }
    const r = await act('transfer', { callId: ctx.call.id, target: key.number }, null);
    if (r.ok) toast(`Chiamata passata a ${name}`);
  } else if (ctx.kind === 'forward') {
    const r = await act('deflect', { callId: ctx.call.id, target: key.number }, null);
    if (r.ok) toast(`Chiamata inoltrata a ${name}`);
  } else if (ctx.kind === 'busy') {
    toast('Prima concludi la chiamata in corso o il trasferimento');
  } else if (extState(key.number) === 'ringing' && pickupPrefix() !== '') {
    toast(`Rispondi al posto di ${name}…`);
    dial(pickupPrefix() + key.number);
  } else {
    dial(key.number);
  }
}

function pickTarget(fieldId, i) {
  const key = panel.keys[i];
  if (!key) return;
  const field = $(fieldId);
  field.value = key.number;
  field.focus();
}

// Ways for the call screen to draw closer, tried in turn when it does not fit.
const CALL_FIT_STEPS = ['snug', 'tight'];

// The call screen never scrolls: the compact grids lose whole rows from
// their end until it fits; other numbers can still be typed. When that is
// not enough, the screen draws closer by one step and the grids are fitted
// again, until it fits or no step is left.
function fitCallScreen() {
  const screen = $('call');
  const showAllKeys = () => {
    for (const b of document.querySelectorAll('.keys-grid.compact .over')) b.classList.remove('over');
  };
  screen.classList.remove(...CALL_FIT_STEPS);
  showAllKeys();
  if (screen.classList.contains('hidden')) return;
  const overflows = () => screen.scrollHeight - screen.clientHeight > 1;
  for (let step = 0; ; step += 1) {
    for (const id of ['deflect-keys', 'xfer-keys']) {
      const grid = $(id);
      if (grid.getClientRects().length === 0) continue;
      const list = [...grid.querySelectorAll('.skey')];
      while (overflows() && list.length > 0) {
        const cut = list.length % KEYS_PER_ROW || KEYS_PER_ROW;
        for (const b of list.splice(list.length - cut)) b.classList.add('over');
      }
    }
    if (!overflows() || step === CALL_FIT_STEPS.length) return;
    screen.classList.add(CALL_FIT_STEPS[step]);
    showAllKeys();
  }
}

function openKeyEditor(i) {
  editingKey = i;
  const key = panel.keys[i];
  $('key-title').textContent = key ? `Tasto ${i + 1}` : `Tasto ${i + 1} (libero)`;
  $('key-number').value = key ? key.number : '';
  $('key-label').value = key ? key.label : '';
  const pos = $('key-pos');
  pos.replaceChildren(...panel.keys.map((k, n) => {
    let text = String(n + 1);
    if (n === i) text += ' (questo)';
    else if (k) text += ` · scambia con ${keyLabel(k)}`;
    else text += ' · libero';
    const option = el('option', '', text);
    option.value = String(n);
    return option;
  }));
  pos.value = String(i);
  $('key-clear').classList.toggle('hidden', !key);
  $('key-error').textContent = '';
  $('key-dialog').classList.remove('hidden');
  $('key-number').focus();
}

function closeKeyEditor() {
  $('key-dialog').classList.add('hidden');
  editingKey = -1;
}

async function saveKeyEditor(e) {
  e.preventDefault();
  const from = editingKey;
  if (from < 0) return;
  const error = $('key-error');
  const typed = $('key-number').value.trim();
  if (!typed) {
    error.textContent = 'Scrivi un numero, un interno o un nome della rubrica';
    return;
  }
  const number = resolveTarget(typed);
  if (!/[0-9@]/.test(number)) {
    error.textContent = `«${typed}» non è in rubrica: scrivi il numero`;
    return;
  }
  const at = Number($('key-pos').value);
  const keys = panel.keys.slice();
  if (at !== from) keys[from] = keys[at];
  keys[at] = { label: $('key-label').value.trim(), number };
  const r = await act('save_keys', { panel: { ...panel, keys } }, 'key-error');
  if (!r.ok) return;
  takePanel(r.value);
  closeKeyEditor();
  keysPage = Math.floor(at / pageSize());
  renderKeys(true);
}

async function clearKey() {
  if (editingKey < 0) return;
  const keys = panel.keys.slice();
  keys[editingKey] = null;
  // Shown in the editor: the options' own error line is behind the sheet.
  if (await saveKeys({ ...panel, keys }, 'key-error')) closeKeyEditor();
}

async function saveKeys(next, errTarget = 'keys-error') {
  const r = await act('save_keys', { panel: next }, errTarget);
  if (!r.ok) return false;
  takePanel(r.value);
  $('keys-error').textContent = '';
  renderKeys(true);
  return true;
}

async function setKeyCount(n, errTarget) {
  const lost = panel.keys.slice(n).filter(Boolean);
  if (lost.length > 0) {
    const what = lost.length === 1 ? 'un tasto programmato' : `${lost.length} tasti programmati`;
    const names = lost.slice(0, 3).map(keyLabel).join(', ') + (lost.length > 3 ? '…' : '');
    if (!confirm(`Con ${n} tasti si perdono ${what} (${names}). Continuare?`)) {
      fillCountSelects();
      return;
    }
  }
  const keys = panel.keys.slice(0, n);
  while (keys.length < n) keys.push(null);
  const r = await act('save_keys', { panel: { ...panel, count: n, keys } }, errTarget);
  if (r.ok) {
    takePanel(r.value);
    keysPage = Math.min(keysPage, pageCount() - 1);
    renderKeys(true);
    toast(`Pulsantiera da ${n} tasti`);
  }
  fillCountSelects();
}

async function fillFreeKeys() {
  const taken = new Set(panel.keys.filter(Boolean).map((k) => k.number));
  const queue = [];
  for (const c of contacts) {
    for (const phone of Array.isArray(c.phones) ? c.phones : []) {
      const number = String(phone.number ?? '').trim();
      if (!isExtension(phone) || number === '' || taken.has(number)) continue;
      taken.add(number);
      queue.push({ label: '', number });
    }
  }
  if (queue.length === 0) {
    toast('Nessun interno in rubrica da aggiungere');
    return;
  }
  const keys = panel.keys.map((k) => k ?? queue.shift() ?? null);
  if (await saveKeys({ ...panel, keys })) toast('Tasti liberi riempiti con gli interni della rubrica');
}

async function toggleSide() {
  const side = !wideMQ.matches;
  const r = await act('set_keys_side', { side }, 'keys-error');
  if (r.ok) panel = { ...panel, side };
}

function setPhoneMode(mode) {
  localStorage.setItem('phoneMode', mode);
  const keys = mode === 'keys';
  $('mode-keys').classList.toggle('active', keys);
  $('mode-keys').setAttribute('aria-selected', String(keys));
  $('mode-pad').classList.toggle('active', !keys);
  $('mode-pad').setAttribute('aria-selected', String(!keys));
  $('pad-area').classList.toggle('hidden', keys);
  $('keys-area').classList.toggle('hidden', !keys);
}

function placePanel() {
  const home = wideMQ.matches ? $('keys-side') : $('keys-area');
  const box = $('keys-panel');
  if (box.parentElement !== home) home.append(box);
  renderKeys(true);
}

function attachKeyHandlers() {
  $('mode-pad').addEventListener('click', () => setPhoneMode('pad'));
  $('mode-keys').addEventListener('click', () => setPhoneMode('keys'));
  $('keys-edit').addEventListener('click', () => {
    keysEdit = !keysEdit;
    renderKeys(true);
  });
  $('keys-side-btn').addEventListener('click', toggleSide);
  $('keys-fill').addEventListener('click', fillFreeKeys);
  $('keys-count').addEventListener('change', (e) => setKeyCount(Number(e.target.value), 'keys-error'));
  $('set-keys-count').addEventListener('change', (e) => setKeyCount(Number(e.target.value), 'set-keys-error'));
  $('keys-during').addEventListener('change', (e) => saveKeys({ ...panel, during_call: e.target.value }));
  $('keys-pickup').addEventListener('change', (e) => saveKeys({ ...panel, pickup_prefix: e.target.value.trim() }));
  $('key-form').addEventListener('submit', saveKeyEditor);
  $('key-cancel').addEventListener('click', closeKeyEditor);
  $('key-clear').addEventListener('click', clearKey);
  $('key-dialog').addEventListener('click', (e) => {
    if (e.target === e.currentTarget) closeKeyEditor();
  });
  $('key-dialog').addEventListener('keydown', (e) => {
    if (e.key === 'Escape') closeKeyEditor();
  });
  wideMQ.addEventListener('change', placePanel);
  window.addEventListener('resize', () => requestAnimationFrame(fitCallScreen));
  setPhoneMode(localStorage.getItem('phoneMode') === 'keys' ? 'keys' : 'pad');
  placePanel();
}

/* ==== Contacts ==== */

// What the page allows for each source; any other source counts as "local".
const SOURCE_RULES = {
  local: { tag: null, title: 'Modifica', readOnly: null },
  outlook: { tag: 'Outlook', title: 'Dettagli', readOnly: 'Contatto di Outlook (si modifica in Outlook)' },
  m365: { tag: 'Outlook', title: 'Dettagli', readOnly: 'Contatto di Outlook (si modifica in Outlook)' },
  pbx: { tag: 'Centralino', title: 'Dettagli', readOnly: 'Interno del centralino (si modifica dal portale)' },
};

let contacts = [];
let onlyExtensions = false;
// The element that had the focus when the contact dialog opened.
let contactOpener = null;

// A field of a record as text: the back end may leave one out or null.
function str(v) {
  return v === null || v === undefined ? '' : String(v);
}

function phonesOf(c) {
  return Array.isArray(c?.phones) ? c.phones : [];
}

function sourceRule(c) {
  return typeof c?.source === 'string' && Object.hasOwn(SOURCE_RULES, c.source) ? SOURCE_RULES[c.source]
    : SOURCE_RULES.local;
}

async function loadContacts() {
  const r = await act('list_contacts', {}, QUIET);
  contacts = r.ok && Array.isArray(r.value) ? r.value : [];
  fillSuggestions();
  renderContacts();
  renderKeys();
}

// The first contact with a phone that matches the number.
function contactFor(number) {
  return contacts.find((c) => phonesOf(c).some((p) => sameNumber(p.number, number)));
}

// A phone labelled "Interno" is a colleague's extension.
function isExtension(phone) {
  return phone?.label === 'Interno';
}

function fillSuggestions() {
  const options = [];
  for (const c of contacts) {
    for (const p of phonesOf(c)) {
      let label = str(c.name);
      if (str(p.label) !== '') label += ` · ${p.label}`;
      const state = isExtension(p) ? extState(p.number) : null;
      if (state !== null) label += ` — ${extText(state).toLowerCase()}`;
      options.push(new Option(label, str(p.number)));
    }
  }
  $('contact-suggest').replaceChildren(...options);
}

function digitsOf(text) {
  return str(text).replace(/[^0-9]/g, '');
}

function renderContacts() {
  const q = $('contact-search').value.trim().toLowerCase();
  const qd = digitsOf(q);
  const base = onlyExtensions ? contacts.filter((c) => phonesOf(c).some(isExtension)) : contacts;
  const listed = base.filter((c) => q === ''
    || str(c.name).toLowerCase().includes(q)
    || str(c.company).toLowerCase().includes(q)
    || (qd.length >= 3 && phonesOf(c).some((p) => digitsOf(p.number).includes(qd))));
  $('contacts-empty').classList.toggle('hidden', contacts.length > 0);
  $('ext-empty').classList.toggle('hidden', !(onlyExtensions && contacts.length > 0 && base.length === 0));

  // A redraw (an extension changing state) keeps the focus on the same button.
  const list = $('contacts');
  const focused = list.contains(document.activeElement) ? document.activeElement.dataset.focus : undefined;
  list.replaceChildren(...listed.map(contactItem));
  if (focused !== undefined) {
    const again = [...list.querySelectorAll('[data-focus]')].find((n) => n.dataset.focus === focused);
    if (again) again.focus();
  }
}

function contactItem(c) {
  const rule = sourceRule(c);
  const item = el('li', 'contact');
  const head = el('div', 'c-head');
  head.append(el('span', 'c-name', str(c.name)));
  if (rule.tag) head.append(el('span', 'tag', rule.tag));
  const open = el('button', 'icon-btn small', '✎');
  open.type = 'button';
  open.title = rule.title;
  open.setAttribute('aria-label', rule.title);
  open.dataset.focus = `${str(c.id)}\n`;
  open.addEventListener('click', () => openContact(c));
  head.append(open);
  item.append(head);

  const company = str(c.company);
  if (company !== '' && company !== str(c.name)) item.append(el('div', 'c-company', company));

  const phones = phonesOf(c);
  if (phones.length === 0) {
    item.append(el('div', 'muted-text', 'Nessun numero'));
    return item;
  }
  const ordered = onlyExtensions ? [...phones.filter(isExtension), ...phones.filter((p) => !isExtension(p))] : phones;
  const numbers = el('div', 'c-numbers');
  numbers.append(...ordered.map((p) => numberButton(p, `${str(c.id)}\n${phones.indexOf(p)}`)));
  item.append(numbers);
  return item;
}

function numberButton(phone, focusKey) {
  const number = str(phone.number);
  const button = el('button', 'num');
  button.type = 'button';
  button.dataset.focus = focusKey;
  button.append(el('span', 'num-label', str(phone.label) || 'Telefono'));
  const state = isExtension(phone) ? extState(number) : null;
  const dot = state === null ? null : extDot(number);
  if (dot) button.append(dot);
  button.append(el('span', '', number));
  button.title = dot ? `Chiama ${number} · ${extText(state)}` : `Chiama ${number}`;
  if (dot && onlyExtensions) {
    const text = el('span', 'ext-text', extText(state));
    addStateClass(text, state);
    button.append(text);
  }
  button.addEventListener('click', () => dial(number));
  return button;
}

function setContactFilter(extensions) {
  onlyExtensions = extensions;
  for (const [id, on] of [['filter-all', !extensions], ['filter-ext', extensions]]) {
    $(id).classList.toggle('active', on);
    $(id).setAttribute('aria-selected', String(on));
  }
  renderContacts();
}

function phoneRow(phone = { label: 'Ufficio', number: '' }, readOnly = false) {
  const row = el('div', 'phone-row');
  const label = str(phone.label);
  const select = document.createElement('select');
  select.setAttribute('aria-label', 'Tipo di numero');
  for (const l of PHONE_LABELS) select.append(new Option(l, l));
  // A label from an import or another program is kept as it is.
  if (label !== '' && !PHONE_LABELS.includes(label)) select.append(new Option(label, label));
  select.value = label || 'Telefono';
  const field = el('input');
  field.type = 'tel';
  field.autocomplete = 'off';
  field.placeholder = 'Numero';
  field.value = str(phone.number);
  select.disabled = readOnly;
  field.disabled = readOnly;
  row.append(select, field);
  if (!readOnly) {
    const remove = el('button', 'icon-btn small', '✕');
    remove.type = 'button';
    remove.title = 'Rimuovi numero';
    remove.setAttribute('aria-label', 'Rimuovi numero');
    remove.addEventListener('click', () => {
      // The focus stays in the form: on a neighbouring row, else on what follows the rows.
      const next = row.nextElementSibling?.querySelector('select') ?? row.previousElementSibling?.querySelector('select')
        ?? row.parentElement?.nextElementSibling;
      row.remove();
      next?.focus();
    });
    row.append(remove);
  }
  return row;
}

function openContact(c) {
  const rule = sourceRule(c);
  const readOnly = Boolean(c) && rule.readOnly !== null;
  const form = $('contact-form');
  const field = (name) => form.elements.namedItem(name);
  form.reset();
  for (const name of ['id', 'name', 'company', 'email', 'notes']) field(name).value = c ? str(c[name]) : '';
  for (const name of ['name', 'company', 'email', 'notes']) field(name).disabled = readOnly;
  const phones = phonesOf(c);
  $('phone-rows').replaceChildren(...(phones.length > 0 ? phones.map((p) => phoneRow(p, readOnly))
    : [phoneRow(undefined, readOnly)]));
  const hasId = str(c?.id) !== '';
  $('add-phone').classList.toggle('hidden', readOnly);
  $('contact-save').classList.toggle('hidden', readOnly);
  $('contact-delete').classList.toggle('hidden', readOnly || !hasId);
  $('contact-title').textContent = readOnly ? rule.readOnly : (hasId ? 'Modifica contatto' : 'Nuovo contatto');
  $('contact-error').textContent = '';
  contactOpener = document.activeElement;
  $('contact-dialog').classList.remove('hidden');
  (readOnly ? $('contact-cancel') : field('name')).focus();
}

function closeContact() {
  $('contact-dialog').classList.add('hidden');
  const back = contactOpener;
  contactOpener = null;
  if (back?.isConnected && back !== document.body) back.focus();
}

// Runs a command with its button disabled; the focus comes back to the
// button if it was lost while the button could not hold it.
async function whileBusy(button, run) {
  button.disabled = true;
  try {
    return await run();
  } finally {
    button.disabled = false;
    if (document.activeElement === document.body && !button.closest('.hidden')) button.focus();
  }
}

async function saveContact(e) {
  e.preventDefault();
  const save = $('contact-save');
  if (save.disabled) return;
  const form = $('contact-form');
  const field = (name) => form.elements.namedItem(name).value;
  const phones = [...$('phone-rows').querySelectorAll('.phone-row')]
    .map((row) => ({ label: row.querySelector('select').value, number: row.querySelector('input').value.trim() }))
    .filter((p) => p.number !== '');
  const contact = { id: field('id'), name: field('name'), company: field('company'), phones, email: field('email'),
    notes: field('notes'), source: 'local' };
  const r = await whileBusy(save, () => act('save_contact', { contact }, 'contact-error'));
  if (!r.ok) return;
  closeContact();
  await loadContacts();
  toast('Contatto salvato');
}

async function deleteContact() {
  const id = $('contact-form').elements.namedItem('id').value;
  if (id === '' || !confirm('Eliminare questo contatto?')) return;
  const r = await act('delete_contact', { id }, 'contact-error');
  if (!r.ok) return;
  closeContact();
  await loadContacts();
}

async function importContacts() {
  const r = await act('import_contacts', {}, null);
  if (!r.ok || r.value === null || typeof r.value !== 'object') return;
  await loadContacts();
  const added = Number(r.value.added ?? 0);
  const skipped = Number(r.value.skipped ?? 0);
  toast(skipped !== 0 ? `Importati ${added} contatti (${skipped} già presenti o senza nome)` : `Importati ${added} contatti`);
}

function attachContactHandlers() {
  $('contact-search').addEventListener('input', renderContacts);
  $('filter-all').addEventListener('click', () => setContactFilter(false));
  $('filter-ext').addEventListener('click', () => setContactFilter(true));
  $('contact-new').addEventListener('click', () => openContact(null));
  $('contact-import').addEventListener('click', importContacts);
  $('contact-form').addEventListener('submit', saveContact);
  $('contact-cancel').addEventListener('click', closeContact);
  $('contact-delete').addEventListener('click', deleteContact);
  $('add-phone').addEventListener('click', () => {
    const row = phoneRow({ label: 'Cellulare', number: '' });
    $('phone-rows').append(row);
    row.querySelector('input').focus();
  });
  $('contact-dialog').addEventListener('click', (e) => {
    if (e.target === e.currentTarget) closeContact();
  });
  $('contact-dialog').addEventListener('keydown', (e) => {
    if (e.key === 'Escape') closeContact();
  });
}

/* ==== History ==== */

// The direction mark and the outcome of a call of the history.
function historyLook(item) {
  const forwarded = str(item.forwarded_to);
  const talk = fmtDuration(Math.max(0, Math.floor(Number(item.duration_secs) || 0)));
  if (item.direction === 'incoming') {
    if (item.answered === true) return { icon: forwarded ? '↪' : '↙', outcome: talk, missed: false };
    if (forwarded) return { icon: '↪', outcome: `Inoltrata a ${forwarded}`, missed: false };
    return { icon: '↙', outcome: 'Persa', missed: true };
  }
  return { icon: '↗', outcome: item.answered === true ? talk : 'Non risposta', missed: false };
}

async function loadHistory() {
  const r = await act('get_history', {}, QUIET);
  if (!r.ok) return;
  const items = Array.isArray(r.value) ? r.value : [];
  $('history-empty').classList.toggle('hidden', items.length > 0);
  $('history').replaceChildren(...items.map(historyEntry));
}

function historyEntry(item) {
  const look = historyLook(item);
  const user = userPart(item.peer_uri);
  const name = str(item.contact) || str(item.peer_name);
  const line = str(item.line);
  const entry = el('li', look.missed ? 'h-row missed' : 'h-row');
  // The whole entry is the call-back button; it holds the "+" button, so it
  // cannot be a <button> itself.
  entry.tabIndex = 0;
  entry.setAttribute('role', 'button');
  entry.title = 'Richiama';
  entry.append(el('span', 'dir', look.icon));
  const middle = el('div', 'h-mid');
  middle.append(el('div', 'who', name ? `${name} (${user})` : user),
    el('div', 'meta', severalLines() && line ? `${look.outcome} · ${line}` : look.outcome));
  const right = el('div', 'h-right');
  right.append(el('span', 'when', fmtWhen(Number(item.started_at) || 0)));
  if (!item.contact) {
    const add = el('button', 'icon-btn small', '+');
    add.type = 'button';
    add.title = 'Aggiungi alla rubrica';
    add.setAttribute('aria-label', 'Aggiungi alla rubrica');
    add.addEventListener('click', (e) => {
      e.stopPropagation();
      openContact({ id: '', name: str(item.peer_name), company: '', phones: [{ label: 'Telefono', number: user }],
        email: '', notes: '', source: 'local' });
    });
    right.append(add);
  }
  entry.append(middle, right);
  entry.addEventListener('click', () => callBack(user));
  entry.addEventListener('keydown', (e) => {
    if (e.target !== entry || (e.key !== 'Enter' && e.key !== ' ')) return;
    e.preventDefault();
    callBack(user);
  });
  return entry;
}

// The number goes into the phone's field, ready to call; nothing is dialled.
function callBack(user) {
  showView('phone');
  $('number').value = user;
  showMatch();
}

async function clearHistory() {
  if (!confirm('Svuotare lo storico delle chiamate?')) return;
  const r = await act('clear_history', {}, null);
  if (r.ok) await loadHistory();
}

async function exportHistory() {
  const r = await act('export_history', {}, null);
  if (!r.ok || typeof r.value !== 'string') return;
  toast(`Storico salvato in ${r.value}`, 5000);
}

function attachHistoryHandlers() {
  $('export-history').addEventListener('click', exportHistory);
  $('clear-history').addEventListener('click', clearHistory);
}

/* ==== Settings: accounts and activation ==== */

const ACC_FIELDS = ['display_name', 'username', 'domain', 'auth_user', 'outbound_proxy', 'transport', 'srtp', 'regint'];

let accounts = { accounts: [], default: null, max: 8 };
let editingAccount = null;
// The form was opened for the very first account: its save leads to the phone.
let accountFormFirst = false;
// Where the focus goes back when the account form closes.
let accountFormOpener = null;
let managed = false;

// A field of a form by its name; the form's own properties (id, name,
// target, …) would shadow fields of those names.
function formItem(form, name) {
  return form.elements.namedItem(name);
}

function accountList() {
  return Array.isArray(accounts.accounts) ? accounts.accounts : [];
}

// Whether at least one account exists.
async function loadAccounts() {
  const r = await act('get_accounts', {}, 'acc-error');
  if (!r.ok) return false;
  if (r.value) accounts = r.value;
  pbxMode = enabledAccounts().some((a) => a.pbx === true);
  renderAccounts();
  renderLineSelect();
  return accountList().length > 0;
}

function enabledAccounts() {
  return accountList().filter((a) => a.enabled === true);
}

function severalLines() {
  return enabledAccounts().length > 1;
}

// The registration line of an entry; a disabled entry without one is off.
function accountLine(entry) {
  const line = regLines.find((l) => l.id === entry.id);
  if (line) return line;
  return entry.enabled ? null : { type: 'DISABLED' };
}

function renderAccounts() {
  const list = $('acc-list');
  const entries = accountList();
  const many = entries.length > 1;
  // Registration replies redraw the list at any time: a focused button
  // keeps the focus in its new row.
  const focus = list.contains(document.activeElement) ? document.activeElement.dataset : null;
  const focusKey = focus ? `${focus.acc} ${focus.action}` : null;
  const rowButton = (a, action, text, cls, onClick) => {
    const b = textButton(text, cls, onClick);
    b.dataset.acc = a.id;
    b.dataset.action = action;
    return b;
  };
  list.replaceChildren();
  for (const a of entries) {
    const line = accountLine(a);
    const row = el('div', 'ol-row acc-row');
    const main = el('div', 'ol-main');
    const title = el('strong', 'ol-title');
    title.append(el('span', `acc-dot ${regClass(line)}`), el('span', 'acc-name', String(a.name ?? '')));
    if (a.is_default && many) title.append(el('span', 'tag', 'Per chiamare'));
    if (a.managed) title.append(el('span', 'tag', 'Dal portale'));
    if (a.pbx) title.append(el('span', 'tag', 'Centralino'));
    let status = ` ${a.username}@${a.domain} · ${regLineText(line)}`;
    if (a.enabled && !a.managed && !a.has_password) status += ' · manca la password';
    main.append(title, el('span', 'ol-status', status));
    const buttons = el('div', 'ol-buttons');
    if (many && a.enabled && !a.is_default) {
      buttons.append(rowButton(a, 'default', 'Usa per chiamare', 'secondary small', () => setDefaultAccount(a.id)));
    }
    if (!a.managed) {
      buttons.append(rowButton(a, 'edit', 'Modifica', 'secondary small', () => openAccountForm(a)),
        rowButton(a, 'delete', 'Elimina', 'link danger small', () => deleteAccount(a)));
    }
    row.append(main, buttons);
    list.append(row);
  }
  if (focusKey) {
    [...list.querySelectorAll('button')].find((b) => `${b.dataset.acc} ${b.dataset.action}` === focusKey)?.focus();
  }
  const max = Number.isInteger(accounts.max) ? accounts.max : 8;
  $('acc-add').classList.toggle('hidden', entries.length >= max || !$('account-form').classList.contains('hidden'));
}

function renderLineSelect() {
  const enabled = enabledAccounts();
  const select = $('out-line');
  $('line-row').classList.toggle('hidden', enabled.length < 2);
  select.replaceChildren(...enabled.map((a) => {
    const line = regLines.find((l) => l.id === a.id);
    const offline = line !== undefined && regClass(line) !== 'st-ok';
    return new Option(offline ? `${a.name} (non in linea)` : String(a.name ?? ''), a.id);
  }));
  const chosen = enabled.some((a) => a.id === accounts.default) ? accounts.default : enabled[0]?.id;
  select.value = chosen ?? '';
  if (chosen === undefined) select.selectedIndex = -1;
}

async function setDefaultAccount(id) {
  const r = await act('set_default_account', { id }, null);
  await loadAccounts();
  const entry = accountList().find((a) => a.id === id);
  if (r.ok && entry) toast(`Le chiamate partono da «${entry.name}»`);
}

function openAccountForm(entry) {
  const form = $('account-form');
  const empty = accountList().length === 0;
  if (form.classList.contains('hidden')) accountFormOpener = document.activeElement;
  form.reset();
  editingAccount = entry ? entry.id : null;
  accountFormFirst = empty;
  $('acc-form-title').textContent = entry ? `Modifica «${entry.name}»`
    : (empty ? 'Il tuo account VoIP' : 'Nuovo account');
  for (const key of ACC_FIELDS) formItem(form, key).value = entry?.[key] ?? '';
  formItem(form, 'label').value = entry?.label ?? '';
  formItem(form, 'transport').value = entry?.transport || 'udp';
  formItem(form, 'srtp').value = entry?.srtp || 'off';
  formItem(form, 'regint').value = String(entry?.regint ?? 300);
  formItem(form, 'pbx').checked = entry?.pbx === true;
  formItem(form, 'enabled').checked = entry ? entry.enabled === true : true;
  $('pw-hint').textContent = entry?.has_password ? 'Password salvata nel portachiavi. Lascia vuoto per non cambiarla.' : '';
  $('form-error').textContent = '';
  $('acc-cancel').classList.toggle('hidden', empty);
  form.classList.remove('hidden');
  $('acc-add').classList.add('hidden');
  formItem(form, 'username').focus();
}

function closeAccountForm() {
  const form = $('account-form');
  const wasOpen = !form.classList.contains('hidden');
  form.classList.add('hidden');
  editingAccount = null;
  renderAccounts();
  if (!wasOpen) return;
  const opener = accountFormOpener;
  accountFormOpener = null;
  // The opening button may have been redrawn since: its row's new one.
  const redrawn = opener?.dataset?.acc
    ? [...$('acc-list').querySelectorAll('button')].find((b) => b.dataset.acc === opener.dataset.acc
      && b.dataset.action === opener.dataset.action) : null;
  const back = opener?.isConnected && opener.offsetParent !== null ? opener : redrawn ?? $('acc-add');
  back.focus();
}

function accountFromForm(form) {
  const text = (name) => formItem(form, name).value.trim();
  const orNull = (name) => text(name) || null;
  const regint = parseInt(formItem(form, 'regint').value, 10);
  return {
    display_name: text('display_name'),
    username: text('username'),
    domain: text('domain'),
    auth_user: orNull('auth_user'),
    outbound_proxy: orNull('outbound_proxy'),
    transport: formItem(form, 'transport').value,
    srtp: formItem(form, 'srtp').value,
    regint: Number.isNaN(regint) ? 300 : Math.max(0, regint),
    pbx: formItem(form, 'pbx').checked,
  };
}

async function saveAccountForm(e) {
  e.preventDefault();
  const form = $('account-form');
  const account = accountFromForm(form);
  const first = accountFormFirst;
  const submit = form.querySelector('button[type="submit"]');
  submit.disabled = true;
  $('form-error').textContent = '';
  const password = formItem(form, 'password').value;
  const r = await act('save_account', {
    id: editingAccount,
    label: formItem(form, 'label').value.trim(),
    enabled: formItem(form, 'enabled').checked,
    account,
    password: password === '' ? null : password,
  }, 'form-error');
  if (r.ok) {
    formItem(form, 'password').value = '';
    closeAccountForm();
    await loadAccounts();
    await refreshReg();
    forgetExtStates();
    renderContacts();
    toast('Account salvato');
    if (first) showView('phone');
  } else {
    // The engine's refusal comes after the list was saved: show the list as
    // it now is, and let a second save edit the entry rather than add it again.
    await loadAccounts();
    await refreshReg();
    const aor = `sip:${account.username}@${account.domain}`.toLowerCase();
    const saved = editingAccount === null ? accountList().find((a) => String(a.aor).toLowerCase() === aor) : null;
    if (saved) {
      editingAccount = saved.id;
      $('acc-form-title').textContent = `Modifica «${saved.name}»`;
      $('acc-cancel').classList.remove('hidden');
    }
  }
  submit.disabled = false;
}

async function deleteAccount(entry) {
  const only = accountList().length === 1;
  const question = `Eliminare l'account «${entry.name}» (${entry.username}@${entry.domain})? `
    + 'La password salvata viene tolta dal portachiavi.'
    + (only ? ' Non ci saranno più account: Solvani non potrà chiamare né ricevere.' : '');
  if (!confirm(question)) return;
  const r = await act('delete_account', { id: entry.id }, 'acc-error');
  if (r.ok) {
    if (editingAccount === entry.id) closeAccountForm();
    await loadAccounts();
    await refreshReg();
    toast(`Account «${entry.name}» eliminato`);
    return;
  }
  // The entry may be gone although the engine refused: reload, keep the error.
  const error = $('acc-error').textContent;
  await loadAccounts();
  await refreshReg();
  if (editingAccount === entry.id && !accountList().some((a) => a.id === entry.id)) closeAccountForm();
  $('acc-error').textContent = error;
}

async function loadProvisioning() {
  const r = await act('provisioning_status', {}, QUIET);
  if (!r.ok || !r.value) return;
  const p = r.value;
  managed = p.managed === true;
  $('prov-managed').classList.toggle('hidden', !managed);
  $('prov-activate').classList.toggle('hidden', managed);
  if (managed) {
    $('prov-tenant').textContent = p.tenant || 'Configurato dal portale';
    const portal = accountList().find((a) => a.managed === true);
    let summary = portal ? ` ${portal.name} · ${portal.username}@${portal.domain}` : '';
    if (p.last_check !== null && p.last_check !== undefined) summary += ` · controllato ${fmtWhen(p.last_check)}`;
    $('prov-summary').textContent = summary;
    $('prov-error').textContent = p.last_error ? `Ultimo controllo non riuscito: ${p.last_error}` : '';
  } else {
    const server = formItem($('activate-form'), 'server');
    if (server.value === '' && p.default_server) server.value = p.default_server;
    $('prov-server-box').open = !p.default_server;
  }
}

async function activateDevice(e) {
  e.preventDefault();
  const form = $('activate-form');
  const submit = form.querySelector('button[type="submit"]');
  submit.disabled = true;
  submit.textContent = 'Attivazione…';
  const r = await act('activate_device', {
    server: formItem(form, 'server').value.trim(),
    code: formItem(form, 'code').value,
  }, 'activate-error');
  submit.textContent = 'Attiva';
  submit.disabled = false;
  if (!r.ok) return;
  formItem(form, 'code').value = '';
  // The portal's account makes the first-run form needless.
  if (accountFormFirst && editingAccount === null) closeAccountForm();
  await loadAccounts();
  await loadProvisioning();
  await loadExtStates();
  await loadContacts();
  toast(typeof r.value === 'string' && r.value !== '' ? `Solvani configurato per ${r.value}` : 'Solvani configurato');
  showView('phone');
}

async function refreshProvisioning() {
  const button = $('prov-refresh');
  button.disabled = true;
  const r = await act('provisioning_refresh', {}, 'prov-error');
  button.disabled = false;
  await loadProvisioning();
  if (r.ok) toast('Configurazione aggiornata');
}

async function deactivateDevice() {
  if (!confirm('Disattivare Solvani su questo PC? Account e interni del portale verranno tolti; '
    + 'per riattivarlo servirà un nuovo codice.')) return;
  const r = await act('deactivate_device', {}, 'prov-error');
  if (!r.ok) return;
  await loadAccounts();
  await refreshReg();
  await loadProvisioning();
  await loadContacts();
  toast('Questo PC è stato disattivato');
}

function attachAccountHandlers() {
  $('account-form').addEventListener('submit', saveAccountForm);
  $('acc-add').addEventListener('click', () => openAccountForm(null));
  $('acc-cancel').addEventListener('click', closeAccountForm);
  $('out-line').addEventListener('change', (e) => setDefaultAccount(e.target.value));
  $('activate-form').addEventListener('submit', activateDevice);
  $('prov-refresh').addEventListener('click', refreshProvisioning);
  $('prov-deactivate').addEventListener('click', deactivateDevice);
}

/* ==== Settings: other sections ==== */

let winPrefs = null;
let mohPlaying = false;

async function loadWindow() {
  const r = await act('get_window_prefs', {}, QUIET);
  if (!r.ok || !r.value) return;
  const v = r.value;
  winPrefs = {
    always_on_top: v.always_on_top === true,
    front_on_ring: v.front_on_ring !== false,
    close_to: v.close_to || 'taskbar',
  };
  $('win-ontop').checked = winPrefs.always_on_top;
  $('win-ring').checked = winPrefs.front_on_ring;
  const mac = v.os === 'macos';
  $('win-close-taskbar').textContent = mac ? 'riducila nel Dock' : 'riducila nella barra delle applicazioni';
  $('win-close-tray').textContent = mac ? 'nascondila nella barra dei menu' : "nascondila nell'area di notifica";
  $('win-close').value = winPrefs.close_to;
}

async function saveWindow(change) {
  if (!winPrefs) return;
  const prefs = { ...winPrefs, ...change };
  const r = await act('set_window_prefs', { prefs }, 'win-error');
  if (r.ok) winPrefs = prefs;
  else await loadWindow();
}

async function loadMoh() {
  $('moh-pbx-note').classList.toggle('hidden', !pbxMode);
  const r = await act('moh_status', {}, QUIET);
  if (!r.ok || !r.value) return;
  const s = r.value;
  if (s.custom) {
    $('moh-name').textContent = String(s.name ?? '');
    $('moh-info').textContent = ` Musica tua · ${fmtDuration(Math.round(Number(s.secs) || 0))}`;
  } else {
    $('moh-name').textContent = 'Brano predefinito di Solvani';
    $('moh-info').textContent = ' Musica originale, già pronta';
  }
  $('moh-reset').classList.toggle('hidden', !s.custom);
}

function stopMoh() {
  $('moh-audio').pause();
  mohPlaying = false;
  const button = $('moh-play');
  button.textContent = 'Ascolta';
  button.setAttribute('aria-pressed', 'false');
}

async function toggleMoh() {
  if (mohPlaying) {
    stopMoh();
    return;
  }
  const r = await act('moh_preview', {}, 'moh-error');
  if (!r.ok || typeof r.value !== 'string') return;
  const audio = $('moh-audio');
  audio.src = r.value;
  try {
    await audio.play();
  } catch (err) {
    $('moh-error').textContent = `Impossibile riprodurre l'anteprima: ${err?.message ?? err}`;
    return;
  }
  // The user may have left the settings while the preview was on its way.
  if (!$('view-settings').classList.contains('active')) {
    audio.pause();
    return;
  }
  mohPlaying = true;
  $('moh-play').textContent = 'Ferma';
  $('moh-play').setAttribute('aria-pressed', 'true');
}

async function pickMoh() {
  stopMoh();
  const button = $('moh-pick');
  button.disabled = true;
  button.textContent = 'Conversione…';
  const r = await act('moh_choose', {}, 'moh-error');
  button.textContent = 'Scegli un file…';
  button.disabled = false;
  if (!r.ok || !r.value) return;
  await loadMoh();
  toast(r.value.truncated === true ? 'Musica impostata: usati i primi 5 minuti, con dissolvenza'
    : 'Musica di attesa impostata: vale dalla prossima messa in attesa', 5000);
}

async function resetMoh() {
  stopMoh();
  const r = await act('moh_reset', {}, 'moh-error');
  if (!r.ok) return;
  await loadMoh();
  toast('Torna il brano predefinito');
}

function syncedText(count, when) {
  return ` ${count} contatti${when !== null && when !== undefined ? ` · aggiornato ${fmtWhen(when)}` : ''}`;
}

async function loadOutlook(errTarget = QUIET) {
  const r = await act('outlook_status', {}, errTarget);
  if (!r.ok || !r.value) return r;
  const s = r.value;
  const account = s.m365_account || null;
  $('m365-connect').classList.toggle('hidden', s.m365_available !== true || account !== null);
  $('m365-sync').classList.toggle('hidden', account === null);
  $('m365-disconnect').classList.toggle('hidden', account === null);
  let status = ' Non collegato';
  if (s.m365_available !== true) status = ' Non disponibile in questa versione';
  else if (account !== null) status = ` ${account} ·${syncedText(s.m365_count, s.m365_synced)}`;
  $('m365-status').textContent = status;
  $('classic-row').classList.toggle('hidden', s.classic_available === false);
  $('classic-status').textContent = s.classic_synced !== null && s.classic_synced !== undefined
    ? syncedText(s.classic_count, s.classic_synced) : ' Solo Outlook classico';
  return r;
}

async function outlookAction(button, cmd, success) {
  const text = button.textContent;
  button.disabled = true;
  button.textContent = 'Attendere…';
  const r = await act(cmd, {}, 'outlook-error');
  button.textContent = text;
  button.disabled = false;
  if (!r.ok) return;
  await loadContacts();
  await loadOutlook();
  toast(success(r.value));
}

async function disconnectM365() {
  if (!confirm('Scollegare Microsoft 365? I suoi contatti verranno tolti dalla rubrica di Solvani.')) return;
  const r = await act('m365_disconnect', {}, 'outlook-error');
  if (!r.ok) return;
  await loadContacts();
  await loadOutlook();
}

function showFwdBadge(settings) {
  const badge = $('fwd-badge');
  const on = settings?.enabled === true;
  badge.classList.toggle('hidden', !on);
  badge.textContent = on ? `Inoltro attivo: le chiamate vanno a ${settings.target}` : '';
}

async function loadForwarding() {
  const r = await act('get_forwarding', {}, QUIET);
  if (!r.ok || !r.value) return r;
  const form = $('fwd-form');
  formItem(form, 'enabled').checked = r.value.enabled === true;
  formItem(form, 'target').value = String(r.value.target ?? '');
  showFwdBadge(r.value);
  return r;
}

async function saveForwarding(e) {
  e.preventDefault();
  const form = $('fwd-form');
  const enabled = formItem(form, 'enabled').checked;
  const target = resolveTarget(formItem(form, 'target').value.trim());
  if (enabled && target === '') {
    $('fwd-error').textContent = 'Indica il numero a cui inoltrare';
    return;
  }
  const settings = { enabled, target };
  const r = await act('set_forwarding', { settings }, 'fwd-error');
  if (!r.ok) return;
  showFwdBadge(settings);
  toast(enabled ? `Inoltro attivo verso ${target}` : 'Inoltro disattivato');
}

function fillSelect(select, options, value) {
  const list = Array.isArray(options) ? options : [];
  select.replaceChildren(...list.map((o) => new Option(String(o.name ?? o.id), String(o.id))));
  if (value && !list.some((o) => String(o.id) === value)) select.append(new Option('Non collegato', value));
  select.value = value || 'default';
}

async function loadAudio() {
  const r = await act('get_audio', {}, 'audio-error');
  if (!r.ok || !r.value) return;
  const { settings = {}, inputs, outputs } = r.value;
  const form = $('audio-form');
  fillSelect(formItem(form, 'input'), inputs, String(settings.input ?? ''));
  fillSelect(formItem(form, 'output'), outputs, String(settings.output ?? ''));
  formItem(form, 'echo_cancel').checked = settings.echo_cancel === true;
}

async function saveAudio() {
  const form = $('audio-form');
  const settings = {
    input: formItem(form, 'input').value,
    output: formItem(form, 'output').value,
    echo_cancel: formItem(form, 'echo_cancel').checked,
  };
  const r = await act('set_audio', { settings }, 'audio-error');
  if (r.ok) toast('Impostazioni audio applicate');
}

async function saveBackup() {
  const button = $('backup-save');
  button.disabled = true;
  const r = await act('backup_export', {}, 'backup-error');
  button.disabled = false;
  if (r.ok && typeof r.value === 'string') toast(`Backup salvato in ${r.value}`, 6000);
}

const BACKUP_DAY_FMT = dateFormat({ dateStyle: 'long', timeStyle: 'short' });

function restoreQuestion(p) {
  const device = p.device ? ` (${p.device})` : '';
  const names = Array.isArray(p.accounts) ? p.accounts : [];
  const extras = [];
  if (p.moh !== null && p.moh !== undefined) extras.push(`musica di attesa «${p.moh}»`);
  if (p.forward !== null && p.forward !== undefined) extras.push(`inoltro a ${p.forward}`);
  return [
    `Backup del ${BACKUP_DAY_FMT.format(new Date(p.created_at * 1000))}${device}, Solvani ${p.app_version}.`,
    '',
    names.length ? `Account: ${names.join(', ')}` : 'Account: nessuno',
    `Rubrica: ${p.contacts} contatti · Pulsantiera: ${p.keys} tasti programmati su ${p.key_count}`,
    `Storico: ${p.history} chiamate${extras.length ? ` · ${extras.join(' · ')}` : ''}`,
    '',
    'Le impostazioni di questo PC verranno sostituite (restano l\'account del portale e i dispositivi audio; '
      + 'lo storico si aggiunge). Continuare?',
  ].join('\n');
}

async function restoreBackup() {
  const button = $('backup-restore');
  button.disabled = true;
  const opened = await act('backup_open', {}, 'backup-error');
  button.disabled = false;
  if (!opened.ok || !opened.value) return;
  if (!confirm(restoreQuestion(opened.value))) return;
  button.disabled = true;
  const r = await act('backup_restore', {}, 'backup-error');
  button.disabled = false;
  if (!r.ok) return;
  await loadAccounts();
  await refreshReg();
  await loadKeys();
  await loadContacts();
  loadForwarding();
  loadAudio();
  loadMoh();
  loadWindow();
  changeVolume(0);
  const s = r.value ?? {};
  toast(`Configurazione ripristinata: ${s.accounts} account, ${s.contacts} contatti`
    + (s.history_added ? `, ${s.history_added} chiamate nello storico` : ''), 6000);
  if (Array.isArray(s.need_password) && s.need_password.length > 0) {
    $('backup-error').textContent = `Manca la password di: ${s.need_password.join(', ')}. `
      + 'Inseriscila con «Modifica» nella sezione Account VoIP.';
  }
}

async function showLog() {
  const r = await act('engine_log', {}, QUIET);
  if (r.ok) $('log').textContent = typeof r.value === 'string' ? r.value : '';
}

function attachSettingsHandlers() {
  $('win-ontop').addEventListener('change', (e) => saveWindow({ always_on_top: e.target.checked }));
  $('win-ring').addEventListener('change', (e) => saveWindow({ front_on_ring: e.target.checked }));
  $('win-close').addEventListener('change', (e) => saveWindow({ close_to: e.target.value }));
  $('moh-play').addEventListener('click', toggleMoh);
  $('moh-audio').addEventListener('ended', stopMoh);
  $('moh-pick').addEventListener('click', pickMoh);
  $('moh-reset').addEventListener('click', resetMoh);
  $('classic-sync').addEventListener('click', (e) => outlookAction(e.currentTarget, 'outlook_classic_sync',
    (n) => `Letti ${n} contatti da Outlook`));
  $('m365-connect').addEventListener('click', (e) => {
    toast('Accedi con il tuo account Microsoft nella finestra del browser', 6000);
    outlookAction(e.currentTarget, 'm365_connect', (n) => `Microsoft 365 collegato: ${n} contatti`);
  });
  $('m365-sync').addEventListener('click', (e) => outlookAction(e.currentTarget, 'm365_sync',
    (n) => `Rubrica aggiornata: ${n} contatti da Microsoft 365`));
  $('m365-disconnect').addEventListener('click', disconnectM365);
  $('fwd-form').addEventListener('submit', saveForwarding);
  $('fwd-badge').addEventListener('click', () => showView('settings'));
  const audio = $('audio-form');
  audio.addEventListener('submit', (e) => e.preventDefault());
  audio.addEventListener('change', saveAudio);
  $('backup-save').addEventListener('click', saveBackup);
  $('backup-restore').addEventListener('click', restoreBackup);
  $('restart').addEventListener('click', () => {
    act('restart_engine', {}, QUIET);
    toast('Riavvio del motore…');
  });
  $('show-log').addEventListener('click', showLog);
}

/* ==== Support ==== */

const SUP_STATES = {
  nuovo: { label: 'nuovo', color: '#2563eb' },
  in_lavorazione: { label: 'in lavorazione', color: '#d97706' },
  attesa: { label: 'in attesa', color: '#d97706' },
  risolto: { label: 'risolto', color: '#16a34a' },
  chiuso: { label: 'chiuso', color: '#6b7280' },
};
const SUP_OTHER_COLOR = '#6b7280';
const SUP_WHEN_FMT = dateFormat({ day: '2-digit', month: '2-digit', hour: '2-digit', minute: '2-digit' });
const SUP_HINT_PORTAL = 'Versione, stato delle linee e impostazioni audio, più le ultime righe del registro del motore. '
  + 'Nessuna password.';
const SUP_HINT_MAIL = 'Versione, stato delle linee e impostazioni audio. Nessuna password.';
const SUP_EMPTY_INPUT = "Scrivi l'oggetto e la descrizione del problema.";

// The last support_status reply, or null.
let support = null;
// The ticket shown in the detail, or null.
let supDetail = null;
// How many ticket lists are being loaded.
let supListsLoading = 0;

function supByPortal() {
  return Boolean(support) && support.via_portal === true && support.enabled === true;
}

function supPill(stato) {
  const known = typeof stato === 'string' && Object.hasOwn(SUP_STATES, stato) ? SUP_STATES[stato] : null;
  const color = known ? known.color : SUP_OTHER_COLOR;
  const pill = el('span', 'sup-pill', known ? known.label : str(stato).replaceAll('_', ' '));
  pill.style.color = color;
  pill.style.backgroundColor = `${color}1a`;
  return pill;
}

function supWhen(text) {
  if (!text) return '';
  const when = new Date(String(text));
  return Number.isNaN(when.getTime()) ? '' : SUP_WHEN_FMT.format(when);
}

function supCode(ticket) {
  return str(ticket.codice) || `#${str(ticket.id)}`;
}

function openSupport() {
  showView('support');
  loadSupport();
}

function supStateLine(portal, mail) {
  const who = str(support.name) || 'la tua azienda';
  if (portal) {
    const email = str(support.email);
    return `I ticket arrivano all'assistenza di Lunaverde per ${who}${email ? ` (${email})` : ''}. `
      + 'Le risposte le trovi in «I miei ticket».';
  }
  if (support.via_portal === true && str(support.error) !== '') {
    return `Il portale non risponde (${support.error}). Intanto puoi scrivere all'assistenza: si apre il programma `
      + `di posta con un messaggio per ${mail}.`;
  }
  if (support.via_portal === true) {
    return 'Per la tua azienda i ticket non sono ancora attivi nel portale. Puoi scrivere all\'assistenza: si apre il '
      + `programma di posta con un messaggio per ${mail}.`;
  }
  return `Si apre il programma di posta con un messaggio per ${mail}, con i dati tecnici già inseriti.`;
}

async function loadSupport() {
  $('sup-error').textContent = '';
  $('sup-msg').textContent = '';
  $('sup-state').textContent = 'Un momento…';
  const r = await act('support_status', {}, 'sup-error');
  if (!r.ok || !r.value || typeof r.value !== 'object') {
    support = null;
    $('sup-state').textContent = '';
    return;
  }
  support = r.value;
  const portal = supByPortal();
  const mail = str(support.support_email);
  $('sup-tabs').classList.toggle('hidden', !portal);
  $('sup-prio-row').classList.toggle('hidden', !portal);
  $('sup-submit').textContent = portal ? 'Invia ticket' : "Scrivi all'assistenza";
  $('sup-allega-hint').textContent = portal ? SUP_HINT_PORTAL : SUP_HINT_MAIL;
  $('sup-state').textContent = supStateLine(portal, mail);
  $('sup-alt').textContent = portal ? `Oppure scrivi a ${mail}.` : '';
  $('sup-tech').textContent = str(support.tech);
  setSupTab('new');
}

function setSupTab(tab) {
  const list = tab === 'list';
  for (const [id, on] of [['sup-tab-new', !list], ['sup-tab-list', list]]) {
    $(id).classList.toggle('active', on);
    $(id).setAttribute('aria-selected', String(on));
  }
  $('sup-form').classList.toggle('hidden', list);
  $('sup-list-box').classList.toggle('hidden', !list);
  $('sup-detail').classList.add('hidden');
  supDetail = null;
  if (list) loadSupTickets();
}

async function sendSupport(e) {
  e.preventDefault();
  const form = $('sup-form');
  const field = (name) => form.elements.namedItem(name);
  const submit = $('sup-submit');
  if (submit.disabled) return;
  const oggetto = field('oggetto').value.replace(TRIM_WS, '');
  const descrizione = field('descrizione').value.replace(TRIM_WS, '');
  $('sup-msg').textContent = '';
  $('sup-error').textContent = '';
  if (oggetto === '' || descrizione === '') {
    $('sup-error').textContent = SUP_EMPTY_INPUT;
    return;
  }
  const allega = field('allega').checked;
  if (supByPortal()) {
    const r = await whileBusy(submit, () => act('support_create',
      { oggetto, descrizione, priorita: field('priorita').value, allega }, 'sup-error'));
    if (!r.ok) return;
    const codice = str(r.value?.codice);
    $('sup-msg').textContent = codice !== ''
      ? `Ticket ${codice} inviato: ti risponderemo al più presto. Lo trovi in «I miei ticket».`
      : 'Ticket inviato: ti risponderemo al più presto.';
    field('oggetto').value = '';
    field('descrizione').value = '';
    field('priorita').value = 'media';
  } else {
    const r = await whileBusy(submit, () => act('support_mail', { oggetto, descrizione, allega }, 'sup-error'));
    if (r.ok) $('sup-msg').textContent = 'Si è aperto il programma di posta: controlla il messaggio e invialo.';
  }
}

async function loadSupTickets() {
  $('sup-list-error').textContent = '';
  const refresh = $('sup-refresh');
  supListsLoading += 1;
  refresh.disabled = true;
  const r = await act('support_list', { aperti: $('sup-only-open').checked }, 'sup-list-error');
  supListsLoading -= 1;
  if (supListsLoading === 0) {
    refresh.disabled = false;
    if (document.activeElement === document.body && !refresh.closest('.hidden')) refresh.focus();
  }
  const tickets = r.ok && Array.isArray(r.value) ? r.value : [];
  $('sup-count').textContent = tickets.length === 1 ? '1 ticket' : `${tickets.length} ticket`;
  const items = tickets.map(supItem);
  if (r.ok && tickets.length === 0) items.push(el('p', 'empty', 'Nessun ticket.'));
  $('sup-list').replaceChildren(...items);
}

function supItem(ticket) {
  const item = el('button', 'sup-item');
  item.type = 'button';
  const top = el('span', 'sup-item-top');
  top.append(el('span', 'sup-item-code', supCode(ticket)), supPill(ticket.stato));
  const n = Number.isFinite(ticket.n_messaggi) ? ticket.n_messaggi : 0;
  const count = n === 1 ? '1 messaggio' : `${n} messaggi`;
  item.append(top, el('span', 'sup-item-subject', str(ticket.oggetto)),
    el('span', 'sup-item-meta', `${count} · aggiornato ${supWhen(ticket.aggiornato_il)}`));
  item.addEventListener('click', () => openSupTicket(ticket.id));
  return item;
}

async function openSupTicket(id) {
  $('sup-d-error').textContent = '';
  const r = await act('support_ticket', { id }, 'sup-list-error');
  if (!r.ok || !r.value || typeof r.value !== 'object') return;
  supDetail = r.value;
  $('sup-list-box').classList.add('hidden');
  $('sup-detail').classList.remove('hidden');
  renderSupDetail();
  $('sup-back').focus();
}

function renderSupDetail() {
  const ticket = supDetail;
  if (!ticket) return;
  $('sup-d-code').textContent = supCode(ticket);
  $('sup-d-state').replaceChildren(supPill(ticket.stato));
  $('sup-d-subject').textContent = str(ticket.oggetto);
  const messages = Array.isArray(ticket.messaggi) ? ticket.messaggi : [];
  $('sup-thread').replaceChildren(...messages.map((m) => {
    const mine = m?.autore_tipo === 'cliente';
    const bubble = el('div', mine ? 'sup-msg mine' : 'sup-msg');
    const who = str(m?.autore_nome) || (mine ? 'Tu' : 'Assistenza');
    bubble.append(el('div', 'sup-msg-who', `${who} · ${supWhen(m?.creato_il)}`), el('div', 'sup-msg-text', str(m?.testo)));
    return bubble;
  }));
  const closed = ticket.stato === 'chiuso' && !ticket.riapribile_fino;
  $('sup-reply-box').classList.toggle('hidden', closed);
  $('sup-closed').classList.toggle('hidden', !closed);
}

async function sendSupReply() {
  const ticket = supDetail;
  const testo = $('sup-reply').value.replace(TRIM_WS, '');
  const send = $('sup-reply-send');
  if (!ticket || testo === '' || send.disabled) return;
  $('sup-d-error').textContent = '';
  const r = await whileBusy(send, () => act('support_reply', { id: ticket.id, testo }, 'sup-d-error'));
  // The user may have gone back to the list meanwhile.
  if (!r.ok || !r.value || supDetail !== ticket) return;
  supDetail = r.value;
  $('sup-reply').value = '';
  renderSupDetail();
}

async function copySupTech() {
  try {
    await navigator.clipboard.writeText(support ? str(support.tech) : '');
    toast('Dati tecnici copiati');
  } catch (_) {
    toast('Non riesco a copiare: seleziona il testo e copialo a mano');
  }
}

function attachSupportHandlers() {
  $('support-close').addEventListener('click', () => showView('phone'));
  $('sup-tab-new').addEventListener('click', () => setSupTab('new'));
  $('sup-tab-list').addEventListener('click', () => setSupTab('list'));
  $('sup-form').addEventListener('submit', sendSupport);
  $('sup-refresh').addEventListener('click', loadSupTickets);
  $('sup-only-open').addEventListener('change', loadSupTickets);
  $('sup-back').addEventListener('click', () => {
    setSupTab('list');
    $('sup-tab-list').focus();
  });
  $('sup-reply-send').addEventListener('click', sendSupReply);
  $('sup-copy').addEventListener('click', copySupTech);
}

/* ==== Start ==== */

function attachHandlers() {
  for (const tab of document.querySelectorAll('.tabs .tab')) {
    tab.addEventListener('click', () => showView(tab.dataset.view));
  }
  $('reg').addEventListener('click', () => showView('settings'));
  $('help-btn').addEventListener('click', openSupport);
  attachCallHandlers();
  attachKeyHandlers();
  attachContactHandlers();
  attachHistoryHandlers();
  attachAccountHandlers();
  attachSettingsHandlers();
  attachSupportHandlers();
}

async function subscribe(name, handler) {
  try {
    await listen(name, (e) => handler(e.payload));
  } catch (_) {
    // Without the subscription the page still works; the loads below read
    // the state the event would have told.
  }
}

async function start() {
  await subscribe('sip-event', onSipEvent);
  await subscribe('history-updated', () => {
    if ($('view-history').classList.contains('active')) loadHistory();
  });
  await subscribe('contacts-updated', () => loadContacts());
  await subscribe('provisioning-changed', async (p) => {
    await loadAccounts();
    await refreshReg();
    await loadProvisioning();
    if (p && p.revoked === true) {
      forgetExtStates();
      renderContacts();
      toast("Questo PC è stato disattivato dall'amministratore", 6000);
    }
  });
  await subscribe('ext-state', onExtState);
  await subscribe('call-forwarded', (p) => toast(`Chiamata inoltrata a ${p?.target ?? ''}`));
  await subscribe('dial-request', (link) => {
    if (typeof link === 'string') dial(link);
  });

  const haveAccount = await loadAccounts();
  await refreshReg();
  await loadProvisioning();
  await loadExtStates();
  await loadContacts();
  await loadKeys();
  loadForwarding();
  changeVolume(0);
  if (haveAccount) {
    showView('phone');
  } else {
    showView('settings');
    openAccountForm(null);
  }
}

attachHandlers();
start();
