// Host calls and formatting

// The one way to call the host: same-origin credentials, JSON both ways, except an upload whose
// multipart type and boundary the browser must set itself.
async function api(path, opts = {}) {
  const isForm = opts.body instanceof FormData;
  const res = await fetch(path, {
    method: opts.method || 'GET',
    credentials: 'same-origin',
    headers: isForm ? {} : { 'content-type': 'application/json' },
    body: opts.body,
  });
  const data = parseBody(await res.text());
  if (!res.ok) throw new Error(typeof data.error === 'string' && data.error ? data.error : res.statusText);
  return data;
}

// An empty or unreadable answer counts as an empty object, so callers can read fields safely.
function parseBody(text) {
  try {
    const data = JSON.parse(text);
    return data && typeof data === 'object' ? data : {};
  } catch {
    return {};
  }
}

function escapeHtml(s) {
  return String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}

// Built once: a list of thousands of cards formats thousands of dates.
const weekdayFmt = new Intl.DateTimeFormat(undefined, { weekday: 'long' });
const monthDayFmt = new Intl.DateTimeFormat(undefined, { month: 'short', day: 'numeric' });
const whenFmt = new Intl.DateTimeFormat(undefined, { month: 'short', day: 'numeric', year: 'numeric', hour: 'numeric', minute: '2-digit' });
const DAY_MS = 86400000;

// Counts calendar days (each day's local date as a UTC midnight), so a daylight-saving change
// never shifts the count.
function relativeDay(iso) {
  const t = Date.parse(iso);
  if (Number.isNaN(t)) return '';
  const d = new Date(t);
  const now = new Date();
  const days = Math.round(
    (Date.UTC(now.getFullYear(), now.getMonth(), now.getDate()) - Date.UTC(d.getFullYear(), d.getMonth(), d.getDate())) / DAY_MS,
  );
  if (days === 0) return 'Today';
  if (days === 1) return 'Yesterday';
  return days < 7 ? weekdayFmt.format(d) : monthDayFmt.format(d);
}

function fmtWhen(iso) {
  const t = Date.parse(iso);
  return Number.isNaN(t) ? '' : whenFmt.format(t);
}

