// Sign-in, the loopback gate, profiles, passwords and the owner's settings.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import { execFile } from 'node:child_process';
import { call, tempDir, APP } from './helpers.mjs';
import { startRealHost } from '../support/real-host.mjs';
import Database from 'better-sqlite3';

const ownerPassword = (dataDir) => fs.readFileSync(path.join(dataDir, 'owner-password.txt'), 'utf8').trim();

// Run without blocking the test's event loop: a blocked loop would hand fetch a connection the
// host has meanwhile closed as idle.
async function addMember(dataDir, handle) {
  const { stdout } = await promisify(execFile)(process.execPath, [path.join(APP, 'src/cli.js'), 'add-member', handle, 'Wren', 'Hale'], {
    env: { ...process.env, VUVUREZIDUD_DATA: dataDir },
  });
  return /first password: (\S+)/.exec(stdout)[1];
}

async function signIn(host, handle, password) {
  const res = await call(host, '/api/login', { method: 'POST', json: { handle, password } });
  const cookie = res.headers.get('set-cookie')?.split(';')[0];
  return { res, cookie, headers: cookie ? { Cookie: cookie } : {} };
}

test('the first start creates the owner with a random password in a file only its owner can read', async () => {
  const first = await startRealHost();
  const second = await startRealHost();
  try {
    const file = path.join(first.dataDir, 'owner-password.txt');
    assert.equal(fs.statSync(file).mode & 0o777, 0o600);
    assert.notEqual(ownerPassword(first.dataDir), ownerPassword(second.dataDir));
    assert.ok(ownerPassword(first.dataDir).length >= 20);
    assert.ok(!first.output().includes(ownerPassword(first.dataDir)), 'the password is not logged');
  } finally {
    await first.stop();
    await second.stop();
  }
});

test('this machine is the owner without sign-in; signing in as a member takes over; members get 403 on settings', async () => {
  const host = await startRealHost();
  try {
    const me = await call(host, '/api/me');
    assert.equal(me.status, 200);
    assert.deepEqual([me.body.handle, me.body.role, me.body.loopback], ['kestrel', 'owner', true]);

    const memberPassword = await addMember(host.dataDir, 'wren');
    const wrong = await signIn(host, 'wren', 'not the password');
    assert.equal(wrong.res.status, 401);
    assert.equal(wrong.res.body.error, 'Wrong username or password.');
    assert.equal(wrong.cookie, undefined);
    const unknown = await signIn(host, 'nobody', memberPassword);
    assert.equal(unknown.res.status, 401);

    const member = await signIn(host, 'wren', memberPassword);
    assert.equal(member.res.status, 200);
    assert.match(member.res.headers.get('set-cookie'), /HttpOnly/);
    assert.match(member.res.headers.get('set-cookie'), /SameSite=Strict/);
    const asMember = await call(host, '/api/me', { headers: member.headers });
    assert.deepEqual([asMember.body.handle, asMember.body.role, asMember.body.loopback], ['wren', 'member', false]);

    assert.equal((await call(host, '/api/settings', { headers: member.headers })).status, 403);
    const patch = await call(host, '/api/settings', { method: 'PATCH', json: { export: { txt: false } }, headers: member.headers });
    assert.equal(patch.status, 403);
    assert.equal(patch.body.error, 'Only the owner of this desk can do this.');
    const rename = await call(host, '/api/me', { method: 'PATCH', json: { orgName: 'Mine now' }, headers: member.headers });
    assert.equal(rename.status, 403);
    assert.equal((await call(host, '/api/runtime', { headers: member.headers })).status, 200);

    const people = (await call(host, '/api/settings')).body.people;
    assert.deepEqual(people.map((p) => [p.handle, p.role, p.display_name]), [['kestrel', 'owner', 'Kestrel'], ['wren', 'member', 'Wren Hale']]);
  } finally {
    await host.stop();
  }
});

