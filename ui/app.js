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

const TIME_FMT = new Intl.DateTimeFormat('it-IT', { hour: '2-digit', minute: '2-digit' });
const DAY_FMT = new Intl.DateTimeFormat('it-IT', { day: '2-digit', month: '2-digit' });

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

// The call screen never scrolls: the compact grids lose whole rows from
// their end until it fits; other numbers can still be typed.
function fitCallScreen() {
  for (const b of document.querySelectorAll('.keys-grid.compact .over')) b.classList.remove('over');
  const screen = $('call');
  if (screen.classList.contains('hidden')) return;
  for (const id of ['deflect-keys', 'xfer-keys']) {
    const grid = $(id);
    if (grid.getClientRects().length === 0) continue;
    const list = [...grid.querySelectorAll('.skey')];
    while (screen.scrollHeight - screen.clientHeight > 1 && list.length > 0) {
      const cut = list.length % KEYS_PER_ROW || KEYS_PER_ROW;
      for (const b of list.splice(list.length - cut)) b.classList.add('over');
    }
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

let contacts = [];

async function loadContacts() {
  const r = await act('list_contacts', {}, QUIET);
  if (r.ok && Array.isArray(r.value)) contacts = r.value;
  renderContacts();
  renderKeys();
}

function renderContacts() {}

function fillSuggestions() {}

// The first contact with a phone that matches the number.
function contactFor(number) {
  return contacts.find((c) => Array.isArray(c.phones) && c.phones.some((p) => sameNumber(p.number, number)));
}

// A phone labelled "Interno" is a colleague's extension.
function isExtension(phone) {
  return phone?.label === 'Interno';
}

/* ==== History ==== */

function loadHistory() {}

/* ==== Settings: accounts and activation ==== */

let accounts = { accounts: [], default: null, max: 8 };

// Whether at least one account exists.
async function loadAccounts() {
  const r = await act('get_accounts', {}, 'acc-error');
  if (!r.ok) return false;
  if (r.value) accounts = r.value;
  pbxMode = enabledAccounts().some((a) => a.pbx === true);
  renderAccounts();
  renderLineSelect();
  return Array.isArray(accounts.accounts) && accounts.accounts.length > 0;
}

function enabledAccounts() {
  return Array.isArray(accounts.accounts) ? accounts.accounts.filter((a) => a.enabled === true) : [];
}

function severalLines() {
  return enabledAccounts().length > 1;
}

async function loadProvisioning() {
  await act('provisioning_status', {}, QUIET);
}

function renderAccounts() {}

function renderLineSelect() {}

function openAccountForm() {}

/* ==== Settings: other sections ==== */

async function loadForwarding() {
  await act('get_forwarding', {}, QUIET);
}

function loadAudio() {}
function loadOutlook() {}
function loadMoh() {}
function stopMoh() {}
function loadWindow() {}

/* ==== Support ==== */

/* ==== Start ==== */

function attachHandlers() {
  for (const tab of document.querySelectorAll('.tabs .tab')) {
    tab.addEventListener('click', () => showView(tab.dataset.view));
  }
  $('reg').addEventListener('click', () => showView('settings'));
  $('help-btn').addEventListener('click', () => showView('support'));
  attachCallHandlers();
  attachKeyHandlers();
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