function fmtClock(sec) {
  if (!Number.isFinite(sec)) return '—';
  const s = Math.max(0, Math.floor(sec));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

// Elements and state

const gate = document.getElementById('gate');
const desk = document.getElementById('desk');
const listEl = document.querySelector('[data-list]');
const qEl = document.querySelector('[data-q]');
const fileEl = document.querySelector('[data-file]');
const emptyEl = document.querySelector('[data-empty]');
const docEl = document.querySelector('[data-doc]');
const assignEl = document.querySelector('[data-assign]');
const assignName = document.querySelector('[data-assign-name]');
const settingsEl = document.getElementById('settings');
const navItemsEl = document.querySelector('[data-nav-items]');
const railTitle = document.querySelector('.rail-head h1');

// Never put into the page: the dock is its only face.
const audio = document.createElement('audio');
audio.preload = 'metadata';

let jobs = [];
let selected = null;
let tape = null;
let pollTimer = 0;
let namebook = [];
let generics = [];
let pendingFrom = '';
let navItems = [];
let navFilter = 'all';
let exportPrefs = { txt: true, srt: true, json: true };
let me = null;
let deskSettings = null;
let settingsTab = 'profile';

// Library rail

const WORKING = ['queued', 'ingesting', 'transcribing', 'diarizing'];
const POLL_MS = 2000;

const NAV_ICONS = {
  list: '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M9 6h11M9 12h11M9 18h11"/><circle class="solid" cx="4.5" cy="6" r="1.5"/><circle class="solid" cx="4.5" cy="12" r="1.5"/><circle class="solid" cx="4.5" cy="18" r="1.5"/></svg>',
  mic: '<svg viewBox="0 0 24 24" aria-hidden="true"><rect x="9" y="3" width="6" height="11" rx="3"/><path d="M5.5 11a6.5 6.5 0 0 0 13 0M12 17.5V21M9 21h6"/></svg>',
  video: '<svg viewBox="0 0 24 24" aria-hidden="true"><rect x="2.5" y="6.5" width="13" height="11" rx="2.5"/><path d="M15.5 10.5l6-3.5v10l-6-3.5z"/></svg>',
  trash: '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M4 7h16M10 7V4.5h4V7M6 7l1.3 13h9.4L18 7"/></svg>',
};

function counts() {
  const c = { all: 0, audio: 0, video: 0, trash: 0 };
  for (const job of jobs) {
    if (job.trashed) {
      c.trash += 1;
      continue;
    }
    c.all += 1;
    if (job.kind === 'audio') c.audio += 1;
    if (job.kind === 'video') c.video += 1;
  }
  return c;
}

function renderNav() {
  if (!navItemsEl) return;
  const c = counts();
  navItemsEl.innerHTML = navItems
    .map((item) => {
      const icon = Object.hasOwn(NAV_ICONS, item.icon) ? NAV_ICONS[item.icon] : NAV_ICONS.list;
      const n = Object.hasOwn(c, item.filter) ? c[item.filter] : 0;
      return `<button type="button" class="nav-item${item.filter === navFilter ? ' on' : ''}" data-filter="${escapeHtml(item.filter)}">${icon}<span>${escapeHtml(item.label)}</span><span class="n">${n}</span></button>`;
    })
    .join('');
}

function filtered() {
  const q = qEl.value.trim().toLowerCase();
  const inTrash = navFilter === 'trash';
  const kind = navFilter === 'audio' || navFilter === 'video' ? navFilter : null;
  return jobs.filter(
    (job) =>
      Boolean(job.trashed) === inTrash &&
      (!kind || job.kind === kind) &&
      (!q || String(job.title).toLowerCase().includes(q) || String(job.preview ?? '').toLowerCase().includes(q)),
  );
}

function renderList() {
  renderNav();
  const active = navItems.find((item) => item.filter === navFilter);
  railTitle.textContent = (active && active.label) || 'Transcriptions';
  const shown = filtered();
  if (!shown.length) {
    listEl.innerHTML =
      navFilter === 'trash'
        ? '<div class="rail-empty bin">Trash bin is empty</div>'
        : `<div class="rail-empty">${jobs.length ? 'No matches.' : 'No transcriptions yet.'}</div>`;
    return;
  }
  listEl.innerHTML = shown.map(cardHtml).join('');
}

function cardHtml(job) {
  const snip = job.preview || job.error || (job.status === 'ready' ? '' : statusLine(job));
  const length = job.duration_ms == null ? '' : fmtClock(job.duration_ms / 1000);
  const id = escapeHtml(job.id);
  const [act, label] = job.trashed ? ['restore', 'Restore'] : ['trash', 'Trash'];
  return (
    `<button type="button" class="card${job.id === selected ? ' on' : ''}" data-id="${id}">` +
    `<h3>${escapeHtml(job.title)}</h3>` +
    (snip ? `<p class="snip">${escapeHtml(snip)}</p>` : '') +
    `<div class="foot"><span>${escapeHtml(relativeDay(job.created_at))}</span><span>${escapeHtml(length)}</span><span class="gone" data-act="${act}" data-id="${id}">${label}</span></div>` +
    '</button>'
  );
}

function statusLine(job) {
  switch (job.status) {
    case 'failed':
      return job.error || 'Failed';
    case 'ingesting':
      return 'Ingesting…';
    case 'transcribing':
      return 'Transcribing…';
    case 'diarizing':
      return 'Identifying speakers…';
    case 'queued':
      return 'Queued.';
    default:
      return '';
  }
}

// Replaces the history entry: selecting never adds entries to the back button.
function select(id) {
  selected = id;
  history.replaceState(null, '', id == null ? location.pathname : `#${id}`);
  renderList();
  renderTape();
  loadTape();
}

// A late answer for a job the user has left only refreshes that job's row.
async function loadTape() {
  if (selected == null) {
    tape = null;
    return;
  }
  let answer;
  try {
    answer = await api(`/api/jobs/${selected}`);
  } catch {
    return;
  }
  const i = jobs.findIndex((job) => job.id === answer.id);
  if (i >= 0) jobs[i] = { ...jobs[i], ...answer };
  if (answer.id === selected) tape = answer;
  renderList();
  renderTape();
}

function armPoll() {
  clearInterval(pollTimer);
  pollTimer = setInterval(() => {
    const row = jobs.find((job) => job.id === selected);
    if (row && WORKING.includes(row.status)) loadTape();
  }, POLL_MS);
}

async function refresh(preferId) {
  const answer = await api('/api/jobs');
  jobs = Array.isArray(answer.jobs) ? answer.jobs : [];
  const wanted = preferId || location.hash.slice(1);
  select(jobs.some((job) => job.id === wanted) ? wanted : jobs.length ? jobs[0].id : null);
  armPoll();
}

// A failed upload reports nothing; the list stays as it was.
async function addFromFile(file) {
  const form = new FormData();
  form.append('file', file);
  try {
    const job = await api('/api/jobs', { method: 'POST', body: form });
    await refresh(job.id);
  } catch {
    // nothing to show
  }
}

// act is "trash" or "restore"; a restored job is selected, a trashed one keeps the selection.
async function jobAction(act, id) {
  try {
    await api(`/api/jobs/${id}/${act}`, { method: 'POST', body: '{}' });
    await refresh(act === 'restore' ? id : undefined);
  } catch {
    // nothing to show
  }
}

// Tape view and player

const bodyEl = docEl.querySelector('[data-body]');
const titleEl = docEl.querySelector('[data-title]');
const metaEl = docEl.querySelector('[data-meta]');
const badgeEl = docEl.querySelector('[data-badge]');
const durEl = docEl.querySelector('[data-dur]');
const scrubEl = docEl.querySelector('.scrub input[type="range"]');
const playBtn = docEl.querySelector('.player .play');
const exportBtns = [...docEl.querySelectorAll('[data-export]')];

// Word buttons of the last render with the running maximum of their starts: the last word at or
// before t, stopping at the first word that starts later, is then a binary search, so a
// three-hour tape costs a handful of steps per time update instead of a walk from its first word.
let wordEls = [];
let wordReach = new Float64Array(0);
let nowWord = null;

function renderTape() {
  const job = jobs.find((row) => row.id === selected);
  if (!job) {
    emptyEl.hidden = false;
    docEl.hidden = true;
    desk.classList.remove('show-tape');
    return;
  }
  emptyEl.hidden = true;
  docEl.hidden = false;
  desk.classList.add('show-tape');
  titleEl.textContent = job.title;
  const meta = [fmtWhen(job.created_at)];
  if (job.duration_ms != null) meta.push(fmtClock(job.duration_ms / 1000));
  meta.push(job.status);
  metaEl.textContent = meta.join(' · ');
  const own = tape && tape.id === job.id ? tape : null;
  const badge = own && own.confidence ? own.confidence.badge : null;
  if (badge != null && badge !== '' && badge !== '—') {
    badgeEl.textContent = badge;
    badgeEl.className = `badge ${badge}`;
    badgeEl.hidden = false;
  } else {
    badgeEl.hidden = true;
  }
  renderBody(own && own.transcript ? own.transcript : null);
  setPlayer(job);
  bindTapeClicks();
}

function isGeneric(label) {
  const key = String(label).toLowerCase();
  return generics.some((g) => String(g).toLowerCase() === key);
}

function renderBody(transcript) {
  const segments = (transcript && transcript.segments) || [];
  const job = jobs.find((row) => row.id === selected) || {};
  const starts = [];
  nowWord = null;
  if (!segments.length) {
    bodyEl.innerHTML = `<p class="none">${escapeHtml(statusLine(job) || 'No tape yet.')}</p>`;
  } else {
    const turns = segments.map((seg) => turnHtml(seg, starts));
    if (job.speakers_error) {
      turns.push(`<p class="none">${escapeHtml(job.speakers_error)} <button type="button" data-diarize>Identify speakers</button></p>`);
    } else if (job.status === 'ready' && !segments.some((seg) => seg.speaker)) {
      turns.push('<p class="none"><button type="button" data-diarize>Identify speakers</button></p>');
    }
    bodyEl.innerHTML = turns.join('');
  }
  wordEls = bodyEl.querySelectorAll('.w');
  wordReach = new Float64Array(starts.length);
  let reach = -Infinity;
  // Math.max keeps a NaN start: the scan stops at such a word, and so does the search.
  for (let i = 0; i < starts.length; i += 1) wordReach[i] = reach = Math.max(reach, starts[i]);
}

// Pushes the start of each word it renders onto starts, read as the scan reads data-t.
function turnHtml(seg, starts) {
  const label = seg.speaker ? String(seg.speaker) : '';
  const chip = label
    ? `<button type="button" class="who${isGeneric(label) ? ' generic' : ''}" data-speaker="${escapeHtml(label)}">${escapeHtml(label)}</button>`
    : '<button type="button" class="who generic" data-speaker="">Speaker</button>';
  let words;
  if (seg.words && seg.words.length) {
    words = seg.words
      .map((w) => {
        starts.push(Number(String(w.start)));
        const low = hasP(w) && w.p < 0.8 ? ' low' : '';
        return `<button type="button" class="w${low}" data-t="${escapeHtml(w.start)}">${escapeHtml(w.word)}</button>`;
      })
      .join(' ');
  } else {
    words = seg.text == null ? '' : escapeHtml(seg.text);
  }
  const mean = meanP(seg);
  const pct = mean == null ? '' : `<span class="p">${halfUp(mean * 100)}%</span>`;
  return (
    `<div class="turn"><div class="t"><button type="button" class="miniplay" aria-label="Play from here" data-t="${escapeHtml(seg.start)}">▶</button>${fmtClock(seg.start)}</div>` +
    `<div>${chip}<p>${words}</p></div>${pct}</div>`
  );
}

function hasP(w) {
  return Number.isFinite(w.p);
}

function meanP(seg) {
  const ps = (seg.words || []).filter(hasP).map((w) => w.p);
  return ps.length ? ps.reduce((sum, p) => sum + p, 0) / ps.length : null;
}

// Binary fractions put decimal halves a hair below .5 (0.285 * 100 is 28.4999…): settle the
// float noise first so that halves round up.
function halfUp(x) {
  return Math.round(Number(x.toFixed(9)));
}

function bindTapeClicks() {
  bodyEl.onclick = async (ev) => {
    if (ev.target.closest('[data-diarize]')) {
      try {
        await api(`/api/jobs/${selected}/speakers/run`, { method: 'POST', body: '{}' });
        await refresh(selected);
      } catch {
        // nothing to show; the list stays
      }
      return;
    }
    const chip = ev.target.closest('[data-speaker]');
    if (chip) {
      pendingFrom = chip.dataset.speaker;
      openAssign(pendingFrom);
      return;
    }
    const at = ev.target.closest('[data-t]');
    if (!at) return;
    const t = Number(at.dataset.t);
    if (!Number.isFinite(t)) return;
    audio.currentTime = t;
    audio.play().catch(() => {});
  };
}

function setPlayer(job) {
  const ready = job.status === 'ready';
  playBtn.disabled = !ready;
  scrubEl.disabled = !ready;
  for (const btn of exportBtns) {
    const shown = exportPrefs[btn.dataset.export] !== false;
    btn.hidden = !shown;
    btn.disabled = !(ready && shown);
  }
  const dur = job.duration_ms != null ? job.duration_ms / 1000 : Number.isFinite(audio.duration) ? audio.duration : 0;
  durEl.textContent = fmtClock(dur);
  scrubEl.max = Math.max(1, dur);
  if (!ready) return;
  // Re-renders of the same job (polling, reloads) must not reload or interrupt playback.
  const src = `/api/jobs/${job.id}/media`;
  if (audio.dataset.src !== src) {
    audio.src = src;
    audio.dataset.src = src;
  }
}

function highlight(t) {
  let lo = 0;
  let hi = wordReach.length;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (wordReach[mid] <= t) lo = mid + 1;
    else hi = mid;
  }
  const word = lo > 0 ? wordEls[lo - 1] : null;
  if (word === nowWord) return;
  if (nowWord) nowWord.classList.remove('now');
  if (word) word.classList.add('now');
  nowWord = word;
}

