// The settings view's audio devices and hold music, against the real
// conversion (ffmpeg) and the stand-in engine's device list.
'use strict';

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { closeBrowser } = require('./harness');
const { startPhone, toastText, toastShown, openSettings } = require('./phone');

after(closeBrowser);

const LIMIT = { timeout: 120000 };

const options = (page, id) => page.$eval(`#${id}`, (s) => [[...s.options].map((o) => [o.value, o.text]), s.value]);

test('audio devices: a stored device that is gone shows as "Non collegato" and stays chosen; a change is applied',
  LIMIT, async () => {
  const app = await startPhone({ files: { 'audio.json': JSON.stringify({ input: 'microfono-sparito', output: '',
    echo_cancel: true, volume: 100 }) } });
  const { page } = app;
  try {
    await openSettings(page);
    const reply = (await app.host.command('get_audio', {})).value;
    assert.ok(reply.outputs.length > 1, 'the stand-in lists a device');
    await page.waitForFunction(() => document.getElementById('audio-output').options.length > 1);
    const list = (devices) => devices.map((d) => [d.id, d.name]);
    assert.deepEqual(await options(page, 'audio-input'),
      [[...list(reply.inputs), ['microfono-sparito', 'Non collegato']], 'microfono-sparito']);
    assert.deepEqual(await options(page, 'audio-output'), [list(reply.outputs), 'default']);
    assert.equal(await page.$eval('#audio-form input[name="echo_cancel"]', (c) => c.checked), true);

    const mark = app.sent.length;
    const device = reply.outputs[1].id;
    await page.selectOption('#audio-output', device);
    await toastShown(page, 'Impostazioni audio applicate');
    assert.deepEqual(app.sentSince(mark, 'set_audio').map(([, a]) => a),
      [{ settings: { input: 'microfono-sparito', output: device, echo_cancel: true } }]);
    assert.equal(await page.$eval('#audio-error', (e) => e.textContent), '');
  } finally {
    await app.close();
  }
});

test('hold music: the preview plays and stops, also on leaving; a long file keeps its first 5 minutes; '
  + 'back to the built-in tune', LIMIT, async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'solvani-moh-'));
  const long = path.join(dir, 'Attesa lunga.wav');
  execFileSync('ffmpeg', ['-loglevel', 'error', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=360:sample_rate=8000',
    '-ac', '1', long]);
  const app = await startPhone();
  const { page } = app;
  const button = () => page.$eval('#moh-play', (b) => [b.textContent, b.getAttribute('aria-pressed')]);
  try {
    await openSettings(page);
    await page.waitForFunction(() => document.getElementById('moh-info').textContent !== '');
    assert.deepEqual(await page.evaluate(() => [document.getElementById('moh-name').textContent,
      document.getElementById('moh-info').textContent, document.getElementById('moh-reset').classList.contains('hidden')]),
    ['Brano predefinito di Solvani', ' Musica originale, già pronta', true]);

    await page.click('#moh-play');
    await page.waitForFunction(() => document.getElementById('moh-play').textContent === 'Ferma');
    assert.deepEqual(await button(), ['Ferma', 'true']);
    assert.equal(await page.$eval('#moh-audio', (a) => a.paused), false);
    await page.click('#moh-play');
    assert.deepEqual(await button(), ['Ascolta', 'false']);
    assert.equal(await page.$eval('#moh-audio', (a) => a.paused), true);

    await page.click('#moh-play');
    await page.waitForFunction(() => document.getElementById('moh-play').textContent === 'Ferma');
    await page.click('.tabs .tab[data-view="phone"]');
    assert.deepEqual(await button(), ['Ascolta', 'false']);
    assert.equal(await page.$eval('#moh-audio', (a) => a.paused), true);

    // A cancelled dialog changes nothing; the button is busy only while the command runs.
    await openSettings(page);
    await app.host.harness('dialog', { answer: null });
    await page.click('#moh-pick');
    await page.waitForFunction(() => !document.getElementById('moh-pick').disabled);
    assert.equal(await page.$eval('#moh-pick', (b) => b.textContent), 'Scegli un file…');
    assert.equal(await toastText(page), null);

    await app.host.harness('dialog', { answer: long });
    await page.click('#moh-pick');
    assert.deepEqual(await page.$eval('#moh-pick', (b) => [b.textContent, b.disabled]), ['Conversione…', true]);
    await toastShown(page, 'Musica impostata: usati i primi 5 minuti, con dissolvenza', 60000);
    assert.deepEqual(await page.evaluate(() => [document.getElementById('moh-name').textContent,
      document.getElementById('moh-info').textContent, document.getElementById('moh-reset').classList.contains('hidden'),
      document.getElementById('moh-pick').textContent]),
    ['Attesa lunga.wav', ' Musica tua · 5:00', false, 'Scegli un file…']);

    await page.click('#moh-reset');
    await toastShown(page, 'Torna il brano predefinito');
    assert.deepEqual(await page.evaluate(() => [document.getElementById('moh-name').textContent,
      document.getElementById('moh-reset').classList.contains('hidden')]), ['Brano predefinito di Solvani', true]);
  } finally {
    await app.close();
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
