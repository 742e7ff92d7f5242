// A local HTTPS portal for the page tests: tests/test_support/tls_stub.py
// with a certificate of a test CA made afresh (make-test-certs), which
// solvani-headless trusts through --test-ca.
//
//   const portal = await startPortal({ status: 200, body: '{"enabled":true}' });
//   startApp({ hostArgs: portal.hostArgs, … })
//   portal.answer(reply)     every request from now on gets this reply
//   portal.requests()        the requests so far ({method, path, headers, body})
//   portal.url               https://127.0.0.1:PORT
//   await portal.stop()
'use strict';

const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { ROOT } = require('./harness');

const SUPPORT = path.join(ROOT, 'tests', 'test_support');

async function startPortal(reply, ms = 10000) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'solvani-portal-'));
  execFileSync(path.join(SUPPORT, 'make-test-certs'), [dir], { stdio: 'ignore' });
  const script = path.join(dir, 'script.json');
  const log = path.join(dir, 'requests.log');
  const answer = (r) => {
    fs.writeFileSync(`${script}.new`, JSON.stringify([r]));
    fs.renameSync(`${script}.new`, script);
  };
  answer(reply);
  const proc = spawn('python3', [path.join(SUPPORT, 'tls_stub.py'), '--script', script, '--log', log,
    '--cert', path.join(dir, 'localhost.pem'), '--key', path.join(dir, 'localhost.key')],
  { stdio: ['ignore', 'pipe', 'inherit'] });
  const exited = new Promise((resolve) => { proc.on('exit', resolve); });
  const port = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`the portal stub did not start within ${ms} ms`)), ms);
    readline.createInterface({ input: proc.stdout }).once('line', (line) => {
      clearTimeout(timer);
      resolve(Number(line));
    });
    proc.once('exit', (code) => reject(new Error(`the portal stub exited (${code})`)));
  });
  return {
    url: `https://127.0.0.1:${port}`,
    hostArgs: ['--test-ca', path.join(dir, 'ca.pem')],
    answer,
    requests: () => fs.readFileSync(log, 'utf8').split('\n').filter((l) => l !== '').map((l) => JSON.parse(l)),
    stop: async () => {
      proc.kill('SIGTERM');
      await exited;
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

module.exports = { startPortal };