// Speaker naming

function openAssign(label) {
  pendingFrom = label;
  assignEl.hidden = false;
  assignName.value = isGeneric(label) ? '' : label;
  assignName.focus();
}

// A refused rename keeps the panel open with the typed name, so the user can try again.
async function commitAssign(value) {
  const name = String(value ?? '').trim();
  if (!name || name === pendingFrom) {
    assignEl.hidden = true;
    return;
  }
  try {
    await api(`/api/jobs/${selected}/speakers`, {
      method: 'POST',
      body: JSON.stringify({ from: pendingFrom || 'Speaker', to: name }),
    });
  } catch {
    return;
  }
  assignEl.hidden = true;
  await loadTape();
}

// Settings sheet

const SETTINGS_TABS = [
  ['profile', 'Profile'],
  ['account', 'Account'],
  ['workspace', 'Workspace'],
  ['transcription', 'Transcription'],
  ['speakers', 'Speakers'],
  ['export', 'Export'],
  ['remote', 'Remote'],
  ['connections', 'Connections'],
  ['people', 'People'],
  ['app', 'App'],
];
const MEMBER_TABS = ['profile', 'account', 'workspace', 'app'];
const RUNTIME_ENTRIES = [
  ['glass', 'Glass'],
  ['dataRoot', 'Data'],
  ['mlxPython', 'mlx Python'],
  ['diarPython', 'diarize Python'],
  ['ffmpeg', 'ffmpeg'],
  ['ffprobe', 'ffprobe'],
  ['whisperCli', 'whisper-cli'],
  ['ggml', 'ggml'],
  ['hfToken', 'HF token'],
];
// Also written into the Remote section's check box in the page.
const REMOTE_PROVIDER = 'Remote ASR';
const PROFILE_FIELDS = ['displayName', 'handle', 'email', 'title', 'bio'];

