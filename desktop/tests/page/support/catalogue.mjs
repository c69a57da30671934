// A realistic refresh answer for one game: three platforms; groups keyed by version, by revision and
// by id; a partial and a broken group; streams whose history re-sets a build; a stream whose tip is
// outside the feed; saved checkouts on an older build, on a tip and as a pinned copy.
export const HOUR = 3600;
export const DAY = 86400;

// 32 hex digits from a short tag, so ids read in failure messages ("b01…").
export const id = (tag) => (tag + '0'.repeat(32)).slice(0, 32);

export const IDS = {
  w210: id('b01'), l210: id('b02'),             // 2.1.0: win64 + linux (broken)  → Partial
  w200: id('b03'), l200: id('b04'), p200: id('b05'), // 2.0.0 on three platforms
  w190: id('b06'), l190: id('b07'),             // 1.9.0: both broken → Broken
  rev5521: id('b08'),                           // no version, revision cl-5521 (win64)
  l180: id('b09'), rev5500: id('b0a'),          // 1.8.0 rev cl-5500 (linux) and no version rev cl-5500 (win64)
  bare: id('b0b'),                              // no version, no revision
  w170: id('b0c'),                              // 1.7.0, older
  gone: id('dead'),                             // tip of "qa", not in the feed
};

export const ROOT = '/home/me/builds';
export const PATHS = {
  liveWin: `${ROOT}/orbit/win64/live`,
  nightlyLinux: `${ROOT}/orbit/linux/nightly`,
  pinned: `${ROOT}/orbit/win64/builds/${IDS.bare.slice(0, 8)}`,
};

function build(i, platform, fields, at) {
  return {
    id: i, game: 'orbit', platform, version: null, rev: null, config: 'shipping', size: 2147483648, files: 12345,
    chunks: 1010, uploaded_by: 'build.bot', created_at: at, broken: false, note: null, ...fields,
  };
}

export function catalogue(now = Math.floor(Date.now() / 1000)) {
  const t = (s) => now - s;
  return {
    streams: [
      { name: 'nightly', platform: 'win64', build_id: IDS.w210, updated_at: t(90), description: 'Latest green build of main' },
      { name: 'nightly', platform: 'linux', build_id: IDS.l210, updated_at: t(110), description: '' },
      { name: 'live', platform: 'win64', build_id: IDS.w200, updated_at: t(1800), description: '' },
      { name: 'live', platform: 'linux', build_id: IDS.l200, updated_at: t(1850), description: 'What players run' },
      { name: 'qa', platform: 'ps5', build_id: IDS.gone, updated_at: t(3 * DAY), description: null },
    ],
    history: [
      // live/win64: 2.0.0 was live, then 1.7.0, then 2.0.0 again; cl-5521 before all of them.
      { name: 'live', platform: 'win64', build_id: IDS.w200, set_at: t(1800) },
      { name: 'live', platform: 'win64', build_id: IDS.w170, set_at: t(2 * DAY) },
      { name: 'live', platform: 'win64', build_id: IDS.w200, set_at: t(3 * DAY) },
      { name: 'live', platform: 'win64', build_id: IDS.rev5521, set_at: t(4 * DAY) },
      { name: 'live', platform: 'linux', build_id: IDS.l200, set_at: t(1850) },
      { name: 'nightly', platform: 'win64', build_id: IDS.w210, set_at: t(90) },
      { name: 'nightly', platform: 'win64', build_id: IDS.rev5521, set_at: t(9000) },
      { name: 'nightly', platform: 'win64', build_id: IDS.bare, set_at: t(2 * DAY) },
      { name: 'nightly', platform: 'linux', build_id: IDS.l210, set_at: t(110) },
      { name: 'nightly', platform: 'linux', build_id: IDS.l180, set_at: t(DAY) },
      { name: 'qa', platform: 'ps5', build_id: IDS.gone, set_at: t(3 * DAY) },
    ],
    builds: [
      build(IDS.w210, 'win64', { version: '2.1.0', rev: 'cl-5600', note: 'New <b>lighting</b> & "fog"' }, t(100)),
      build(IDS.l210, 'linux', { version: '2.1.0', rev: 'cl-5600', broken: true, uploaded_by: 'ci-linux' }, t(120)),
      build(IDS.w200, 'win64', { version: '2.0.0', rev: 'cl-5550', size: 1073741824 }, t(HOUR)),
      build(IDS.l200, 'linux', { version: '2.0.0', rev: 'cl-5550', size: 1048576 * 900 }, t(HOUR + 100)),
      build(IDS.p200, 'ps5', { version: '2.0.0', rev: 'cl-5550', size: 1048576 * 3000 }, t(HOUR + 200)),
      build(IDS.w190, 'win64', { version: '1.9.0', rev: 'cl-5530', broken: true }, t(2 * HOUR)),
      build(IDS.l190, 'linux', { version: '1.9.0', rev: 'cl-5530', broken: true }, t(2 * HOUR + 60)),
      build(IDS.rev5521, 'win64', { rev: 'cl-5521', uploaded_by: 'grace' }, t(5 * HOUR)),
      build(IDS.l180, 'linux', { version: '1.8.0', rev: 'cl-5500' }, t(DAY)),
      build(IDS.rev5500, 'win64', { rev: 'cl-5500', uploaded_by: 'grace' }, t(DAY + 60)),
      build(IDS.bare, 'win64', { uploaded_by: 'ada', config: null, files: 3, chunks: 3, size: 5000 }, t(2 * DAY)),
      build(IDS.w170, 'win64', { version: '1.7.0', rev: 'cl-5400' }, t(3 * DAY)),
    ],
    targets: [
      { game: 'orbit', platform: 'win64', name: 'live', path: PATHS.liveWin, build_id: IDS.w170 },
      { game: 'orbit', platform: 'linux', name: 'nightly', path: PATHS.nightlyLinux, build_id: IDS.l210 },
      { game: 'orbit', platform: 'win64', name: `build:${IDS.bare}`, path: PATHS.pinned, build_id: IDS.bare },
    ],
    events: [
      { at: t(90), who: 'build.bot', action: 'stream', game: 'orbit', detail: `moved nightly to ${IDS.w210}` },
      { at: t(100), who: 'build.bot', action: 'push', game: 'orbit', detail: `pushed ${IDS.w210} (win64)` },
    ],
  };
}

// Group keys of the catalogue, newest first.
export const KEYS = ['v:2.1.0', 'v:2.0.0', 'v:1.9.0', 'r:cl-5521', 'v:1.8.0', 'r:cl-5500', `id:${IDS.bare}`, 'v:1.7.0'];

export const plan = (total, missing, missingBytes) =>
  ({ total_chunks: total, missing_chunks: missing, total_bytes: total * 2097152, missing_bytes: missingBytes });

// The fake bridge's answers for a signed-in user on this catalogue (override any command).
export function catalogueAnswers(overrides = {}, now) {
  return {
    session_info: { ok: { hasToken: true, server: 'https://builds.example.com', buildRoot: ROOT, game: 'orbit' } },
    resume: { ok: { user: 'ada.lovelace' } },
    list_games: { ok: ['orbit', 'tundra'] },
    set_game: { ok: null },
    refresh: { ok: catalogue(now) },
    preflight: { ok: plan(1010, 120, 251658240) },
    destination: { ok: PATHS.liveWin },
    ...overrides,
  };
}
