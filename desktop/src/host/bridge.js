// The page bridge window.tavra, injected by the host at document start (see host.hpp for what
// the page may call). It posts {op, ...} records to window.webkit.messageHandlers.tavra:
// invoke {name, args (JSON text)}, listen/unlisten {event}, pickFolder, confirm {message,
// title}, minimize, toggleMaximize, close, startDragging. The host delivers events by calling
// window.__tavraDeliver(name, payloadJson).
(() => {
  'use strict';
  if (window.tavra) return;
  const channel = window.webkit.messageHandlers.tavra;

  // WebKit rejects with an Error; the page wants the back end's text itself.
  const unwrap = (error) => {
    throw (error !== null && typeof error === 'object' && typeof error.message === 'string')
      ? error.message : String(error);
  };
  const call = (message) => {
    try {
      return channel.postMessage(message).catch(unwrap);
    } catch (error) {
      return Promise.reject(String(error && error.message !== undefined ? error.message : error));
    }
  };
  const nothing = () => undefined;

  // A command's answer arrives as one text, so its keys keep the order the command wrote them
  // in: "=" and the JSON of the value, or "!" and the error text.
  const notJson = "the command's answer is not valid JSON";
  const answer = (text) => {
    if (typeof text !== 'string') throw notJson;
    if (text.startsWith('!')) throw text.slice(1);
    if (!text.startsWith('=')) throw notJson;
    try {
      return JSON.parse(text.slice(1));
    } catch (error) {
      throw notJson;
    }
  };

  const invoke = (name, args = {}) => {
    let text;
    try {
      text = JSON.stringify(args === undefined || args === null ? {} : args);
    } catch (error) {
      return Promise.reject(String(error && error.message !== undefined ? error.message : error));
    }
    return call({op: 'invoke', name: String(name), args: text}).then(answer);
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
