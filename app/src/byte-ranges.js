// Sending a stored recording with byte ranges, so that the audio element can seek.
import fs from 'node:fs';
import { pipeline } from 'node:stream/promises';
import { HttpError } from './http.js';

// The Range header -> { start, end } (inclusive); null means "send it all": no header, a form we
// do not serve (several ranges), or an invalid one, which must be ignored; 'unsatisfiable' when
// the range lies outside the file. The unit is case-insensitive and empty list elements count
// for nothing. Positions are compared as exact integers: a reversed pair of huge numbers must
// not look equal once rounded to floating point.
export function parseRange(header, size) {
  const unit = /^bytes=(.*)$/i.exec((header ?? '').trim());
  if (!unit) return null;
  const specs = unit[1].split(',').map((spec) => spec.trim()).filter((spec) => spec !== '');
  if (specs.length !== 1) return null;
  const match = /^(\d*)-(\d*)$/.exec(specs[0]);
  if (!match || (match[1] === '' && match[2] === '')) return null;
  const length = BigInt(size);
  if (match[1] === '') {
    const suffix = BigInt(match[2]);
    if (suffix === 0n) return 'unsatisfiable';
    if (size === 0) return null; // a satisfiable suffix, but there is no byte to send
    return { start: Number(suffix >= length ? 0n : length - suffix), end: size - 1 };
  }
  const first = BigInt(match[1]);
  const last = match[2] === '' ? null : BigInt(match[2]);
  if (last !== null && last < first) return null;
  if (first >= length) return 'unsatisfiable';
  return { start: Number(first), end: Number(last !== null && last < length ? last : length - 1n) };
}

export async function sendFile(req, res, file, type) {
  let stat;
  try {
    stat = fs.statSync(file);
  } catch {
    throw new HttpError(404, 'The recording of this job is missing from the data folder.');
  }
  const headers = {
    'Content-Type': type,
    'Accept-Ranges': 'bytes',
    'X-Content-Type-Options': 'nosniff',
    'Cache-Control': 'no-cache',
  };
  const range = parseRange(req.headers.range, stat.size);
  if (range === 'unsatisfiable') {
    res.writeHead(416, { ...headers, 'Content-Range': `bytes */${stat.size}`, 'Content-Length': 0 });
    res.end();
    return;
  }
  const { start, end } = range ?? { start: 0, end: stat.size - 1 };
  if (range) headers['Content-Range'] = `bytes ${start}-${end}/${stat.size}`;
  res.writeHead(range ? 206 : 200, { ...headers, 'Content-Length': Math.max(0, end - start + 1) });
  if (req.method === 'HEAD' || stat.size === 0) {
    res.end();
    return;
  }
  await pipeline(fs.createReadStream(file, { start, end }), res).catch(() => {
    // The player dropped the connection after seeking elsewhere: nothing to report.
  });
}