const settingsNav = settingsEl.querySelector('[data-settings-nav]');
const settingsNote = settingsEl.querySelector('[data-settings-err]');

// Looked up inside the sheet: the sign-in form has fields named "handle" and "password" too.
function sheetField(name) {
  return settingsEl.querySelector(`[name="${name}"]`);
}

function sheetHook(name) {
  return settingsEl.querySelector(`[${name}]`);
}

function isOwner() {
  return Boolean(me) && me.role === 'owner';
}

async function openSettings() {
  try {
    me = await api('/api/me');
  } catch {
    return;
  }
  deskSettings = null;
  if (isOwner()) {
    try {
      deskSettings = await api('/api/settings');
    } catch {
      // the owner sections keep what they held
    }
  }
  try {
    window.__runtime = await api('/api/runtime');
  } catch {
    window.__runtime = null;
  }
  fillSettings();
  settingsEl.hidden = false;
}

function settingsTabs() {
  return isOwner() ? SETTINGS_TABS : SETTINGS_TABS.filter(([key]) => MEMBER_TABS.includes(key));
}

function showSettingsTab(key) {
  settingsTab = key;
  for (const section of settingsEl.querySelectorAll('[data-set]')) section.hidden = section.dataset.set !== key;
  for (const btn of settingsNav.querySelectorAll('[data-tab]')) btn.classList.toggle('on', btn.dataset.tab === key);
}

