// The page bridge window.tavra, injected by the host at document start (see host.hpp for what
// the page may call). It posts {op, ...} records to window.webkit.messageHandlers.tavra:
// invoke {name, args (JSON text)}, listen/unlisten {event}, pickFolder, confirm {message,
// title}, minimize, toggleMaximize, close, startDragging. The host delivers events by calling
// window.__tavraDeliver(name, payloadJson).
(() => {
  'use strict';
  if (window.tavra) return;
  const channel = window.webkit.messageHandlers.tavra;

  // The host answers every message with a tagged text, carried as the message of the Error
  // WebKit rejects with: "=" and the answer's JSON, "!" and the failure as a JSON string, or "~"
  // and a cancel's text as a JSON string. A failure rejects with its text, a cancel with a
  // frozen {cancelled: true, text} that reads as its text. Any other rejection is WebKit's own,
  // passed on as its text.
  const notJson = "the command's answer is not valid JSON";
  const textOf = (error) => (error !== null && typeof error === 'object' && typeof error.message === 'string')
    ? error.message : String(error);
  const settle = (error) => {
    const text = textOf(error);
    if (text.startsWith('=')) {
      try {
        return JSON.parse(text.slice(1));
      } catch (ignored) {
        throw notJson;
      }
    }
    if (text.startsWith('!') || text.startsWith('~')) {
      let failure;
      try {
        failure = JSON.parse(text.slice(1));
      } catch (ignored) {
        failure = text.slice(1);
      }
      failure = String(failure);
      if (text.startsWith('~')) throw Object.freeze({ cancelled: true, text: failure, toString: () => failure });
      throw failure;
    }
    throw text;
  };
  const untagged = () => {
    throw 'the host answered without a text';
  };
  const call = (message) => {
    try {
      return channel.postMessage(message).then(untagged, settle);
    } catch (error) {
      return Promise.reject(textOf(error));
    }
  };
  const nothing = () => undefined;

  // The host refuses a bigger text too, but only after WebKit has copied it across.
  const maxText = 4 * 1024 * 1024;
  const invoke = (name, args = {}) => {
    let text;
    try {
      text = JSON.stringify(args === undefined || args === null ? {} : args);
    } catch (error) {
      return Promise.reject(textOf(error));
    }
    // UTF-16 units, never more than the UTF-8 bytes the host counts.
    if (text.length > maxText) return Promise.reject(`the arguments of \`${String(name)}\` are larger than 4 MiB`);
    return call({op: 'invoke', name: String(name), args: text});
  };

  const listeners = new Map();
  const listen = (event, handler) => {
    const name = String(event);
    let entries = listeners.get(name);
    if (!entries) {
      entries = new Set();
      listeners.set(name, entries);
    }
    const entry = {handler};
    entries.add(entry);
    call({op: 'listen', event: name}).catch(nothing);
    let active = true;
    return () => {
      if (!active) return;
      active = false;
      entries.delete(entry);
      if (entries.size === 0 && listeners.get(name) === entries) {
        listeners.delete(name);
        call({op: 'unlisten', event: name}).catch(nothing);
      }
    };
  };

  const deliver = (name, payloadJson) => {
    const entries = listeners.get(name);
    if (!entries) return;
    const payload = JSON.parse(payloadJson);
    for (const entry of [...entries]) {
      try {
        entry.handler(payload);
      } catch (error) {
        setTimeout(() => { throw error; });
      }
    }
  };
  Object.defineProperty(window, '__tavraDeliver', {value: deliver});

  const bridge = Object.freeze({
    invoke,
    listen,
    dialog: Object.freeze({
      pickFolder: () => call({op: 'pickFolder'}),
      confirm: (message, title) => call({
        op: 'confirm',
        message: String(message === undefined ? '' : message),
        title: String(title === undefined ? '' : title),
      }),
    }),
    window: Object.freeze({
      minimize: () => call({op: 'minimize'}).then(nothing),
      toggleMaximize: () => call({op: 'toggleMaximize'}).then(nothing),
      close: () => call({op: 'close'}).then(nothing),
      startDragging: () => call({op: 'startDragging'}).then(nothing),
    }),
  });
  Object.defineProperty(window, 'tavra', {value: bridge, enumerable: true});

  document.addEventListener('mousedown', (event) => {
    if (event.button === 0 && event.target instanceof Element &&
        event.target.hasAttribute('data-tavra-drag-region')) {
      call({op: 'startDragging'}).catch(nothing);
    }
  }, true);
})();
