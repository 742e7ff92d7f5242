// The program as it ships: started with no engine variable it runs the real
// engine beside it (Debian's baresip with the project's modules), from the
// build's program folder and from an installation; the Debian package's
// files, dependencies and desktop entry.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { startProgram, until, alive, BUILD, PROGRAM } = require('./desktop');

const LIMIT = { timeout: 240000 };
const DEBIAN_ENGINE = '/usr/bin/baresip';
const REAL_ENGINE = { SOLVANI_BARESIP: undefined };

function readOr(file, fallback) {
  try { return fs.readFileSync(file, 'utf8'); } catch (_) { return fallback; }
}

// The engines a program started: its children running Debian's executable
// (the launcher execs it), with the modules their memory maps hold.
function enginesOf(pid) {
  const found = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const stat = readOr(`/proc/${entry}/stat`, '');
    const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
    if (ppid !== pid) continue;
    let exe = '';
    try { exe = fs.readlinkSync(`/proc/${entry}/exe`); } catch (_) { continue; }
    if (exe !== DEBIAN_ENGINE) continue;
    const maps = readOr(`/proc/${entry}/maps`, '');
    const modules = [...new Set([...maps.matchAll(/ (\/\S+\/modules\/\w+\.so)$/gm)].map((m) => m[1]))];
    found.push({ pid: Number(entry), modules });
  }
  return found;
}

// The real engine of a started program, once it has loaded both project modules.
async function realEngine(p, programDir) {
  const mine = [path.join(programDir, 'modules', 'solvani.so'), path.join(programDir, 'modules', 'lvaec.so')];
  return until(() => enginesOf(p.pid).find((e) => mine.every((m) => e.modules.includes(m))), 30000,
    `an engine of ${programDir} beside the window`);
}

// Ends the program through the tray and checks that its engine went with it.
async function quitAndCheckEngine(p, engine) {
  assert.equal(await p.quitFromTray(), 0);
  await until(() => !alive(engine.pid), 20000, 'the engine gone after "Esci"');
}

async function withProgram(options, body) {
  const p = await startProgram({ env: REAL_ENGINE, ...options });
  let engine = null;
  try {
    await body(p, (e) => { engine = e; });
  } finally {
    await p.stop();
    if (engine && alive(engine.pid)) process.kill(engine.pid, 'SIGKILL');
  }
}

test('the program folder runs the real engine: the first-run form, and a failed registration as the engine says it', LIMIT, async (t) => {
  const programDir = path.dirname(PROGRAM);
  for (const name of ['baresip', 'modules/solvani.so', 'modules/lvaec.so', 'resources/cacert.pem',
    'resources/sounds/moh.wav', 'resources/sounds/ring.wav', 'icons/128x128.png']) {
    assert.ok(fs.existsSync(path.join(programDir, name)), name);
  }
  // A loopback port of the test's own where no SIP server answers (any connection it takes is
  // dropped): no registration can succeed.
  const server = net.createServer((socket) => socket.destroy());
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  try {
    await withProgram({}, async (p, track) => {
      const engine = await realEngine(p, programDir);
      track(engine);
      const page = await p.page();
      await page.until(`document.querySelector("#view-settings.active") !== null
        && !document.getElementById('account-form').classList.contains('hidden')
        && document.getElementById('acc-form-title').textContent === 'Il tuo account VoIP'`, 30000);

      await page.evaluate(`(() => {
        window.regTexts = [];
        new MutationObserver(() => window.regTexts.push(document.getElementById('reg-text').textContent))
          .observe(document.getElementById('reg-text'), { childList: true, characterData: true, subtree: true });
        const f = document.getElementById('account-form');
        f.elements.namedItem('username').value = '100';
        f.elements.namedItem('domain').value = '127.0.0.1:${server.address().port}';
        f.elements.namedItem('transport').value = 'tcp';
        f.requestSubmit();
        return true;
      })()`);
      await page.until(`document.getElementById('reg').classList.contains('fail')`, 60000);
      const text = await page.evaluate(`document.getElementById('reg-text').textContent`);
      assert.match(text, /^Non registrato \(.+\)$/);
      t.diagnostic(text);
      const seen = await page.evaluate('window.regTexts');
      assert.ok(!seen.some((t) => t.startsWith('In linea')), seen.join(' | '));
      page.close();
      // Still the same engine, Debian's with the project's modules.
      assert.ok(alive(engine.pid));
      await quitAndCheckEngine(p, engine);
    });
  } finally {
    server.close();
  }
});

