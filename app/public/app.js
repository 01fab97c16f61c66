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
  form.append('file', file, file.name);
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

function renderTape() {
  const job = jobs.find((row) => row.id === selected);
  emptyEl.hidden = Boolean(job);
  docEl.hidden = !job;
  desk.classList.toggle('show-tape', Boolean(job));
  if (job) docEl.querySelector('[data-title]').textContent = job.title;
}

// Speaker naming

// Settings sheet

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

boot();
