// A test portal for page tests: tests/test_support/tls_stub.py serving HTTPS
// on 127.0.0.1 with a certificate of a test CA made afresh for it
// (make-test-certs). The host trusts that CA alone when started with
// portal.hostArgs.
//
//   const { startApp } = require('./harness');
//   const { startPortal, activationReply } = require('./portal');
//   const portal = await startPortal([{ status: 200, body: activationReply() }]);
//   try {
//     const app = await startApp({ hostArgs: portal.hostArgs });
//     … type portal.url and a code on the page, or
//     await app.host.command('activate_device', { server: portal.url, code: 'ABC-123' });
//     portal.requests()       [{ method, path, headers, body }, …], header names in lower case
//     portal.setScript([{ status: 304 }])   the replies for the requests to come
//   } finally {
//     await portal.stop();
//   }
//
// A script is the stub's list of replies ({status, headers: [[name, value]],
// body, body_bytes, delay, …}, see tls_stub.py): the n-th request gets the
// n-th reply, the last one answers every request after it.
// portal.hostArgs also keeps the background refresh out of the way (first
// pass after an hour); give --refresh-loop FIRST_MS,PERIOD_MS after it to
// time one.
'use strict';

const { execFileSync, spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');

const SUPPORT = path.resolve(__dirname, '..', 'test_support');

// The body of a successful activation: a device token and a configuration
// with one account and the given extensions.
function activationReply({ token = 'TOK-prova-4711', tenant = 'Studio Rossi', password = 'Pass-prova-0815',
  account = {}, extensions = [{ name: 'Sara', number: '205' }] } = {}) {
  return JSON.stringify({
    device_token: token,
    config: {
      tenant: { name: tenant },
      account: { display_name: 'Anna', username: '201', domain: 'pbx.example', password, pbx: true, ...account },
      extensions,
    },
  });
}

function writeScript(file, replies) {
  fs.writeFileSync(`${file}.tmp`, JSON.stringify(replies));
  fs.renameSync(`${file}.tmp`, file);
}

async function startPortal(replies, { ms = 20000 } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'solvani-portal-'));
  execFileSync(path.join(SUPPORT, 'make-test-certs'), [dir], { stdio: 'ignore' });
  const script = path.join(dir, 'script.json');
  const log = path.join(dir, 'requests.jsonl');
  writeScript(script, replies);
  const proc = spawn('/usr/bin/python3', [path.join(SUPPORT, 'tls_stub.py'), '--script', script, '--log', log,
    '--cert', path.join(dir, 'localhost.pem'), '--key', path.join(dir, 'localhost.key')],
  { stdio: ['ignore', 'pipe', 'inherit'] });
  const exited = new Promise((resolve) => proc.on('exit', resolve));
  const stop = async () => {
    if (proc.exitCode === null && proc.signalCode === null) proc.kill('SIGKILL');
    await exited;
    fs.rmSync(dir, { recursive: true, force: true });
  };

  const port = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`the test portal did not start within ${ms} ms`)), ms);
    readline.createInterface({ input: proc.stdout }).once('line', (line) => {
      clearTimeout(timer);
      resolve(Number(line));
    });
    exited.then(() => {
      clearTimeout(timer);
      reject(new Error('the test portal ended before it listened'));
    });
  }).catch(async (e) => {
    await stop();
    throw e;
  });

  const ca = path.join(dir, 'ca.pem');
  return {
    url: `https://127.0.0.1:${port}`,
    port,
    ca,
    hostArgs: ['--test-ca', ca, '--refresh-loop', '3600000,3600000'],
    setScript: (next) => writeScript(script, next),
    requests: () => fs.readFileSync(log, 'utf8').split('\n').filter((l) => l !== '').map((l) => JSON.parse(l)),
    stop,
  };
}

module.exports = { startPortal, activationReply };
