// The page side of the command bridge. The shell injects it at document start into the top
// frame of every page and calls it with the window's label and whether the page is a reload
// after its page process died. It defines
// window.__OVTOOLS_INTERNALS__ = { invoke, listen, label, recovered } for pages of the app origin only.
(function (label, recovered) {
  'use strict';
  if (location.protocol !== 'ovtools:' || location.host !== 'localhost') return;
  if (Object.prototype.hasOwnProperty.call(window, '__OVTOOLS_INTERNALS__')) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.ovtools;
  if (!channel) return;

  // Captured now: page scripts that run later cannot redirect the bridge.
  const post = channel.postMessage.bind(channel);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const toText = (e) => String(e && typeof e === 'object' && 'message' in e ? e.message : e);
  const malformed = 'Malformed reply from the shell';

  // Resolves with the command's JSON result or rejects with its plain error text.
  function invoke(name, args) {
    return new Promise((resolve, reject) => {
      let message;
      try {
        message = stringify({ name: String(name), args: args === undefined || args === null ? {} : args });
      } catch (e) {
        reject(toText(e));
        return;
      }
      post(message).then(
        (text) => {
          let reply;
          try {
            reply = parse(text);
          } catch {
            reject(malformed);
            return;
          }
          if (reply && reply.ok === true) resolve(reply.value);
          else reject(reply && typeof reply.error === 'string' ? reply.error : malformed);
        },
        (e) => reject(toText(e)),
      );
    });
  }

  const listeners = new Map();
  let nextListener = 1;

  // Resolves with the function that removes this one handler. Without a target the handler
  // receives broadcasts and events sent to this window; with one, broadcasts and events sent
  // to that window.
  function listen(event, handler, options) {
    if (typeof handler !== 'function') return Promise.reject('listen needs a handler function');
    const name = String(event);
    const target = options && typeof options.target === 'string' ? options.target : null;
    const id = nextListener++;
    listeners.set(id, { event: name, target, handler });
    return invoke('plugin:event|listen', { event: name, target, handler: id }).then(
      () => () => {
        if (listeners.delete(id)) invoke('plugin:event|unlisten', { event: name, eventId: id }).catch(() => {});
      },
      (e) => {
        listeners.delete(id);
        throw e;
      },
    );
  }

  // Called by the shell with a JSON array of {event, target, payload}, in emission order.
  function deliver(batch) {
    for (const e of parse(batch)) {
      for (const [id, l] of Array.from(listeners)) {
        if (l.event !== e.event) continue;
        if (e.target !== null && (l.target !== null ? l.target : label) !== e.target) continue;
        try {
          l.handler({ id, event: e.event, payload: e.payload });
        } catch (err) {
          console.error(err);
        }
      }
    }
  }

  const internals = { invoke, listen, label, recovered: recovered === true };
  Object.defineProperty(internals, '__deliver', { value: deliver });
  Object.defineProperty(window, '__OVTOOLS_INTERNALS__', { value: Object.freeze(internals) });
})