function fillSettings() {
  if (!me) return;
  const owner = isOwner();
  settingsNav.innerHTML = settingsTabs()
    .map(([key, label]) => `<button type="button" data-tab="${key}">${label}</button>`)
    .join('');
  for (const name of [...PROFILE_FIELDS, 'orgName']) sheetField(name).value = me[name] ?? '';
  sheetHook('data-account-role').textContent = `Signed in as ${me.handle} · ${me.role}${me.loopback === true ? ' · this Mac' : ''}`;
  for (const el of document.querySelectorAll('.owner-only')) el.hidden = !owner;
  for (const el of document.querySelectorAll('.member-only')) el.hidden = owner;
  fillDeskSettings();
  fillRuntime(window.__runtime);
  showSettingsTab(settingsTab);
}

function fillDeskSettings() {
  if (!deskSettings) return;
  const options = deskSettings.options || {};
  const tx = deskSettings.transcription || {};
  const sp = deskSettings.speakers || {};
  const pack = deskSettings.export || {};
  const remote = deskSettings.remote || {};
  const connections = deskSettings.connections || [];
  const people = deskSettings.people || [];
  fillSelect('txJob', options.jobs || [], tx.job);
  fillSelect('txSoftware', options.software || [], tx.software);
  fillSelect('txTier', options.tiers || [], tx.tier);
  sheetHook('data-tx-fallback').textContent = `Fallback: ${tx.fallback || 'whisper-cli'}. Remote is ${tx.remote || 'explicit'}, not the default.`;
  sheetField('spAllow').value = (sp.allow || []).join(', ');
  sheetField('spGeneric').value = (sp.generic_labels || []).join(', ');
  sheetField('spMatch').value = sp.match_threshold ?? '';
  sheetField('spEnroll').value = sp.enroll_threshold ?? '';
  sheetField('spMinMs').value = sp.enroll_min_ms ?? '';
  const prints = sp.prints || [];
  sheetHook('data-sp-prints').textContent = prints.length
    ? prints.map((p) => `${p.name} (${p.samples} · ${p.source})`).join(' · ')
    : 'No named prints in the house bank yet.';
  sheetField('exTxt').checked = pack.txt === true;
  sheetField('exSrt').checked = pack.srt === true;
  sheetField('exJson').checked = pack.json === true;
  sheetHook('data-remote-status').textContent = `Provider: ${remote.provider || REMOTE_PROVIDER}. Status: ${remote.status || 'stub'}.`;
  sheetHook('data-connections').innerHTML = connections
    .map((c) => `<li><b>${escapeHtml(c.name)}</b> — ${escapeHtml(c.role)}. ${escapeHtml(c.bind)}</li>`)
    .join('');
  sheetHook('data-people').innerHTML = people.length
    ? people
        .map((p) => `<li>${escapeHtml(p.display_name)} · @${escapeHtml(p.handle)} · ${escapeHtml(p.role)}${p.email ? ` · ${escapeHtml(p.email)}` : ''}</li>`)
        .join('')
    : '<li>Only you so far.</li>';
}

