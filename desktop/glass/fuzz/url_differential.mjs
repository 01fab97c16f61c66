// The URL parser's canonical form against Node's WHATWG URL on generated addresses. Every address
// goes through both; components must agree, or the disagreement must be one of the intended ones
// below. Usage: node url_differential.mjs <url_canonical_driver>
import { spawnSync } from 'node:child_process';
import { seededRandom } from '../../../app/src/seeded-random.js';

const driver = process.argv[2];
if (!driver) {
  console.error('usage: node url_differential.mjs <url_canonical_driver>');
  process.exit(2);
}

// A fixed seed, so that a failure reproduces.
const random = seededRandom(0x15c0ffee);
const pick = (list) => list[Math.floor(random() * list.length)];
const chance = (p) => random() < p;

const SCHEMES = ['http', 'HTTP', 'hTTps', 'https', 'ws', 'WSS', 'ftp', 'file', 'vitre', 'VITRE', 'foo', 'a+b.c-d', 'about'];
const AFTER_SCHEME = ['://', '://', '://', ':', ':/', ':\\\\', ':///', ':\\/', ':/\\'];
const USERINFO = ['', '', '', 'u@', 'u:p@', 'U:P@', '@', ':@', 'u:@', ':p@', 'u:p:q@', 'a@b@', '%41@', 'u p@',
  '127.0.0.1@', 'u%3Ap@', 'ü@', 'a[b]@', 'a/b@'];
const NAMES = ['localhost', 'LOCALHOST', 'Example.COM', 'a.b.c', 'ex%41mple', '%65xample.com', 'h.', 'a..b', '.',
  '..', 'exa_mple', '-x-', 'a b', 'a%20b', 'a<b', 'a%00b', 'a|b', 'a^b', 'a%zz', 'é.com', 'ex%C3%A9mple',
  'xn--nxasmq6b', 'xn--a', 'a.xn--', '1a', 'a1', 'a.1', 'a.0x1', 'a.09', 'a.b.1.2', '127.0.0.1.evil.test', '%'];
const IPV4 = ['127.0.0.1', '0x7f.0.0.1', '0X7F.0.0.1', '0177.0.0.1', '2130706433', '0x7f000001', '127.1', '127.0.1',
  '1.2.3.256', '1.2.3.4.5', '256', '4294967295', '4294967296', '0x', '0x.0', '09', '08.1', '1.2.3.4.', '1.2.3.4..',
  '0xffffffff', '0x100000000', '00000000000000000001', '1e1', '%31%32%37.0.0.1', '127.0.0.1%2e', '0', '0.0.0.0',
  '255.255.255.255', '1.256', '1.65536', '1.2.65536', '1.2.3.4%2E', '0x7f.1.', '.1.2.3.4', '1..2.3', '012.0x0.01',
  '4294967295.', '0xffff.0xffff'];
const IPV6 = ['[::1]', '[::]', '[0:0:0:0:0:0:0:1]', '[1:2:3:4:5:6:7:8]', '[1::]', '[::ffff:127.0.0.1]',
  '[::127.0.0.1]', '[1:2:3:4:5:6:1.2.3.4]', '[1:2:3:4:5:6:7:1.2.3.4]', '[::1:2:3:4:5:6:7]', '[1:2:3:4:5:6:7::]',
  '[1::2::3]', '[:1]', '[1:]', '[ABCD::EF]', '[0:0:1:0:0:1:0:0]', '[1:0:0:2:0:0:0:3]', '[::1.2.3]',
  '[::01.2.3.4]', '[::1.2.3.4.5]', '[::ffff:1.2.3.256]', '[12345::]', '[::1', '[::1]x', '[v1.x]', '[%31::]',
  '[::0:0]', '[0::0:1:0:0:0]', '[1:2:3:4:5:6:7:8:9]', '[::1.2.3.]', '[1:2:3:4:5:6:7:8::]', '[::ffff:0.0.0.0]',
  '[::%31]', '[ 1::]', '[1::%0a]', '[]', '[::1]]'];
