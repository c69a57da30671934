'use strict';
// Drives the bridge from the page and reports what it saw to the test's "report" command.

const failure = (promise) => promise.then(
  (value) => ({resolved: value}),
  (error) => ({rejectedWith: error, isString: typeof error === 'string'}));

const nextEvent = (name) => new Promise((resolve) => {
  const stop = tavra.listen(name, (payload) => { stop(); resolve(payload); });
});

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function run() {
  const r = {};
  r.first = await tavra.invoke('ready');
  r.echo = await tavra.invoke('echo', {text: 'ü — "quoted" \u2028', n: 3, list: [true, null]});
  r.echoDefault = await tavra.invoke('echo');
  r.fail = await failure(tavra.invoke('fail'));
  // A cancel rejects with a value that says so and still reads as its text.
  r.cancelled = await tavra.invoke('cancelled').then(
    (value) => ({resolved: value}),
    (error) => ({text: String(error), cancelled: error.cancelled === true, frozen: Object.isFrozen(error)}));
  r.unknown = await failure(tavra.invoke('Echo'));
  r.later = await tavra.invoke('later');
  r.dropped = await failure(tavra.invoke('drop'));
  r.badAnswer = await failure(tavra.invoke('bad-answer'));

  // Answers keep the key order the command wrote, at every depth.
  r.ordered = JSON.stringify(await tavra.invoke('ordered'));
  // A NUL is part of a name, not its end.
  r.nulName = await failure(tavra.invoke('echo\u0000x'));
  // Arguments posted as they are reach the command whole, NUL and all. The raw answer is a
  // tagged text, carried as the message of WebKit's rejection.
  const channel = window.webkit.messageHandlers.tavra;
  const raw = (message) => channel.postMessage(message).then(
      (value) => ({resolved: String(value)}), (error) => ({text: error.message}));
  r.rawArgsLength = await raw({op: 'invoke', name: 'args-length', args: '{"a":1}\u0000{"b":2}'});
  // Messages that are not objects are refused, not answered with nothing.
  r.notObjects = [];
  for (const message of ['invoke', 5, null, true, ['invoke']]) r.notObjects.push(await raw(message));
  // Texts above 4 MiB are refused at once: by the bridge before they are sent, and by the host
  // when posted past it.
  const big = 'x'.repeat(4 * 1024 * 1024 + 1);
  r.bigArgs = await failure(tavra.invoke('args-length', {big}));
  r.bigRawArgs = await raw({op: 'invoke', name: 'args-length', args: big});
  r.bigEvent = await raw({op: 'listen', event: big});
  r.fullArgs = await tavra.invoke('args-length', {b: 'x'.repeat(4 * 1024 * 1024 - 8)});

  // Kept before the page listened, delivered to the first listener.
  r.early = await nextEvent('early');
  // Sent from a worker thread while the page listens.
  const live = nextEvent('live');
  await tavra.invoke('emit', {});
  r.live = await live;
  // Nobody listens after unlisten: kept again, delivered to the next listener. The command
  // answers only once its event is on its way, so the event is kept before the page listens.
  await tavra.invoke('emit', {});
  r.keptAfterUnlisten = await nextEvent('live');

  const page = await fetch('/selftest.html');
  r.status = page.status;
  r.policy = page.headers.get('Content-Security-Policy');
  r.contentType = page.headers.get('Content-Type');
  const body = await page.text();
  const again = await (await fetch('/selftest.html')).text();
  const nonceOf = (text) => (/<style nonce="([^"]*)"/.exec(text) || [])[1];
  r.nonce = nonceOf(body);
  r.nonceAgain = nonceOf(again);
  const missing = await fetch('/missing.txt');
  r.missingStatus = missing.status;
  r.missingPolicy = missing.headers.get('Content-Security-Policy');
  r.rootStatus = (await fetch('/')).status;

  r.inlineScriptRan = window.inlineScriptRan === true;
  try { eval('1'); r.evalRan = true; } catch (e) { r.evalRan = false; }
  r.styleAttributeWidth = document.getElementById('bar').offsetWidth;
  r.secureContext = window.isSecureContext;
  r.bridgeFrozen = Object.isFrozen(window.tavra);

  r.opened = window.open('https://example.invalid/') !== null;
  window.location.href = 'http://127.0.0.1:9/elsewhere';
  await pause(100);
  r.location = window.location.href;

  await tavra.window.toggleMaximize();
  // Until the window manager has done it; the test's own time limit bounds a hang.
  let maximized = false;
  while (!maximized) {
    maximized = await tavra.invoke('maximized');
    if (!maximized) await pause(50);
  }
  r.maximized = maximized;
  r.windowCallAnswer = (await tavra.window.startDragging()) === undefined;

  document.getElementById('results').textContent = JSON.stringify(r, null, 2);
  await tavra.invoke('report', r);
}

run().catch((error) => tavra.invoke('report', {crashed: String(error)}));