// The first option equal to the value is chosen; with none, the first option stands.
function fillSelect(name, list, value) {
  const chosen = list.indexOf(value);
  sheetField(name).innerHTML = list
    .map((o, i) => `<option value="${escapeHtml(o)}"${i === chosen ? ' selected' : ''}>${escapeHtml(o)}</option>`)
    .join('');
}

// Shows whether each runtime is there and where from; of an entry object only ok, path, source
// and mlx_whisper are read, so nothing else the host puts there (a token) reaches the page.
function fillRuntime(report) {
  if (!report) return;
  const items = RUNTIME_ENTRIES.map(([key, label]) => `<li>${label}: ${runtimeText(report[key])}</li>`);
  items.push(`<li>Bind: 127.0.0.1:${escapeHtml(report.port || 8840)}</li>`);
  sheetHook('data-runtime').innerHTML = items.join('');
}

function runtimeText(entry) {
  if (entry == null || entry === '') return '—';
  if (typeof entry !== 'object') return escapeHtml(entry);
  let text = `<b>${entry.ok === true ? 'ok' : 'missing'}</b>`;
  if (entry.path) text += ` · ${escapeHtml(entry.path)}`;
  if (entry.source) text += ` · ${escapeHtml(entry.source)}`;
  if (entry.mlx_whisper === false) text += ' · no mlx_whisper';
  return text;
}

