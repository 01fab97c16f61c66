// Records and a ready-made route table for a signed-in desk, to hand to startFakeHost.
//
//   const jobs = [job({ id: 'j1', title: 'Standup' }), job({ id: 'j2', trashed: true })];
//   const host = await startFakeHost(signedInRoutes({ jobs }));
//
// The table answers GET /api/jobs from the `jobs` array and GET /api/jobs/:id with that job's
// row (404 when there is none), reading the array at request time, so a test may change it.
// Every entry can be overridden or added to like any route table.

export const NAV_ITEMS = [
  { id: 'transcriptions', label: 'Transcriptions', filter: 'all', icon: 'list' },
  { id: 'memos', label: 'Voice memos', filter: 'audio', icon: 'mic' },
  { id: 'video', label: 'Video', filter: 'video', icon: 'video' },
  { id: 'trash', label: 'Trash', filter: 'trash', icon: 'trash' },
];

let counter = 0;

// A ready audio job created now; fields given replace the defaults.
export function job(fields = {}) {
  counter += 1;
  return {
    id: `job${counter}`,
    title: `Recording ${counter}`,
    kind: 'audio',
    status: 'ready',
    preview: '',
    duration_ms: 65000,
    created_at: new Date().toISOString(),
    trashed: false,
    ...fields,
  };
}

export function signedInRoutes({
  jobs = [],
  me = { handle: 'kestrel', role: 'owner', displayName: 'Kestrel' },
  nav = NAV_ITEMS,
  speakers = { generics: [], prints: [], book: [] },
  exportPrefs = { txt: true, srt: true, json: true },
} = {}) {
  return {
    'GET /api/me': { body: me },
    'GET /api/desk': { body: { export: exportPrefs } },
    'GET /api/nav': { body: { items: nav } },
    'GET /api/speakers': { body: speakers },
    'GET /api/jobs': () => ({ body: { jobs } }),
    'GET /api/jobs/:id': (req) => {
      const row = jobs.find((j) => j.id === req.params.id);
      return row ? { body: row } : { status: 404, body: { error: 'no such job' } };
    },
  };
}