const PORTS = ['', '', '', ':', ':80', ':443', ':21', ':0', ':080', ':00443', ':65535', ':65536', ':99999999999',
  ':8o', ':-1', ': 80', ':8840', ':8840:1', ':%38'];
const PATHS = ['', '/', '/', '/a/b', '/a/./b', '/a/../b', '/../a', '/%2e%2E/x', '/.%2e/', '/%2E./y', '\\a\\b', '/a b',
  '/a%20b', '/é', '/%zz', '/a\tb', '/a\nb', '/"<>`{}|^', '//x', '/./.', '/a/..', '/C:/x', '/%2f', "/'", '/a;b=c',
  '/~!$&()*+,', '/\x7f', '/\x01', '/a/%2e', '/a/.%2E', '/..', '/.', '/a//..//b'];
const QUERIES = ['', '', '?', '?a=b', '?a b', "?'\"<>", '?é', '?\x01', '?{}|`^', '?%zz', '?a?b'];
const FRAGMENTS = ['', '', '#', '#f', '#a b', '#"<>`', '#é', '#\x01', '#{}|^', '#%zz', '#a#b'];
const BLANKS = ['', '', '', ' ', '\t', '\n', '\x00', ' \t\r\n'];

function host() {
  const kind = random();
  if (kind < 0.35) return pick(NAMES);
  if (kind < 0.6) return pick(IPV4);
  if (kind < 0.8) return pick(IPV6);
  // a random IPv4 number form or IPv6 address, beyond the lists
  if (kind < 0.9) {
    const parts = Array.from({ length: 1 + Math.floor(random() * 4) }, () => {
      const n = Math.floor(random() * (chance(0.2) ? 2 ** 32 : 300));
      return pick([String(n), '0x' + n.toString(16), '0' + n.toString(8)]);
    });
    return parts.join('.');
  }
  const groups = Array.from({ length: 8 }, () => (chance(0.4) ? '0' : Math.floor(random() * 65536).toString(16)));
  if (chance(0.5)) {
    const at = Math.floor(random() * 8);
    groups.splice(at, Math.floor(random() * (8 - at)) + 1, '');
    if (groups[0] === '') groups.unshift('');
    if (groups[groups.length - 1] === '') groups.push('');
  }
  return '[' + groups.join(':') + ']';
}

// Flips the case of some letters and puts blanks in some places, as hostile pages may.
function mangle(text) {
  let out = '';
  for (const c of text) {
    out += chance(0.1) ? (c === c.toLowerCase() ? c.toUpperCase() : c.toLowerCase()) : c;
    if (chance(0.01)) out += pick(['\t', '\n', '\r']);
  }
  return out;
}

// Puts a few characters that mean something to the parser at random places.
const NOISE = ['/', '\\', '@', ':', '[', ']', '.', '%', '%2e', '%25', '#', '?', ' ', '0', '0x', 'A', '\x00', 'é'];
function noise(text) {
  const chars = [...text];
  for (let n = 1 + Math.floor(random() * 3); n > 0; --n)
    chars.splice(Math.floor(random() * (chars.length + 1)), chance(0.3) ? 1 : 0, pick(NOISE));
  return chars.join('');
}

function address() {
  let text = pick(SCHEMES) + pick(AFTER_SCHEME) + pick(USERINFO) + host() + pick(PORTS) + pick(PATHS) +
    pick(QUERIES) + pick(FRAGMENTS);
  if (chance(0.2)) text = mangle(text);
  if (chance(0.25)) text = noise(text);
  return pick(BLANKS) + text + pick(BLANKS);
}

const FIXED = ['http://127.0.0.1:8840/', 'vitre://localhost/index.html', 'about:blank', 'a: #', 'foo:/.//x',
  'foo://', 'foo://@/', 'foo:///x', 'http:evil.test', 'http:/\\/\\h'];
