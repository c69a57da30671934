'use strict';
// The page's whole behaviour: one state record, one render that turns it into HTML and lays that over
// the root element region by region (Regions), and one delegated listener per event type on the root
// element.
//
// Layout of this file: constants · bridge · state · escaping and formatting · catalogue model ·
// transfers · loading and toasts · views (the frame, with the apply step and the feed's window;
// login; shell; then one section per page) · actions · the actions table · event routing · boot.

// ---------------------------------------------------------------------------------------------
// Constants

const IS_WIN = navigator.userAgent.includes('Windows');

const PAGES = [
  { key: 'builds', label: 'Builds', icon: 'list', sub: 'Every build on the server, newest first.' },
  { key: 'streams', label: 'Streams', icon: 'layers', sub: 'Mutable named pointers to a build ID. Sharing a build is sharing a stream.' },
  { key: 'commit', label: 'Commit', icon: 'upload', sub: 'Chunk locally · upload only what the server doesn\'t have · move a stream pointer.' },
];

// A Map, so that a stream named like an Object property ("constructor") is just another name.
const STREAM_COLORS = new Map([
  ['live', '#37d39a'],
  ['rc', '#5b8cff'],
  ['dev', '#ffae4d'],
  ['nightly', '#ffae4d'],
]);
const STREAM_PALETTE = ['#c77dff', '#5b8cff', '#ff8fb0', '#37d39a'];

const PHASES = { download: 'Downloading', install: 'Installing', chunk: 'Chunking', upload: 'Uploading', publish: 'Publishing' };

const TOAST_MS = 5000;

// A download or upload whose byte count has not moved for this long is waiting for the server.
const STALL_MS = 5000;

// A feed row, chain card or stream tip that opens a detail when clicked: reachable with Tab and
// opened with Enter or Space (see the keys table).
const OPENS = 'tabindex="0" role="link"';

// ---------------------------------------------------------------------------------------------
// Bridge to the host (window.tavra). Without it the page shows only the missing-bridge card.

const bridge = window.tavra || null;
const invoke = bridge && typeof bridge.invoke === 'function' ? bridge.invoke.bind(bridge) : null;

// Every back-end call goes through here; the answer is the parsed JSON, a failure the error
// string, a cancel a {cancelled: true, text} that reads as its text.
function call(name, args) {
  return invoke(name, args || {});
}

function errorText(err) {
  return String(err);
}

function isCancel(err) {
  return err !== null && typeof err === 'object' && err.cancelled === true;
}

function pickFolder() {
  return bridge.dialog.pickFolder();
}

function confirmDialog(message, title) {
  return bridge.dialog.confirm(message, title);
}

// ---------------------------------------------------------------------------------------------
// State: the record that every view draws from. Beside it, a few module values hold state too:
// the timers, frame and clocks just below; cancelledTransfer (the transfer whose Cancel button was
// pressed, drawn by cancelButton); detailOrigin (where the open detail was opened from, for the way
// back); shownPlace (whose scroll the main area shows). The rest only keep what is derived from
// state (groupsMemo, searchTexts, rowCache) or what the patcher and the feed's window last laid out.

const state = {
  view: 'boot',
  page: 'builds',
  server: '',
  buildRoot: '',
  user: '',
  game: '',
  games: [],
  data: null,
  loading: false,
  serverAnswering: null,  // false after a request the server did not answer, true after any answer
  loadError: null,  // {game, why} while the game's catalogue has not loaded since a failure
  q: '',
  streamFilter: '',
  detail: null,
  plans: new Map(),
  chainPlat: '',
  transfer: null,
  fetchFailures: new Map(), // build id → why its last fetch failed, shown on its detail until the next attempt
  commit: {
    path: '',
    staged: null,
    form: { platform: '', version: '', rev: '', config: '', stream: '', note: '', pinned: false },
    done: null,
  },
  loginMethod: 'token',
  loginError: '',
  busy: false,
  settingsOpen: false,
  editDesc: null,
  storage: null,
  clearing: false, // the cache is being cleared: from the confirmation to the storage report after it
  toast: null,
};

let toastTimer = null;
let lastPressed = null; // the element whose action ran last: a toast does not cover it
let progressFrame = 0; // pending animation frame of the progress bars, 0 when none
let priceAsks = new Map(); // build id → the price cache a draw found it missing from; asked after the draw
let dashboardAsk = 0; // the latest refresh sent: an older one's answer is dropped
let stallTimer = null; // fires when the running transfer's bytes have stood still for STALL_MS
let transferMovedAt = 0; // when the running transfer's bytes (or its phase) last moved, by Date.now()

const root = document.getElementById('root');

// ---------------------------------------------------------------------------------------------
// Escaping and formatting

// Everything that the back end or the user supplied passes through here before it enters the HTML.
function escape(value) {
  if (value === undefined || value === null) return '';
  return String(value)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/'/g, '&#039;')
    .replace(/"/g, '&quot;');
}

// A name from the server inside running text, isolated for bidirectional text: a right-to-left
// mark or override in it cannot reorder what stands next to it. (A name that fills a box of its own,
// a block, a flex item or a tag, is isolated by that box already.)
function isolate(value) {
  return `<bdi>${escape(value)}</bdi>`;
}

// Right-to-left letters and the direction controls: a plain text (a tooltip, a list entry) that holds
// one of them is isolated with first-strong isolate marks instead.
const BIDI_RISK = /[\u0590-\u08ff\u200e\u200f\u202a-\u202e\u2066-\u2069\ufb1d-\ufdff\ufe70-\ufefc\u{10800}-\u{10fff}\u{1e800}-\u{1efff}]/u;

function isolateText(value) {
  const s = String(value ?? '');
  return BIDI_RISK.test(s) ? `\u2068${s}\u2069` : s;
}

function icon(name, px) {
  const s = px || 17;
  return `<svg class="icon" width="${s}" height="${s}" aria-hidden="true"><use href="#i-${name}"></use></svg>`;
}

function logo() {
  return '<span class="logo">' +
    '<svg class="logo-mark" width="22" height="22" viewBox="0 0 24 24" aria-hidden="true">' +
    '<path fill="currentColor" d="M12 1.6c.5 0 1 .13 1.45.39l7.1 4.1c.9.52 1.45 1.47 1.45 2.51v6.8c0 1.04-.55 1.99-1.45 2.51l-7.1 4.1a2.9 2.9 0 0 1-2.9 0l-7.1-4.1A2.9 2.9 0 0 1 2 15.4V8.6c0-1.04.55-1.99 1.45-2.51l7.1-4.1c.45-.26.95-.39 1.45-.39z"/>' +
    '<circle class="logo-dot" cx="12" cy="12" r="3.2"/>' +
    '</svg><span class="logo-word">tavra</span></span>';
}

function short(id) {
  return String(id ?? '').slice(0, 10);
}

// Same thresholds as the library's size text, but an exact tie rounds up: toFixed picks the larger
// neighbour on a tie, and n / 2^k is exact in binary, so 1280 B gives "1.3 KiB".
function size(n) {
  const v = Number(n) || 0;
  if (v >= 1073741824) return `${(v / 1073741824).toFixed(2)} GiB`;
  if (v >= 1048576) return `${(v / 1048576).toFixed(1)} MiB`;
  if (v >= 1024) return `${(v / 1024).toFixed(1)} KiB`;
  return `${Math.floor(v)} B`;
}

function age(ts) {
  const m = Math.max(0, Math.floor((Date.now() / 1000 - Number(ts)) / 60));
  if (m < 1) return 'just now';
  if (m < 60) return `${m}m ago`;
  if (m < 1440) return `${Math.floor(m / 60)}h ago`;
  return `${Math.floor(m / 1440)}d ago`;
}

function fmtDate(ts) {
  return new Date(Number(ts) * 1000).toLocaleString(undefined, {
    month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit',
  });
}

function initials(name) {
  const words = String(name ?? '').trim().split(/[\s._-]+/u).filter((w) => w.length > 0);
  let text;
  if (words.length >= 2) text = Array.from(words[0])[0] + Array.from(words[1])[0];
  else if (words.length === 1) text = Array.from(words[0]).slice(0, 2).join('');
  else text = '?';
  return text.toUpperCase();
}

function serverHost(url) {
  const s = String(url ?? '');
  if (s.startsWith('https://')) return s.slice(8);
  if (s.startsWith('http://')) return s.slice(7);
  return s;
}

function streamColor(name) {
  const key = String(name ?? '');
  if (STREAM_COLORS.has(key)) return STREAM_COLORS.get(key);
  let h = 0;
  for (const ch of key) h = (Math.imul(h, 31) + ch.codePointAt(0)) | 0;
  // Math.abs works on doubles, so −2^31 gives 2^31 and index 0.
  return STREAM_PALETTE[Math.abs(h) % STREAM_PALETTE.length];
}

async function copyText(text) {
  try {
    await navigator.clipboard.writeText(String(text));
    return;
  } catch (_) {
    // No clipboard interface, or it refused: fall back to the document's copy command.
  }
  const area = document.createElement('textarea');
  area.value = String(text);
  area.setAttribute('readonly', '');
  area.style.position = 'fixed';
  area.style.opacity = '0';
  document.body.appendChild(area);
  area.select();
  try {
    document.execCommand('copy');
  } catch (_) {
    // Nothing more to try; the caller's toast is shown regardless.
  }
  area.remove();
}

function basename(path) {
  const s = String(path ?? '');
  const pieces = s.split(/[/\\]/).filter((p) => p.length > 0);
  return pieces.length > 0 ? pieces[pieces.length - 1] : s;
}

// Build identifiers in activity texts are cut to their short form.
function cutIds(text) {
  return String(text ?? '').replace(/\b[0-9a-f]{32}\b/g, (id) => id.slice(0, 10));
}

function isSet(v) {
  return v !== undefined && v !== null && v !== '';
}

function plural(n, one, many) {
  return `${n} ${n === 1 ? one : many}`;
}

// ---------------------------------------------------------------------------------------------
// Catalogue model over state.data (grouping, memberships, chains, status, prices).

// One logical build across platforms: keyed by version, else revision, else id; newest first.
function groupBuilds(builds) {
  const groups = [];
  const byKey = new Map();
  for (const b of builds || []) {
    const key = isSet(b.version) ? `v:${b.version}` : isSet(b.rev) ? `r:${b.rev}` : `id:${b.id}`;
    let g = byKey.get(key);
    if (!g) {
      g = { key, version: b.version, rev: b.rev, uploadedBy: b.uploaded_by, createdAt: Number(b.created_at) || 0, builds: [] };
      byKey.set(key, g);
      groups.push(g);
    }
    g.builds.push(b);
    g.createdAt = Math.max(g.createdAt, Number(b.created_at) || 0);
  }
  // Array sort is stable: equal times keep the order of their first build.
  return groups.sort((a, b) => b.createdAt - a.createdAt);
}

function dataList(key) {
  const d = state.data;
  return d && Array.isArray(d[key]) ? d[key] : [];
}

// The groups of the catalogue's builds, grouped afresh by each render and kept until the next one
// (or until the list of builds is replaced).
let groupsMemo = null;

function allGroups() {
  const builds = dataList('builds');
  if (!groupsMemo || groupsMemo.of !== builds) groupsMemo = { of: builds, groups: groupBuilds(builds) };
  return groupsMemo.groups;
}

function findGroup(key) {
  return allGroups().find((g) => g.key === key) || null;
}

function findBuild(id) {
  return dataList('builds').find((b) => b.id === id) || null;
}

// The group that holds the build with that id, or null.
function groupOfBuild(id) {
  return allGroups().find((g) => g.builds.some((b) => b.id === id)) || null;
}

// Memberships of a set of build ids: stream names whose current record points into the set (tips),
// then names known only from their history (past), each name once, in first-seen order.
function streamsOf(ids) {
  const out = [];
  const seen = new Set();
  for (const s of dataList('streams')) {
    if (ids.has(s.build_id) && !seen.has(s.name)) {
      seen.add(s.name);
      out.push({ name: s.name, tip: true });
    }
  }
  for (const h of dataList('history')) {
    if (ids.has(h.build_id) && !seen.has(h.name)) {
      seen.add(h.name);
      out.push({ name: h.name, tip: false });
    }
  }
  return out;
}

function groupStreams(group) {
  return streamsOf(new Set(group.builds.map((b) => b.id)));
}

// The fetch destinations of one build, tips first.
function buildStreams(build) {
  return streamsOf(new Set([build.id]));
}

function streamBuildIds(name) {
  const ids = new Set();
  for (const s of dataList('streams')) if (s.name === name) ids.add(s.build_id);
  for (const h of dataList('history')) if (h.name === name) ids.add(h.build_id);
  return ids;
}

function streamTip(name, platform) {
  const s = dataList('streams').find((r) => r.name === name && r.platform === platform);
  return s ? s.build_id : null;
}

// The builds of (stream, platform), newest first; a build set twice keeps only its newest place.
function chainFor(name, platform) {
  const chain = [];
  const seen = new Set();
  const tip = dataList('streams').find((r) => r.name === name && r.platform === platform);
  if (tip) {
    chain.push({ id: tip.build_id, at: Number(tip.updated_at) || 0 });
    seen.add(tip.build_id);
  }
  const past = dataList('history')
    .filter((h) => h.name === name && h.platform === platform)
    .sort((a, b) => (Number(b.set_at) || 0) - (Number(a.set_at) || 0));
  for (const h of past) {
    if (seen.has(h.build_id)) continue;
    seen.add(h.build_id);
    chain.push({ id: h.build_id, at: Number(h.set_at) || 0 });
  }
  return chain;
}

function streamPlatforms(name) {
  const out = [];
  for (const s of dataList('streams')) if (s.name === name && !out.includes(s.platform)) out.push(s.platform);
  return out;
}

// {label, tone} of a group: every build fine, every build broken, or some of each.
function groupStatus(group) {
  const broken = group.builds.filter((b) => b.broken === true).length;
  if (broken === 0) return { label: 'Ready', tone: 'ok' };
  if (broken === group.builds.length) return { label: 'Broken', tone: 'bad' };
  return { label: 'Partial', tone: 'warn' };
}

function statusBadge(group) {
  const s = groupStatus(group);
  return `<span class="status ${s.tone}">${s.label}</span>`;
}

function headlineBuild(group) {
  return group.builds.find((b) => b.broken !== true) || group.builds[0];
}

// Some build of the group is the tip that a saved checkout of its platform is named after, while
// that checkout holds another build.
function groupUpdateAvailable(group) {
  const targets = dataList('targets');
  return group.builds.some((b) => targets.some((t) =>
    t.platform === b.platform && t.build_id !== b.id && streamTip(t.name, t.platform) === b.id));
}

function groupText(group) {
  const parts = [group.version, group.rev, group.uploadedBy, ...group.builds.map((b) => b.id),
    ...groupStreams(group).map((m) => m.name)];
  return parts.filter(isSet).map(String).join(' ').toLowerCase();
}

function planOf(id) {
  return state.plans.get(id);
}

function isPriced(plan) {
  return Boolean(plan) && typeof plan === 'object' && !Object.hasOwn(plan, 'error');
}

// Marks a build's price as asked for, once per cache; views call this while they draw, and the
// question itself goes out after the draw (askPrices), so that drawing never starts a call.
function ensurePlan(build) {
  if (!build || state.plans.has(build.id)) return;
  state.plans.set(build.id, 'loading');
  priceAsks.set(build.id, state.plans);
}

// Asks every price that the last draw found missing; an answer for a cache emptied meanwhile is
// dropped.
function askPrices() {
  // While the cache is cleared a price would count chunks that are going; asked afterwards.
  if (priceAsks.size === 0 || state.clearing) return;
  const cache = state.plans;
  const asks = priceAsks;
  priceAsks = new Map();
  for (const [id, askedOf] of asks) {
    if (askedOf !== cache) continue;
    let revived = false;
    call('preflight', { buildId: id }).then(
      (plan) => {
        cache.set(id, plan);
        revived = state.serverAnswering === false;
        state.serverAnswering = true;
      },
      (err) => { cache.set(id, { error: errorText(err) }); },
    ).then(() => {
      if (state.plans === cache || revived) render();
    });
  }
}

// The first saved checkout that holds one of the group's builds.
function checkoutOfGroup(group) {
  const ids = new Set(group.builds.map((b) => b.id));
  return dataList('targets').find((t) => ids.has(t.build_id)) || null;
}

function checkoutOf(name, platform) {
  return dataList('targets').find((t) => t.name === name && t.platform === platform) || null;
}

function sharePct(have, total) {
  return total > 0 ? Math.round(have / total * 100) : 0;
}

function count(n) {
  return (Number(n) || 0).toLocaleString();
}

// ---------------------------------------------------------------------------------------------
// Transfers: the one long operation (fetch, stage, publish) and its progress

function progressPct(t) {
  const total = Number(t.total) || 0;
  return total > 0 ? Math.min(100, (Number(t.done) || 0) / total * 100) : 0;
}

function shownPct(t) {
  return typeof t.shown === 'number' ? t.shown : progressPct(t);
}

function progressLabel(t) {
  const label = `${PHASES[t.phase] || 'Working'} · ${Math.floor(shownPct(t))}%`;
  return transferStalled(t) ? `${label} — waiting for the server` : label;
}

// A download or upload whose bytes have not moved for STALL_MS, by the page's own clock.
function transferStalled(t) {
  return Boolean(t) && (t.phase === 'download' || t.phase === 'upload') &&
    Date.now() - transferMovedAt >= STALL_MS;
}

// Redraws once the transfer's bytes have stood still for STALL_MS since they last moved.
function watchStall() {
  clearTimeout(stallTimer);
  const t = state.transfer;
  if (!t) return;
  stallTimer = setTimeout(() => {
    stallTimer = null;
    if (state.transfer === t) render();
  }, Math.max(0, transferMovedAt + STALL_MS - Date.now()));
}

// The bytes that the shown percentage stands for: while the bar eases towards the reported share,
// the byte count moves with it, so that the percentage, the bar and the bytes always agree.
function shownBytes(t) {
  const total = Number(t.total) || 0;
  const pct = shownPct(t);
  if (pct === progressPct(t)) return Math.min(Number(t.done) || 0, total);
  return Math.round(total * pct / 100);
}

function progressBytes(t) {
  return Number(t.total) > 0 ? `${size(shownBytes(t))} of ${size(t.total)}` : 'starting…';
}

// The transfer whose Cancel button was pressed: redraws keep that button relabelled.
let cancelledTransfer = null;

// A publish past its point of no return (its manifest on the way) can no longer be cancelled.
const PAST_CANCEL = 'The build is being published: it can no longer be cancelled';

function cancelButton(t) {
  if (t.phase === 'publish') {
    return `<button type="button" class="btn ghost" id="op-cancel" data-action="cancel-op" disabled title="${PAST_CANCEL}">Publishing…</button>`;
  }
  const cancelling = cancelledTransfer === t;
  return `<button type="button" class="btn ghost" id="op-cancel" data-action="cancel-op"${cancelling ? ' disabled' : ''}>${cancelling ? 'Cancelling…' : 'Cancel'}</button>`;
}

function progressRow(t) {
  return '<div class="progress">' +
    `<div class="progress-top"><span class="progress-label" id="op-label">${escape(progressLabel(t))}</span>` +
    `<span class="progress-bytes mono" id="op-bytes">${escape(progressBytes(t))}</span></div>` +
    `<div class="progress-line"><span class="bar"><span class="bar-fill" id="op-bar" style="width:${shownPct(t)}%"></span></span>` +
    `${cancelButton(t)}</div></div>`;
}

// The small bar and Cancel button that feed rows, chain cards and stream cards show for a fetch.
function miniProgress(t) {
  return `<span class="mini-bar"><span class="bar-fill row-fill" style="width:${shownPct(t)}%"></span></span>` +
    `<button type="button" class="icon-btn" title="Cancel" data-action="cancel-op">${icon('x', 15)}</button>`;
}

function fetchRunning(buildId) {
  const t = state.transfer;
  return Boolean(t) && t.kind === 'fetch' && t.buildId === buildId;
}

// One step of the progress animation per frame: ease 12 % of the way towards the reported share,
// snap back when a new phase restarts the count. Writes by element id; never renders.
function animateProgress() {
  if (progressFrame) return;
  progressFrame = requestAnimationFrame(progressStep);
}

function progressStep() {
  progressFrame = 0;
  const t = state.transfer;
  if (!t) return;
  const target = progressPct(t);
  let shown = typeof t.shown === 'number' ? t.shown : 0;
  if (target < shown - 10) shown = target;
  else shown += (target - shown) * 0.12;
  if (Math.abs(target - shown) < 0.05) shown = target;
  t.shown = shown;
  const width = `${shown}%`;
  for (const id of ['tb-fill', 'op-bar']) {
    const el = document.getElementById(id);
    if (el) el.style.width = width;
  }
  // A stream's tip can show on several cards at once.
  for (const el of document.getElementsByClassName('row-fill')) el.style.width = width;
  const chip = document.getElementById('tb-pct');
  if (chip) chip.textContent = ` · ${Math.floor(shown)}%`;
  const label = document.getElementById('op-label');
  if (label) label.textContent = progressLabel(t);
  const bytes = document.getElementById('op-bytes');
  if (bytes) bytes.textContent = progressBytes(t);
  progressFrame = requestAnimationFrame(progressStep);
}

// The one long operation: shows it as the transfer {kind, label, phase, ...} (progress 0 of 0),
// calls the command and clears the transfer when it answers. Answers {ok: true, value} or, after
// a toast, {ok: false, error}: the plain `cancelText` when the command was cancelled (error
// empty), else the error's text.
async function runTransfer(transfer, command, args, cancelText) {
  state.transfer = { ...transfer, done: 0, total: 0 };
  transferMovedAt = Date.now();
  watchStall();
  render();
  let result;
  try {
    result = { ok: true, value: await call(command, args) };
    state.serverAnswering = true;
  } catch (err) {
    const cancelled = isCancel(err);
    if (cancelled) toast(cancelText);
    else toast(errorText(err), true);
    result = { ok: false, error: cancelled ? '' : errorText(err) };
  }
  state.transfer = null;
  clearTimeout(stallTimer);
  stallTimer = null;
  return result;
}

// Starts a fetch of a build of a group into dest (a stream name, or empty for a pinned copy).
async function startFetch(group, build, dest) {
  if (state.transfer || !group || !build) return;
  const stream = isSet(dest) ? String(dest) : '';
  const transfer = {
    kind: 'fetch', label: isSet(group.version) ? String(group.version) : short(build.id), phase: 'download',
    key: group.key, buildId: build.id, platform: build.platform, dest: stream,
  };
  state.fetchFailures.delete(build.id);
  const result = await runTransfer(transfer, 'fetch', { request: { buildId: build.id, platform: build.platform, stream } },
    'Fetch cancelled — downloaded chunks are kept for next time');
  if (result.ok) toast(String(result.value ?? ''));
  else if (result.error) state.fetchFailures.set(build.id, result.error);
  state.plans = new Map();
  await loadDashboard();
  // A failed reload after a failed fetch would otherwise replace the fetch's own failure.
  if (result.error && state.toast && state.toast.message !== result.error) toast(result.error, true);
}

// Stages a folder for the Commit page.
async function stageFolder(path) {
  if (state.transfer) return;
  const folder = String(path ?? '');
  state.commit.path = folder;
  state.commit.staged = null;
  state.commit.done = null;
  const result = await runTransfer({ kind: 'stage', label: `staging ${basename(folder)}`, phase: 'chunk' },
    'stage', { directory: folder },
    'Staging cancelled — chunks already written stay in the local cache');
  if (result.ok) state.commit.staged = result.value;
  else state.commit.path = '';
  render();
}

// ---------------------------------------------------------------------------------------------
// Loading and toasts

async function loadGames() {
  try {
    const games = await call('list_games');
    state.serverAnswering = true;
    state.games = Array.isArray(games) ? games : [];
    if (state.games.length > 0 && !state.games.includes(state.game)) {
      state.game = state.games[0];
      call('set_game', { game: state.game }).catch(() => {});
    }
  } catch (err) {
    state.serverAnswering = serverAnswered(err);
    toast(`could not load games: ${errorText(err)}`, true);
  }
}

async function loadDashboard() {
  // Every call sends its own refresh; only the latest one's answer is used.
  const ask = ++dashboardAsk;
  const game = state.game;
  state.loading = true;
  state.plans = new Map();
  render();
  try {
    const data = await call('refresh');
    if (ask !== dashboardAsk) return;
    state.data = data;
    state.loadError = null;
    state.serverAnswering = true;
  } catch (err) {
    if (ask !== dashboardAsk) return;
    // Without a catalogue of this game yet, the failure stands where its builds would be.
    if (!state.data || state.loadError) {
      state.data = { streams: [], history: [], builds: [], targets: [], events: [] };
      state.loadError = { game, why: errorText(err) };
    }
    state.serverAnswering = serverAnswered(err);
    toast(`could not load builds: ${errorText(err)}`, true);
  }
  state.loading = false;
  render();
}

// A failure with a status is the server's own answer; any other one means it did not answer.
function serverAnswered(err) {
  return /^http \d{3}\b/.test(errorText(err));
}

function toast(message, error) {
  state.toast = { message: String(message), error: Boolean(error) };
  render();
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => {
    toastTimer = null;
    state.toast = null;
    render();
  }, TOAST_MS);
}

