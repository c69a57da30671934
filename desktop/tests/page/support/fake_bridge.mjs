// A scriptable fake of the host's bridge (window.tavra), injected into the page before it loads.
// Same shape as the real one: invoke, listen, dialog.{pickFolder, confirm},
// window.{minimize, toggleMaximize, close, startDragging}.
//
// Installed by the harness as an init script with a JSON-able config:
//   { answers: { <command>: <answer> }, dialogs: { pickFolder: <answer>, confirm: <answer> } }
// An answer is { ok: value } (resolves), { error: "text" } (rejects with that string),
// { cancelled: "text" } (rejects as the host's bridge does for a cancel), { hold: true }
// (stays pending until the test settles it with __fake.settle) or an array of answers used one call
// at a time (the last one repeats). A command with no answer rejects with "no answer for {name}";
// the window calls resolve unless given an answer.
//
// The test side reaches window.__fake: calls (every call in order: {name, args}), answer(name, reply),
// settle(name, reply) (settles the oldest held call of that name), held(name) (how many are pending),
// emit(event, payload) (events before a listener registers are kept and delivered, like the host),
// and a primary mousedown on an element marked data-tavra-drag-region records window.startDragging,
// listeners(event).
export function installFakeBridge(config) {
  const answers = Object.assign({}, config && config.answers);
  const dialogs = Object.assign({}, config && config.dialogs);
  const calls = [];
  const heldCalls = [];
  const listeners = new Map();
  const queued = new Map();

  function nextReply(table, name) {
    const reply = table[name];
    if (Array.isArray(reply)) return reply.length > 1 ? reply.shift() : reply[0];
    return reply;
  }

  function answerWith(name, reply, fallback) {
    const s = reply === undefined ? fallback : reply;
    if (s && s.hold) {
      return new Promise((resolve, reject) => heldCalls.push({ name, resolve, reject }));
    }
    if (s && Object.prototype.hasOwnProperty.call(s, 'error')) return Promise.reject(String(s.error));
    if (s && Object.prototype.hasOwnProperty.call(s, 'cancelled')) {
      const text = String(s.cancelled);
      return Promise.reject(Object.freeze({ cancelled: true, text, toString: () => text }));
    }
    if (s && Object.prototype.hasOwnProperty.call(s, 'ok')) {
      // A copy, as the real bridge parses fresh JSON for every answer.
      return Promise.resolve(s.ok === undefined ? undefined : JSON.parse(JSON.stringify(s.ok)));
    }
    return Promise.reject(`no answer for ${name}`);
  }

  function record(name, args) {
    calls.push({ name, args: args === undefined ? undefined : JSON.parse(JSON.stringify(args)) });
  }

  const tavra = {
    invoke(name, args = {}) {
      record(name, args);
      return answerWith(name, nextReply(answers, name));
    },
    listen(event, handler) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(handler);
      const waiting = queued.get(event) || [];
      queued.delete(event);
      for (const payload of waiting) handler(payload);
      return () => listeners.get(event).delete(handler);
    },
    dialog: {
      pickFolder() {
        record('dialog.pickFolder');
        return answerWith('dialog.pickFolder', nextReply(dialogs, 'pickFolder'), { ok: null });
      },
      confirm(message, title) {
        record('dialog.confirm', { message, title });
        return answerWith('dialog.confirm', nextReply(dialogs, 'confirm'), { ok: false });
      },
    },
    window: {},
  };
  for (const name of ['minimize', 'toggleMaximize', 'close', 'startDragging']) {
    tavra.window[name] = () => {
      record(`window.${name}`);
      return answerWith(`window.${name}`, nextReply(answers, `window.${name}`), { ok: undefined });
    };
  }

  window.__fake = {
    calls,
    answer(name, reply) { answers[name] = reply; },
    held(name) { return heldCalls.filter((c) => c.name === name).length; },
    settle(name, reply) {
      const i = heldCalls.findIndex((c) => c.name === name);
      if (i < 0) throw new Error(`no held call of ${name}`);
      const [c] = heldCalls.splice(i, 1);
      answerWith(name, reply).then(c.resolve, c.reject);
    },
    emit(event, payload) {
      const set = listeners.get(event);
      if (!set || set.size === 0) {
        if (!queued.has(event)) queued.set(event, []);
        queued.get(event).push(payload);
        return;
      }
      for (const handler of [...set]) handler(JSON.parse(JSON.stringify(payload ?? null)));
    },
    listeners(event) { return listeners.has(event) ? listeners.get(event).size : 0; },
  };
  // Like the host's bridge script: a primary press on the drag region itself starts a window drag.
  document.addEventListener('mousedown', (e) => {
    if (e.button === 0 && e.target instanceof Element && e.target.hasAttribute('data-tavra-drag-region')) {
      tavra.window.startDragging().catch(() => {});
    }
  }, true);

  Object.freeze(tavra.dialog);
  Object.freeze(tavra.window);
  window.tavra = Object.freeze(tavra);
}

// Injected into every page, with or without the fake bridge: collects policy violations and
// unhandled promise rejections, so that a test can fail on them.
export function installWatch() {
  const watch = { violations: [], rejections: [] };
  document.addEventListener('securitypolicyviolation', (e) => {
    watch.violations.push(`${e.violatedDirective} blocked ${e.blockedURI || 'inline'}`);
  });
  window.addEventListener('unhandledrejection', (e) => {
    watch.rejections.push(String(e.reason && e.reason.stack ? e.reason.stack : e.reason));
  });
  window.__watch = watch;
}
