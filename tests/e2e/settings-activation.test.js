// Activating this PC with the test portal from the settings view, the managed
// summary, a refresh, the administrator's revocation and the deactivation.
'use strict';

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { startApp, closeBrowser } = require('./harness');
const { startPortal, activationReply } = require('./portal');
const { toastShown } = require('./phone');

after(closeBrowser);

const LIMIT = { timeout: 120000 };

const shown = (page, id) => page.waitForSelector(`#${id}:not(.hidden)`, { timeout: 20000 });

async function activate(page, url, code) {
  await page.fill('#activate-form input[name="server"]', url);
  await page.fill('#activate-form input[name="code"]', code);
  await page.press('#activate-form input[name="code"]', 'Enter');
}

test('activation: the tenant\'s toast, the managed summary and rows, a refresh, the revocation, a deactivation',
  LIMIT, async () => {
  const portal = await startPortal([{ status: 404 }, { status: 200, body: activationReply() }]);
  const sent = [];
  const app = await startApp({ hostArgs: portal.hostArgs, onCommand: (cmd, args) => { sent.push([cmd, args]); } });
  const { page } = app;
  try {
    await page.waitForSelector('#account-form:not(.hidden)');
    // A refused code stays in the field with the portal's text.
    await activate(page, `${portal.url}/`, 'abcd-efgh-jklm');
    await page.waitForFunction(() => document.getElementById('activate-error').textContent !== '');
    assert.deepEqual(await page.$eval('#activate-form', (f) => [f.elements.namedItem('code').value,
      f.querySelector('button[type="submit"]').textContent, f.querySelector('button[type="submit"]').disabled]),
    ['abcd-efgh-jklm', 'Attiva', false]);
    await page.press('#activate-form input[name="code"]', 'Enter');
    await toastShown(page, 'Solvani configurato per Studio Rossi');
    await page.waitForSelector('#view-phone.active');
    assert.deepEqual(sent.filter(([c]) => c === 'activate_device').map(([, a]) => a),
      Array(2).fill({ server: `${portal.url}/`, code: 'abcd-efgh-jklm' }));

    await page.click('.tabs .tab[data-view="settings"]');
    await shown(page, 'prov-managed');
    await page.waitForFunction(() => document.querySelector('#acc-list .acc-row'));
    const managed = await page.evaluate(() => ({
      activate: document.getElementById('prov-activate').classList.contains('hidden'),
      form: document.getElementById('account-form').classList.contains('hidden'),
      tenant: document.getElementById('prov-tenant').textContent,
      summary: document.getElementById('prov-summary').textContent,
      error: document.getElementById('prov-error').textContent,
      code: document.querySelector('#activate-form input[name="code"]').value,
      row: [...document.querySelectorAll('#acc-list .acc-row')].map((r) => [r.querySelector('.ol-title').textContent,
        r.querySelector('.ol-status').textContent.replace(/ · .*$/, ''), r.querySelectorAll('.ol-buttons button').length]),
    }));
    assert.match(managed.summary, /^ Anna · 201@pbx\.example( · controllato \d\d:\d\d)?$/);
    delete managed.summary;
    assert.deepEqual(managed, { activate: true, form: true, tenant: 'Studio Rossi', error: '', code: '',
      row: [['AnnaDal portaleCentralino', ' 201@pbx.example', 0]] });

    // Nothing new from the portal; then the administrator revokes this PC.
    portal.setScript([{ status: 304 }]);
    await page.click('#prov-refresh');
    await toastShown(page, 'Configurazione aggiornata');
    portal.setScript([{ status: 410 }]);
    await page.click('#prov-refresh');
    await toastShown(page, 'Questo PC è stato disattivato dall\'amministratore');
    await shown(page, 'prov-activate');
    assert.equal(await page.$$eval('#acc-list .acc-row', (rows) => rows.length), 0);

    // Activated again, and deactivated from here.
    portal.setScript([{ status: 200, body: activationReply({ tenant: '' }) }]);
    await page.click('.tabs .tab[data-view="settings"]');
    await activate(page, portal.url, 'ABCD-EFGH-JKLM');
    await toastShown(page, 'Solvani configurato');
    await page.click('.tabs .tab[data-view="settings"]');
    await shown(page, 'prov-managed');
    assert.equal(await page.$eval('#prov-tenant', (t) => t.textContent), 'Configurato dal portale');
    portal.setScript([{ status: 204 }]);
    page.once('dialog', (d) => {
      assert.equal(d.message(), 'Disattivare Solvani su questo PC? Account e interni del portale verranno tolti; '
        + 'per riattivarlo servirà un nuovo codice.');
      d.accept();
    });
    await page.click('#prov-deactivate');
    await toastShown(page, 'Questo PC è stato disattivato');
    await shown(page, 'prov-activate');
    assert.equal(await page.$$eval('#acc-list .acc-row', (rows) => rows.length), 0);
  } finally {
    await app.close();
    await portal.stop();
  }
});
