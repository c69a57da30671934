'use strict';
// Calls that the host answers only after WebKit has let go of the script context their
// messages arrived in (it does so after 10 s without a message), and calls after them until
// WebKit has replaced their context too. Reports what came back.
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Quiet until the host sees a message arrive in another context than the last one it noted.
async function untilContextReplaced() {
  for (;;) {
    await pause(11000);
    if (await tavra.invoke('context-replaced')) return;
  }
}

async function run() {
  const r = {};
  await tavra.invoke('ready');
  const late = [];
  for (let i = 0; i < 8; i++) late.push(tavra.invoke('late', {i}).then((v) => v, (e) => 'rejected: ' + e));
  const done = Promise.all(late);
  // The host answers the late calls once it sees a message in another context.
  await untilContextReplaced();
  r.late = await done;
  const filler = 'x'.repeat(100 * 1024);
  r.after = [];
  for (let i = 0; i < 50; i++) r.after.push((await tavra.invoke('echo', {i, filler})).i);
  await untilContextReplaced();
  r.last = await tavra.invoke('echo', {i: 'last'});
  await tavra.invoke('report', r);
}

run().catch((error) => tavra.invoke('report', {crashed: String(error)}));