// A toast that would cover what was just pressed (the command line and its copy button at the
// foot of a detail) or any other control, such as the Commit page's upload button on a page drawn
// since, shows at the top instead. Checked after every draw while a toast is at the foot.
const CONTROL = 'button, input, select, textarea, a[href]';
function keepToastOffControls() {
  const shown = root.querySelector('.toast');
  if (!shown || !state.toast || state.toast.top) return;
  const a = shown.getBoundingClientRect();
  const pressed = lastPressed && lastPressed.isConnected ? lastPressed : null;
  let covers = false;
  if (pressed) {
    const b = pressed.getBoundingClientRect();
    covers = a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
  }
  const xs = [a.left + 2, (a.left + a.right) / 2, a.right - 2];
  const ys = [a.top + 2, (a.top + a.bottom) / 2, a.bottom - 2];
  for (const x of xs) {
    for (const y of ys) {
      if (covers) break;
      for (const under of document.elementsFromPoint(x, y)) {
        if (shown.contains(under)) continue;
        if (under.closest(CONTROL)) covers = true;
        break;
      }
    }
  }
  if (covers) {
    state.toast.top = true;
    render();
  }
}

// ---------------------------------------------------------------------------------------------
// Views: the frame

function render() {
  groupsMemo = null;
  let view;
  if (state.view === 'login') view = loginView();
  else if (state.view === 'shell') view = shellView();
  else view = connectingView();
  const lists = view.includes('data-list="feed"') ? { feed: feedList() } : {};
  const toastHtml = state.toast
    ? `<div class="toast${state.toast.error ? ' error' : ''}${state.toast.top ? ' top' : ''}" role="status">${escape(state.toast.message)}</div>`
    : '';
  Regions.apply(root, `${titleBar()}<div class="frame" data-region>${view}</div>${toastHtml}`, lists);
  topOfNewPlace();
  keepPlace();
  FeedWindow.settle();
  askPrices();
  if (state.toast && !state.toast.top) keepToastOffControls();
}

// The main area is kept across redraws, and so is its scroll: another page, detail, filter or game
// starts at its top instead of where the last one was left.
let shownPlace = null;

function topOfNewPlace() {
  const detail = state.page === 'detail' && state.detail ? state.detail.key : '';
  const place = [state.view, state.game, state.page, detail, state.streamFilter].join('\u0001');
  if (place === shownPlace) return;
  shownPlace = place;
  const main = root.querySelector('.main');
  if (main) main.scrollTop = 0;
}

// ---------------------------------------------------------------------------------------------
// Applying a render (Regions): the page's HTML is laid over the root element region by region, so
// that a render changes only what changed. The elements of the root are regions, and so are the
// elements of every element marked data-region (a container); an element marked data-list="name"
// holds the keyed list given under that name, rows of {key, html, hidden (optional)}; any other
// element is one region. A region whose HTML did not change stays as it is, one whose texts and
// attributes changed is edited in place, any other is drawn anew; the focus, caret and typed text
// survive.