test('a session cookie that names no live session gets 401 and is cleared; only no cookie at all is this machine\'s owner', async () => {
  const host = await startRealHost();
  try {
    const password = await addMember(host.dataDir, 'wren');
    const wren = await signIn(host, 'wren', password);
    const runOut = await signIn(host, 'wren', password);
    const db = new Database(path.join(host.dataDir, 'vuvurezidud.db'));
    const token = runOut.cookie.slice('vvz_session='.length);
    db.prepare('UPDATE sessions SET expires_at = 1 WHERE token_hash = ?').run(crypto.createHash('sha256').update(token).digest('hex'));
    db.close();

    // [what, Cookie header, status, handle]
    const cases = [
      ['a made-up session', 'vvz_session=deadbeef', 401],
      ['an empty session', 'vvz_session=', 401],
      ['a session that ran out', runOut.cookie, 401],
      ['a made-up session before a live one', `vvz_session=deadbeef; ${wren.cookie}`, 200, 'wren'],
      ['a live session before a made-up one', `${wren.cookie}; vvz_session=deadbeef`, 200, 'wren'],
      ['only other cookies', 'theme=dark', 200, 'kestrel'],
      ['no cookie', undefined, 200, 'kestrel'],
    ];
    for (const [what, cookie, status, handle] of cases) {
      for (const route of ['/api/me', '/api/settings']) {
        const res = await call(host, route, { headers: cookie ? { Cookie: cookie } : {} });
        const expected = route === '/api/settings' && handle === 'wren' ? 403 : status;
        assert.equal(res.status, expected, `${what}: ${route}`);
        if (status === 401) {
          assert.match(res.headers.get('set-cookie'), /^vvz_session=;.*Max-Age=0/, what);
          assert.equal(res.body.error, 'Your session has ended; sign in again.', what);
        } else {
          assert.equal(res.headers.get('set-cookie'), null, what);
        }
        if (route === '/api/me' && handle) assert.equal(res.body.handle, handle, what);
      }
    }
  } finally {
    await host.stop();
  }
});

test('signing out ends the session; a password change ends the user\'s other sessions', async () => {
  const host = await startRealHost();
  try {
    const password = await addMember(host.dataDir, 'wren');
    const here = await signIn(host, 'wren', password);
    const there = await signIn(host, 'wren', password);
    const owner = await signIn(host, 'kestrel', ownerPassword(host.dataDir));
    const me = async (session) => (await call(host, '/api/me', { headers: session.headers })).status;

    const changed = await call(host, '/api/password', { method: 'POST', json: { password: 'a brand new password' }, headers: here.headers });
    assert.equal(changed.status, 200);
    assert.deepEqual([await me(here), await me(there), await me(owner)], [200, 401, 200], 'only the other session of wren ended');

    const out = await call(host, '/api/logout', { method: 'POST', json: {}, headers: here.headers });
    assert.equal(out.status, 200);
    assert.match(out.headers.get('set-cookie'), /^vvz_session=;.*Max-Age=0/);
    assert.equal(await me(here), 401);
    assert.equal((await call(host, '/api/logout', { method: 'POST', json: {} })).status, 200, 'signing out without a session is no error');

    // The owner at this machine, with no session, ends every session of the owner.
    assert.equal((await call(host, '/api/password', { method: 'POST', json: { password: 'the owner chose this' } })).status, 200);
    assert.equal(await me(owner), 401);
  } finally {
    await host.stop();
  }
});

test('wrong passwords lock their handle for a while, a burst counts like attempts in turn, the right one works after', async () => {
  const host = await startRealHost({ env: { VUVUREZIDUD_SIGNIN_DELAY_MS: '1500' } });
  try {
    const password = await addMember(host.dataDir, 'wren');
    const burst = await Promise.all(Array.from({ length: 12 }, () => signIn(host, 'wren', 'not the password')));
    const statuses = burst.map(({ res }) => res.status).sort();
    assert.deepEqual(statuses, [...Array(4).fill(401), ...Array(8).fill(429)], 'three free failures, a fourth that locks, then refusals');

    const locked = await signIn(host, 'WREN', password);
    assert.equal(locked.res.status, 429, 'even the right password waits; handles compare without case');
    assert.match(locked.res.body.error, /^Too many wrong passwords for this username; try again in [12] s\.$/);
    const retryAfter = Number(locked.res.headers.get('retry-after'));
    assert.ok(retryAfter >= 1 && retryAfter <= 2, `Retry-After ${retryAfter}`);
    assert.equal((await signIn(host, 'kestrel', ownerPassword(host.dataDir))).res.status, 200, 'other handles are not locked');

    await new Promise((resolve) => setTimeout(resolve, retryAfter * 1000));
    assert.equal((await signIn(host, 'wren', password)).res.status, 200);
    assert.equal((await signIn(host, 'wren', 'wrong again')).res.status, 401, 'a sign-in starts the count over');
  } finally {
    await host.stop();
  }
});

