// The page's bridge to the back end, placed in the page's global scope as
// __SOLVANI__ before the page's own script runs:
//   __SOLVANI__.core.invoke(cmd, args) -> Promise of the reply, or rejects
//                                          with the command's one error text
//   __SOLVANI__.event.listen(name, handler) -> Promise, resolved once the
//                                          subscription holds, of an
//                                          unsubscribe function; the handler
//                                          gets {event, payload}
// The expression below is called with `connect` (a function that returns a
// Promise of the transport: send(id, cmd, argsJson), onReply(fn(id, ok,
// json)), onEvent(fn(name, payloadJson))) and the page's content-security
// policy, which it places in the document head as the page starts.
(function installBridge(connect, policy) {
  'use strict';

  if (policy) {
    const meta = document.createElement('meta');
    meta.httpEquiv = 'Content-Security-Policy';
    meta.content = policy;
    const place = () => {
      if (meta.isConnected) return true;
      const head = document.head;
      if (!head) return false;
      head.insertBefore(meta, head.firstChild);
      return true;
    };
    if (!place()) {
      const watch = new MutationObserver(() => { if (place()) watch.disconnect(); });
      watch.observe(document, { childList: true, subtree: true });
    }
  }

  const waiting = new Map();
  const listeners = new Map();
  let nextId = 1;

  const parse = (json) => {
    try { return JSON.parse(json); } catch (_) { return null; }
  };

  const link = Promise.resolve().then(connect).then((transport) => {
    transport.onReply((id, ok, json) => {
      const call = waiting.get(id);
      if (!call) return;
      waiting.delete(id);
      if (ok) {
        call.resolve(parse(json));
      } else {
        const text = parse(json);
        call.reject(typeof text === 'string' ? text : String(json));
      }
    });
    transport.onEvent((name, payloadJson) => {
      const set = listeners.get(name);
      if (!set) return;
      const payload = parse(payloadJson);
      for (const handler of [...set]) {
        try {
          handler({ event: name, payload });
        } catch (e) {
          // One failing listener must not keep the event from the others.
          setTimeout(() => { throw e; });
        }
      }
    });
    return transport;
  });

  function invoke(cmd, args) {
    return link.then((transport) => new Promise((resolve, reject) => {
      let text;
      try {
        text = JSON.stringify(args === undefined ? {} : args);
      } catch (e) {
        reject(String(e));
        return;
      }
      const id = nextId++;
      waiting.set(id, { resolve, reject });
      transport.send(id, String(cmd), text);
    }));
  }

  function listen(name, handler) {
    return link.then(() => {
      const key = String(name);
      if (!listeners.has(key)) listeners.set(key, new Set());
      listeners.get(key).add(handler);
      return () => listeners.get(key).delete(handler);
    });
  }

  Object.defineProperty(window, '__SOLVANI__', {
    value: Object.freeze({
      core: Object.freeze({ invoke }),
      event: Object.freeze({ listen }),
    }),
  });
})
