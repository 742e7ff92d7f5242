// One event to the stand-in engine's injection socket ({"send":{...}}), for
// the page tests and the desktop tests; resolves with its answer.
'use strict';

const net = require('node:net');

function injectEvent(socket, event, ms = 5000) {
  return new Promise((resolve, reject) => {
    const conn = net.createConnection(socket);
    const timer = setTimeout(() => {
      conn.destroy();
      reject(new Error(`no answer from ${socket} within ${ms} ms`));
    }, ms);
    let answer = '';
    conn.on('connect', () => conn.write(`${JSON.stringify({ send: event })}\n`));
    conn.on('data', (d) => {
      answer += d;
      if (!answer.includes('\n')) return;
      clearTimeout(timer);
      conn.end();
      const reply = JSON.parse(answer.slice(0, answer.indexOf('\n')));
      if (reply.ok) resolve(reply);
      else reject(new Error(`injection refused: ${reply.error}`));
    });
    conn.on('error', (e) => {
      clearTimeout(timer);
      reject(e);
    });
  });
}

module.exports = { injectEvent };
