// Workspace settings: stored as one JSON record, patched field by field by the owner.
import { Invalid } from './store-errors.js';
import { cleanText } from './user-text.js';
import { POCKETSPHINX, DEFAULT_TIER, TIERS } from './speech/engine.js';
import { createVoicePrintStore } from './speech/voice-prints.js';

const JOB_TRANSCRIBE = 'Transcribe';
export const JOB_TRANSCRIBE_AND_SPEAKERS = 'Transcribe and identify speakers';

const DEFAULTS = {
  options: {
    jobs: [JOB_TRANSCRIBE, JOB_TRANSCRIBE_AND_SPEAKERS],
    // software and tiers: what the engines offer on this host at the time of reading
  },
  transcription: {
    job: JOB_TRANSCRIBE,
    software: POCKETSPHINX,
    tier: DEFAULT_TIER,
    fallback: 'none',
    remote: 'not available',
  },
  speakers: {
    allow: ['kestrel'],
    generic_labels: ['Audience', 'Crowd', 'Unknown'],
    match_threshold: 0.75,
    enroll_threshold: 0.85,
    enroll_min_ms: 8000,
  },
  export: { txt: true, srt: true, json: true },
  remote: { provider: 'None', status: 'not configured' },
  connections: [],
};

// Each patchable field with the function that checks its value and returns what is stored.
const LIST_ITEM_LIMIT = 80;

function oneOf(optionsKey) {
  return (value, field, current) => {
    const choices = current.options[optionsKey];
    if (typeof value !== 'string' || !choices.includes(value)) {
      throw new Invalid(`${field} must be one of: ${choices.join(', ')}.`);
    }
    return value;
  };
}

function boolean(value, field) {
  if (typeof value !== 'boolean') throw new Invalid(`${field} must be true or false.`);
  return value;
}

// Lists arrive as the pieces of a comma-separated field: blanks around pieces are dropped, and
// so are empty pieces, so "a, b," stores ["a", "b"].
function textList(value, field) {
  if (!Array.isArray(value) || value.some((item) => typeof item !== 'string')) {
    throw new Invalid(`${field} must be a list of texts.`);
  }
  const items = [...new Set(value.map((item) => cleanText(item).trim()).filter((item) => item !== ''))];
  const long = items.find((item) => item.length > LIST_ITEM_LIMIT);
  if (long) throw new Invalid(`${field}: "${long.slice(0, 20)}…" is longer than ${LIST_ITEM_LIMIT} characters.`);
  return items;
}

// Numbers arrive as the text of their fields: plain decimals only, as a number field holds them.
// Blank text is refused so that a cleared field never wipes a threshold; so are hex, exponents
// and padding, which a looser reading would turn into some other number than the one shown.
const DECIMAL = /^-?(\d+(\.\d+)?|\.\d+)$/;

function number(min, max, { whole = false } = {}) {
  return (value, field) => {
    const n = typeof value === 'number' ? value : typeof value === 'string' && DECIMAL.test(value) ? Number(value) : NaN;
    if (!Number.isFinite(n) || n < min || n > max || (whole && !Number.isInteger(n))) {
      throw new Invalid(`${field} must be a number from ${min} to ${max}${whole ? ' with no fraction' : ''}.`);
    }
    return n;
  };
}

// Software known to the host but not runnable here is refused with what to install.
function software(engines) {
  const offered = oneOf('software');
  return (value, field, current) => {
    const missing = typeof value === 'string' && engines.known(value) ? engines.missing(value) : null;
    if (missing) throw new Invalid(`${field}: ${value} cannot be chosen on this host. ${missing}`);
    return offered(value, field, current);
  };
}

const patchable = (engines) => ({
  transcription: { job: oneOf('jobs'), software: software(engines), tier: oneOf('tiers') },
  export: { txt: boolean, srt: boolean, json: boolean },
  speakers: {
    allow: textList,
    generic_labels: textList,
    match_threshold: number(0, 1),
    enroll_threshold: number(0, 1),
    enroll_min_ms: number(0, 24 * 3600 * 1000, { whole: true }),
  },
});

// `engines` (speech/engine.js createEngines) tells which software and tiers this host offers.
export function createSettingsStore(db, engines) {
  const PATCHABLE = patchable(engines);
  const voicePrints = createVoicePrintStore(db);
  const statements = {
    get: db.prepare('SELECT value FROM settings WHERE key = ?'),
    put: db.prepare('INSERT INTO settings (key, value) VALUES (?, ?) ON CONFLICT (key) DO UPDATE SET value = excluded.value'),
  };

  // Only the owner's choices are stored, so later changes of the defaults still reach them.
  function stored() {
    const row = statements.get.get('desk');
    return row ? JSON.parse(row.value) : {};
  }

  function read() {
    const merged = structuredClone(DEFAULTS);
    for (const [section, fields] of Object.entries(stored())) Object.assign(merged[section], fields);
    Object.assign(merged.options, engines.choices());
    // Choices of earlier versions ("Local (this machine)" and the like) read as today's defaults.
    if (!engines.known(merged.transcription.software)) merged.transcription.software = POCKETSPHINX;
    if (!TIERS.includes(merged.transcription.tier)) merged.transcription.tier = DEFAULT_TIER;
    merged.speakers.prints = voicePrints.list();
    return merged;
  }

  // Checks the whole patch before storing any of it.
  function patch(changes) {
    const current = read();
    const next = stored();
    for (const [section, fields] of Object.entries(changes)) {
      // Own fields only: a name such as "constructor" must not reach the object's prototype.
      const rules = Object.hasOwn(PATCHABLE, section) ? PATCHABLE[section] : null;
      if (!rules) throw new Invalid(`The settings field "${section}" cannot be changed here.`);
      if (fields === null || typeof fields !== 'object' || Array.isArray(fields)) {
        throw new Invalid(`${section} must be an object.`);
      }
      for (const [field, value] of Object.entries(fields)) {
        const rule = Object.hasOwn(rules, field) ? rules[field] : null;
        if (!rule) throw new Invalid(`The settings field "${section}.${field}" cannot be changed here.`);
        next[section] = { ...next[section], [field]: rule(value, `${section}.${field}`, current) };
      }
    }
    statements.put.run('desk', JSON.stringify(next));
    return read();
  }

  function orgName() {
    const row = statements.get.get('orgName');
    return row ? JSON.parse(row.value) : '';
  }

  function setOrgName(value) {
    if (typeof value !== 'string') throw new Invalid('orgName must be text.');
    const name = cleanText(value).trim();
    if (name.length > 80) throw new Invalid('orgName may have at most 80 characters.');
    statements.put.run('orgName', JSON.stringify(name));
  }

  return { read, patch, orgName, setOrgName };
}
