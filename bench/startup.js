// bench/run's measurement: five starts of each program, alternating.
//   start: from the spawn to the page's ready mark (the bare page's answered
//          call; the program's start sequence ending on the settings view,
//          which comes after its first command call), read through the
//          remote debugging port every 5 ms
//   memory: proportional set size of every process of the program (the
//          engine stand-in and the web engine's helpers included), 3 s after ready
'use strict';

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { connectDevtools, holdPort } = require('../tests/desktop/devtools');

const build = process.argv[2];
const RUNS = 5;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function descendants(pid) {
  const children = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch (_) { /* ended meanwhile */ }
  }
  const all = [pid];
  for (let i = 0; i < all.length; ++i) all.push(...(children.get(all[i]) || []));
  return all;
}

function pssMb(pid) {
  let kb = 0;
  for (const p of descendants(pid)) {
    try {
      kb += Number(/^Pss:\s+(\d+)/m.exec(fs.readFileSync(`/proc/${p}/smaps_rollup`, 'utf8'))[1]);
    } catch (_) { /* ended meanwhile */ }
  }
  return kb / 1024;
}

async function evaluateWhenReady(port, expression, deadline) {
  let devtools = null;
  while (Date.now() < deadline) {
    try {
      if (!devtools) {
        const list = await (await fetch(`http://127.0.0.1:${port}/json/list`)).json();
        const target = list.find((t) => t.type === 'page');
        if (target) devtools = await connectDevtools(target.webSocketDebuggerUrl);
      }
      if (devtools) {
        const r = await devtools.send('Runtime.evaluate', { expression, returnByValue: true });
        if (r.result?.result?.value) { devtools.close(); return true; }
      }
    } catch (_) {
      devtools = null;
    }
    await sleep(5);
  }
  throw new Error('the page did not become ready');
}

async function once(kind) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'solvani-bench-'));
  fs.mkdirSync(path.join(home, 'run'), { mode: 0o700 });
  const held = await holdPort();
  const { port } = held;
  const env = {
    ...process.env, HOME: home, XDG_DATA_HOME: path.join(home, 'share'), XDG_RUNTIME_DIR: path.join(home, 'run'),
    XDG_CACHE_HOME: path.join(home, 'cache'), QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`,
    SOLVANI_BARESIP: path.join(build, 'tools', 'fake_engine', 'solvani-fake-engine'),
  };
  const exe = kind === 'bare' ? path.join(build, 'bench', 'solvani-bench-bare') : path.join(build, 'program', 'solvani');
  const ready = kind === 'bare' ? "document.body?.dataset.ready === '1'"
    : "document.querySelector('#view-settings.active') !== null";
  const begun = performance.now();
  const proc = spawn(exe, [], { env, stdio: 'ignore' });
  try {
    await evaluateWhenReady(port, ready, Date.now() + 60000);
    const ms = performance.now() - begun;
    await sleep(3000);
    return { ms, mb: pssMb(proc.pid) };
  } finally {
    proc.kill('SIGKILL');
    for (const p of descendants(proc.pid)) { try { process.kill(p, 'SIGKILL'); } catch (_) { /* gone */ } }
    await new Promise((r) => (proc.exitCode !== null ? r() : proc.on('exit', r)));
    await held.release();
    fs.rmSync(home, { recursive: true, force: true });
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

(async () => {
  const runs = { bare: [], solvani: [] };
  for (let i = 0; i < RUNS; ++i) {
    for (const kind of ['bare', 'solvani']) runs[kind].push(await once(kind));
  }
  const t = (k) => median(runs[k].map((r) => r.ms));
  const m = (k) => median(runs[k].map((r) => r.mb));
  console.log(`start to ready, median of ${RUNS} (ms): bare ${t('bare').toFixed(0)}, solvani ${t('solvani').toFixed(0)}, ` +
    `ratio ${(t('solvani') / t('bare')).toFixed(2)} (at most 1.3)`);
  console.log(`memory when idle, all processes (MB PSS): bare ${m('bare').toFixed(1)}, solvani ${m('solvani').toFixed(1)}, ` +
    `difference ${(m('solvani') - m('bare')).toFixed(1)} (at most 25)`);
})().catch((e) => { console.error(e); process.exit(1); });