test('bidi controls and NUL never reach a stored text: profiles, the organization, labels and recording titles', async () => {
  const host = await startRealHost();
  try {
    const hidden = (text) => `\u202E${text.slice(0, 2)}\u0000${text.slice(2)}\u2066\u202A\u202B\u202C\u202D\u2067\u2068\u2069`;
    const me = await call(host, '/api/me', {
      method: 'PATCH',
      json: { displayName: hidden('Kes Trel'), title: hidden('Editor'), bio: hidden('About me'), orgName: hidden('Corvane Radio') },
    });
    assert.equal(me.status, 200);
    assert.deepEqual([me.body.displayName, me.body.title, me.body.bio, me.body.orgName], ['Kes Trel', 'Editor', 'About me', 'Corvane Radio']);
    assert.equal((await call(host, '/api/settings')).body.people[0].display_name, 'Kes Trel');

    const labels = await call(host, '/api/settings', { method: 'PATCH', json: { speakers: { generic_labels: [hidden('Host'), '\u202E'] } } });
    assert.deepEqual(labels.body.speakers.generic_labels, ['Host'], 'a label of controls alone is blank');

    const form = new FormData();
    // A NUL in a file name breaks the form itself (400); the other controls are dropped.
    form.append('file', new Blob([Buffer.alloc(64)], { type: 'audio/wav' }), `${hidden('Morning news').replace('\u0000', '')}.wav`);
    const job = await call(host, '/api/jobs', { method: 'POST', body: form });
    assert.equal(job.status, 201);
    assert.equal(job.body.title, 'Morning news');
  } finally {
    await host.stop();
  }
});

test('with the loopback gate on, this machine must sign in too', async () => {
  const host = await startRealHost({ env: { VUVUREZIDUD_GATE_LOOPBACK: 'on' } });
  try {
    for (const route of ['/api/me', '/api/jobs', '/api/desk', '/api/settings']) {
      const res = await call(host, route);
      assert.equal(res.status, 401, route);
      assert.equal(res.body.error, 'Sign in to use this desk.');
    }
    assert.equal((await call(host, '/api/health')).status, 200);
    const owner = await signIn(host, 'kestrel', ownerPassword(host.dataDir));
    assert.equal(owner.res.status, 200);
    const me = await call(host, '/api/me', { headers: owner.headers });
    assert.deepEqual([me.body.handle, me.body.loopback], ['kestrel', false]);
    assert.equal((await call(host, '/api/settings', { headers: owner.headers })).status, 200);
  } finally {
    await host.stop();
  }
});

test('a bad gate setting stops the host with a message that names it', async () => {
  await assert.rejects(startRealHost({ env: { VUVUREZIDUD_GATE_LOOPBACK: 'maybe' } }), /VUVUREZIDUD_GATE_LOOPBACK must be on or off/);
});

test('profile patches change only their fields, checked; the answer is the whole Me', async () => {
  const host = await startRealHost();
  try {
    const patched = await call(host, '/api/me', {
      method: 'PATCH',
      json: { displayName: ' Kes Trel ', email: 'kes@example.org', title: 'Editor', bio: 'Hi', orgName: 'Corvane Radio' },
    });
    assert.equal(patched.status, 200);
    assert.deepEqual(
      [patched.body.displayName, patched.body.email, patched.body.title, patched.body.bio, patched.body.orgName, patched.body.handle],
      ['Kes Trel', 'kes@example.org', 'Editor', 'Hi', 'Corvane Radio', 'kestrel'],
    );
    const bad = [
      [{ email: 'not-an-address' }, 400, /not an e-mail address/],
      [{ handle: 'has space' }, 400, /1 to 40 letters/],
      [{ displayName: 'x'.repeat(81) }, 400, /at most 80/],
      [{ role: 'member' }, 400, /no field "role"/],
      [{ constructor: 'x' }, 400, /no field "constructor"/],
      [{ toString: 'x' }, 400, /no field "toString"/],
      [{ title: 5 }, 400, /must be text/],
    ];
    for (const [json, status, message] of bad) {
      const res = await call(host, '/api/me', { method: 'PATCH', json: { displayName: 'Changed', ...json } });
      assert.equal(res.status, status, JSON.stringify(json));
      assert.match(res.body.error, message);
    }
    const after = (await call(host, '/api/me')).body;
    assert.equal(after.displayName, 'Kes Trel', 'a refused patch changes nothing');
    assert.equal((await call(host, '/api/desk')).status, 200);
  } finally {
    await host.stop();
  }
});

test('a new password works for sign-in, the old one no longer does, and short ones are refused', async () => {
  const host = await startRealHost();
  try {
    const old = ownerPassword(host.dataDir);
    const short = await call(host, '/api/password', { method: 'POST', json: { password: 'short' } });
    assert.equal(short.status, 400);
    assert.match(short.body.error, /at least 8 characters/);
    assert.equal((await call(host, '/api/password', { method: 'POST', json: { password: 'a new long password' } })).status, 200);
    assert.equal((await signIn(host, 'kestrel', old)).res.status, 401);
    assert.equal((await signIn(host, 'kestrel', 'a new long password')).res.status, 200);
    assert.ok(!fs.existsSync(path.join(host.dataDir, 'owner-password.txt')), 'the stale first password is gone');
  } finally {
    await host.stop();
  }
});

