'use strict';
// Round trips of a command that does nothing. The page clock is coarse (1 ms), so the host
// times the gaps between arrivals; the page gives the mean over the whole loop.
(async () => {
  await tavra.invoke('ready');
  for (let i = 0; i < 50; i++) await tavra.invoke('noop');
  const times = [];
  await tavra.invoke('bench-start');
  const started = performance.now();
  for (let i = 0; i < 1000; i++) {
    const t0 = performance.now();
    await tavra.invoke('noop');
    times.push(performance.now() - t0);
  }
  const total = performance.now() - started;
  times.sort((a, b) => a - b);
  // Baseline: a same-origin fetch of a small embedded file, another trip through the engine.
  const fetches = [];
  for (let i = 0; i < 200; i++) {
    const t0 = performance.now();
    await (await fetch('/index.js')).text();
    fetches.push(performance.now() - t0);
  }
  fetches.sort((a, b) => a - b);
  await tavra.invoke('bench-report', {
    calls: times.length,
    page_median_ms: times[499],
    page_p99_ms: times[989],
    mean_ms: total / times.length,
    fetch_median_ms: fetches[99],
  });
})().catch((error) => tavra.invoke('bench-report', {error: String(error)}));
