// Export files of a transcript: plain text, SubRip subtitles and JSON.

export const EXPORT_FORMATS = {
  txt: { type: 'text/plain; charset=utf-8', render: toText },
  srt: { type: 'application/x-subrip; charset=utf-8', render: toSrt },
  json: { type: 'application/json; charset=utf-8', render: toJson },
};

// Subtitles stay readable: a long turn is cut into cues of at most this long or this many words.
const CUE_SECONDS = 7;
const CUE_WORDS = 14;

function clock(seconds, separator) {
  const ms = Math.max(0, Math.round(seconds * 1000));
  const pad = (n, width = 2) => String(n).padStart(width, '0');
  return `${pad(Math.floor(ms / 3600000))}:${pad(Math.floor(ms / 60000) % 60)}:${pad(Math.floor(ms / 1000) % 60)}`
    + (separator ? `${separator}${pad(ms % 1000, 3)}` : '');
}

const withSpeaker = (segment, text) => (segment.speaker ? `${segment.speaker}: ${text}` : text);

function toText(job, segments) {
  const lines = segments.map((segment) => `[${clock(segment.start)}] ${withSpeaker(segment, segment.text)}`);
  return `${job.title}\n\n${lines.join('\n')}\n`;
}

function cuesOf(segment) {
  const words = segment.words ?? [];
  if (words.length === 0) return [{ start: segment.start, end: segment.end ?? segment.start + 2, text: segment.text }];
  const cues = [];
  let current = [];
  for (const word of words) {
    if (current.length && (current.length >= CUE_WORDS || word.end - current[0].start > CUE_SECONDS)) {
      cues.push(current);
      current = [];
    }
    current.push(word);
  }
  cues.push(current);
  return cues.map((cue) => ({
    start: cue[0].start,
    end: cue[cue.length - 1].end,
    text: cue.map((w) => w.word).join(' '),
  }));
}

function toSrt(job, segments) {
  const blocks = segments.flatMap((segment) => cuesOf(segment).map((cue) => ({ ...cue, text: withSpeaker(segment, cue.text) })))
    .map((cue, i) => `${i + 1}\n${clock(cue.start, ',')} --> ${clock(Math.max(cue.end, cue.start + 0.001), ',')}\n${cue.text}\n`);
  return blocks.join('\n');
}

function toJson(job, segments) {
  const { id, title, kind, created_at: createdAt, duration_ms: durationMs } = job;
  return `${JSON.stringify({ id, title, kind, created_at: createdAt, duration_ms: durationMs, segments }, null, 2)}\n`;
}

// Content-Disposition for a download named after the title: a plain ASCII name for old clients
// and the exact name in UTF-8 for the rest.
export function attachmentHeader(title, ext) {
  const ascii = title.normalize('NFKD').replace(/[\u0300-\u036f]/g, '').replace(/[^A-Za-z0-9 ._()-]+/g, '_')
    .replace(/_+/g, '_').replace(/^[ ._]+|[ ._]+$/g, '').slice(0, 100) || 'transcript';
  const exact = encodeURIComponent(`${title}.${ext}`).replace(/['()*]/g, (c) => `%${c.charCodeAt(0).toString(16).toUpperCase()}`);
  return `attachment; filename="${ascii}.${ext}"; filename*=UTF-8''${exact}`;
}
