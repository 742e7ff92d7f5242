// A DevTools-protocol client over a plain WebSocket (text frames, as the
// protocol uses them), so that the desktop tests and the benchmark need no
// WebSocket package and no experimental Node.js flag.
//
//   const dt = await connectDevtools('ws://127.0.0.1:9222/devtools/page/…');
//   const r = await dt.send('Runtime.evaluate', { expression: '1 + 1', returnByValue: true });
//   dt.close();
//
// Qt WebEngine refuses port 0 for its remote debugging server, so the kernel
// cannot pick it there: `holdPort` binds port 0 itself (SO_REUSEADDR, not
// listening) and keeps that socket until released. Nobody else is given the
// port meanwhile, while the web engine, which binds with SO_REUSEADDR too and
// listens, still can.
'use strict';

const crypto = require('node:crypto');
const { spawn } = require('node:child_process');
const http = require('node:http');

function frame(text) {
  const payload = Buffer.from(text, 'utf8');
  const mask = crypto.randomBytes(4);
  let header;
  if (payload.length < 126) {
    header = Buffer.from([0x81, 0x80 | payload.length]);
  } else if (payload.length < 65536) {
    header = Buffer.alloc(4);
    header[0] = 0x81;
    header[1] = 0x80 | 126;
    header.writeUInt16BE(payload.length, 2);
  } else {
    header = Buffer.alloc(10);
    header[0] = 0x81;
    header[1] = 0x80 | 127;
    header.writeBigUInt64BE(BigInt(payload.length), 2);
  }
  for (let i = 0; i < payload.length; ++i) payload[i] ^= mask[i % 4];
  return Buffer.concat([header, mask, payload]);
}

function connectDevtools(url) {
  return new Promise((resolve, reject) => {
    const key = crypto.randomBytes(16).toString('base64');
    const req = http.get(url.replace(/^ws:/, 'http:'), {
      headers: { Connection: 'Upgrade', Upgrade: 'websocket', 'Sec-WebSocket-Version': '13', 'Sec-WebSocket-Key': key },
    });
    req.on('error', reject);
    req.on('response', (res) => reject(new Error(`no WebSocket upgrade: ${res.statusCode}`)));
    req.on('upgrade', (_res, socket) => {
      let buffer = Buffer.alloc(0);
      let nextId = 1;
      const waiting = new Map();
      let message = [];
      socket.on('data', (chunk) => {
        buffer = Buffer.concat([buffer, chunk]);
        for (;;) {
          if (buffer.length < 2) return;
          const fin = (buffer[0] & 0x80) !== 0;
          const opcode = buffer[0] & 0x0f;
          let len = buffer[1] & 0x7f;
          let at = 2;
          if (len === 126) {
            if (buffer.length < 4) return;
            len = buffer.readUInt16BE(2);
            at = 4;
          } else if (len === 127) {
            if (buffer.length < 10) return;
            len = Number(buffer.readBigUInt64BE(2));
            at = 10;
          }
          if (buffer.length < at + len) return;
          const payload = buffer.subarray(at, at + len);
          buffer = buffer.subarray(at + len);
          if (opcode === 0x8) { socket.end(); return; }
          if (opcode !== 0x1 && opcode !== 0x0) continue;
          message.push(payload);
          if (!fin) continue;
          const msg = JSON.parse(Buffer.concat(message).toString('utf8'));
          message = [];
          if (msg.id && waiting.has(msg.id)) {
            waiting.get(msg.id)(msg);
            waiting.delete(msg.id);
          }
        }
      });
      socket.on('close', () => {
        for (const done of waiting.values()) done({ error: { message: 'the connection closed' } });
        waiting.clear();
      });
      resolve({
        send(method, params = {}) {
          const id = nextId++;
          const answer = new Promise((done) => waiting.set(id, done));
          socket.write(frame(JSON.stringify({ id, method, params })));
          return answer;
        },
        close() { socket.destroy(); },
      });
    });
  });
}

const HOLDER = `
import socket, sys
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('127.0.0.1', 0))
print(s.getsockname()[1], flush=True)
sys.stdin.read()
`;

// { port, release() }: a loopback port bound until `release()` resolves.
function holdPort(ms = 20000) {
  return new Promise((resolve, reject) => {
    const holder = spawn('python3', ['-c', HOLDER], { stdio: ['pipe', 'pipe', 'inherit'] });
    const exited = new Promise((r) => holder.on('exit', r));
    const timer = setTimeout(() => holder.kill('SIGKILL'), ms);
    let out = '';
    holder.stdout.on('data', (d) => {
      out += d;
      if (!out.includes('\n')) return;
      clearTimeout(timer);
      resolve({
        port: Number(out),
        async release() {
          holder.stdin.end();
          const kill = setTimeout(() => holder.kill('SIGKILL'), 5000);
          await exited;
          clearTimeout(kill);
        },
      });
    });
    holder.on('error', reject);
    exited.then((code) => { clearTimeout(timer); reject(new Error(`the port holder ended (${code})`)); });
  });
}

module.exports = { connectDevtools, holdPort };