function settingsPatch() {
  return {
    transcription: { job: sheetField('txJob').value, software: sheetField('txSoftware').value, tier: sheetField('txTier').value },
    export: { txt: sheetField('exTxt').checked, srt: sheetField('exSrt').checked, json: sheetField('exJson').checked },
    speakers: {
      allow: sheetField('spAllow').value.split(','),
      generic_labels: sheetField('spGeneric').value.split(','),
      match_threshold: sheetField('spMatch').value,
      enroll_threshold: sheetField('spEnroll').value,
      enroll_min_ms: sheetField('spMinMs').value,
    },
  };
}

// Profile, then the owner's settings, then the password: the first failure stops the rest and
// what was saved before it stays saved.
async function saveSettings() {
  settingsNote.textContent = '';
  const password = sheetField('password').value;
  const confirmation = sheetField('password2').value;
  try {
    const profile = Object.fromEntries(PROFILE_FIELDS.map((name) => [name, sheetField(name).value]));
    if (isOwner()) profile.orgName = sheetField('orgName').value;
    me = await api('/api/me', { method: 'PATCH', body: JSON.stringify(profile) });
    if (isOwner()) {
      deskSettings = await api('/api/settings', { method: 'PATCH', body: JSON.stringify(settingsPatch()) });
      if (deskSettings.export) exportPrefs = deskSettings.export;
    }
    if (password) {
      if (password !== confirmation) throw new Error('passwords do not match');
      await api('/api/password', { method: 'POST', body: JSON.stringify({ password }) });
      sheetField('password').value = '';
      sheetField('password2').value = '';
    }
  } catch (err) {
    settingsNote.textContent = err.message;
    settingsNote.style.color = 'var(--ring)';
    return;
  }
  fillSettings();
  settingsNote.style.color = '';
  settingsNote.textContent = 'Saved.';
}

// Sign-in and boot

// Used when the host cannot say which library entries it offers.
const FALLBACK_NAV = [
  { id: 'transcriptions', label: 'Transcriptions', filter: 'all', icon: 'list' },
  { id: 'memos', label: 'Voice memos', filter: 'audio', icon: 'mic' },
  { id: 'video', label: 'Video', filter: 'video', icon: 'video' },
  { id: 'trash', label: 'Trash', filter: 'trash', icon: 'trash' },
];

async function loadSpeakers() {
  const answer = await api('/api/speakers');
  const names = [...(answer.prints || []), ...(answer.book || [])].map((entry) => entry.name);
  const labels = Array.isArray(answer.generics) ? answer.generics : [];
  const optionsHtml = [...new Set(names)].map((name) => `<option value="${escapeHtml(name)}"></option>`).join('');
  const genericsHtml = labels.map((g) => `<button type="button" data-g="${escapeHtml(g)}">${escapeHtml(g)}</button>`).join('');
  generics = labels;
  namebook = names;
  document.getElementById('namebook').innerHTML = optionsHtml;
  document.querySelector('[data-generics]').innerHTML = genericsHtml;
}

async function boot() {
  try {
    me = await api('/api/me');
    try {
      const answer = await api('/api/desk');
      if (answer.export) exportPrefs = answer.export;
    } catch {
      // the default export buttons stay
    }
    gate.hidden = true;
    desk.hidden = false;
    try {
      const answer = await api('/api/nav');
      navItems = Array.isArray(answer.items) ? answer.items : [];
    } catch {
      navItems = FALLBACK_NAV;
    }
    try {
      await loadSpeakers();
    } catch {
      // names and generic labels keep what they held
    }
    await refresh();
  } catch {
    showGate();
  }
}