test('the settings patch changes only its fields, keeps the rest, and refuses bad values whole', async () => {
  const host = await startRealHost({ dataDir: tempDir() });
  try {
    const before = (await call(host, '/api/settings')).body;
    assert.deepEqual(Object.keys(before).sort(), ['connections', 'export', 'options', 'people', 'remote', 'speakers', 'transcription']);

    // The desk sends list pieces untrimmed and numbers as the text of their fields.
    const res = await call(host, '/api/settings', {
      method: 'PATCH',
      json: {
        transcription: { job: before.options.jobs[1], software: before.options.software[0], tier: before.options.tiers[0] },
        export: { txt: true, srt: false, json: true },
        speakers: { allow: ['kestrel', ' wren', ''], generic_labels: ['Host', ' Guest'], match_threshold: '0.6', enroll_threshold: '0.9', enroll_min_ms: '5000' },
      },
    });
    assert.equal(res.status, 200);
    assert.equal(res.body.transcription.job, before.options.jobs[1]);
    assert.equal(res.body.transcription.fallback, before.transcription.fallback, 'unpatched fields stay');
    assert.deepEqual(res.body.export, { txt: true, srt: false, json: true });
    assert.deepEqual(res.body.speakers.allow, ['kestrel', 'wren']);
    assert.deepEqual(res.body.speakers.generic_labels, ['Host', 'Guest']);
    assert.deepEqual([res.body.speakers.match_threshold, res.body.speakers.enroll_threshold, res.body.speakers.enroll_min_ms], [0.6, 0.9, 5000]);
    assert.deepEqual(res.body.options, before.options);
    assert.deepEqual((await call(host, '/api/desk')).body.export, { txt: true, srt: false, json: true });
    assert.deepEqual((await call(host, '/api/speakers')).body.generics, ['Host', 'Guest']);

    const decimals = await call(host, '/api/settings', {
      method: 'PATCH', json: { speakers: { match_threshold: '.5', enroll_threshold: 0.95, enroll_min_ms: '0' } },
    });
    assert.deepEqual([decimals.body.speakers.match_threshold, decimals.body.speakers.enroll_threshold, decimals.body.speakers.enroll_min_ms], [0.5, 0.95, 0]);

    const partial = await call(host, '/api/settings', { method: 'PATCH', json: { export: { srt: true } } });
    assert.deepEqual(partial.body.export, { txt: true, srt: true, json: true });
    assert.deepEqual(partial.body.speakers.allow, ['kestrel', 'wren']);

    const bad = [
      [{ speakers: { match_threshold: '' } }, /match_threshold must be a number from 0 to 1/],
      [{ speakers: { enroll_threshold: '1.5' } }, /enroll_threshold must be a number from 0 to 1/],
      [{ speakers: { enroll_min_ms: 'soon' } }, /enroll_min_ms must be a number/],
      // Only plain decimals: a looser reading stored "0x1" as 1 and " 1e-1 " as 0.1.
      ...['0x1', ' 1e-1 ', '1e-1', ' 0.5', '0.5 ', '1,5', '+0.5', 'Infinity', 'NaN'].map((text) => (
        [{ speakers: { match_threshold: text } }, /match_threshold must be a number from 0 to 1/])),
      [{ speakers: { enroll_min_ms: '1.5' } }, /enroll_min_ms must be a number from 0 to 86400000 with no fraction/],
      [{ speakers: { enroll_min_ms: 1500.5 } }, /enroll_min_ms must be a number from 0 to 86400000 with no fraction/],
      [{ transcription: { job: 'Translate' } }, /job must be one of/],
      [{ export: { txt: 'yes' } }, /txt must be true or false/],
      [{ speakers: { allow: 'kestrel' } }, /allow must be a list of texts/],
      [{ people: [] }, /"people" cannot be changed here/],
      [{ transcription: { fallback: 'x' } }, /"transcription.fallback" cannot be changed here/],
      // Names every object inherits are no settings: once stored, this one broke every later read.
      [{ constructor: { assign: {} } }, /"constructor" cannot be changed here/],
      [{ speakers: { constructor: 'x' } }, /"speakers.constructor" cannot be changed here/],
      [{ export: { hasOwnProperty: true } }, /"export.hasOwnProperty" cannot be changed here/],
    ];
    for (const [json, message] of bad) {
      const refused = await call(host, '/api/settings', { method: 'PATCH', json: { export: { txt: false }, ...json } });
      assert.equal(refused.status, 400, JSON.stringify(json));
      assert.match(refused.body.error, message);
    }
    assert.equal((await call(host, '/api/settings')).body.export.txt, true, 'a refused patch changes nothing');

    await host.stop();
    const again = await startRealHost({ dataDir: host.dataDir });
    assert.deepEqual((await call(again, '/api/settings')).body.speakers.generic_labels, ['Host', 'Guest'], 'settings survive a restart');
    await again.stop();
  } finally {
    await host.stop();
  }
});