const inputs = [...FIXED, ...Array.from({ length: 60000 }, address)];

const run = spawnSync(driver, [], {
  input: inputs.map((s) => JSON.stringify(s)).join('\n') + '\n',
  maxBuffer: 1 << 28,
  encoding: 'utf8',
});
if (run.status !== 0) {
  console.error(`the driver failed (status ${run.status}, signal ${run.signal}):\n${run.stderr}`);
  process.exit(1);
}
const ours = run.stdout.trimEnd().split('\n').map((line) => JSON.parse(line));
if (ours.length !== inputs.length) {
  console.error(`the driver answered ${ours.length} of ${inputs.length} addresses`);
  process.exit(1);
}

function reference(input) {
  let url;
  try {
    url = new URL(input);
  } catch {
    return null;
  }
  return {
    scheme: url.protocol.slice(0, -1),
    username: url.username,
    password: url.password,
    host: url.hostname,
    port: url.port,
    path: url.pathname,
    query: url.search.replace(/^\?/, ''),
    fragment: url.hash.replace(/^#/, ''),
  };
}

const FIELDS = ['scheme', 'username', 'password', 'host', 'port', 'path', 'query', 'fragment'];

// The disagreements that are intended, each with its reason.
const INTENDED = [
  {
    reason: 'file addresses are refused: no page of ours is a file',
    applies: (input, mine, theirs) => mine === null && theirs?.scheme === 'file',
  },
  {
    reason: 'hosts beyond ASCII are refused: they would need IDNA, and no address of ours has one',
    applies: (input, mine, theirs) =>
      mine === null && theirs !== null &&
      theirs.host.split('.').some((label) => label.startsWith('xn--') && !input.toLowerCase().includes(label)),
  },
  {
    reason: '"^" in a path is percent-encoded, as the URL standard now says; Node 20 predates that',
    applies: (input, mine, theirs) =>
      mine !== null && theirs !== null && theirs.path.includes('^') &&
      FIELDS.every((f) => mine[f] === (f === 'path' ? theirs.path.replaceAll('^', '%5E') : theirs[f])),
  },
  {
    reason: 'a path of only ".." after a host of another scheme is "/", as the URL standard says; Node 20 gives ""',
    applies: (input, mine, theirs) =>
      mine !== null && theirs !== null && mine.path === '/' && theirs.path === '' &&
      /\/(\.|%2e){2}([?#]|$)/i.test(input.replace(/[\t\n\r]|^[\x00-\x20]+|[\x00-\x20]+$/g, '')) &&
      FIELDS.every((f) => f === 'path' || mine[f] === theirs[f]),
  },
  {
    reason: 'an "xn--" label is kept as the ASCII it is; Node also checks it as Punycode',
    applies: (input, mine, theirs) =>
      mine !== null && theirs === null && /(^|\.)xn--/.test(mine.host) &&
      reference(input.replace(/[\t\n\r]/g, '').replace(/xn--/gi, 'xq-')) !== null,
  },
];

const intended = new Map();
const unexplained = [];
let accepted = 0;
inputs.forEach((input, i) => {
  const mine = ours[i];
  const theirs = reference(input);
  if (mine !== null) ++accepted;
  const same = mine === null || theirs === null ? mine === theirs : FIELDS.every((f) => mine[f] === theirs[f]);
  if (same) return;
  const known = INTENDED.find((d) => d.applies(input, mine, theirs));
  if (known) intended.set(known.reason, (intended.get(known.reason) ?? 0) + 1);
  else unexplained.push({ input, ours: mine, node: theirs });
});

console.log(`${inputs.length} addresses, ${accepted} accepted by ours; intended disagreements:`);
for (const [reason, count] of intended) console.log(`  ${count} × ${reason}`);
if (unexplained.length) {
  console.log(`${unexplained.length} unexplained disagreements; the first ones:`);
  for (const d of unexplained.slice(0, 25)) console.log(JSON.stringify(d));
  process.exit(1);
}