function showGate() {
  desk.hidden = true;
  gate.hidden = false;
  gate.innerHTML =
    '<form id="login">' +
    '<h1>Vuvurezidud</h1>' +
    '<p class="lede">Local desk. One org.</p>' +
    '<label for="handle">Handle</label>' +
    '<input type="text" id="handle" name="handle" autocomplete="username" value="kestrel">' +
    '<label for="password">Password</label>' +
    '<input type="password" id="password" name="password" autocomplete="current-password">' +
    '<p class="err" data-err></p>' +
    '<button type="submit">Sign in</button>' +
    '</form>';
  const form = gate.querySelector('#login');
  const err = form.querySelector('[data-err]');
  form.addEventListener('submit', async (ev) => {
    ev.preventDefault();
    err.textContent = '';
    try {
      await api('/api/login', {
        method: 'POST',
        body: JSON.stringify({ handle: form.elements.handle.value, password: form.elements.password.value }),
      });
    } catch (e) {
      err.textContent = e.message;
      return;
    }
    boot();
  });
}

// Listeners

document.querySelector('[data-add]').addEventListener('click', () => fileEl.click());

fileEl.addEventListener('change', () => {
  const file = fileEl.files[0];
  // Cleared at once, so choosing the same file again fires another change.
  fileEl.value = '';
  if (file) addFromFile(file);
});

qEl.addEventListener('input', renderList);

listEl.addEventListener('click', (ev) => {
  const act = ev.target.closest('[data-act]');
  if (act) {
    ev.preventDefault();
    ev.stopPropagation();
    jobAction(act.dataset.act, act.dataset.id);
    return;
  }
  const card = ev.target.closest('[data-id]');
  if (card) select(card.dataset.id);
});

document.querySelector('[data-collapse]').addEventListener('click', () => desk.classList.toggle('nav-open'));

navItemsEl.addEventListener('click', (ev) => {
  const item = ev.target.closest('[data-filter]');
  if (!item) return;
  navFilter = item.dataset.filter;
  renderList();
});

document.querySelector('[data-back]').addEventListener('click', () => desk.classList.remove('show-tape'));

// Listeners: tape, naming, settings

audio.addEventListener('timeupdate', () => {
  if (!scrubEl.disabled) scrubEl.value = audio.currentTime;
  highlight(audio.currentTime);
});

audio.addEventListener('loadedmetadata', () => {
  if (!Number.isFinite(audio.duration)) return;
  durEl.textContent = fmtClock(audio.duration);
  scrubEl.max = audio.duration;
});

playBtn.addEventListener('click', () => {
  if (audio.paused) audio.play().catch(() => {});
  else audio.pause();
});

scrubEl.addEventListener('input', () => {
  audio.currentTime = Number(scrubEl.value);
});

// The host answers with an attachment, so the desk stays on screen.
for (const btn of exportBtns) {
  btn.addEventListener('click', () => {
    if (selected != null) location.assign(`/api/jobs/${selected}/export/${btn.dataset.export}`);
  });
}

document.querySelector('[data-generics]').addEventListener('click', (ev) => {
  const btn = ev.target.closest('[data-g]');
  if (btn) commitAssign(btn.dataset.g);
});

document.querySelector('[data-assign-save]').addEventListener('click', () => commitAssign(assignName.value));

assignName.addEventListener('keydown', (ev) => {
  if (ev.key === 'Enter') {
    ev.preventDefault();
    commitAssign(assignName.value);
  } else if (ev.key === 'Escape') {
    assignEl.hidden = true;
  }
});

for (const btn of document.querySelectorAll('[data-pw]')) btn.addEventListener('click', () => openSettings());

settingsEl.querySelector('[data-settings-close]').addEventListener('click', () => {
  settingsEl.hidden = true;
});

settingsNav.addEventListener('click', (ev) => {
  const btn = ev.target.closest('[data-tab]');
  if (btn) showSettingsTab(btn.dataset.tab);
});

settingsEl.querySelector('[data-settings-save]').addEventListener('click', saveSettings);

boot();