test('installed under a prefix and packaged for Debian, the program runs its engine from there', LIMIT, async () => {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'solvani-install-'));
  try {
    const dest = path.join(tmp, 'root');
    const prefix = '/usr';
    execFileSync('cmake', ['--install', BUILD, '--prefix', prefix],
      { env: { ...process.env, DESTDIR: dest }, stdio: ['ignore', 'ignore', 'inherit'], timeout: 120000 });
    const installed = path.join(dest, prefix);
    const lib = path.join(installed, 'lib', 'solvani');
    assert.equal(fs.readlinkSync(path.join(installed, 'bin', 'solvani')), '../lib/solvani/solvani');
    for (const name of ['baresip', 'modules/solvani.so', 'modules/lvaec.so', 'resources/sounds/ring.wav']) {
      assert.ok(fs.existsSync(path.join(lib, name)), name);
    }
    assert.equal(fs.readlinkSync(path.join(lib, 'modules', 'g711.so')), '/usr/lib/baresip/modules/g711.so');
    for (const size of ['32x32', '128x128', '256x256']) {
      assert.ok(fs.existsSync(path.join(installed, 'share', 'icons', 'hicolor', size, 'apps', 'solvani.png')), size);
    }
    const entry = path.join(installed, 'share', 'applications', 'solvani.desktop');
    execFileSync('desktop-file-validate', [entry]);
    assert.match(fs.readFileSync(entry, 'utf8'),
      /^MimeType=x-scheme-handler\/tel;x-scheme-handler\/callto;x-scheme-handler\/sip;$/m);

    // Started through bin/, away from the build folder.
    await withProgram({ program: path.join(installed, 'bin', 'solvani') }, async (p, track) => {
      const engine = await realEngine(p, lib);
      track(engine);
      const page = await p.page();
      await page.until('document.querySelector("#view-settings.active") !== null', 30000);
      page.close();
      await quitAndCheckEngine(p, engine);
    });

    // The same files in the Debian package, with Debian's packages as its dependencies.
    const out = path.join(tmp, 'package');
    execFileSync('cpack', ['-G', 'DEB', '--config', path.join(BUILD, 'CPackConfig.cmake'), '-B', out],
      { stdio: ['ignore', 'ignore', 'inherit'], timeout: 600000 });
    const deb = fs.readdirSync(out).find((f) => f.endsWith('.deb'));
    assert.ok(deb, 'a .deb');
    const files = execFileSync('dpkg-deb', ['-c', path.join(out, deb)], { encoding: 'utf8' });
    for (const name of ['./usr/bin/solvani -> ../lib/solvani/solvani', './usr/lib/solvani/solvani',
      './usr/lib/solvani/baresip', './usr/lib/solvani/modules/solvani.so', './usr/lib/solvani/modules/lvaec.so',
      './usr/lib/solvani/resources/cacert.pem', './usr/lib/solvani/resources/sounds/moh.wav',
      './usr/lib/solvani/resources/sounds/ring.wav', './usr/share/applications/solvani.desktop',
      './usr/share/icons/hicolor/128x128/apps/solvani.png']) {
      assert.ok(files.split('\n').some((l) => l.endsWith(` ${name}`)), name);
    }
    const depends = execFileSync('dpkg-deb', ['-f', path.join(out, deb), 'Depends'], { encoding: 'utf8' });
    const names = depends.split(',').map((d) => d.trim().split(/[\s(|]/)[0]);
    for (const wanted of [/^baresip-core$/, /^libqt6webenginecore6$/, /^libqt6webenginecore6-bin$/, /^libcurl4$/,
      /^libavformat\d+$/, /^libicu\d+$/, /^libxlsxwriter\d*$/, /^libsecret-1-0$/, /^libspeexdsp1$/]) {
      assert.ok(names.some((n) => wanted.test(n)), `${wanted} in ${depends}`);
    }
    const unpacked = path.join(tmp, 'unpacked');
    execFileSync('dpkg-deb', ['-x', path.join(out, deb), unpacked]);
    execFileSync('desktop-file-validate', [path.join(unpacked, 'usr', 'share', 'applications', 'solvani.desktop')]);
  } finally {
    fs.rmSync(tmp, { recursive: true, force: true });
  }
});
