'use strict';
// The page's whole behaviour: one state record, one render that rebuilds the root element from it,
// and one delegated listener per event type on the root element.
//
// Layout of this file: constants · bridge · state · escaping and formatting · catalogue model ·
// transfers · loading and toasts · views (frame, login, shell, then one section per page) ·
// actions · the actions table · event routing · boot.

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

const PHASES = { download: 'Downloading', install: 'Installing', chunk: 'Chunking', upload: 'Uploading' };

const TOAST_MS = 5000;

// ---------------------------------------------------------------------------------------------
// Bridge to the host (window.tavra). Without it the page shows only the missing-bridge card.

const bridge = window.tavra || null;
const invoke = bridge && typeof bridge.invoke === 'function' ? bridge.invoke.bind(bridge) : null;

// Every back-end call goes through here; the answer is the parsed JSON, a failure the error string.
function call(name, args) {
  return invoke(name, args || {});
}

function errorText(err) {
  return String(err);
}

function pickFolder() {
  return bridge.dialog.pickFolder();
}

function confirmDialog(message, title) {
  return bridge.dialog.confirm(message, title);
}

// ---------------------------------------------------------------------------------------------
// State: the page's only mutable model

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
  q: '',
  streamFilter: '',
  detail: null,
  plans: new Map(),
  chainPlat: '',
  transfer: null,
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
  toast: null,
};

let toastTimer = null;
let progressFrame = 0; // pending animation frame of the progress bars, 0 when none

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

// The rest of the catalogue model (streamsOf, groupStreams, buildStreams, streamBuildIds, streamTip,
// chainFor, streamPlatforms, statusBadge, headlineBuild, groupUpdateAvailable, visibleGroups,
// ensurePlan) is added here with the Builds page.

// ---------------------------------------------------------------------------------------------
// Transfers: the one long operation (fetch, stage, publish) and its progress

function progressPct(t) {
  const total = Number(t.total) || 0;
  return total > 0 ? Math.min(100, (Number(t.done) || 0) / total * 100) : 0;
}

function shownPct(t) {
  return typeof t.shown === 'number' ? t.shown : progressPct(t);
}

// Animates the progress bars by element id, one animation frame at a time (transfers).
function animateProgress() {
  void progressFrame;
}

// Starts a fetch of a build of a group into dest (a stream name, or empty for a pinned copy).
function startFetch(group, build, dest) {
  void group; void build; void dest;
}

// Stages a folder for the Commit page.
function stageFolder(path) {
  void path;
}

// ---------------------------------------------------------------------------------------------
// Loading and toasts

async function loadGames() {
  try {
    const games = await call('list_games');
    state.games = Array.isArray(games) ? games : [];
    if (state.games.length > 0 && !state.games.includes(state.game)) {
      state.game = state.games[0];
      call('set_game', { game: state.game }).catch(() => {});
    }
  } catch (err) {
    toast(`could not load games: ${errorText(err)}`, true);
  }
}

async function loadDashboard() {
  state.loading = true;
  state.plans = new Map();
  render();
  try {
    state.data = await call('refresh');
  } catch (err) {
    if (!state.data) state.data = { streams: [], history: [], builds: [], targets: [], events: [] };
    toast(`could not load builds: ${errorText(err)}`, true);
  }
  state.loading = false;
  render();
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

// ---------------------------------------------------------------------------------------------
// Views: the frame

function render() {
  let view;
  if (state.view === 'login') view = loginView();
  else if (state.view === 'shell') view = shellView();
  else view = connectingView();
  const toastHtml = state.toast
    ? `<div class="toast${state.toast.error ? ' error' : ''}" role="status">${escape(state.toast.message)}</div>`
    : '';
  root.innerHTML = `${titleBar()}<div class="frame">${view}</div>${toastHtml}`;
}

function titleBar() {
  let right = '';
  if (state.view === 'shell') {
    if (state.transfer) right += transferChip(state.transfer);
    right += `<button type="button" class="tb-icon${state.loading ? ' spinning' : ''}" title="Refresh" data-action="refresh"${state.loading ? ' disabled' : ''}>${icon('refresh-cw', 15)}</button>`;
    right += '<span class="tb-connected"><span class="dot"></span>connected</span>';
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
    `<span class="tb-chip-label" id="tb-label">${escape(t.label)} · ${Math.floor(pct)}%</span>` +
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
  return '<div class="login"><form class="card login-card" data-submit="login">' +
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
  return `<div class="shell">${sidebar()}<main class="main">${mainView()}</main>` +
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
      `<div class="act-body"><b>${escape(e.who)}</b> ${escape(cutIds(e.detail))}<span class="act-age">${age(e.at)}</span></div></div>`).join('') +
      '</div></div>';
  } else {
    html += '<div class="spacer"></div>';
  }

  html += `<div class="foot"><span class="avatar big">${escape(initials(state.user))}</span>` +
    `<div class="foot-who"><div class="foot-user">${escape(state.user)}</div>` +
    `<div class="foot-server" title="${escape(state.server)}">${escape(serverHost(state.server))}</div></div>` +
    `<button type="button" class="icon-btn" title="Settings" data-action="open-settings">${icon('cog')}</button></div>`;
  return `<aside class="sidebar">${html}</aside>`;
}

