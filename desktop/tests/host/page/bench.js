'use strict';
// Round trips of a command that does nothing, timed in the page.
(async () => {
  await tavra.invoke('ready');
  for (let i = 0; i < 50; i++) await tavra.invoke('noop');
  const times = [];
  const started = performance.now();
  for (let i = 0; i < 1000; i++) {
    const t0 = performance.now();
    await tavra.invoke('noop');
    times.push(performance.now() - t0);
  }
  const total = performance.now() - started;
  times.sort((a, b) => a - b);
  await tavra.invoke('bench-report', {
    calls: times.length,
    median_ms: times[499],
    p99_ms: times[989],
    mean_ms: total / times.length,
  });
})().catch((error) => tavra.invoke('bench-report', {error: String(error)}));
