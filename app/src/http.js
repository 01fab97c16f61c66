// Small HTTP helpers shared by every route: a typed error, JSON answers, a bounded JSON body.
import { isUtf8 } from 'node:buffer';
import { StoreError, NotFound, Conflict, Invalid } from './store-errors.js';

export class HttpError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

const BASE_HEADERS = {
  'X-Content-Type-Options': 'nosniff',
  'Cache-Control': 'no-store',
};

export function sendJson(res, status, value, headers = {}) {
  sendJsonBytes(res, status, Buffer.from(JSON.stringify(value), 'utf8'), headers);
}

// For answers whose JSON is already encoded: one buffer, or pieces sent one after the other
// (a stored transcript spliced into a record without copying it).
export function sendJsonBytes(res, status, body, headers = {}) {
  const pieces = Array.isArray(body) ? body : [body];
  res.writeHead(status, {
    ...BASE_HEADERS,
    'Content-Type': 'application/json; charset=utf-8',
    'Content-Length': pieces.reduce((total, piece) => total + piece.length, 0),
    ...headers,
  });
  for (const piece of pieces.slice(0, -1)) res.write(piece);
  res.end(pieces.at(-1));
}

const STORE_STATUS = new Map([
  [NotFound, 404],
  [Conflict, 409],
  [Invalid, 400],
]);

// The status of an error a request may meet in the ordinary way; null for a fault of the host.
export function expectedStatus(err) {
  if (err instanceof HttpError) return err.status;
  if (err instanceof StoreError) return STORE_STATUS.get(err.constructor) ?? 400;
  return null;
}

export function sendError(res, err) {
  if (res.headersSent) {
    res.destroy();
    return;
  }
  const status = expectedStatus(err);
  if (status === null) {
    sendJson(res, 500, { error: 'The host hit an internal error; see host.log in the data folder.' });
    return;
  }
  sendJson(res, status, { error: err.message });
}

const JSON_BODY_LIMIT = 64 * 1024;

// The body's bytes, at most `limit` of them. Over the limit the rest is read and dropped rather
// than left unread: a request abandoned half-read resets its connection, and the client would
// see a network error instead of the 413 that says what to do.
function readBody(req, limit) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    const onData = (chunk) => {
      size += chunk.length;
      if (size <= limit) {
        chunks.push(chunk);
        return;
      }
      req.off('data', onData);
      req.resume();
      reject(new HttpError(413, `The request body is larger than ${limit} bytes.`));
    };
    const cutOff = () => reject(new HttpError(400, 'The request was cut off before its body ended.'));
    req.on('data', onData);
    req.once('end', () => resolve(Buffer.concat(chunks)));
    req.once('error', cutOff);
    req.once('close', cutOff); // after 'end' this changes nothing
  });
}

// Reads a JSON object body of at most `limit` bytes; an empty body counts as {}. Bytes that are
// not UTF-8 are refused, never stored as replacement characters.
export async function readJson(req, limit = JSON_BODY_LIMIT) {
  const bytes = await readBody(req, limit);
  if (!isUtf8(bytes)) throw new HttpError(400, 'The request body is not valid UTF-8 text.');
  const text = bytes.toString('utf8').trim();
  if (text === '') return {};
  let value;
  try {
    value = JSON.parse(text);
  } catch {
    throw new HttpError(400, 'The request body is not valid JSON.');
  }
  if (value === null || typeof value !== 'object' || Array.isArray(value)) {
    throw new HttpError(400, 'The request body must be a JSON object.');
  }
  return value;
}
