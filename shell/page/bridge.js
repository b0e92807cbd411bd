// The page side of the command bridge. The shell injects it at document start into the top
// frame of every page and calls it with the window's label, whether the page is a reload after
// its page process died, and the engine's time scale (1 but under automation). It defines
// window.__OVTOOLS_INTERNALS__ = { invoke, send, listen, label, recovered, timeScale } for pages
// of the app origin only.
(function (label, recovered, timeScale) {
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
  const logError = (...what) => console.error(...what);
  const later = window.setTimeout.bind(window);
  const malformed = 'Malformed reply from the shell';
  const callText = (name, args) => stringify({ name: String(name), args: args === undefined || args === null ? {} : args });

  // Resolves with the value of the shell's {ok, value} reply to a message, or rejects with its
  // plain error text. A document the window has left calls the shell no more (see below).
  function exchange(message) {
    if (left) return Promise.reject('The page was left');
    return post(message).then(
      (text) => {
        let reply;
        try {
          reply = parse(text);
        } catch {
          throw malformed;
        }
        if (reply && reply.ok === true) return reply.value;
        throw reply && typeof reply.error === 'string' ? reply.error : malformed;
      },
      (e) => {
        throw toText(e);
      },
    );
  }

  // Events come as the reply to a poll that waits at the shell: an array of call texts, run by
  // the shell in order, answered once it holds events for this page or one of those calls failed.
  // Two polls wait, so that events arriving while the page runs a batch are on their way already.
  // After a poll's events ran, the next poll goes out with the first call sent meanwhile, or on
  // the next task when none was; so an event and the call that answers it cross once each way.
  // `due`: the next poll has not gone out yet.
  //
  // A document the window has left can live on hidden (its timers still run); it must poll no
  // more, or the shell would hand it events meant for the page that replaced it, and its calls are
  // refused, so that its timers do not keep calling the shell. A failed poll means the shell has
  // let the page go, so it is not sent again either.
  let polling = false;
  let due = false;
  let left = false;
  window.addEventListener('pagehide', () => {
    left = true;
    due = false;
  });
  window.addEventListener('pageshow', (e) => {
    if (!e.persisted || !left) return;
    left = false;
    if (polling) startPolling();
  });

  function poll(calls) {
    exchange(calls).then(
      (value) => {
        if (left) return;
        schedulePoll();
        for (const f of (value && value.failures) || []) logError(`${f.name} failed`, f.error);
        deliver((value && value.events) || []);
      },
      (e) => {
        if (!left) logError('The event poll failed', e);
      },
    );
  }

  function startPolling() {
    poll([]);
    schedulePoll();
  }

  function schedulePoll() {
    flushPoll([]);
    due = true;
    later(() => flushPoll([]), 0);
  }

  // Sends the next poll with these calls, if it has not gone yet.
  function flushPoll(calls) {
    if (!due || left) return false;
    due = false;
    poll(calls);
    return true;
  }

  // Resolves with the command's JSON result or rejects with its plain error text.
  function invoke(name, args) {
    let message;
    try {
      message = callText(name, args);
    } catch (e) {
      return Promise.reject(toText(e));
    }
    return exchange(message);
  }

  // A call whose result the page does not wait for: it takes the next poll out when that has not
  // gone yet. A failure is written to the console.
  function send(name, args) {
    let message;
    try {
      message = callText(name, args);
    } catch (e) {
      logError(`${name} failed`, toText(e));
      return;
    }
    if (!flushPoll([message])) exchange(message).catch((e) => logError(`${name} failed`, e));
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
    const listening = invoke('plugin:event|listen', { event: name, target, handler: id });
    if (!polling) {
      polling = true;
      startPolling();
    }
    return listening.then(
      () => () => {
        if (listeners.delete(id)) invoke('plugin:event|unlisten', { event: name, eventId: id }).catch(() => {});
      },
      (e) => {
        listeners.delete(id);
        throw e;
      },
    );
  }

  // Runs an array of {event, target, payload}, in emission order. Each event a handler gets is
  // numbered among all those this page ran: consecutive numbers mean no other event ran between.
  let delivered = 0;
  function deliver(batch) {
    for (const e of batch) {
      const seq = ++delivered;
      for (const [id, l] of Array.from(listeners)) {
        if (l.event !== e.event) continue;
        if (e.target !== null && (l.target !== null ? l.target : label) !== e.target) continue;
        try {
          l.handler({ id, event: e.event, seq, payload: e.payload });
        } catch (err) {
          console.error(err);
        }
      }
    }
  }

  const scale = typeof timeScale === 'number' && timeScale > 0 && timeScale <= 1 ? timeScale : 1;
  const internals = { invoke, send, listen, label, recovered: recovered === true, timeScale: scale };
  Object.defineProperty(window, '__OVTOOLS_INTERNALS__', { value: Object.freeze(internals) });
})