function mainView() {
  if (state.page === 'detail') return `<div class="content">${detailView()}</div>`;
  const page = PAGES.find((p) => p.key === state.page) || PAGES[0];
  let content;
  if (page.key === 'streams') content = streamsView();
  else if (page.key === 'commit') content = commitView();
  else content = buildsView();
  return `<div class="content">${pageHead(page)}${content}</div>`;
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
  return `<div id="rows">${rowsView()}</div>`;
}

// The feed, also rebuilt alone (element #rows) as the search box is typed in.
function rowsView() {
  return state.data ? '' : '<p class="dim">loading…</p>';
}

// ---------------------------------------------------------------------------------------------
// Views: build detail

function detailView() {
  return '';
}

// ---------------------------------------------------------------------------------------------
// Views: Streams page

function streamsView() {
  return state.data ? '' : '<p class="dim">loading…</p>';
}

// ---------------------------------------------------------------------------------------------
// Views: Commit page

function commitView() {
  return '';
}

// Rewrites the publish form's foot note as the stream field is typed in.
function updateCommitNote() {}

// ---------------------------------------------------------------------------------------------
// Views: Settings dialog

function settingsView() {
  return '<div class="backdrop" data-action="close-settings">' +
    '<div class="dialog" role="dialog" aria-label="Settings"><h2 class="dialog-title">Settings</h2>' +
    `${settingsBody()}</div></div>`;
}

// The dialog's content: sign-in line, build root, storage report, checkouts and the foot buttons.
function settingsBody() {
  return '<div class="field-row"><span class="spacer"></span>' +
    '<button type="button" class="btn primary" data-action="close-settings">Done</button></div>';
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
  }
  if (signedIn) {
    state.user = userOf(result);
    state.view = 'shell';
    await loadGames();
    loadDashboard();
  }
  state.busy = false;
  render();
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

function openDetail(key, platform) { void key; void platform; }
function backToBuilds() {
  state.page = 'builds';
  state.detail = null;
  render();
}
function switchDetailPlatform(platform) { void platform; }
function changeDest(value) { void value; }
function copyBuildId(id) { void id; }
function copyCommand(cmd) { void cmd; }
function editDescription(name, value) { void name; void value; }
function submitDescription(form) { void form; }
function doFetch() {}
function rowFetch(key) { void key; }
function chainFetch(id, stream) { void id; void stream; }

// ---------------------------------------------------------------------------------------------
// Actions: transfers, Commit page, Settings (filled in with those pages)

function gotoTransfer() {}
function cancelOp() {}
function chooseCommitFolder() {}
function commitAnother() {}
function doPublish() {}
function changeRoot() {}
function logout() {}
function clearCache() {}
function deleteCheckout(path) { void path; }
function openCheckout(path) { void path; }

function openSettings() {
  state.settingsOpen = true;
  state.storage = 'loading';
  render();
  refreshStorage();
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
  'stream-filter': (el) => setStreamFilter(el.dataset.stream || ''),
  'chain-plat': (el) => setChainPlatform(el.dataset.platform || ''),
  'detail': (el) => openDetail(el.dataset.key, el.dataset.platform),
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

// ---------------------------------------------------------------------------------------------
// Event routing: one listener per event type on the root element

function installListeners() {
  root.addEventListener('click', (ev) => {
    const el = ev.target instanceof Element ? ev.target.closest('[data-action]') : null;
    if (!el || !root.contains(el)) return;
    const name = el.dataset.action;
    if (Object.hasOwn(actions, name)) actions[name](el, ev);
  });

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

  root.addEventListener('input', (ev) => {
    const el = ev.target;
    if (!(el instanceof Element)) return;
    const field = el.dataset.field;
    if (field && Object.hasOwn(state.commit.form, field)) {
      state.commit.form[field] = el.type === 'checkbox' ? el.checked : el.value;
      if (field === 'stream') updateCommitNote();
    } else if (el.dataset.input === 'q') {
      state.q = el.value;
      const rows = document.getElementById('rows');
      if (rows) rows.outerHTML = `<div id="rows">${rowsView()}</div>`;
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

function listenToHost() {
  bridge.listen('op-progress', (p) => {
    if (!state.transfer || !p) return;
    state.transfer.phase = p.phase;
    state.transfer.done = p.done;
    state.transfer.total = p.total;
    animateProgress();
  });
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
      await loadGames();
      loadDashboard();
    }
  } else {
    state.view = 'login';
  }
  render();
}

boot();