const Regions = (() => {
  const VOID_TAGS = new Set(['area', 'base', 'br', 'col', 'embed', 'hr', 'img', 'input', 'link', 'meta', 'source', 'track', 'wbr']);
  // Raw text: the parser decodes no entity inside these.
  const RAW_TEXT = new Set(['script', 'style']);
  // The page's own HTML never has a ">" inside an attribute value: escape writes "&gt;". Only ever
  // used through matchAll, which works on a copy: no scan shares its position with another.
  const TAG = /<\/?[a-zA-Z][a-zA-Z0-9-]*[^>]*>/g;
  // A token is a tag when it reads whole as one (a text never does: the scan would have cut it).
  const TAG_TOKEN = /^<(\/?)([a-zA-Z][a-zA-Z0-9-]*)[^>]*>$/;
  const ID_ATTR = /\sid="([^"]*)"/;
  const CLASS_ATTR = /\sclass="([^"]*)"/;
  const REGION_ATTR = /\sdata-region[\s>=/]/;
  const LIST_ATTR = /\sdata-list="([^"]*)"/;
  const ATTR = /\s([^\s"'>\/=]+)(?:="([^"]*)")?/g;
  const ENTITY = /&(?:amp|lt|gt|quot|#039);/g;
  const ENTITIES = { '&amp;': '&', '&lt;': '<', '&gt;': '>', '&quot;': '"', '&#039;': "'" };
  const HTML_NS = 'http://www.w3.org/1999/xhtml';

  // Region or row element → {html (a container: its opening tag), key (a region's among its siblings)}.
  const drawn = new WeakMap();
  // Element that Regions fills → its last filling: the element applied to {html, given}, a list
  // element {rows, window, els: key → element}.
  const filled = new WeakMap();

  // Lays html over target's children; given: list name → {rows: [{key, html, hidden}], window
  // (optional, see keyedList)}.
  function apply(target, html, given = {}) {
    const last = filled.get(target);
    if (last && last.html === html && sameLists(last.given, given) && target.childElementCount > 0) return;
    filled.set(target, { html, given });
    const focus = keepFocus(target);
    const nodes = read(html);
    if (nodes) patch(target, nodes, given);
    else writeWhole(target, html, given);
    restoreFocus(target, focus);
  }

  function sameLists(a, b) {
    const names = Object.keys(b);
    if (Object.keys(a).length !== names.length) return false;
    for (const name of names) {
      const x = a[name];
      const y = b[name];
      if (!x || x.window !== y.window || x.rows.length !== y.rows.length) return false;
      for (let i = 0; i < y.rows.length; i++) {
        const r = x.rows[i];
        const s = y.rows[i];
        if (r.key !== s.key || r.html !== s.html || r.hidden !== s.hidden) return false;
      }
    }
    return true;
  }

  // The tags and texts of an HTML string, in order (empty texts left out).
  function tokens(html) {
    const out = [];
    let from = 0;
    for (const m of html.matchAll(TAG)) {
      if (m.index > from) out.push(html.slice(from, m.index));
      out.push(m[0]);
      from = m.index + m[0].length;
    }
    if (from < html.length) out.push(html.slice(from));
    return out;
  }

  // The regions of an HTML string: for each element of the top and of every container,
  // {open, name, html, key, children (a container's regions) or list (a list's name)}. Null when
  // text stands between regions, a list's element holds HTML of its own, a region is self-closed
  // without being void, or the tags do not balance.
  function read(html) {
    const top = { name: '', node: null, collects: true, children: [], list: null, kinds: null };
    const stack = [top];
    let end = 0;
    for (const token of tokens(html)) {
      const start = end;
      end += token.length;
      const at = stack[stack.length - 1];
      const tag = TAG_TOKEN.exec(token);
      if (!tag) {
        if (at.collects && token.trim() !== '') return null;
        continue;
      }
      const name = tag[2].toLowerCase();
      if (tag[1] === '/') {
        if (at === top || at.name !== name) return null;
        stack.pop();
        if (at.node) at.node.html = html.slice(at.node.start, end);
        continue;
      }
      let node = null;
      if (at.collects) {
        if (at.list) return null;
        node = { open: token, name, start, html: token, key: keyOf(token, name, at), children: null, list: null };
        at.children.push(node);
      }
      if (VOID_TAGS.has(name) || token.endsWith('/>')) {
        // A self-closed region that is not void: the parser leaves it open around what follows.
        if (node && !VOID_TAGS.has(name)) return null;
        continue;
      }
      const entry = { name, node, collects: false, children: null, list: null, kinds: null };
      if (node) {
        const list = LIST_ATTR.exec(token);
        if (list) node.list = entry.list = list[1];
        else if (REGION_ATTR.test(token)) node.children = entry.children = [];
        entry.collects = Boolean(node.list || node.children);
      }
      stack.push(entry);
    }
    return stack.length === 1 ? top.children : null;
  }

  // A region is known by its tag, id and class and its place among the siblings that share them, so
  // that a region appearing before it (the featured card) does not make it another region.
  function keyOf(open, name, holder) {
    const id = ID_ATTR.exec(open);
    const cls = CLASS_ATTR.exec(open);
    const kind = `${name}#${id ? id[1] : ''}.${cls ? cls[1] : ''}`;
    if (!holder.kinds) holder.kinds = new Map();
    const n = holder.kinds.get(kind) || 0;
    holder.kinds.set(kind, n + 1);
    return `${kind}@${n}`;
  }

  function patch(parent, nodes, given) {
    const old = new Map();
    for (const el of [...parent.children]) {
      const d = drawn.get(el);
      const key = d === undefined ? undefined : d.key;
      if (key === undefined || old.has(key)) el.remove();
      else old.set(key, el);
    }
    const els = new Array(nodes.length);
    const fresh = [];
    nodes.forEach((n, i) => {
      const el = old.get(n.key);
      if (el !== undefined) {
        old.delete(n.key);
        const kept = n.children || n.list ? drawn.get(el).html === n.open : inPlace(el, n.html);
        if (kept) {
          els[i] = el;
          return;
        }
      }
      fresh.push({ at: i, html: n.children || n.list ? `${n.open}</${n.name}>` : n.html, was: el || null });
    });
    for (const el of old.values()) el.remove();
    if (!make(fresh, els)) {
      writeWhole(parent, nodes.map((n) => n.html).join(''), given);
      return;
    }
    // A new container is filled before it enters the page: one insertion, not one per region.
    nodes.forEach((n, i) => {
      const d = drawn.get(els[i]);
      d.key = n.key;
      if (n.children || n.list) d.html = n.open;
      if (n.children) patch(els[i], n.children, given);
      else if (n.list) keyedList(els[i], given[n.list]);
    });
    place(parent, fresh, els);
  }

  // Makes the elements of fresh ({at, html, was}) in one parse into els[at]. False when the parser
  // makes other elements than the HTML reads as (the caller then writes the whole part).
  function make(fresh, els) {
    if (fresh.length === 0) return true;
    const t = document.createElement('template');
    t.innerHTML = fresh.map((f) => f.html).join('');
    const made = [...t.content.children];
    if (made.length !== fresh.length) return false;
    fresh.forEach((f, j) => {
      drawn.set(made[j], { html: f.html, key: undefined });
      els[f.at] = made[j];
    });
    return true;
  }

  // Puts each made element in the place of the one it replaces (was), with its hidden state and
  // typed text, then parent's children into the order of els, moving only those out of place.
  function place(parent, fresh, els) {
    for (const f of fresh) {
      if (!f.was) continue;
      const el = els[f.at];
      el.hidden = f.was.hidden;
      // Carried once the new element is in the document: WebKit drops a value set before that.
      f.was.replaceWith(el);
      keepTyped(f.was, el);
    }
    let at = parent.firstElementChild;
    for (const el of els) {
      if (el === at) at = el.nextElementSibling;
      else parent.insertBefore(el, at);
    }
  }

  // The one fallback: HTML that cannot be read region by region, or that the browser's parser takes
  // otherwise than it reads, is written whole, its lists filled after; the next draw of that part
  // starts afresh.
  function writeWhole(parent, html, given) {
    filled.delete(parent);
    parent.innerHTML = html;
    for (const el of parent.querySelectorAll('[data-list]')) keyedList(el, given[el.dataset.list]);
  }

  // Lays a keyed list's rows ({key, html, hidden}) into its element: a row's element is kept while
  // its key stays, edited in place or drawn anew when its HTML changed, moved only when the order
  // changed, and removed with its key. A row shows or hides as its hidden says; without one, a row
  // drawn anew keeps the hidden state of the one it replaces. A window ({firstDraw(list, rows),
  // standsIn(key), isStandIn(el), standIn(key), comesBack(key, nth)}) may hold rows back: such a row
  // is shown by the element that standIn makes, and drawn once the window lets it (relist). A row
  // shown again as the nth shown is first offered to the window, which may hold it back.
  function keyedList(list, { rows = [], window: win = null } = {}) {
    const last = filled.get(list);
    if (!last && list.firstChild) list.textContent = '';
    const was = last ? last.els : new Map();
    if (win && was.size === 0 && rows.length > 0) win.firstDraw(list, rows);
    const keys = [];
    const placed = [];
    const fresh = [];
    const seen = new Set();
    let shown = 0;
    for (const row of rows) {
      let key = row.key;
      for (let n = 1; seen.has(key); n++) key = `${row.key}\u0000${n}`;
      seen.add(key);
      let el = was.get(key);
      if (el !== undefined) was.delete(key);
      const hide = row.hidden === undefined ? (el !== undefined && el.hidden) : row.hidden;
      if (!hide) shown++;
      if (win && !hide && el !== undefined && el.hidden) win.comesBack(key, shown);
      if (win && win.standsIn(key)) {
        if (el === undefined || !win.isStandIn(el)) {
          const stand = win.standIn(key);
          if (el !== undefined) el.replaceWith(stand);
          el = stand;
        }
      } else if (el === undefined || (win && win.isStandIn(el)) || !inPlace(el, row.html)) {
        fresh.push({ at: placed.length, html: row.html, was: el || null, hide });
      }
      if (el !== undefined && el.hidden !== hide) el.hidden = hide;
      keys.push(key);
      placed.push(el);
    }
    for (const el of was.values()) el.remove();
    if (!make(fresh, placed)) {
      writeWhole(list, rows.map((r) => r.html).join(''), {});
      return;
    }
    for (const f of fresh) if (!f.was && f.hide) placed[f.at].hidden = true;
    place(list, fresh, placed);
    filled.set(list, { rows, window: win, els: new Map(keys.map((k, i) => [k, placed[i]])) });
  }

  // Lays a list's rows again: the window let some of them be drawn, or holds some back; given, the
  // list's new rows (the search's keystroke lays out only the feed).
  function relist(list, given) {
    const last = filled.get(list);
    if (given) keyedList(list, given);
    else if (last) keyedList(list, { rows: last.rows, window: last.window });
  }

  // True when el shows the HTML to: it was drawn from it, or is edited into it from the HTML it was
  // drawn from, reading the two strings alone (no parsing into elements). False, and nothing
  // touched, unless the two have the same tags in the same places and differ only in texts and in
  // attributes of HTML elements, and el's nodes follow its HTML as the parser reads it.
  function inPlace(el, to) {
    const d = drawn.get(el);
    const from = d === undefined ? undefined : d.html;
    if (from === to) return true;
    if (typeof from !== 'string') return false;
    const a = tokens(from);
    const b = tokens(to);
    if (a.length !== b.length) return false;
    const edits = [];
    const parents = [];
    let cur = el;
    for (let i = 0; i < a.length; i++) {
      const x = a[i];
      const y = b[i];
      const tx = TAG_TOKEN.exec(x);
      const ty = TAG_TOKEN.exec(y);
      if (!tx) {
        // A text: the parser made it one node.
        if (ty || !cur || cur.nodeType !== Node.TEXT_NODE) return false;
        if (x !== y) {
          const was = decode(x);
          const next = decode(y);
          if (was === null || next === null || cur.data !== was || RAW_TEXT.has(cur.parentNode.localName)) return false;
          edits.push([setText, cur, next]);
        }
        cur = cur.nextSibling;
        continue;
      }
      if (tx[1] === '/') {
        // A closing tag: the element's children end here.
        if (x !== y || cur !== null || parents.length === 0) return false;
        cur = parents.pop().nextSibling;
        continue;
      }
      if (!cur || cur.nodeType !== Node.ELEMENT_NODE || cur.localName.toLowerCase() !== tx[2].toLowerCase()) return false;
      if (x !== y) {
        // Attribute names are read in lower case: only HTML elements take them so.
        if (!ty || ty[1] !== '' || ty[2] !== tx[2] || cur.namespaceURI !== HTML_NS) return false;
        const wanted = attributesOf(y);
        if (!wanted) return false;
        edits.push([setAttributes, cur, wanted]);
      }
      const closed = x.endsWith('/>');
      if (closed && cur.namespaceURI === HTML_NS && !VOID_TAGS.has(cur.localName)) return false;
      if (VOID_TAGS.has(cur.localName) || closed) cur = cur.nextSibling;
      else {
        parents.push(cur);
        cur = cur.firstChild;
      }
    }
    if (parents.length > 0) return false;
    for (const [edit, node, value] of edits) edit(node, value);
    d.html = to;
    return true;
  }

  // A field whose drawn value, checked or selected state the draw changed takes the new one; one
  // the draw left alone keeps what was typed.
  function setText(node, text) {
    node.data = text;
    const box = node.parentNode;
    if (box instanceof HTMLTextAreaElement && box.value !== box.defaultValue) box.value = box.defaultValue;
  }

  function setAttributes(node, wanted) {
    const drawnValue = node instanceof HTMLInputElement ? node.defaultValue : null;
    const checked = node.hasAttribute('checked');
    const selected = node.hasAttribute('selected');
    for (const [k, v] of wanted) if (node.getAttribute(k) !== v) node.setAttribute(k, v);
    for (const { name } of [...node.attributes]) if (!wanted.has(name)) node.removeAttribute(name);
    if (node instanceof HTMLInputElement) {
      if (node.defaultValue !== drawnValue && node.value !== node.defaultValue) node.value = node.defaultValue;
      if (checked !== node.hasAttribute('checked')) node.checked = !checked;
    } else if (node instanceof HTMLOptionElement && selected !== node.hasAttribute('selected')) {
      node.selected = !selected;
    }
  }

  // A text or attribute value as the parser reads it (line breaks as line feeds, the page's own
  // escapes decoded); null where that takes more: another entity, or a NUL that the parser drops.
  function decode(s) {
    if (s.includes('\0')) return null;
    const text = s.includes('\r') ? s.replace(/\r\n?/g, '\n') : s;
    if (!text.includes('&')) return text;
    return text.replace(ENTITY, '').includes('&') ? null : text.replace(ENTITY, (e) => ENTITIES[e]);
  }

  // The attributes of an opening tag; null when one is not written as the page writes them.
  function attributesOf(tag) {
    const inner = tag.slice(tag.search(/[\s/>]/), tag.endsWith('/>') ? -2 : -1);
    const out = new Map();
    let at = 0;
    for (const m of inner.matchAll(ATTR)) {
      if (inner.slice(at, m.index).trim() !== '') return null;
      const v = m[2] === undefined ? '' : decode(m[2]);
      if (v === null || out.has(m[1].toLowerCase())) return null;
      out.set(m[1].toLowerCase(), v);
      at = m.index + m[0].length;
    }
    return inner.slice(at).trim() === '' ? out : null;
  }

  // What the user typed into a field of a region being replaced stays, as long as the draw left that
  // field's own value alone: the token on the login form, the open description editor.
  function keepTyped(from, to) {
    const fields = from.matches('input, textarea') ? [from] : from.querySelectorAll('input, textarea');
    for (const a of fields) {
      if (a.type === 'checkbox' || a.type === 'radio' || a.value === a.defaultValue) continue;
      const b = findByKey(to, focusKey(a), a.tagName);
      if (b && b.defaultValue === a.defaultValue) b.value = a.value;
    }
  }

  // The same element across a redraw: its tag, id and the data attributes that name what it is for.
  function focusKey(el) {
    const d = el.dataset || {};
    return [el.tagName, el.id, d.field, d.input, d.change, d.submit, d.action, d.key, d.id, d.stream, d.platform,
      d.page, d.method, d.path, d.cmd].join('\u0001');
  }

  function findByKey(scope, key, tag) {
    if (scope.tagName === tag && focusKey(scope) === key) return scope;
    for (const el of scope.getElementsByTagName(tag)) if (focusKey(el) === key) return el;
    return null;
  }

  function keepFocus(target) {
    const el = document.activeElement;
    if (!el || el === document.body || !target.contains(el)) return null;
    const f = { el, key: focusKey(el), start: null, end: null, dir: 'none', left: el.scrollLeft, top: el.scrollTop };
    try {
      if (typeof el.selectionStart === 'number') {
        f.start = el.selectionStart;
        f.end = el.selectionEnd;
        f.dir = el.selectionDirection || 'none';
      }
    } catch (_) {
      // A field type without a caret (a checkbox, a select).
    }
    return f;
  }

  // Focus, caret and selection back on the focused element, or on the element with its key when its
  // region was replaced.
  function restoreFocus(target, f) {
    if (!f) return;
    const el = f.el.isConnected ? f.el : findByKey(target, f.key, f.el.tagName);
    if (!el || document.activeElement === el) return;
    el.focus({ preventScroll: true });
    if (document.activeElement !== el) return;
    if (f.start !== null && typeof el.setSelectionRange === 'function') {
      const n = el.value.length;
      try {
        el.setSelectionRange(Math.min(f.start, n), Math.min(f.end, n), f.dir);
      } catch (_) {
        // The new element has no caret.
      }
    }
    el.scrollLeft = f.left;
    el.scrollTop = f.top;
  }

  return { apply, relist, read, drawnFrom: (el) => drawn.get(el)?.html, focusKey, findByKey };
})();

// ---------------------------------------------------------------------------------------------
// The feed's window and search. The first draw of a long feed draws the rows that fit in view; the
// others stand in, as empty elements of a row's height, until they come near the view. The search
// shows and hides the rows in place, and a row it shows again below the view comes back as a
// stand-in, so that a keystroke lays out only what can be seen.

// The window the feed's keyed list is drawn through (see Regions' keyedList).
const FeedWindow = (() => {
  let list = null; // the feed's list element
  const standing = new Set(); // keys of the rows held back
  const stands = new Map(); // stand-in element → its row's key
  let watch = null; // the observer that draws stand-ins as they near the view
  let watched = null; // the scroller it watches
  let firstDrawn = false; // this render drew the feed for the first time
  let rowPx = 0; // a drawn one-line row's height: the style's --row-h, read again after a resize
  let searchReach; // while a keystroke lays out the feed: how many rows fit in its view

  window.addEventListener('resize', () => { rowPx = 0; });

  function rowHeight() {
    if (rowPx === 0) rowPx = parseFloat(getComputedStyle(document.documentElement).getPropertyValue('--row-h')) || 70;
    return rowPx;
  }

  // A first draw: as many rows as fit below the featured card and the toolbar of a window of this
  // height are drawn; the rest stand in. Once the render is applied, stand-ins that are in view after
  // all are drawn (settle), so that the frame shows no stand-in.
  function firstDraw(el, rows) {
    list = el;
    standing.clear();
    firstDrawn = true;
    const fit = Math.max(3, Math.ceil(((window.innerHeight || 820) - 400) / rowHeight()) + 1);
    for (let i = fit; i < rows.length; i++) standing.add(rows[i].key);
  }

  function standsIn(key) {
    return standing.has(key);
  }

  function isStandIn(el) {
    return stands.has(el);
  }

  function standIn(key) {
    const el = document.createElement('div');
    el.className = 'row-stand';
    el.dataset.key = key;
    stands.set(el, key);
    return el;
  }

  // Draws the rows of these keys in place of their stand-ins.
  function draw(keys) {
    let changed = false;
    for (const key of keys) changed = standing.delete(key) || changed;
    if (changed && list && list.isConnected) Regions.relist(list);
    forgetGone();
  }

  // A row that the search shows again below the rows in view comes back as a stand-in.
  function comesBack(key, nth) {
    if (searchReach !== undefined && nth > searchReach) standing.add(key);
  }

  // A keystroke in the search box lays out the feed's rows alone (the box keeps the focus and the
  // caret), counting what is in view from the feed's own top.
  function search(given) {
    if (!list || !list.isConnected) return;
    searchReach = reach();
    try {
      Regions.relist(list, given);
    } finally {
      searchReach = undefined;
    }
    watchNear();
  }

  // Stand-ins that left the page (with the feed, or drawn) are forgotten.
  function forgetGone() {
    for (const el of stands.keys()) {
      if (el.isConnected) continue;
      stands.delete(el);
      if (watch) watch.unobserve(el);
    }
  }

  // After a render: on a first draw, the stand-ins in view once laid out are drawn; then the rest
  // are watched.
  function settle() {
    if (firstDrawn) {
      firstDrawn = false;
      drawInView();
    }
    watchNear();
  }

  function drawInView() {
    const scroller = root.querySelector('.main');
    if (!list || !list.isConnected || !scroller) return;
    const bottom = scroller.getBoundingClientRect().bottom;
    const due = [];
    for (const el of list.children) {
      if (el.hidden) continue;
      if (el.getBoundingClientRect().top >= bottom) break;
      if (stands.has(el)) due.push(stands.get(el));
    }
    if (due.length > 0) draw(due);
  }

  // Stand-ins are drawn as they come within a quarter of a screen below the feed's scrolled view:
  // a row is drawn before it scrolls into sight, while the rows a keystroke brings back are drawn
  // (in the frame after the keystroke's) only when they are about to be seen.
  function watchNear() {
    forgetGone();
    if (stands.size === 0) return;
    const scroller = root.querySelector('.main');
    if (!scroller) return;
    if (!watch || watched !== scroller) {
      if (watch) watch.disconnect();
      watched = scroller;
      watch = new IntersectionObserver((entries) => {
        const due = entries.filter((e) => e.isIntersecting && stands.has(e.target)).map((e) => stands.get(e.target));
        if (due.length > 0) draw(due);
      }, { root: scroller, rootMargin: '0px 0px 25% 0px' });
    }
    for (const el of stands.keys()) watch.observe(el);
  }

  // Tab from the last drawn feed row: the row standing in after it is drawn at once, so that the focus
  // goes on to it instead of leaving the feed (the observer draws it only at the next frame).
  function nextForTab() {
    if (!list || !list.isConnected) return;
    let row = document.activeElement;
    while (row && row.parentElement !== list) row = row.parentElement;
    if (!row) return;
    let next = row.nextElementSibling;
    while (next && next.hidden) next = next.nextElementSibling;
    if (next && stands.has(next)) draw([stands.get(next)]);
  }

  // How many feed rows fit from the top of the feed to the bottom of its scrolled view (reads the
  // layout: only where it is clean, as the search box is typed in).
  function reach() {
    const scroller = root.querySelector('.main');
    if (!scroller || !list || !list.isConnected) return undefined;
    const top = list.getBoundingClientRect().top - scroller.getBoundingClientRect().top;
    return Math.max(0, Math.ceil((scroller.clientHeight - top) / rowHeight())) + 1;
  }

  return {
    firstDraw, standsIn, isStandIn, standIn, comesBack, search, settle, nextForTab, reach,
    drawStandIns: (els) => draw(els.filter((el) => stands.has(el)).map((el) => stands.get(el))),
    held: () => stands.size, // how many stand-ins are known
  };
})();

// The search text of every group (lower case), kept per catalogue.
let searchTextsOf = null;
let searchTexts = new Map();

function groupSearchTexts() {
  if (searchTextsOf !== state.data) {
    searchTextsOf = state.data;
    searchTexts = new Map(allGroups().map((g) => [g.key, groupText(g)]));
  }
  return searchTexts;
}

// Whether the search leaves the group out.
function searchHides(group) {
  const q = String(state.q ?? '').trim().toLowerCase();
  return q !== '' && !groupSearchTexts().get(group.key).includes(q);
}

// The first twelve groups that the search shows are priced.
function priceShownRows() {
  let n = 0;
  for (const g of allGroups()) {
    if (n >= 12) break;
    if (searchHides(g)) continue;
    ensurePlan(headlineBuild(g));
    n++;
  }
}

const NO_MATCH = '<p class="empty dim">no builds match — clear the search or stream filter</p>';

// The feed's keyed list: a row for every group, hidden while the search leaves its group out, and
// a line of its own when it leaves out every one.
function feedList() {
  let shown = 0;
  const rows = allGroups().map((g) => {
    const hidden = searchHides(g);
    if (!hidden) shown++;
    return { key: g.key, html: buildRow(g), hidden };
  });
  if (shown === 0 && rows.length > 0) rows.push({ key: '', html: NO_MATCH, hidden: false });
  return { rows, window: FeedWindow };
}

function titleBar() {
  let right = '';
  if (state.view === 'shell') {
    if (state.transfer) right += transferChip(state.transfer);
    // Enabled while it spins: a click sends a fresh refresh rather than waiting on a stalled one.
    right += `<button type="button" class="tb-icon${state.loading ? ' spinning' : ''}" title="Refresh" data-action="refresh"${state.loading ? ' aria-busy="true"' : ''}>${icon('refresh-cw', 15)}</button>`;
    if (state.serverAnswering === false) {
      right += '<span class="tb-connected down" title="The last request got no answer from the server"><span class="dot"></span>server not answering</span>';
    } else if (transferStalled(state.transfer)) {
      right += '<span class="tb-connected down" title="The running transfer has moved no byte for a while"><span class="dot"></span>waiting for the server</span>';
    } else {
      right += '<span class="tb-connected"><span class="dot"></span>connected</span>';
    }
  }
  if (IS_WIN) {
    right += '<span class="win-buttons">' +
      `<button type="button" class="win-btn" title="Minimize" data-action="win-min">${icon('minus', 14)}</button>` +
      `<button type="button" class="win-btn" title="Maximize" data-action="win-max">${icon('square', 12)}</button>` +
      `<button type="button" class="win-btn close" title="Close" data-action="win-close">${icon('x', 15)}</button>` +
      '</span>';
  }
  return '<header class="titlebar" data-tavra-drag-region>' +
    '<div></div><div class="tb-title">Tavra — Build Distribution</div>' +
    `<div class="tb-right">${right}</div></header>`;
}

function transferChip(t) {
  const pct = shownPct(t);
  return `<button type="button" class="tb-chip" title="Show this transfer" data-action="goto-transfer">` +
    // The label gives way to the percentage: only the label's own box is cut with an ellipsis.
    `<span class="tb-chip-label" id="tb-label"><span class="tb-chip-name">${escape(t.label)}</span>` +
    `<span class="tb-chip-pct" id="tb-pct"> · ${Math.floor(pct)}%</span></span>` +
    `<span class="tb-chip-track"><span class="tb-chip-fill" id="tb-fill" style="width:${pct}%"></span></span></button>`;
}

function missingBridgeCard() {
  return '<div class="frame"><div class="center"><div class="card">' +
    '<p class="card-line error">The desktop host\'s bridge was not injected. This page only works inside the Tavra desktop application.</p>' +
    '</div></div></div>';
}

function connectingView() {
  return `<div class="center"><div class="card"><p class="card-line dim">Connecting to ${escape(state.server)}…</p></div></div>`;
}

// ---------------------------------------------------------------------------------------------
// Views: the login form

function loginView() {
  const token = state.loginMethod === 'token';
  const off = state.busy ? ' disabled' : '';
  const methodButton = (method, label) =>
    `<button type="button" data-action="method" data-method="${method}"${state.loginMethod === method ? ' class="on" aria-pressed="true"' : ' aria-pressed="false"'}>${label}</button>`;
  const credential = token
    ? `<label class="field"><span class="field-label">Access token</span>` +
      `<input class="input" id="login-token" type="password" required autocomplete="off"${off}></label>`
    : '<div class="field"><span class="field-label">Perforce login</span>' +
      '<p class="hint">Uses the live ticket from your local <code>p4 login</code> session. Your Perforce password and ticket are never stored.</p></div>';
  const submit = state.busy ? 'Signing in…' : token ? 'Sign in' : 'Sign in with Perforce';
  // Regions of their own: a render that only drops the error line leaves the fields (and the
  // browser's bubble on one of them) where they are.
  return '<div class="login" data-region><form class="card login-card" data-submit="login" data-region>' +
    logo() +
    '<h1>Connect to build distribution</h1>' +
    '<p class="login-sub">Sign in once; every fetched build lands below one library folder.</p>' +
    `<div class="switch" role="group">${methodButton('token', 'Access token')}${methodButton('p4', 'Perforce')}</div>` +
    '<label class="field"><span class="field-label">Server URL</span>' +
    `<input class="input" id="login-server" type="url" required placeholder="https://builds.example.com" value="${escape(state.server)}"${off}></label>` +
    credential +
    '<div class="field"><label class="field-label" for="login-root">Build root</label><div class="field-row">' +
    `<input class="input" id="login-root" type="text" required placeholder="Where fetched builds should live" value="${escape(state.buildRoot)}"${off}>` +
    `<button type="button" class="btn ghost" data-action="choose-login-root"${off}>Choose</button></div>` +
    '<p class="hint">Builds are organized by game, platform, and stream. Builds stay here; the shared local cache is managed separately.</p></div>' +
    `<button type="submit" class="btn primary"${off}>${submit}</button>` +
    (state.loginError ? `<p class="error login-error" id="login-error">${escape(state.loginError)}</p>` : '') +
    '</form></div>';
}

// ---------------------------------------------------------------------------------------------
// Views: the shell (sidebar, main area, Settings dialog)

function shellView() {
  return `<div class="shell" data-region>${sidebar()}<main class="main" data-region>${mainView()}</main>` +
    `${state.settingsOpen ? settingsView() : ''}</div>`;
}

function sidebar() {
  const data = state.data;
  let html = logo();

  html += '<div><div class="section-label">GAME</div>';
  if (state.games.length === 0) {
    html += '<p class="dim game-empty">no games on the server yet</p>';
  } else {
    html += '<select class="game-select" data-change="game" aria-label="Game">' +
      state.games.map((g) => `<option value="${escape(g)}"${g === state.game ? ' selected' : ''}>${escape(g)}</option>`).join('') +
      '</select>';
  }
  html += '</div>';

  const current = state.page === 'detail' ? 'builds' : state.page;
  const groups = data ? groupBuilds(data.builds).length : 0;
  html += '<nav class="nav">' + PAGES.map((p) =>
    `<button type="button" class="nav-item${p.key === current ? ' on' : ''}" data-action="page" data-page="${p.key}">` +
    `${icon(p.icon)}<span class="nav-label">${p.label}</span>` +
    `${p.key === 'builds' && groups > 0 ? `<span class="badge">${groups}</span>` : ''}</button>`).join('') + '</nav>';

  if (data && Array.isArray(data.streams) && data.streams.length > 0) {
    html += '<div class="streams-wrap"><div class="section-label">STREAMS</div><div class="streams">' + data.streams.map((s) =>
      `<button type="button" class="stream-link" data-action="stream-filter" data-stream="${escape(s.name)}">` +
      `<span class="stream-dot" style="background:${escape(streamColor(s.name))}"></span>` +
      `<span class="stream-name">${escape(s.name)}</span><span class="stream-plat">${escape(s.platform)}</span></button>`).join('') +
      '</div></div>';
  }

  if (data && Array.isArray(data.events) && data.events.length > 0) {
    html += '<div class="activity-wrap"><div class="section-label">ACTIVITY</div><div class="activity">' + data.events.map((e) =>
      `<div class="act"><span class="avatar">${escape(initials(e.who))}</span>` +
      `<div class="act-body"><b>${isolate(e.who)}</b> ${escape(cutIds(e.detail))}<span class="act-age">${age(e.at)}</span></div></div>`).join('') +
      '</div></div>';
  } else {
    html += '<div class="spacer"></div>';
  }

  html += `<div class="foot"><span class="avatar big">${escape(initials(state.user))}</span>` +
    `<div class="foot-who"><div class="foot-user">${escape(state.user)}</div>` +
    `<div class="foot-server" title="${escape(state.server)}">${escape(serverHost(state.server))}</div></div>` +
    `<button type="button" class="icon-btn" title="Settings" data-action="open-settings">${icon('cog')}</button></div>`;
  return `<aside class="sidebar" data-region>${html}</aside>`;
}

function mainView() {
  if (state.page === 'detail') return `<div class="content" data-region>${detailView()}</div>`;
  const page = PAGES.find((p) => p.key === state.page) || PAGES[0];
  let content;
  if (page.key === 'streams') content = streamsView();
  else if (page.key === 'commit') content = commitView();
  else content = buildsView();
  return `<div class="content" data-region>${pageHead(page)}${content}</div>`;
}

function pageHead(page) {
  const button = page.key === 'commit' ? ''
    : `<button type="button" class="btn primary" data-action="page" data-page="commit">${icon('upload', 15)}Commit build</button>`;
  return `<div class="page-head"><div><h1 class="page-title">${page.label}</h1>` +
    `<p class="page-sub">${escape(page.sub)}</p></div>${button}</div>`;
}

// ---------------------------------------------------------------------------------------------
// Views: Builds page (featured card, toolbar, feed or stream chain)

function buildsView() {
  let html = '';
  if (!state.streamFilter && dataList('streams').length > 0) html += featuredCard();
  html += '<div class="toolbar">';
  if (!state.streamFilter) {
    html += `<label class="search">${icon('search', 15)}` +
      `<input class="search-input" id="search" type="search" data-input="q" autocomplete="off" spellcheck="false" ` +
      `placeholder="Search version, build ID, revision, author, stream…" value="${escape(state.q)}"></label>`;
  }
  const names = [];
  for (const s of dataList('streams')) if (!names.includes(s.name)) names.push(s.name);
  html += '<div class="pills">' +
    `<button type="button" class="fpill${state.streamFilter ? '' : ' on'}" data-action="stream-filter" data-stream="">All</button>` +
    names.map((n) => {
      const c = escape(streamColor(n));
      return `<button type="button" class="fpill${state.streamFilter === n ? ' on' : ''}" style="--c:${c}" data-action="stream-filter" data-stream="${escape(n)}">` +
        `<span class="stream-dot" style="background:${c}"></span>${isolate(n)}</button>`;
    }).join('') + '</div></div>';
  html += state.streamFilter ? `<div id="rows" data-region>${chainView()}</div>` : rowsView();
  return html;
}

// A stream's pill; a past membership is drawn hollow.
function streamPill(m, large) {
  const c = escape(streamColor(m.name));
  const title = m.tip ? '' : ` title="previously the tip of ${escape(isolateText(m.name))}"`;
  return `<span class="spill${m.tip ? '' : ' past'}${large ? ' large' : ''}" style="--c:${c}"${title}>` +
    `${isolate(m.name)}</span>`;
}

function platformTag(b) {
  return b.broken === true
    ? `<span class="ptag off" title="${escape(isolateText(b.platform))} — flagged broken">${escape(b.platform)}</span>`
    : `<span class="ptag" title="${escape(b.platform)}">${escape(b.platform)}</span>`;
}

function featuredCard() {
  let top = null;
  for (const s of dataList('streams')) {
    if (!top || (Number(s.updated_at) || 0) > (Number(top.updated_at) || 0)) top = s;
  }
  const build = top && findBuild(top.build_id);
  const group = build && groupOfBuild(build.id);
  if (!build || !group) return '';
  group.builds.forEach(ensurePlan);
  const plan = planOf(build.id);
  let pitch = '';
  if (isPriced(plan)) {
    const total = Number(plan.total_chunks) || 0;
    const pct = sharePct(total - (Number(plan.missing_chunks) || 0), total);
    const x = escape(size(plan.missing_bytes));
    let words;
    if ((Number(plan.missing_chunks) || 0) === 0) words = 'Nothing to fetch — every chunk is already local.';
    else if (pct >= 15) words = `Only <strong>${x}</strong> of new chunks to fetch — ${pct}% is already local.`;
    else words = `<strong>${x}</strong> to fetch for a fresh copy.`;
    pitch = `<p class="pitch">${icon('zap', 15)}<span>${words}</span></p>`;
  }
  const buttons = group.builds.map((b) => {
    const p = planOf(b.id);
    const price = b.broken === true ? 'broken' : isPriced(p) ? `↓ ${escape(size(p.missing_bytes))}` : '…';
    return `<button type="button" class="fplat${b.broken === true ? ' off' : ''}" data-action="detail" data-key="${escape(group.key)}" data-platform="${escape(b.platform)}">` +
      `<span class="ptag">${escape(b.platform)}</span><span class="fplat-price mono">${price}</span>` +
      `<span class="fplat-size dim">of ${escape(size(b.size))}</span></button>`;
  }).join('');
  return '<section class="featured"><div class="featured-main">' +
    `<div class="featured-tag">${icon('zap', 14)}<span>${isolate(top.name)} tip</span>${streamPill({ name: top.name, tip: true })}</div>` +
    `<h2 class="featured-title">${escape(isSet(group.version) ? group.version : short(top.build_id))}</h2>` +
    `<div class="featured-meta">${statusBadge(group)}<span class="mono">${escape(short(build.id))}</span><span class="dim">${age(top.updated_at)}</span></div>` +
    pitch +
    (isSet(build.note) ? `<p class="featured-note">${escape(build.note)}</p>` : '') +
    `</div><div class="featured-side">${buttons}` +
    `<button type="button" class="btn ghost" data-action="detail" data-key="${escape(group.key)}">Build details</button></div></section>`;
}

// The feed: a row for every group, handed to the draw as a keyed list of each row's key and HTML
// and drawn through the feed's window (feedList); the search hides the rows that do not match.
function rowsView() {
  if (state.loadError) {
    return '<div id="rows" data-region><div class="load-error" role="alert">' +
      `<p class="bad-text">could not load ${isolate(state.loadError.game)}: ${escape(state.loadError.why)}</p>` +
      '<button type="button" class="btn ghost" data-action="refresh">Try again</button></div></div>';
  }
  if (!state.data) return '<div id="rows" data-region><p class="empty dim">loading…</p></div>';
  if (allGroups().length === 0) {
    return '<div id="rows" data-region><p class="empty dim">no builds yet — publish one from the Commit screen or `tavra push`</p></div>';
  }
  priceShownRows();
  return '<div id="rows" data-list="feed"></div>';
}

// A feed row's HTML, kept per group while what it is drawn from stays the same (the catalogue, the
// transfer, its headline build's price, its age): a render mostly changes one row or none. A row
// that shows a fetch's progress is drawn each time (the progress moves in place).
const rowCache = new Map();
let rowCacheOf = null;

function buildRow(g) {
  if (rowCacheOf !== state.data) {
    rowCacheOf = state.data;
    rowCache.clear();
  }
  const t = state.transfer;
  const plan = planOf(headlineBuild(g).id);
  const when = age(g.createdAt);
  const hit = rowCache.get(g.key);
  if (hit && hit.transfer === t && hit.plan === plan && hit.age === when) return hit.html;
  const html = drawRow(g, when);
  if (t && t.kind === 'fetch' && g.builds.some((b) => b.id === t.buildId)) rowCache.delete(g.key);
  else rowCache.set(g.key, { transfer: t, plan, age: when, html });
  return html;
}

function drawRow(g, when) {
  const first = g.builds[0];
  const title = isSet(g.version) ? `<b class="row-version">${escape(g.version)}</b>`
    : `<span class="mono row-id">${escape(short(isSet(g.rev) ? g.rev : first.id))}</span>`;
  const streams = groupStreams(g);
  const pills = streams.length > 0 ? streams.map((m) => streamPill(m)).join('') : '<span class="spill untracked">untracked</span>';
  const local = checkoutOfGroup(g) ? `<span class="local">${icon('check', 13)}local</span>` : '';
  const meta = (g.builds.length === 1 ? `<span class="mono">${escape(short(first.id))}</span> · ` : '') + isolate(g.uploadedBy);
  return `<div class="row" ${OPENS} data-action="detail" data-key="${escape(g.key)}">` +
    `<div>${statusBadge(g)}</div>` +
    `<div class="row-main"><div class="row-title">${title}${pills}${local}</div><div class="row-meta dim">${meta}</div></div>` +
    `<div class="quick">${quickActions(g)}</div>` +
    `<div class="ptags">${g.builds.map(platformTag).join('')}</div>` +
    `<div class="row-price mono">${rowDelta(headlineBuild(g))}</div>` +
    `<div class="row-age dim">${when}</div>` +
    '<div class="row-chev"></div></div>';
}

function rowDelta(build) {
  const plan = planOf(build.id);
  if (plan === 'loading') return '…';
  if (isPriced(plan)) return `${icon('download', 13)}${escape(size(plan.missing_bytes))}`;
  return '';
}

// Open, fetch again and delete for a saved checkout.
function checkoutButtons(path, fetchAction) {
  const off = state.transfer ? ' disabled' : '';
  return `<button type="button" class="icon-btn" title="Open folder" data-action="open-checkout" data-path="${escape(path)}">${icon('folder', 15)}</button>` +
    `<button type="button" class="icon-btn" title="Fetch again — verify and repair" ${fetchAction}${off}>${icon('refresh-cw', 15)}</button>` +
    `<button type="button" class="icon-btn danger" title="Delete checkout" data-action="delete-checkout" data-path="${escape(path)}">${icon('x', 15)}</button>`;
}

function quickActions(g) {
  const t = state.transfer;
  if (t && t.kind === 'fetch' && g.builds.some((b) => b.id === t.buildId)) return miniProgress(t);
  const key = `data-action="row-fetch" data-key="${escape(g.key)}"`;
  const held = checkoutOfGroup(g);
  if (held) return checkoutButtons(held.path, key);
  const off = t ? ' disabled' : '';
  return groupUpdateAvailable(g)
    ? `<button type="button" class="icon-btn warn" title="Update your stream checkout to this build" ${key}${off}>${icon('zap', 15)}</button>`
    : `<button type="button" class="icon-btn" title="Fetch" ${key}${off}>${icon('download', 15)}</button>`;
}

// The builds page filtered to one stream: its chain of builds on one platform, newest first.
function chainView() {
  if (!state.data) return '<p class="empty dim">loading…</p>';
  const name = state.streamFilter;
  const platforms = streamPlatforms(name);
  // The platform picked, while the stream has it; else its first.
  const platform = platforms.includes(state.chainPlat) ? state.chainPlat : platforms[0] || '';
  const chain = chainFor(name, platform);
  if (chain.length === 0) return '<p class="empty dim">no history for this stream yet</p>';
  const picker = platforms.length > 1
    ? '<div class="seg">' + platforms.map((p) =>
      `<button type="button" class="${p === platform ? 'on' : ''}" data-action="chain-plat" data-platform="${escape(p)}">${escape(p)}</button>`).join('') + '</div>'
    : `<span class="ptag">${escape(platform)}</span>`;
  const target = checkoutOf(name, platform);
  return `<div class="chain" style="--c:${escape(streamColor(name))}" data-region>` +
    `<div class="chain-head"><span class="stream-dot"></span><b>${escape(name)}</b>` +
    `<span class="dim">${plural(chain.length, 'build in history', 'builds in history')}</span>` +
    `<span class="spacer"></span>${picker}</div>` +
    `<div class="chain-list" data-region>${chain.map((e, i) => chainCard(e, i, name, target)).join('')}</div></div>`;
}

function chainCard(entry, i, name, target) {
  const build = findBuild(entry.id);
  const group = build && groupOfBuild(build.id);
  if (build) ensurePlan(build);
  const held = Boolean(target) && target.build_id === entry.id;
  const title = build && isSet(build.version) ? escape(build.version) : `<span class="mono">${escape(short(entry.id))}</span>`;
  let top = `<span class="chain-title">${title}</span>` +
    `<span class="chain-pos">${i === 0 ? 'TIP' : `${i} behind`}</span>` +
    (build ? statusBadge({ builds: [build] }) : '') +
    (held ? `<span class="local">${icon('check', 13)}you have this</span>` : '') +
    (i === 0 && target && !held ? `<span class="update">${icon('zap', 13)}update available</span>` : '') +
    `<span class="spacer"></span><span class="dim">${age(build ? build.created_at : entry.at)}</span>`;
  let body = `<div class="chain-meta dim"><span class="mono">${escape(short(entry.id))}</span>${build ? ` · ${isolate(build.uploaded_by)}` : ''}</div>`;
  if (i === 0 && build) {
    if (isSet(build.note)) body += `<p class="chain-note">${escape(build.note)}</p>`;
    body += `<div class="chain-facts dim">${escape(size(build.size))} · ${count(build.files)} files · ${count(build.chunks)} chunks` +
      (isSet(build.rev) ? ` · rev ${isolate(build.rev)}` : '') + (isSet(build.config) ? ` · ${isolate(build.config)}` : '') + '</div>';
  }
  const foot = build
    ? `<div class="chain-foot"><span class="chain-price">${chainDelta(build)}</span><span class="quick">${chainQuickActions(build, name, target)}</span></div>`
    : '<div class="chain-foot"><span class="bad-text">not in the recent build list</span></div>';
  const cls = `chain-card${i === 0 ? ' tip' : ''}${held ? ' held' : ''}`;
  const open = group ? ` ${OPENS} data-action="detail" data-key="${escape(group.key)}"` : '';
  return `<div class="chain-item"><span class="chain-dot${i === 0 ? ' halo' : ''}${held ? ' held' : ''}"></span>` +
    `<div class="${cls}"${open}><div class="chain-top">${top}</div>${body}${foot}</div></div>`;
}

function chainDelta(build) {
  const plan = planOf(build.id);
  if (plan === 'loading' || plan === undefined) return '<span class="dim">pricing…</span>';
  if (!isPriced(plan)) return `<span class="bad-text" title="${escape(plan.error)}">unavailable</span>`;
  return `${icon('download', 13)}${escape(size(plan.missing_bytes))} to fetch this version`;
}

function chainQuickActions(build, name, target) {
  if (fetchRunning(build.id)) return miniProgress(state.transfer);
  const fetchAttrs = `data-action="chain-fetch" data-id="${escape(build.id)}" data-stream="${escape(name)}"`;
  if (target && target.build_id === build.id) return checkoutButtons(target.path, fetchAttrs);
  return `<button type="button" class="icon-btn" title="Fetch this version into the ${escape(isolateText(name))} checkout" ${fetchAttrs}${state.transfer ? ' disabled' : ''}>${icon('download', 15)}</button>`;
}

// ---------------------------------------------------------------------------------------------
// Views: build detail

function detailGroup() {
  return state.detail ? findGroup(state.detail.key) : null;
}

function detailBuild(group) {
  return group.builds.find((b) => b.platform === state.detail.platform) || group.builds[0];
}

function detailView() {
  const group = detailGroup();
  if (!group) return backButton() + '<p class="empty dim">this build is gone — refresh the feed</p>';
  const build = detailBuild(group);
  ensurePlan(build);
  const title = isSet(group.version) ? group.version : short(isSet(group.rev) ? group.rev : build.id);
  let meta = `<span class="mono">${escape(build.id)}</span>` +
    `<button type="button" class="icon-btn" title="Copy build ID" data-action="copy-id" data-id="${escape(build.id)}">${icon('copy', 14)}</button>`;
  if (isSet(build.rev)) meta += `<span class="sep">·</span><span class="meta-item">${icon('link', 14)}${escape(build.rev)}</span>`;
  meta += `<span class="sep">·</span><span>${escape(build.uploaded_by)}</span>`;
  meta += `<span class="sep">·</span><span class="meta-item">${icon('clock', 14)}${escape(fmtDate(build.created_at))}</span>`;
  const cmd = isSet(build.version)
    ? `tavra fetch --version ${shellWord(build.version)} --game ${shellWord(state.game)} --platform ${shellWord(build.platform)}`
    : `tavra fetch ${shellWord(build.id)}`;
  const picker = group.builds.map((b) =>
    `<button type="button" class="dplat${b === build ? ' on' : ''}${b.broken === true ? ' off' : ''}" data-action="platform" data-platform="${escape(b.platform)}">` +
    `<span class="ptag">${escape(b.platform)}</span><span class="dim">${b.broken === true ? 'flagged broken' : escape(size(b.size))}</span></button>`).join('');
  const streams = buildStreams(build);
  const manifest = [
    ['Build ID', escape(short(build.id))],
    ['Size', escape(size(build.size))],
    ['Files', count(build.files)],
    ['Chunks', count(build.chunks)],
    ['Revision', isSet(build.rev) ? escape(build.rev) : 'not recorded'],
    ['Config', isSet(build.config) ? escape(build.config) : 'not recorded'],
    ['Streams', streams.length > 0 ? streams.map((m) => isolate(m.name) + (m.tip ? '' : ' (past)')).join(', ') : 'none'],
  ].map(([k, v]) => `<dt>${k}</dt><dd>${v}</dd>`).join('');
  return backButton() +
    '<div class="detail-head">' +
    `<div class="detail-title-row"><h1 class="detail-title">${escape(title)}</h1>` +
    `${groupStreams(group).map((m) => streamPill(m, true)).join('')}${statusBadge(group)}</div>` +
    `<div class="detail-meta dim">${meta}</div>` +
    (isSet(build.note) ? `<blockquote class="detail-note">${escape(build.note)}</blockquote>` : '') +
    '</div>' +
    newerBanner(build) +
    '<div class="detail-cols" data-region>' +
    `<section class="panel"><h3 class="panel-title">Get this build</h3><div class="dplats">${picker}</div>${fetchPanel(group, build)}` +
    `<button type="button" class="cmd mono" title="Copy CLI command" data-action="copy-cmd" data-cmd="${escape(cmd)}">` +
    `<span class="cmd-text">${escape(cmd)}</span><span class="cmd-copy">${icon('copy', 13)}copy</span></button></section>` +
    `<section class="panel"><h3 class="panel-title">Manifest</h3><dl class="manifest mono">${manifest}</dl></section>` +
    '</div>';
}

// One word of a shell command line: as it is when it holds only characters that no shell treats
// specially, else in single quotes (a quote inside closes, escapes and reopens them).
function shellWord(value) {
  const s = String(value ?? '');
  if (/^[A-Za-z0-9_@%+=:,.\/-]+$/.test(s)) return s;
  return `'${s.replace(/'/g, "'\\''")}'`;
}

function backButton() {
  return `<button type="button" class="btn link back" data-action="back">${icon('chevron-left', 15)}Back to builds</button>`;
}

function newerBanner(build) {
  const m = buildStreams(build).find((x) => !x.tip);
  if (!m) return '';
  const chain = chainFor(m.name, build.platform);
  const i = chain.findIndex((e) => e.id === build.id);
  if (i < 1) return '';
  const tip = findBuild(chain[0].id);
  const tipGroup = tip && groupOfBuild(tip.id);
  if (!tip || !tipGroup) return '';
  ensurePlan(tip);
  const plan = planOf(tip.id);
  const catchUp = isPriced(plan) ? ` — fetch ~${escape(size(plan.missing_bytes))} to catch up` : '';
  return `<button type="button" class="newer" data-action="detail" data-key="${escape(tipGroup.key)}" data-platform="${escape(tip.platform)}">` +
    `${icon('zap', 16)}<span><b>${escape(plural(i, 'build', 'builds'))} behind ${isolate(m.name)}.</b> ` +
    `Tip is ${isolate(isSet(tip.version) ? tip.version : short(tip.id))}${catchUp}.</span>` +
    `<span class="spacer"></span>${icon('chevron-right', 16)}</button>`;
}

function dedupBar(plan) {
  if (plan === 'loading' || plan === undefined) return '<p class="dim dedup-wait">checking local store…</p>';
  if (!isPriced(plan)) return `<p class="error">${escape(plan.error)}</p>`;
  const total = Number(plan.total_chunks) || 0;
  const missing = Number(plan.missing_chunks) || 0;
  const shared = total - missing;
  const pct = sharePct(shared, total);
  return twoPartBar(pct, `${pct}% already local · ${count(shared)} of ${count(total)} chunks`,
    `${count(missing)} new · ${escape(size(plan.missing_bytes))}`);
}

// The share already there (green, as "local" reads elsewhere) and the share to transfer (grey), each
// figure of the legend beside a swatch of its part's colour.
function twoPartBar(pct, left, right) {
  return `<div class="share"><div class="share-bar"><span class="share-have" style="width:${pct}%"></span>` +
    `<span class="share-new" style="width:${100 - pct}%"></span></div>` +
    '<div class="share-legend"><span><span class="swatch have"></span>' + left + '</span>' +
    '<span><span class="swatch new"></span>' + right + '</span></div></div>';
}

function fetchPanel(group, build) {
  const d = state.detail;
  const plan = planOf(build.id);
  const existing = isSet(d.destPath) ? dataList('targets').find((t) => t.path === d.destPath) || null : null;
  const upToDate = Boolean(existing) && existing.build_id === build.id;
  const tip = isSet(d.dest) && streamTip(d.dest, build.platform) === build.id;
  const running = fetchRunning(build.id);
  const streams = buildStreams(build);
  const options = streams.map((m) => m.name);
  if (isSet(d.dest) && !options.includes(d.dest)) options.push(d.dest);
  const select = `<select class="input dest-select" data-change="dest" aria-label="Destination"${running ? ' disabled' : ''}>` +
    options.map((n) => `<option value="${escape(n)}"${n === d.dest ? ' selected' : ''}>${escape(isolateText(n))} checkout — updated in place</option>`).join('') +
    `<option value=""${isSet(d.dest) ? '' : ' selected'}>pinned copy — builds/${escape(String(build.id).slice(0, 8))}</option></select>`;
  let html = dedupBar(plan) + `<div class="dest">${select}<div class="dest-path mono dim">→ ${isSet(d.destPath) ? escape(d.destPath) : '…'}</div></div>`;
  if (running) return html + progressRow(state.transfer);
  const failed = state.fetchFailures.get(build.id);
  if (failed) html += `<p class="error fetch-failed">${escape(failed)}</p>`;
  const busy = Boolean(state.transfer);
  if (upToDate) {
    let notes = '<p class="note">This destination already has this build. Fetch again to verify and repair its files.</p>';
    const tipId = isSet(d.dest) ? streamTip(d.dest, build.platform) : null;
    const tipBuild = tipId && tipId !== build.id ? findBuild(tipId) : null;
    const tipGroup = tipBuild && groupOfBuild(tipBuild.id);
    if (tipGroup) {
      notes += `<p class="note warn-text">A newer build is on ${isolate(d.dest)} — ` +
        `<button type="button" class="btn link" data-action="detail" data-key="${escape(tipGroup.key)}" data-platform="${escape(tipBuild.platform)}">open the tip</button> to update.</p>`;
    }
    return html + `<div class="fetch-row"><div class="fetch-info"><div class="uptodate">${icon('check', 16)}Up to date</div>${notes}</div>` +
      `<div class="fetch-buttons"><button type="button" class="btn ghost" data-action="open-checkout" data-path="${escape(d.destPath)}">Open folder</button>` +
      `<button type="button" class="btn ghost" data-action="do-fetch"${busy ? ' disabled' : ''}>Fetch again</button>` +
      `<button type="button" class="btn danger" data-action="delete-checkout" data-path="${escape(d.destPath)}">Delete</button></div></div>`;
  }
  const price = isPriced(plan) ? `${escape(size(plan.missing_bytes))}<span class="dim"> to transfer</span>` : '…';
  let notes = busy ? '<p class="note">Another fetch is running — wait for it to finish.</p>'
    : '<p class="note">Only missing chunks are downloaded, then the checkout is staged and swapped in.</p>';
  const replaces = Boolean(existing) && existing.build_id !== build.id;
  if (replaces) {
    // The build the checkout holds by its version where the feed knows it, else by its short id.
    const heldBuild = findBuild(existing.build_id);
    const held = heldBuild && isSet(heldBuild.version) ? isolate(heldBuild.version) : escape(short(existing.build_id));
    notes += `<p class="note">Your ${isSet(d.dest) ? isolate(d.dest) : 'pinned'} checkout has ${held} — fetching replaces it${tip ? ' with the tip' : ''}.</p>`;
  }
  const off = !isPriced(plan) || busy ? ' disabled' : '';
  return html + `<div class="fetch-row"><div class="fetch-info"><div class="fetch-price">${price}</div>${notes}</div>` +
    `<div class="fetch-buttons"><button type="button" class="btn primary" data-action="do-fetch"${off}>${icon('download', 15)}${replaces && tip ? 'Update' : 'Fetch build'}</button></div></div>`;
}

// ---------------------------------------------------------------------------------------------
// Views: Streams page

function streamsView() {
  if (!state.data) return '<p class="empty dim">loading…</p>';
  const byName = new Map();
  for (const s of dataList('streams')) {
    if (!byName.has(s.name)) byName.set(s.name, []);
    byName.get(s.name).push(s);
  }
  if (byName.size === 0) {
    return '<p class="empty dim">no streams yet — publish a build to a stream from the Commit screen or `tavra stream set`</p>';
  }
  return `<div class="stream-grid" data-region>${[...byName].map(([name, records]) => streamCard(name, records)).join('')}</div>`;
}

function streamCard(name, records) {
  const c = escape(streamColor(name));
  const described = records.find((r) => isSet(r.description));
  const text = described ? String(described.description) : '';
  let desc;
  if (state.editDesc && state.editDesc.name === name) {
    desc = `<form class="desc-form" data-submit="desc" data-stream="${escape(name)}">` +
      `<input class="input" id="desc-input" type="text" placeholder="What is this stream for?" value="${escape(state.editDesc.value)}">` +
      '<button type="submit" class="btn primary">Save</button></form>';
  } else {
    desc = `<div class="desc">${text ? `<span>${escape(text)}</span>` : '<span class="dim">no description</span>'}` +
      `<button type="button" class="icon-btn" title="Edit description" data-action="edit-desc" data-stream="${escape(name)}" data-value="${escape(text)}">${icon('pencil', 14)}</button></div>`;
  }
  return `<section class="scard" style="--c:${c}">` +
    `<div class="scard-head"><button type="button" class="scard-name" title="Show builds in this stream" data-action="stream-filter" data-stream="${escape(name)}">` +
    `<span class="stream-dot"></span>${escape(name)}${icon('chevron-right', 15)}</button>` +
    `<span class="dim">${plural(records.length, 'platform', 'platforms')}</span></div>` +
    desc + records.map((s) => tipPanel(s)).join('') + '</section>';
}

function tipPanel(s) {
  const build = findBuild(s.build_id);
  const group = build && groupOfBuild(build.id);
  const target = checkoutOf(s.name, s.platform);
  const title = build ? `<b>${escape(isSet(build.version) ? build.version : short(build.id))}</b>`
    : `<b class="mono">${escape(short(s.build_id))}</b>`;
  const top = `<span class="ptag">${escape(s.platform)}</span>${title}<span class="chain-pos">TIP</span>` +
    (build ? statusBadge({ builds: [build] }) : '');
  const meta = `<span class="mono">${escape(short(s.build_id))}</span>` +
    (build ? ` · ${isolate(build.uploaded_by)}` : '') + ` · ${age(s.updated_at)}`;
  const open = group
    ? ` ${OPENS} data-action="detail" data-key="${escape(group.key)}" data-platform="${escape(s.platform)}"`
    : ' title="build not in the recent list"';
  return `<div class="tip${group ? ' clickable' : ''}"${open}><div class="tip-top">${top}</div>` +
    `<div class="tip-meta dim">${meta}</div>` +
    `<div class="tip-foot"><div class="have">${streamHaveLine(s, target)}</div>` +
    `<div class="quick">${build ? streamTipActions(s, target) : ''}</div></div></div>`;
}

function streamHaveLine(s, target) {
  if (!target) return '<span class="dim">not downloaded</span>';
  if (target.build_id === s.build_id) return `<span class="local">${icon('check', 13)}you have the latest</span>`;
  const held = findBuild(target.build_id);
  const v = held && isSet(held.version) ? held.version : short(target.build_id);
  const i = chainFor(s.name, s.platform).findIndex((e) => e.id === target.build_id);
  return `<span class="update">${icon('zap', 13)}<span>you have ${isolate(v)}</span></span>` +
    (i >= 1 ? `<span class="behind dim">${i} behind</span>` : '');
}

function streamTipActions(s, target) {
  const t = state.transfer;
  if (t && t.kind === 'fetch' && t.platform === s.platform &&
    (t.buildId === s.build_id || (target && t.buildId === target.build_id))) return miniProgress(t);
  const attrs = `data-action="chain-fetch" data-id="${escape(s.build_id)}" data-stream="${escape(s.name)}"${t ? ' disabled' : ''}`;
  let html = target ? `<button type="button" class="icon-btn" title="Open folder" data-action="open-checkout" data-path="${escape(target.path)}">${icon('folder', 15)}</button>` : '';
  if (target && target.build_id === s.build_id) html += `<button type="button" class="icon-btn" title="Fetch again — verify and repair" ${attrs}>${icon('refresh-cw', 15)}</button>`;
  else if (target) html += `<button type="button" class="icon-btn warn" title="Get latest — update this checkout" ${attrs}>${icon('zap', 15)}</button>`;
  else html += `<button type="button" class="icon-btn" title="Get latest" ${attrs}>${icon('download', 15)}</button>`;
  if (target) html += `<button type="button" class="icon-btn danger" title="Delete checkout" data-action="delete-checkout" data-path="${escape(target.path)}">${icon('x', 15)}</button>`;
  return html;
}

// ---------------------------------------------------------------------------------------------
// Views: Commit page

function commitView() {
  const c = state.commit;
  if (c.done) {
    return '<div class="committed card">' +
      `<div class="committed-icon">${icon('check', 40)}</div>` +
      `<h2>Committed${isSet(c.done.stream) ? ` to <span class="mono">${isolate(c.done.stream)}</span>` : ''}</h2>` +
      `<p class="mono committed-id">${escape(c.done.buildId)}</p>` +
      `<p class="dim">${escape(c.done.message)}</p>` +
      '<div class="committed-buttons"><button type="button" class="btn primary" data-action="page" data-page="builds">Back to builds</button>' +
      '<button type="button" class="btn ghost" data-action="commit-another">Commit another</button></div></div>';
  }
  const t = state.transfer;
  const off = t ? ' disabled' : '';
  let zone;
  if (t && t.kind === 'stage') {
    zone = progressRow(t);
  } else if (c.staged) {
    zone = stagedZone(c.path, c.staged, off);
  } else {
    zone = `<button type="button" class="zone-button" data-action="choose-commit-folder"${off}>${icon('upload', 26)}` +
      '<b>Drop the build output folder here</b><span class="dim">or click to choose — chunked locally, only new data is uploaded</span></button>';
  }
  let html = `<div class="commit" data-region><div class="dropzone" id="dropzone">${zone}</div>`;
  const f = c.form;
  const platforms = [];
  for (const b of dataList('builds')) if (isSet(b.platform) && !platforms.includes(b.platform)) platforms.push(b.platform);
  const streams = [];
  for (const s of dataList('streams')) if (!streams.includes(s.name)) streams.push(s.name);
  const field = (name, label, placeholder, list) =>
    `<label class="field"><span class="field-label">${label}</span>` +
    `<input class="input" type="text" data-field="${name}" placeholder="${escape(placeholder)}" value="${escape(f[name])}"${list ? ` list="${list}"` : ''} autocomplete="off"></label>`;
  // The platforms that the server's builds already use, where there are any.
  const platformHint = platforms.length > 0 ? `e.g. ${platforms.slice(0, 4).join(', ')}` : 'e.g. win64';
  html += '<div class="commit-form" data-region>' +
    `<label class="field"><span class="field-label">Game</span><input class="input" type="text" value="${escape(state.game)}" title="Set by the game selector in the sidebar" disabled></label>` +
    field('platform', 'Platform *', platformHint, 'platform-list') +
    field('version', 'Version', 'CI-stamped, unique per game+platform') +
    field('rev', 'Source revision', 'changelist / commit sha') +
    field('config', 'Config', 'e.g. development, shipping') +
    field('stream', 'Advance stream', 'e.g. nightly — blank: no stream moves', 'stream-list') +
    '<label class="field wide"><span class="field-label">Release notes</span>' +
    `<textarea class="input" rows="3" data-field="note" placeholder="What changed? What should the team test?">${escape(f.note)}</textarea></label>` +
    `<label class="check wide"><input type="checkbox" data-field="pinned"${f.pinned ? ' checked' : ''}>Pin this build — never garbage-collected on the server</label>` +
    `<datalist id="platform-list">${platforms.map((p) => `<option value="${escape(p)}"></option>`).join('')}</datalist>` +
    `<datalist id="stream-list">${streams.map((n) => `<option value="${escape(n)}"></option>`).join('')}</datalist>` +
    '</div>';
  // Below the form, beside the upload it prices: the form keeps its place when staging ends.
  if (c.staged) html += negotiatePanel(c.staged.plan || {});
  if (t && t.kind === 'publish') {
    html += `<div class="commit-foot">${progressRow(t)}</div>`;
  } else {
    html += `<div class="commit-foot"><span class="dim" id="commit-note">${escape(commitNote())}</span>` +
      `<span class="spacer"></span><span class="publish-why" id="publish-why">${escape(publishBlocked())}</span>` +
      `<button type="button" class="btn primary" id="publish-btn" data-action="do-publish" aria-describedby="publish-why"${canPublish() ? '' : ' disabled'}>${icon('upload', 15)}Upload &amp; commit</button></div>`;
  }
  return html + '</div>';
}

// The drop zone of a staged folder: its path and what it holds, or plainly that it holds no files.
function stagedZone(path, st, off) {
  const empty = Number(st.files) === 0;
  // The scan counts every chunk reference, the price only distinct chunks: both are named when
  // they differ.
  const distinct = st.plan ? Number(st.plan.total_chunks) : NaN;
  const chunks = Number.isFinite(distinct) && distinct !== Number(st.chunks)
    ? `${count(st.chunks)} chunks, ${count(distinct)} distinct` : `${count(st.chunks)} chunks`;
  const facts = `${count(st.files)} files · ${escape(size(st.bytes))} · ${chunks}`;
  const head = empty
    ? `<b class="zone-path" title="${escape(isolateText(path))}">No files in ${isolate(path)}</b>` +
      '<span class="warn-text">Hidden files and folders (names starting with ".") are skipped.</span>'
    : `<b class="zone-path" title="${escape(isolateText(path))}">${isolate(path)}</b><span>${facts}</span>${leftOutNote(st)}`;
  return `<button type="button" class="zone-button staged${empty ? ' empty' : ''}" data-action="choose-commit-folder"${off}>` +
    `<span class="zone-icon">${icon(empty ? 'folder' : 'check', 26)}</span><span class="zone-lines">${head}` +
    `<span class="mono small">${escape(st.buildId)}</span><span class="dim">Click to stage a different folder.</span></span></button>`;
}

// What the scan did not stage: links are not followed, hidden names are not read.
function leftOutNote(st) {
  const links = Number(st.skippedLinks) || 0;
  const hidden = Number(st.skippedHidden) || 0;
  const parts = [];
  if (links > 0) parts.push(`${count(links)} ${links === 1 ? 'link' : 'links'}`);
  if (hidden > 0) parts.push(`${count(hidden)} hidden ${hidden === 1 ? 'file or folder' : 'files or folders'}`);
  return parts.length ? `<span class="warn-text">left out ${parts.join(' and ')}</span>` : '';
}

function commitNote() {
  const c = state.commit;
  if (!c.staged) return 'Stage a folder first.';
  const stream = String(c.form.stream ?? '').trim();
  return `${size(c.staged.plan && c.staged.plan.missing_bytes)} to upload${stream ? ` · advances ${stream}` : ''}`;
}

function canPublish() {
  return Boolean(state.commit.staged) && !state.transfer && String(state.commit.form.platform ?? '').trim() !== '';
}

// Why Upload & commit is disabled, shown beside it (without a staged build the note says it).
function publishBlocked() {
  if (!state.commit.staged) return '';
  if (state.transfer) return 'Wait for the running transfer to finish.';
  if (String(state.commit.form.platform ?? '').trim() === '') return 'Enter a platform to upload.';
  return '';
}

function negotiatePanel(plan) {
  const total = Number(plan.total_chunks) || 0;
  const missing = Number(plan.missing_chunks) || 0;
  const onServer = total - missing;
  const pct = sharePct(onServer, total);
  return `<div class="negotiate">${twoPartBar(pct, `${pct}% already on the server · ${count(onServer)} of ${count(total)} chunks`,
    `${count(missing)} new · ${escape(size(plan.missing_bytes))} to upload`)}</div>`;
}

// ---------------------------------------------------------------------------------------------
// Views: Settings dialog

function settingsView() {
  return '<div class="backdrop" data-action="close-settings">' +
    '<div class="dialog" role="dialog" aria-label="Settings"><h2 class="dialog-title">Settings</h2>' +
    `${settingsBody()}</div></div>`;
}

// The dialog's content: sign-in line, build root, storage report, checkouts and the foot buttons.
function settingsBody() {
  let html = `<p class="dim">Signed in to <span class="mono">${isolate(serverHost(state.server))}</span> as ${isolate(state.user)}.</p>`;
  html += '<div class="set-section"><div class="section-label">Build root</div>' + (isSet(state.buildRoot)
    ? `<div class="mono set-path">${escape(state.buildRoot)}</div>`
    : '<div class="dim">Not set</div><p class="hint">Choose where fetched builds are materialized.</p>') + '</div>';
  const st = state.storage;
  if (!st || st === 'loading') {
    html += '<p class="dim set-section">Calculating local storage…</p>';
  } else {
    const cache = st.cache || {};
    const checkouts = Array.isArray(st.checkouts) ? st.checkouts : [];
    const cacheLine = state.clearing ? '<div class="set-cache dim">Cache: clearing cached downloads…</div>'
      : `<div class="set-cache">Cache: ${escape(size((Number(cache.chunk_bytes) || 0) + (Number(cache.manifest_bytes) || 0)))} · ${escape(cache.chunks)} chunks · ${escape(cache.manifests)} builds</div>`;
    html += '<div class="set-section"><div class="section-label">Storage</div>' + cacheLine +
      `<div class="mono small dim set-path">${escape(st.cachePath)}</div>` +
      `<div>Checkouts: ${escape(size(st.checkoutBytes))} · ${plural(checkouts.filter((c) => c.exists === true).length, 'local build', 'local builds')}</div>` +
      `${clearCacheButton()}</div>`;
    html += '<div class="set-checkouts">' + (checkouts.length === 0 ? '<p class="dim">No managed checkouts.</p>' : checkouts.map((c) =>
      '<div class="set-row"><div class="set-row-main">' +
      `<div class="set-row-name">${isolate(c.game)}/${isolate(c.platform)}/${isolate(c.name)}</div>` +
      `<div class="mono small dim set-path">${escape(c.path)}</div></div>` +
      `<span class="mono small">${c.exists === true ? escape(size(c.bytes)) : 'missing'}</span>` +
      (c.exists === true ? `<button type="button" class="btn ghost small-btn" data-action="open-checkout" data-path="${escape(c.path)}">Open</button>` : '') +
      `<button type="button" class="btn danger small-btn" data-action="delete-checkout" data-path="${escape(c.path)}">Delete</button></div>`).join('')) + '</div>';
  }
  html += '<div class="dialog-foot"><button type="button" class="btn danger" data-action="logout">Sign out</button><span class="spacer"></span>' +
    `<button type="button" class="btn ghost" data-action="change-root">${isSet(state.buildRoot) ? 'Change build root' : 'Choose build root'}</button>` +
    '<button type="button" class="btn primary" data-action="close-settings">Done</button></div>';
  return html;
}

// Off while a transfer runs, which the back end would refuse only after the confirmation, and
// while a clear is under way.
const TRANSFER_WORDS = { fetch: 'fetch', stage: 'staging', publish: 'upload' };
function clearCacheButton() {
  const t = state.transfer;
  let attrs = '';
  if (state.clearing) attrs = ' disabled';
  else if (t) attrs = ` disabled title="Wait for the running ${TRANSFER_WORDS[t.kind] || 'operation'} to finish before clearing the cache."`;
  return `<button type="button" class="btn ghost set-clear" data-action="clear-cache"${attrs}>${state.clearing ? 'Clearing…' : 'Clear cached downloads'}</button>`;
}

// ---------------------------------------------------------------------------------------------
// Actions: login

// The user name of a sign-in answer (LoginResult).
function userOf(result) {
  return result && isSet(result.user) ? String(result.user) : '';
}

// Copies what was typed into the login form into state, before a render replaces the form.
function keepLoginFields() {
  const server = document.getElementById('login-server');
  const buildRoot = document.getElementById('login-root');
  if (server) state.server = server.value;
  if (buildRoot) state.buildRoot = buildRoot.value;
}

function switchMethod(method) {
  keepLoginFields();
  state.loginMethod = method === 'p4' ? 'p4' : 'token';
  state.loginError = '';
  render();
}

async function chooseLoginRoot() {
  let folder;
  try {
    folder = await pickFolder();
  } catch (err) {
    keepLoginFields();
    state.loginError = errorText(err);
    render();
    return;
  }
  if (!folder) return;
  keepLoginFields();
  state.buildRoot = folder;
  render();
}

async function submitLogin(form) {
  const tokenField = form.querySelector('#login-token');
  const token = state.loginMethod === 'token' && tokenField ? tokenField.value : '';
  const method = state.loginMethod;
  keepLoginFields();
  state.loginError = '';
  state.busy = true;
  render();
  let signedIn = false;
  let result;
  try {
    result = method === 'token'
      ? await call('login', { request: { server: state.server, token, buildRoot: state.buildRoot } })
      : await call('p4_login', { request: { server: state.server, buildRoot: state.buildRoot } });
    signedIn = true;
  } catch (err) {
    state.loginError = errorText(err);
    // A failed sign-in asks for the token again.
    const field = document.getElementById('login-token');
    if (field) field.value = '';
  }
  if (signedIn) {
    state.user = userOf(result);
    state.view = 'shell';
    await loadGames();
    loadDashboard();
  }
  state.busy = false;
  render();
  // Signed in, but the keyring could not keep the token: the next start asks for it again.
  if (signedIn && result && isSet(result.notSaved)) {
    toast(`Signed in for this session only — the login could not be saved: ${result.notSaved}`, true);
  }
  // The disabled form dropped the focus; a failed sign-in gives it to what is asked for again, and
  // its error line, below the button, comes into view in a small window.
  if (!signedIn) {
    focusWhere(method === 'token' ? '#login-token' : 'form[data-submit="login"] button[type="submit"]');
    const line = document.getElementById('login-error');
    if (line) line.scrollIntoView({ block: 'nearest' });
  }
}

// ---------------------------------------------------------------------------------------------
// Actions: shell

function changeGame(game) {
  state.game = game;
  state.streamFilter = '';
  state.q = '';
  if (state.page === 'detail') state.page = 'builds';
  state.detail = null;
  state.data = null;
  state.commit.path = '';
  state.commit.staged = null;
  state.commit.done = null;
  state.loadError = null;
  // Sent before the refresh below; the host handles the two in order.
  call('set_game', { game }).catch((err) => toast(errorText(err), true));
  loadDashboard();
}

function showPage(page) {
  state.page = PAGES.some((p) => p.key === page) ? page : 'builds';
  state.detail = null;
  render();
}

async function refreshAll() {
  // The control spins from the click on: the games list comes first and may be the one waiting.
  state.loading = true;
  render();
  await loadGames();
  loadDashboard();
}

function windowCall(name) {
  Promise.resolve()
    .then(() => bridge.window[name]())
    .catch((err) => toast(errorText(err), true));
}

// ---------------------------------------------------------------------------------------------
// Actions: Builds page, detail, Streams page (filled in with those pages)

function setStreamFilter(name) {
  state.streamFilter = name;
  state.chainPlat = '';
  state.page = 'builds';
  state.detail = null;
  render();
}

function setChainPlatform(platform) {
  state.chainPlat = platform;
  render();
}

function openDetail(key, platform) {
  const group = findGroup(key);
  if (!group) return;
  const build = (isSet(platform) && group.builds.find((b) => b.platform === platform)) || group.builds[0];
  const streams = buildStreams(build);
  state.page = 'detail';
  state.detail = { key: group.key, platform: build.platform, dest: streams.length > 0 ? streams[0].name : '', destPath: '' };
  ensureDest(build);
  render();
}

// Where a detail was opened from: the page, the opener (by its focus key) and where it sat in the
// scrolled view, so that leaving the detail goes back there.
let detailOrigin = null;

function rememberOrigin(opener) {
  if (state.page === 'detail') return;
  const main = root.querySelector('.main');
  const top = opener && main ? opener.getBoundingClientRect().top - main.getBoundingClientRect().top : null;
  detailOrigin = {
    page: state.page, scroll: main ? main.scrollTop : 0, top,
    key: opener ? Regions.focusKey(opener) : null, tag: opener ? opener.tagName : null, row: opener ? opener.dataset.key : undefined,
  };
}

function backToBuilds() {
  const origin = detailOrigin;
  detailOrigin = null;
  state.page = origin && (origin.page === 'builds' || origin.page === 'streams') ? origin.page : 'builds';
  state.detail = null;
  render();
  if (origin) returnTo(origin);
}

// Back where the detail was opened: the opener where it sat in the view, with the focus on it (a
// feed row not drawn yet is drawn first).
function returnTo(origin) {
  const main = root.querySelector('.main');
  if (!main) return;
  let el = null;
  // The feed was drawn again with stand-ins for most rows: those in view are drawn, and the place
  // taken again, until nothing changes (the rows' own heights decide how far the view scrolls).
  for (let i = 0; i < 4; i++) {
    el = origin.key ? Regions.findByKey(root, origin.key, origin.tag) : null;
    if (!el && origin.row !== undefined) {
      const stand = [...document.querySelectorAll('#rows > .row-stand')].find((x) => x.dataset.key === origin.row);
      if (stand) FeedWindow.drawStandIns([stand]);
      el = Regions.findByKey(root, origin.key, origin.tag);
    }
    if (i === 0) main.scrollTop = origin.scroll;
    if (el && origin.top !== null) main.scrollTop += el.getBoundingClientRect().top - main.getBoundingClientRect().top - origin.top;
    // Drawn: the stand-ins in view, and those between the opener and the view when it sits above.
    const view = main.getBoundingClientRect();
    const from = el ? Math.min(view.top, el.getBoundingClientRect().top) : view.top;
    const due = [...document.querySelectorAll('#rows > .row-stand:not([hidden])')].filter((x) => {
      const r = x.getBoundingClientRect();
      return r.bottom > from && r.top < view.bottom;
    });
    if (due.length === 0) break;
    FeedWindow.drawStandIns(due);
  }
  if (!el) return;
  el.focus({ preventScroll: true });
  // Rows that the browser lays out only near the view may change the feed's height in the next
  // frame: the opener is put back in its place once more then, unless the user scrolled meanwhile.
  const shown = main.scrollTop;
  if (origin.top !== null) {
    requestAnimationFrame(() => {
      if (!el.isConnected || main.scrollTop !== shown) return;
      main.scrollTop += el.getBoundingClientRect().top - main.getBoundingClientRect().top - origin.top;
    });
  }
}

// Asks where a fetch of the build into the detail's destination would land. A new record replaces
// state.detail on every change, so an answer for an older one is dropped.
function ensureDest(build) {
  const detail = state.detail;
  const name = isSet(detail.dest) ? detail.dest : `build:${build.id}`;
  call('destination', { platform: build.platform, name }).then((path) => {
    const text = String(path ?? '');
    if (state.detail !== detail || detail.destPath === text) return;
    detail.destPath = text;
    render();
  }, () => {});
}

function switchDetailPlatform(platform) {
  const group = detailGroup();
  if (!group) return;
  const build = group.builds.find((b) => b.platform === platform) || group.builds[0];
  let dest = state.detail.dest;
  if (isSet(dest) && !buildStreams(build).some((m) => m.name === dest)) {
    const streams = buildStreams(build);
    dest = streams.length > 0 ? streams[0].name : '';
  }
  state.detail = { key: state.detail.key, platform: String(platform ?? ''), dest: dest || '', destPath: '' };
  ensureDest(build);
  render();
}

function changeDest(value) {
  const group = detailGroup();
  state.detail = { ...state.detail, dest: String(value ?? ''), destPath: '' };
  if (group) ensureDest(detailBuild(group));
  render();
}

function copyBuildId(id) {
  copyText(id).catch(() => {});
  toast('Build ID copied');
}

function copyCommand(cmd) {
  copyText(cmd).catch(() => {});
  toast('Command copied');
}

function editDescription(name, value) {
  state.editDesc = { name: String(name ?? ''), value: String(value ?? '') };
  render();
  const input = document.getElementById('desc-input');
  if (input) {
    input.focus();
    input.setSelectionRange(input.value.length, input.value.length);
  }
}

// Escape in the editor: close it, send nothing, and give the focus back to its pencil button.
function cancelDescription() {
  const name = state.editDesc ? state.editDesc.name : null;
  state.editDesc = null;
  render();
  focusWhere('[data-action="edit-desc"]', (el) => el.dataset.stream === name);
}

// Focuses the first element of the selector that passes the test (data values are compared as
// read, never put into a selector).
function focusWhere(selector, test) {
  const el = [...root.querySelectorAll(selector)].find(test || (() => true));
  if (el) el.focus();
}

async function submitDescription(form) {
  const input = form.querySelector('input');
  const name = form.dataset.stream ?? (state.editDesc ? state.editDesc.name : '');
  const description = input ? input.value : '';
  state.editDesc = null;
  render();
  // The editor is gone with the focus in it: the pencil that opened it takes it back.
  focusWhere('[data-action="edit-desc"]', (el) => el.dataset.stream === name);
  try {
    await call('describe_stream', { name, description });
  } catch (err) {
    toast(errorText(err), true);
  }
  await loadDashboard();
}

function doFetch() {
  const group = detailGroup();
  if (!group) return;
  startFetch(group, detailBuild(group), state.detail.dest);
}

function rowFetch(key) {
  if (state.transfer) return;
  const group = findGroup(key);
  if (!group) return;
  // Refetch what a checkout already holds, into that same checkout.
  const held = checkoutOfGroup(group);
  if (held) {
    const build = group.builds.find((b) => b.id === held.build_id);
    startFetch(group, build, String(held.name).startsWith('build:') ? '' : held.name);
    return;
  }
  // Move a stream checkout on to this build when it is that stream's tip.
  const targets = dataList('targets');
  for (const b of group.builds) {
    const t = targets.find((x) => x.platform === b.platform && x.build_id !== b.id && streamTip(x.name, x.platform) === b.id);
    if (t) {
      startFetch(group, b, t.name);
      return;
    }
  }
  const build = headlineBuild(group);
  const streams = buildStreams(build);
  startFetch(group, build, streams.length > 0 ? streams[0].name : '');
}

function chainFetch(id, stream) {
  const build = findBuild(id);
  const group = build && groupOfBuild(build.id);
  if (!build || !group) return;
  startFetch(group, build, stream);
}

// ---------------------------------------------------------------------------------------------
// Actions: transfers, Commit page, Settings

function gotoTransfer() {
  const t = state.transfer;
  if (!t || !state.data) return;
  if (t.kind !== 'fetch') {
    state.page = 'commit';
    state.detail = null;
    render();
    return;
  }
  const group = findGroup(t.key);
  if (!group) return;
  rememberOrigin(null);
  state.page = 'detail';
  state.detail = { key: t.key, platform: t.platform, dest: t.dest, destPath: '' };
  ensureDest(detailBuild(group));
  render();
}

async function cancelOp() {
  if (state.transfer) {
    cancelledTransfer = state.transfer;
    render();
  }
  try {
    await call('cancel_op');
  } catch (err) {
    toast(errorText(err), true);
  }
}

async function chooseCommitFolder() {
  if (state.transfer) return;
  let folder;
  try {
    folder = await pickFolder();
  } catch (err) {
    toast(errorText(err), true);
    return;
  }
  if (folder) stageFolder(folder);
}

function commitAnother() {
  state.commit.done = null;
  state.commit.path = '';
  state.commit.staged = null;
  render();
}

async function doPublish() {
  const c = state.commit;
  if (!c.staged || state.transfer) return;
  const f = { ...c.form };
  if (String(f.platform ?? '').trim() === '') {
    toast('platform is required', true);
    return;
  }
  const staged = c.staged;
  if (Number(staged.files) === 0) {
    const stream = String(f.stream ?? '').trim();
    const question = stream
      ? `Publish an empty build and move ${stream} to it? The staged folder holds no files (hidden files are skipped).`
      : 'Publish an empty build? The staged folder holds no files (hidden files are skipped).';
    if (!(await confirmed(question, 'Publish empty build'))) return;
    // The answer took a while: another transfer may have started, or the build been dropped.
    if (state.transfer || c.staged !== staged) return;
  }
  const request = {
    buildId: staged.buildId, platform: f.platform, version: f.version, rev: f.rev, config: f.config,
    stream: f.stream, note: f.note, pinned: f.pinned === true,
  };
  const running = runTransfer({ kind: 'publish', label: `commit ${short(staged.buildId)}`, phase: 'upload' },
    'publish', { request },
    'Upload cancelled — the staged build stays in the local cache');
  // The progress and its Cancel sit below the form: in a short window they start out of sight.
  const foot = root.querySelector('.commit-foot');
  if (foot) foot.scrollIntoView({ block: 'nearest' });
  const result = await running;
  if (result.ok) {
    c.done = { message: String(result.value ?? ''), buildId: staged.buildId, stream: String(f.stream ?? '').trim() };
    c.path = '';
    c.staged = null;
    c.form.version = '';
    c.form.rev = '';
    c.form.note = '';
    c.form.pinned = false;
  } else if (c.staged === staged) {
    repriceStaged(staged);
  }
  loadDashboard();
}

// What the server holds changed with the upload that stopped: the staged build is priced again.
async function repriceStaged(staged) {
  try {
    const plan = await call('upload_price', { buildId: staged.buildId });
    state.serverAnswering = true;
    if (state.commit.staged !== staged) return;
    staged.plan = plan;
  } catch (err) {
    if (state.commit.staged !== staged) return;
    toast(`could not price the upload again: ${errorText(err)}`, true);
  }
  render();
}

async function changeRoot() {
  let folder;
  try {
    folder = await pickFolder();
  } catch (err) {
    toast(errorText(err), true);
    return;
  }
  if (!folder) return;
  try {
    const root = await call('set_build_root', { buildRoot: folder });
    state.buildRoot = String(root ?? '');
    // An open detail's fetch now lands below the new root: ask where again.
    const group = state.page === 'detail' && state.detail ? detailGroup() : null;
    if (group) {
      state.detail = { ...state.detail, destPath: '' };
      ensureDest(detailBuild(group));
    }
    render();
    toast(`Build root is now ${state.buildRoot}`);
  } catch (err) {
    toast(errorText(err), true);
  }
}

async function logout() {
  try {
    await call('logout');
  } catch (err) {
    toast(errorText(err), true);
    return;
  }
  state.user = '';
  state.loginError = '';
  state.settingsOpen = false;
  state.view = 'login';
  render();
}

// A yes/no question; a failing dialog counts as no and shows its error.
async function confirmed(message, title) {
  try {
    return (await confirmDialog(message, title)) === true;
  } catch (err) {
    toast(errorText(err), true);
    return false;
  }
}

async function clearCache() {
  if (state.transfer || state.clearing) return;
  const yes = await confirmed('Clear every cached chunk and manifest? Your downloaded checkouts stay on disk, but builds will download again when needed.', 'Clear cached downloads');
  if (!yes) return;
  // Every price counts chunks that are going: the feed shows them pending until the clear is
  // done (a price asked meanwhile waits for it in the back end).
  state.clearing = true;
  state.plans = new Map();
  render();
  try {
    const report = await call('clear_cache');
    // The staged build's manifest and chunks went with the cache: it must be staged again. Every
    // price counted chunks that are gone: what is shown is priced again.
    state.commit.staged = null;
    state.plans = new Map();
    toast(`Cleared ${size(report && report.bytes_freed)} of cached downloads`);
  } catch (err) {
    state.clearing = false;
    toast(errorText(err), true);
    return;
  }
  await refreshStorage();
  state.clearing = false;
  render();
}

async function deleteCheckout(path) {
  const yes = await confirmed(deleteQuestion(String(path ?? '')), 'Delete checkout');
  if (!yes) return;
  try {
    const freed = await call('delete_checkout', { path: String(path ?? '') });
    toast(`Deleted checkout (${size(freed)})`);
  } catch (err) {
    toast(errorText(err), true);
    return;
  }
  if (state.settingsOpen) refreshStorage();
  await loadDashboard();
}

// The question names the checkout by its folder, with its size: as the storage report measured it,
// else the size of the build it holds.
function deleteQuestion(path) {
  const report = state.storage && Array.isArray(state.storage.checkouts) ? state.storage.checkouts : [];
  const measured = report.find((c) => c.path === path && c.exists === true);
  const target = dataList('targets').find((t) => t.path === path);
  const build = target && findBuild(target.build_id);
  const bytes = measured ? measured.bytes : build ? build.size : null;
  return `Delete the checkout ${path}${bytes !== null && bytes !== undefined ? ` (${size(bytes)})` : ''}? This removes its files from disk.`;
}

// With no file manager to show it, the folder's path is the next best thing: the toast's text
// can be selected and copied.
async function openCheckout(path) {
  try {
    await call('open_checkout', { path: String(path ?? '') });
  } catch (err) {
    const text = errorText(err);
    toast(text === 'unknown managed checkout' ? text : `could not start the file manager: ${text} — the folder is ${path}`, true);
  }
}

function openFailed(p) {
  if (p && typeof p.path === 'string') toast(`no file manager answered — the folder is ${p.path}`, true);
}

function openSettings() {
  state.settingsOpen = true;
  state.storage = 'loading';
  render();
  focusWhere('.dialog button[data-action="close-settings"]');
  refreshStorage();
}

// Tab and Shift+Tab go round the open Settings dialog instead of into the page behind it. Only a
// step that would leave the dialog is taken over: the browser's own steps keep its focus ring.
function tabInSettings(ev) {
  const dialog = root.querySelector('.dialog');
  if (!dialog) return;
  const stops = [...dialog.querySelectorAll('button:not([disabled]), input:not([disabled]), [tabindex="0"]')];
  if (stops.length === 0) return;
  const at = stops.indexOf(document.activeElement);
  const last = stops.length - 1;
  if (at >= 0 && (ev.shiftKey ? at > 0 : at < last)) return;
  ev.preventDefault();
  focusWithRing(stops[ev.shiftKey ? last : 0]);
}

// A focus that the page moves for the Tab key shows its ring like the browser's own steps do
// (WebKit gives no ring to a focus set by script after a mouse click).
function focusWithRing(el) {
  el.setAttribute('data-ring', '');
  el.addEventListener('blur', () => el.removeAttribute('data-ring'), { once: true });
  el.focus();
}

const TAB_STOPS = 'button, input, select, textarea, [tabindex="0"]';

function tabbable(el) {
  return !el.disabled && el.tabIndex >= 0 && el.getClientRects().length > 0;
}

// Tab from the page's last stop goes round to its first, and Shift+Tab from the first to the last,
// instead of leaving the page for an empty stop of the window's own.
function tabAround(ev) {
  const at = document.activeElement;
  if (!at || !root.contains(at)) return;
  const all = root.querySelectorAll(TAB_STOPS);
  let first = null;
  for (let i = 0; i < all.length && !first; i++) if (tabbable(all[i])) first = all[i];
  let last = null;
  for (let i = all.length - 1; i >= 0 && !last; i--) if (tabbable(all[i])) last = all[i];
  if (!first) return;
  if (ev.shiftKey ? at === first : at === last) {
    ev.preventDefault();
    focusWithRing(ev.shiftKey ? last : first);
  }
}

function inDetail() {
  return state.view === 'shell' && state.page === 'detail' && !state.settingsOpen;
}

async function refreshStorage() {
  try {
    state.storage = await call('storage');
    render();
  } catch (err) {
    state.storage = null;
    toast(errorText(err), true);
  }
}

function closeSettings(el, ev) {
  // The backdrop closes the dialog only when it was clicked itself, not through the dialog.
  if (el.classList.contains('backdrop') && ev.target !== el) return;
  state.settingsOpen = false;
  render();
}

// Escape closes the dialog and puts the focus back on the button that opens it.
function escapeSettings() {
  state.settingsOpen = false;
  render();
  focusWhere('[data-action="open-settings"]');
}

// ---------------------------------------------------------------------------------------------
// The actions table: data-action name → handler(element, event)

const actions = {
  'method': (el) => switchMethod(el.dataset.method),
  'choose-login-root': () => chooseLoginRoot(),
  'page': (el) => showPage(el.dataset.page),
  'refresh': () => refreshAll(),
  'open-settings': () => openSettings(),
  'close-settings': (el, ev) => closeSettings(el, ev),
  'win-min': () => windowCall('minimize'),
  'win-max': () => windowCall('toggleMaximize'),
  'win-close': () => windowCall('close'),
  'stream-filter': (el) => {
    // A pill or a stream card's name keeps the focus on the pill of the filter it set (its own
    // key matches the sidebar's link of that stream too).
    const refocus = document.activeElement === el && !el.closest('.sidebar');
    const name = el.dataset.stream || '';
    setStreamFilter(name);
    if (refocus) focusWhere('.fpill', (x) => (x.dataset.stream || '') === name);
  },
  'chain-plat': (el) => setChainPlatform(el.dataset.platform || ''),
  'detail': (el) => {
    rememberOrigin(el);
    openDetail(el.dataset.key, el.dataset.platform);
  },
  'back': () => backToBuilds(),
  'platform': (el) => switchDetailPlatform(el.dataset.platform),
  'copy-id': (el) => copyBuildId(el.dataset.id),
  'copy-cmd': (el) => copyCommand(el.dataset.cmd),
  'edit-desc': (el) => editDescription(el.dataset.stream, el.dataset.value || ''),
  'do-fetch': () => doFetch(),
  'row-fetch': (el) => rowFetch(el.dataset.key),
  'chain-fetch': (el) => chainFetch(el.dataset.id, el.dataset.stream),
  'goto-transfer': () => gotoTransfer(),
  'cancel-op': () => cancelOp(),
  'choose-commit-folder': () => chooseCommitFolder(),
  'commit-another': () => commitAnother(),
  'do-publish': () => doPublish(),
  'change-root': () => changeRoot(),
  'logout': () => logout(),
  'clear-cache': () => clearCache(),
  'delete-checkout': (el) => deleteCheckout(el.dataset.path),
  'open-checkout': (el) => openCheckout(el.dataset.path),
};

// The keys table: key → handler(event). Enter or Space on a focused row or card opens it as a click
// would; the buttons inside keep their own keys. Escape closes the Settings dialog, else the
// description editor, else the detail; Tab stays inside the open dialog. F5 and Ctrl+R refresh the
// data instead of reloading the page, as the title bar's button does.
const keys = {
  'Tab': (ev) => {
    if (state.settingsOpen) {
      tabInSettings(ev);
      return;
    }
    if (!ev.shiftKey) FeedWindow.nextForTab();
    tabAround(ev);
  },
  'Escape': (ev) => {
    if (state.settingsOpen) escapeSettings();
    else if (state.editDesc) cancelDescription();
    else if (inDetail()) backToBuilds();
    else return;
    ev.preventDefault();
  },
  'ArrowLeft': (ev) => {
    if (!ev.altKey || ev.ctrlKey || ev.shiftKey || ev.metaKey || !inDetail()) return;
    ev.preventDefault();
    backToBuilds();
  },
  'F5': (ev) => {
    if (!ev.ctrlKey && !ev.altKey) refreshKey(ev);
  },
  'r': (ev) => ctrlR(ev),
  'R': (ev) => ctrlR(ev),
  'Enter': (ev) => openFocused(ev),
  ' ': (ev) => openFocused(ev),
};

function ctrlR(ev) {
  if (ev.ctrlKey && !ev.altKey && !ev.shiftKey) refreshKey(ev);
}

function refreshKey(ev) {
  ev.preventDefault();
  if (state.view === 'shell') refreshAll();
}

function openFocused(ev) {
  const el = ev.target;
  if (!(el instanceof HTMLElement) || !root.contains(el) || el.getAttribute('role') !== 'link') return;
  const name = el.dataset.action;
  if (!Object.hasOwn(actions, name)) return;
  ev.preventDefault();
  actions[name](el, ev);
  // The row or card left with the page it was on: the keys go on from the detail's way back.
  if (!el.isConnected) focusWhere('[data-action="back"]');
}

// ---------------------------------------------------------------------------------------------
// Event routing: one listener per event type on the root element

function installListeners() {
  root.addEventListener('click', (ev) => {
    const el = ev.target instanceof Element ? ev.target.closest('[data-action]') : null;
    if (!el || !root.contains(el)) return;
    lastPressed = el;
    const name = el.dataset.action;
    if (Object.hasOwn(actions, name)) actions[name](el, ev);
  });

  // The browser's own bubble about a field of the login form (a URL without a scheme) replaces
  // the last sign-in error: that line goes, leaving the field and its bubble as they are.
  root.addEventListener('invalid', (ev) => {
    const form = ev.target instanceof Element ? ev.target.closest('form[data-submit="login"]') : null;
    if (!form || !state.loginError) return;
    state.loginError = '';
    render();
  }, true);

  root.addEventListener('submit', (ev) => {
    ev.preventDefault();
    const form = ev.target;
    if (form.dataset.submit === 'login') submitLogin(form);
    else if (form.dataset.submit === 'desc') submitDescription(form);
  });

  root.addEventListener('change', (ev) => {
    const el = ev.target;
    if (!(el instanceof Element)) return;
    if (el.dataset.change === 'game') changeGame(el.value);
    else if (el.dataset.change === 'dest' && state.detail) changeDest(el.value);
  });

  // On the document: after a redraw the focus can be on the body, outside the root element.
  document.addEventListener('keydown', (ev) => {
    if (Object.hasOwn(keys, ev.key)) keys[ev.key](ev);
  });

  root.addEventListener('input', (ev) => {
    const el = ev.target;
    if (!(el instanceof Element)) return;
    const field = el.dataset.field;
    if (field && Object.hasOwn(state.commit.form, field)) {
      state.commit.form[field] = el.type === 'checkbox' ? el.checked : el.value;
      // The foot note and the upload button follow these two; the patcher keeps the caret.
      if (field === 'stream' || field === 'platform') render();
    } else if (el.dataset.input === 'q') {
      state.q = el.value;
      priceShownRows();
      FeedWindow.search(feedList());
      askPrices();
    }
  });
}

// ---------------------------------------------------------------------------------------------
// Boot

async function loadSprite() {
  try {
    const reply = await fetch('icons.svg');
    if (!reply.ok) return;
    const holder = document.createElement('div');
    holder.className = 'sprite';
    holder.setAttribute('aria-hidden', 'true');
    holder.innerHTML = await reply.text();
    document.body.insertBefore(holder, document.body.firstChild);
  } catch (_) {
    // Without the sprite the icons stay blank; the page still works.
  }
}

// The page's place (its page, the open detail, the running transfer) stays in the address's
// fragment: the address is what survives when the host loads the page again after its view
// stopped, and the host's commands, sign-in and transfer with it.
let keptPlace = '';

function keepPlace() {
  if (state.view !== 'shell') return;
  const place = { page: state.page };
  if (state.page === 'detail' && state.detail) {
    place.key = state.detail.key;
    place.platform = state.detail.platform;
  }
  const t = state.transfer;
  if (t) place.transfer = { kind: t.kind, label: t.label, key: t.key, buildId: t.buildId, platform: t.platform, dest: t.dest };
  const text = JSON.stringify(place);
  if (text === keptPlace) return;
  keptPlace = text;
  try {
    history.replaceState(null, '', `#${encodeURIComponent(text)}`);
  } catch (_) {
    // The place is only lost for a reload.
  }
}

function placeFromAddress() {
  try {
    const place = JSON.parse(decodeURIComponent(location.hash.slice(1)));
    return place && typeof place === 'object' ? place : null;
  } catch (_) {
    return null;
  }
}

// Back on the page that the last view showed; a detail once the builds are there.
function returnToPlace(place, loaded) {
  if (!place) return;
  if (PAGES.some((p) => p.key === place.page)) state.page = place.page;
  if (place.page !== 'detail' || !isSet(place.key)) return;
  loaded.then(() => {
    if (state.view === 'shell' && state.page === 'builds' && !state.detail) openDetail(String(place.key), place.platform);
  });
}

// A long command that the last view started and the host still runs, shown as the transfer.
let carried = null; // {id, name, args}

const CARRIED_START = {
  fetch: (a) => ({ kind: 'fetch', label: short(a.request.buildId), phase: 'download', key: '', buildId: a.request.buildId, platform: a.request.platform, dest: a.request.stream }),
  stage: (a) => ({ kind: 'stage', label: `staging ${basename(a.directory)}`, phase: 'chunk' }),
  publish: (a) => ({ kind: 'publish', label: `commit ${short(a.request.buildId)}`, phase: 'upload' }),
};
const CARRIED_CANCEL = {
  fetch: 'Fetch cancelled — downloaded chunks are kept for next time',
  stage: 'Staging cancelled — chunks already written stay in the local cache',
  publish: 'Upload cancelled — the staged build stays in the local cache',
};

function rejoinAfterReload(p) {
  const place = placeFromAddress();
  for (const c of p && Array.isArray(p.calls) ? p.calls : []) {
    if (state.transfer || !c || !Object.hasOwn(CARRIED_START, c.name)) continue;
    let args;
    let start;
    try {
      args = JSON.parse(c.args);
      start = CARRIED_START[c.name](args);
    } catch (_) {
      continue;
    }
    const kept = place && place.transfer && place.transfer.kind === c.name ? place.transfer : {};
    state.transfer = { ...start, ...kept, phase: start.phase, done: 0, total: 0 };
    if (c.name === 'stage') state.commit.path = String(args.directory ?? '');
    carried = { id: c.id, name: c.name, args };
  }
  toast('The view stopped unexpectedly and was reloaded');
}

function carriedAnswer(p) {
  if (!carried || !p || p.id !== carried.id) return;
  const { name, args } = carried;
  carried = null;
  state.transfer = null;
  let value;
  let ok = false;
  if (p.cancelled === true) toast(CARRIED_CANCEL[name]);
  else if (typeof p.error === 'string') toast(p.error, true);
  else {
    try {
      value = JSON.parse(p.answer);
      ok = true;
    } catch (_) {
      toast("the command's answer is not valid JSON", true);
    }
  }
  if (name === 'stage') {
    if (ok) state.commit.staged = value;
    else state.commit.path = '';
    render();
    return;
  }
  if (ok && name === 'fetch') toast(String(value ?? ''));
  if (ok && name === 'publish') {
    state.commit.done = { message: String(value ?? ''), buildId: args.request.buildId, stream: String(args.request.stream ?? '').trim() };
    state.commit.path = '';
    state.commit.staged = null;
  }
  state.plans = new Map();
  if (state.view === 'shell') loadDashboard();
  else render();
}

function listenToHost() {
  // Before the progress, so that a transfer carried over is there when its progress arrives.
  bridge.listen('view-reloaded', rejoinAfterReload);
  bridge.listen('carried-answer', carriedAnswer);
  bridge.listen('op-progress', (p) => {
    if (!state.transfer || !p) return;
    const passedCancel = p.phase === 'publish' && state.transfer.phase !== 'publish';
    const newPhase = p.phase !== state.transfer.phase;
    const wasStalled = transferStalled(state.transfer);
    state.transfer.phase = p.phase;
    // Bytes that moved are the server's answer: the transfer, and the server, are going again.
    const moved = newPhase || Number(p.done) !== Number(state.transfer.done) || Number(p.total) !== Number(state.transfer.total);
    state.transfer.done = p.done;
    state.transfer.total = p.total;
    if (moved) {
      transferMovedAt = Date.now();
      watchStall();
      const revived = (p.phase === 'download' || p.phase === 'upload') && Number(p.done) > 0 && state.serverAnswering === false;
      if (revived) state.serverAnswering = true;
      // Past the point of no return the Cancel button is drawn as it now stands.
      if (wasStalled || revived || passedCancel) render();
    }
    animateProgress();
  });
  bridge.listen('open-failed', openFailed);
  const zone = () => document.getElementById('dropzone');
  bridge.listen('drag-enter', () => {
    const z = zone();
    if (z) z.classList.add('dropzone--over');
  });
  bridge.listen('drag-leave', () => {
    const z = zone();
    if (z) z.classList.remove('dropzone--over');
  });
  bridge.listen('drag-drop', (p) => {
    const z = zone();
    if (z) z.classList.remove('dropzone--over');
    const paths = p && Array.isArray(p.paths) ? p.paths : [];
    if (paths.length > 0 && state.view === 'shell' && state.page === 'commit' && !state.transfer) {
      stageFolder(paths[0]);
    }
  });
}

async function boot() {
  if (!invoke) {
    root.innerHTML = missingBridgeCard();
    return;
  }
  installListeners();
  await loadSprite();
  listenToHost();

  let info;
  try {
    info = await call('session_info');
  } catch (_) {
    return; // nothing can be shown without the session; the page stays blank
  }
  if (!info || typeof info !== 'object') return;
  state.server = String(info.server ?? '');
  state.buildRoot = String(info.buildRoot ?? '');
  state.game = String(info.game ?? '');

  if (info.hasToken === true) {
    render();
    let resumed = false;
    let result;
    try {
      result = await call('resume');
      resumed = true;
    } catch (err) {
      state.view = 'login';
      state.loginError = errorText(err);
    }
    if (resumed) {
      state.user = userOf(result);
      state.view = 'shell';
      const place = placeFromAddress();
      await loadGames();
      returnToPlace(place, loadDashboard());
    }
  } else {
    state.view = 'login';
  }
  render();
}

boot();
