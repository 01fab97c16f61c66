// The host's pure rules: what an upload is, byte ranges, export files and names, badges.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { describeFile } from '../../src/upload.js';
import { parseRange } from '../../src/byte-ranges.js';
import { EXPORT_FORMATS, attachmentHeader } from '../../src/export.js';
import { badgeOf, previewOf } from '../../src/jobs.js';

test('an upload gets its kind from type and extension, a type safe to serve, and a title', () => {
  const cases = [
    ['interview.mp3', 'audio/mpeg', 'audio', 'audio/mpeg', 'interview', 'source.mp3'],
    ['Memo 12.M4A', '', 'audio', 'audio/mp4', 'Memo 12', 'source.m4a'],
    ['clip.mp4', 'video/mp4', 'video', 'video/mp4', 'clip', 'source.mp4'],
    ['voice.webm', 'audio/webm', 'audio', 'video/webm', 'voice', 'source.webm'],
    ['talk.mov', 'application/octet-stream', 'video', 'video/quicktime', 'talk', 'source.mov'],
    ['page.html', 'text/html', 'other', 'application/octet-stream', 'page', 'source.html'],
    ['odd.xyz', 'audio/x-odd', 'audio', 'audio/x-odd', 'odd', 'source.xyz'],
    ['no-extension', '', 'other', 'application/octet-stream', 'no-extension', 'source.bin'],
    ['.mp3', 'audio/mpeg', 'audio', 'audio/mpeg', '.mp3', 'source.bin'],
    ['', '', 'other', 'application/octet-stream', 'Untitled recording', 'source.bin'],
    ['Zoë’s talk.wav', 'audio/wav', 'audio', 'audio/wav', 'Zoë’s talk', 'source.wav'],
    ['a\u0007b.wav', 'audio/wav', 'audio', 'audio/wav', 'ab', 'source.wav'],
    // Extensions that are names of every object's own methods are no known type.
    ['x.constructor', '', 'other', 'application/octet-stream', 'x', 'source.bin'],
    ['x.__proto__', 'application/octet-stream', 'other', 'application/octet-stream', 'x', 'source.bin'],
  ];
  for (const [name, type, kind, mediaType, title, mediaFile] of cases) {
    assert.deepEqual(describeFile(name, type), { kind, mediaType, title, mediaFile }, name);
  }
});

test('byte ranges: single ranges are served, unsatisfiable ones refused, other forms ignored', () => {
  const size = 1000;
  const cases = [
    [undefined, null],
    ['bytes=0-99', { start: 0, end: 99 }],
    ['bytes=500-', { start: 500, end: 999 }],
    ['bytes=-100', { start: 900, end: 999 }],
    ['bytes=-5000', { start: 0, end: 999 }],
    ['bytes=900-5000', { start: 900, end: 999 }],
    ['bytes=999-999', { start: 999, end: 999 }],
    ['bytes=1000-', 'unsatisfiable'],
    ['bytes=-0', 'unsatisfiable'],
    ['bytes=5-1', null],
    ['bytes=0-1,5-9', null],
    ['items=0-1', null],
    ['bytes=-', null],
  ];
  for (const [header, expected] of cases) assert.deepEqual(parseRange(header, size), expected, header);
});

const segments = [
  {
    start: 0.5,
    end: 9.4,
    text: 'one two three four five six seven eight nine ten',
    speaker: 'Ada Park',
    words: 'one two three four five six seven eight nine ten'.split(' ').map((word, i) => ({ word, start: 0.5 + i * 0.9, end: 0.5 + i * 0.9 + 0.8, p: 0.9 })),
  },
  { start: 3725.25, end: 3726, text: 'late', words: [{ word: 'late', start: 3725.25, end: 3726, p: 0.2 }] },
];
const job = { id: '0123456789abcdef', title: 'Board "meeting"', kind: 'audio', created_at: '2026-01-01T00:00:00.000Z', duration_ms: 3726000 };

test('SRT: numbered cues with HH:MM:SS,mmm times, long turns cut, speaker names kept', () => {
  const srt = EXPORT_FORMATS.srt.render(job, segments);
  const cues = srt.trim().split('\n\n').map((block) => block.split('\n'));
  const timing = /^(\d\d):(\d\d):(\d\d),(\d\d\d) --> (\d\d):(\d\d):(\d\d),(\d\d\d)$/;
  cues.forEach(([number, times, text], i) => {
    assert.equal(number, String(i + 1));
    assert.match(times, timing);
    assert.ok(text);
  });
  assert.equal(cues.length, 3, 'the 8.9 s turn is cut into two cues of at most 7 s');
  assert.equal(cues[0][1], '00:00:00,500 --> 00:00:06,700');
  assert.equal(cues[0][2], 'Ada Park: one two three four five six seven');
  assert.equal(cues[1][2], 'Ada Park: eight nine ten');
  assert.equal(cues[2][1], '01:02:05,250 --> 01:02:06,000');
  assert.equal(cues[2][2], 'late', 'an unlabelled turn has no name');
});

test('TXT and JSON carry every turn with its speaker', () => {
  assert.equal(EXPORT_FORMATS.txt.render(job, segments),
    'Board "meeting"\n\n[00:00:00] Ada Park: one two three four five six seven eight nine ten\n[01:02:05] late\n');
  const json = JSON.parse(EXPORT_FORMATS.json.render(job, segments));
  assert.equal(json.title, job.title);
  assert.deepEqual(json.segments, segments);
});

test('download names come from the title, made safe, with the exact name in UTF-8', () => {
  const cases = [
    ['Board "meeting"', 'txt', 'attachment; filename="Board _meeting.txt"; filename*=UTF-8\'\'Board%20%22meeting%22.txt'],
    ['Zoë’s talk (2)', 'srt', 'attachment; filename="Zoe_s talk (2).srt"; filename*=UTF-8\'\'Zo%C3%AB%E2%80%99s%20talk%20%282%29.srt'],
    ['../../etc/passwd', 'json', 'attachment; filename="etc_passwd.json"; filename*=UTF-8\'\'..%2F..%2Fetc%2Fpasswd.json'],
    ['会议', 'txt', 'attachment; filename="transcript.txt"; filename*=UTF-8\'\'%E4%BC%9A%E8%AE%AE.txt'],
  ];
  for (const [title, ext, header] of cases) assert.equal(attachmentHeader(title, ext), header, title);
});

test('the confidence badge follows the mean word posterior; the preview is cut at a word', () => {
  const withP = (...ps) => [{ text: '', words: ps.map((p) => ({ word: 'w', start: 0, end: 0, p })) }];
  // "High" from 0.7 on, "Low" below 0.4: each boundary exactly and just either side.
  const cases = [
    [[0.9, 0.6], 'High'], [[0.5, 0.6], '—'], [[0.1, 0.5], 'Low'],
    [[0.7001], 'High'], [[0.7], 'High'], [[0.6999], '—'],
    [[0.4001], '—'], [[0.4], '—'], [[0.3999], 'Low'],
  ];
  for (const [ps, badge] of cases) assert.equal(badgeOf(withP(...ps)), badge, `mean of ${ps}`);
  assert.equal(badgeOf([]), '—');
  assert.equal(badgeOf([{ text: 'no words' }]), '—');

  const long = [{ text: 'word '.repeat(60).trim() }];
  const preview = previewOf(long);
  assert.ok(preview.length <= 141 && preview.endsWith('word…'));
  assert.equal(previewOf([{ text: 'short' }, { text: 'text' }]), 'short text');
});
