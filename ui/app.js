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

function onSipEvent(payload) {
  if (payload && (payload.class === 'engine' || payload.class === 'register')) refreshReg();
}

// A link from the desktop (tel:, callto:, sip:).
function dialLink(link) {
  act('dial', { target: String(link) }, null);
}

// step 0 only asks for the current level.
async function changeVolume(step) {
  await act('change_volume', { delta: step }, null);
}

/* ==== Key panel ==== */

let extStates = {};
let panel = null;

async function loadExtStates() {
  const r = await act('get_ext_states', {}, QUIET);
  if (r.ok && r.value && typeof r.value === 'object') extStates = r.value;
}

async function loadKeys() {
  const r = await act('get_keys', {}, QUIET);
  if (r.ok) panel = r.value;
}

function onExtState(payload) {
  if (!payload || typeof payload.number !== 'string') return;
  extStates[payload.number] = payload.state;
  renderContacts();
}

/* ==== Contacts ==== */

let contacts = [];

async function loadContacts() {
  const r = await act('list_contacts', {}, QUIET);
  if (r.ok && Array.isArray(r.value)) contacts = r.value;
  renderContacts();
}

function renderContacts() {}

/* ==== History ==== */

function loadHistory() {}

/* ==== Settings: accounts and activation ==== */

let accounts = { accounts: [], default: null, max: 8 };

// Whether at least one account exists.
async function loadAccounts() {
  const r = await act('get_accounts', {}, 'acc-error');
  if (!r.ok) return false;
  if (r.value) accounts = r.value;
  renderAccounts();
  renderLineSelect();
  return Array.isArray(accounts.accounts) && accounts.accounts.length > 0;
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
      extStates = {};
      renderContacts();
      toast("Questo PC è stato disattivato dall'amministratore", 6000);
    }
  });
  await subscribe('ext-state', onExtState);
  await subscribe('call-forwarded', (p) => toast(`Chiamata inoltrata a ${p?.target ?? ''}`));
  await subscribe('dial-request', dialLink);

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
