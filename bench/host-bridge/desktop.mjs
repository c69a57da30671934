// The desktop program's own figures, on the real page and the real start-up (run under a display;
// bench/host-bridge/run starts one):
// - the product, tavra-desktop: launch to the page's first request to the server (the page boots with
//   `session_info` and, holding a token, `resume`, whose GET /whoami a local listener times), and the
//   program's resident memory with the page loaded;
// - the test build of the program, tavra-desktop-testing (the same start-up and dispatcher on the test
//   build of the host): launch to the page's first command call, from the host's call log, and 1,000
//   round trips of `session_info` driven by WebKitWebDriver (the page awaits each call before the
//   next, so the gaps between arrivals in the call log are the round trips).
// Usage: node desktop.mjs BUILD_DIR [LAUNCHES]
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { startWindow } from '../../desktop/tests/support/window_driver.mjs';

const build = resolve(process.argv[2]);
const launches = Number(process.argv[3]) || 5;
const product = join(build, 'desktop', 'tavra-desktop');
const testing = join(build, 'desktop', 'tavra-desktop-testing');
const pause = (ms) => new Promise((r) => setTimeout(r, ms));
// Nanoseconds on the steady clock, the one the host's call log writes.
const nowNs = () => process.hrtime.bigint();

function residentKib(pid) {
  try {
    const line = readFileSync(`/proc/${pid}/status`, 'utf8').split('\n').find((l) => l.startsWith('VmRSS:'));
    return line ? Number(line.split(/\s+/)[1]) : 0;
  } catch (_) {
    return 0;
  }
}

function childrenOf(pid) {
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try {
      stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
    } catch (_) {
      continue;
    }
    if (Number(stat.slice(stat.lastIndexOf(')') + 1).trim().split(/\s+/)[1]) === pid) found.push(Number(entry));
  }
  return found;
}

function rank(values, q) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted.length ? sorted[Math.floor(q * (sorted.length - 1))] : 0;
}

function stop(child) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((ok) => { child.once('exit', ok); child.kill('SIGTERM'); });
}

// Notes when the first request of a launch arrives; answers /whoami, 404 to the rest.
let firstRequest = null;
const listener = createServer((req, res) => {
  if (firstRequest) { firstRequest.resolve(nowNs()); firstRequest = null; }
  const known = req.url === '/whoami';
  const body = known ? '{"name":"bench"}' : '{"error":"not here"}';
  res.writeHead(known ? 200 : 404, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body) });
  res.end(body);
});

const home = mkdtempSync(join(tmpdir(), 'tavra-bench-home-'));
try {
  await new Promise((ok) => listener.listen(0, '127.0.0.1', ok));
  let env = { ...process.env, USERPROFILE: home, TAVRA_STORE: join(home, 'store'),
    TAVRA_SERVER: `http://127.0.0.1:${listener.address().port}`, TAVRA_TOKEN: 'bench' };

  console.log("tavra-desktop, launch to the page's first server request (session_info, then resume's GET /whoami):");
  let times = [];
  let memory = null;
  for (let i = 0; i < launches; i++) {
    let resolveArrival;
    const arrival = new Promise((ok) => { resolveArrival = ok; });
    firstRequest = { resolve: resolveArrival };
    const t0 = nowNs();
    const app = spawn(product, [], { env, stdio: 'ignore' });
    const arrived = await Promise.race([arrival, pause(30000).then(() => null)]);
    if (arrived === null) {
      app.kill('SIGKILL');
      throw new Error('the page made no request');
    }
    times.push(Number(arrived - t0) / 1e6);
    console.log(`  run ${i + 1}: ${times.at(-1).toFixed(0)} ms`);
    if (i === launches - 1) {
      await pause(2000); // the page settles (its failed catalogue requests answered)
      const helpers = childrenOf(app.pid).reduce((sum, c) => sum + residentKib(c), 0);
      memory = [residentKib(app.pid), helpers];
    }
    await stop(app);
  }
  console.log(`  median ${rank(times, 0.5).toFixed(0)} ms`);
  console.log(`tavra-desktop, resident memory with the page loaded: own ${(memory[0] / 1024).toFixed(1)} MiB, `
    + `web engine's helper processes ${(memory[1] / 1024).toFixed(1)} MiB`);
  listener.closeAllConnections();
  await new Promise((ok) => listener.close(ok));

  // The test build: signed out, so the page stops at the login form after session_info.
  env = { ...process.env, USERPROFILE: home, TAVRA_STORE: join(home, 'store'), TAVRA_SERVER: '' };
  delete env.TAVRA_TOKEN;
  const log = join(home, 'calls.log');
  console.log("tavra-desktop-testing, launch to the page's first call (from the host's call log):");
  times = [];
  for (let i = 0; i < launches; i++) {
    rmSync(log, { force: true });
    const t0 = nowNs();
    const app = spawn(testing, [], { env: { ...env, TAVRA_TEST_CALL_LOG: log }, stdio: 'ignore' });
    let first = null;
    for (let polls = 0; polls < 3000 && !first; polls++) {
      if (existsSync(log) && statSync(log).size > 0) first = readFileSync(log, 'utf8').split('\n')[0].split(/\s+/);
      else await pause(10);
    }
    await stop(app);
    if (!first) throw new Error('the page made no call');
    times.push(Number(BigInt(first[1]) - t0) / 1e6);
    console.log(`  run ${i + 1}: ${times.at(-1).toFixed(0)} ms (${first[0]})`);
  }
  console.log(`  median ${rank(times, 0.5).toFixed(0)} ms`);

  rmSync(log, { force: true });
  const session = await startWindow(testing, { ...env, TAVRA_TEST_CALL_LOG: log }, { timeouts: { script: 300000, pageLoad: 300000 } });
  let means;
  try {
    // A name the dispatcher does not know (the host refuses it without running anything) is the
    // baseline: the same trip through the page, the bridge and the host.
    means = await session.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      const loop = async (name) => {
        await tavra.invoke('cancel_op');  // marks the start of a measured loop in the log
        const t0 = performance.now();
        for (let i = 0; i < 1000; i++) await tavra.invoke(name).catch(() => null);
        return (performance.now() - t0) / 1000;
      };
      (async () => {
        for (let i = 0; i < 50; i++) await tavra.invoke('session_info');
        done([await loop('session_info'), await loop('no_such_command')]);
      })().catch((e) => done('failed: ' + e));`);
  } finally {
    await session.stop();
  }
  if (!Array.isArray(means)) throw new Error(`the loop did not finish: ${means}`);
  const lines = readFileSync(log, 'utf8').split('\n').filter(Boolean).map((l) => l.split(/\s+/));
  const marks = lines.flatMap((l, i) => (l[0] === 'cancel_op' ? [i] : []));
  const names = ['session_info', 'baseline, an unknown name'];
  marks.slice(0, names.length).forEach((mark, k) => {
    const arrivals = lines.slice(mark, mark + 1001).map((l) => BigInt(l[1]));
    const gaps = arrivals.slice(1).map((b, i) => Number(b - arrivals[i]) / 1e6);
    console.log(`tavra-desktop-testing, ${names[k]}: ${gaps.length} round trips, median ${rank(gaps, 0.5).toFixed(3)} ms, `
      + `p99 ${rank(gaps, 0.99).toFixed(3)} ms (page's mean over the loop ${means[k].toFixed(3)} ms)`);
  });
} finally {
  listener.close();
  rmSync(home, { recursive: true, force: true });
}
