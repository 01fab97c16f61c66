// The look: the desk grid and its narrow fold, the hidden attribute, badge and card colours,
// the settings frame. Screenshots land in $TMPDIR/desk-look for a person to compare by eye.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchBrowser, deskSession } from '../support/browser.mjs';
import { signedInRoutes, job } from '../support/desk-fixtures.mjs';

const SHOTS = path.join(os.tmpdir(), 'desk-look');
let browser;
before(async () => {
  fs.mkdirSync(SHOTS, { recursive: true });
  browser = await launchBrowser();
});
after(() => browser.close());

const words = (text, start, p) => text.split(' ').map((word, i) => ({ word, start: start + i * 0.4, p: p[i % p.length] }));
const JOBS = [
  job({ id: 'k1', title: 'Quarterly planning with the regional leads', preview: 'So the first thing on the list is the budget for the spring push.', duration_ms: 1834000 }),
  job({ id: 'k2', title: 'Voice memo', status: 'transcribing', duration_ms: null }),
  job({ id: 'k3', title: 'Site walk, video', kind: 'video', status: 'failed', error: 'ffmpeg could not read the file', created_at: '2025-01-02T10:00:00Z' }),
];
const TAPE = {
  id: 'k1',
  status: 'ready',
  confidence: { badge: 'High' },
  transcript: {
    segments: [
      { start: 0, speaker: 'Ada', text: '', words: words('So the first thing on the list is the budget for the spring push.', 0.2, [0.95, 0.9, 0.6]) },
      { start: 6.5, speaker: 'Speaker 2', text: '', words: words('Right, and we should settle it before the leads fly out.', 6.6, [0.97, 0.85]) },
      { start: 13, text: 'A turn without words.' },
    ],
  },
};

function routes() {
  return { ...signedInRoutes({ jobs: JOBS.map((j) => ({ ...j })) }), 'GET /api/jobs/k1': { body: TAPE } };
}

async function open(t, width, height = 820) {
  const s = await deskSession(browser, routes(), { viewport: { width, height } });
  t.after(s.close);
  await s.page.waitForSelector('.card.on', { state: 'attached' });
  await s.host.waitForRequests('GET', '/api/jobs/k1');
  await s.page.waitForTimeout(100);
  return s;
}

// Which of the three panes take room on screen, left to right.
function panes(page) {
  return page.evaluate(() =>
    [...document.getElementById('desk').children]
      .filter((el) => el.getBoundingClientRect().width > 0)
      .sort((a, b) => a.getBoundingClientRect().left - b.getBoundingClientRect().left)
      .map((el) => el.className),
  );
}

const deskClass = (page, name, on) => page.evaluate(([n, o]) => document.getElementById('desk').classList.toggle(n, o), [name, on]);
const shot = (page, name) => page.screenshot({ path: path.join(SHOTS, `${name}.png`) });

test('wide desk: rail and tape, the navigation as a third column when open', async (t) => {
  const s = await open(t, 1280);
  await shot(s.page, 'desk-1280');
  assert.deepEqual(await panes(s.page), ['rail', 'tape']);
  assert.equal(await s.page.$eval('#desk', (e) => getComputedStyle(e).gridTemplateColumns), '292px 988px');
  assert.equal(await s.page.locator('[data-back]').isVisible(), false);
  await s.page.click('[data-collapse]');
  await shot(s.page, 'desk-1280-nav');
  assert.deepEqual(await panes(s.page), ['nav', 'rail', 'tape']);
  assert.equal(await s.page.$eval('#desk', (e) => getComputedStyle(e).gridTemplateColumns), '232px 292px 756px');
  assert.deepEqual(s.problems, []);
});

test('781 wide keeps two panes; 780 folds to one with a back button', async (t) => {
  const wide = await open(t, 781);
  await shot(wide.page, 'desk-781');
  assert.deepEqual(await panes(wide.page), ['rail', 'tape']);
  assert.equal(await wide.page.locator('[data-back]').isVisible(), false);

  const s = await open(t, 780);
  await shot(s.page, 'desk-780-tape');
  assert.deepEqual(await panes(s.page), ['tape']);
  assert.equal(await s.page.locator('[data-back]').isVisible(), true);
  // The rail head is not on screen while the tape is: open the navigation as its button would.
  await deskClass(s.page, 'nav-open', true);
  assert.deepEqual(await panes(s.page), ['nav']);
  await shot(s.page, 'desk-780-nav');
  await deskClass(s.page, 'nav-open', false);
  assert.deepEqual(await panes(s.page), ['tape'], 'closing the navigation brings the tape back');
  await s.page.click('[data-back]');
  await shot(s.page, 'desk-780-rail');
  assert.deepEqual(await panes(s.page), ['rail']);
  await s.page.click('[data-collapse]');
  assert.deepEqual(await panes(s.page), ['nav']);
  await s.page.click('.nav-item[data-filter="video"]');
  await s.page.evaluate(() => document.querySelector('[data-collapse]').click());
  assert.deepEqual(await panes(s.page), ['rail']);
  assert.deepEqual(s.problems, []);
});

test('the hidden attribute beats any display a class gives', async (t) => {
  const s = await open(t, 1280);
  const display = await s.page.evaluate(() => {
    const desk = document.getElementById('desk');
    desk.classList.add('nav-open');
    const nav = document.querySelector('.nav');
    nav.hidden = true;
    document.querySelector('[data-doc]').hidden = true;
    document.querySelector('[data-badge]').hidden = true;
    const card = document.querySelector('.card');
    card.hidden = true;
    return [nav, document.querySelector('[data-doc]'), document.querySelector('[data-assign]'), document.querySelector('[data-badge]'), card, document.getElementById('settings')].map(
      (el) => getComputedStyle(el).display,
    );
  });
  assert.deepEqual(display, ['none', 'none', 'none', 'none', 'none', 'none']);
});

test('colours: selected card, badges, tokens on the page', async (t) => {
  const s = await open(t, 1280);
  const look = await s.page.evaluate(() => {
    const badge = document.querySelector('[data-badge]');
    badge.hidden = false;
    badge.textContent = 'x';
    const seen = {};
    for (const name of ['High', 'Low', 'Medium']) {
      badge.className = `badge ${name}`;
      const cs = getComputedStyle(badge);
      seen[name] = [cs.color, cs.borderTopColor, cs.textTransform];
    }
    const css = (sel, prop) => getComputedStyle(document.querySelector(sel))[prop];
    return {
      badges: seen,
      cardOn: css('.card.on', 'borderTopColor'),
      card: css('.card:not(.on)', 'borderTopColor'),
      body: [css('body', 'backgroundColor'), css('body', 'color'), css('body', 'fontSize')],
      fab: [css('.fab', 'backgroundColor'), css('.fab', 'width'), css('.fab', 'borderRadius')],
      ico: [css('.ico', 'width'), css('.ico', 'backgroundColor')],
      icon: [css('.rail-head svg', 'width'), css('.rail-head svg', 'strokeWidth'), css('.rail-head svg', 'fill')],
      dock: css('.player', 'backgroundImage'),
    };
  });
  assert.deepEqual(look, {
    badges: {
      High: ['rgb(61, 154, 95)', 'rgb(154, 208, 173)', 'uppercase'],
      Low: ['rgb(196, 92, 74)', 'rgb(232, 180, 171)', 'uppercase'],
      Medium: ['rgb(107, 114, 128)', 'rgb(229, 231, 235)', 'uppercase'],
    },
    cardOn: 'rgb(196, 92, 74)',
    card: 'rgba(0, 0, 0, 0)',
    body: ['rgb(243, 244, 246)', 'rgb(26, 28, 30)', '14px'],
    fab: ['rgb(196, 92, 74)', '44px', '50%'],
    ico: ['32px', 'rgb(236, 238, 241)'],
    icon: ['18px', '1.7px', 'none'],
    dock: 'linear-gradient(rgba(0, 0, 0, 0), rgb(255, 255, 255) 28%)',
  });
  // The scrub range fills its grid cell exactly: between the two 40px labels and their 10px gaps.
  const [range, row] = await s.page.evaluate(() =>
    [document.querySelector('.scrub input'), document.querySelector('.scrub')].map((e) => {
      const r = e.getBoundingClientRect();
      return [r.left, r.right];
    }),
  );
  assert.deepEqual(range, [row[0] + 50, row[1] - 50]);
});

test('settings frame: two columns wide, a sideways row of tabs at 720 and below', async (t) => {
  for (const width of [1280, 720]) {
    const s = await open(t, width);
    const layout = await s.page.evaluate(() => {
      const dialog = document.getElementById('settings');
      dialog.hidden = false;
      const nav = dialog.querySelector('.settings-nav');
      nav.innerHTML = ['Profile', 'Account', 'Workspace', 'Transcription', 'Speakers', 'Export', 'Remote', 'Connections', 'People', 'App']
        .map((label, i) => `<button type="button" class="${i ? '' : 'on'}">${label}</button>`)
        .join('');
      const cs = getComputedStyle(nav);
      const sheet = dialog.querySelector('.settings-sheet').getBoundingClientRect();
      return { direction: cs.flexDirection, overflowX: cs.overflowX, right: cs.borderRightWidth, bottom: cs.borderBottomWidth, sheetWidth: sheet.width };
    });
    await shot(s.page, `settings-${width}`);
    if (width === 1280) assert.deepEqual(layout, { direction: 'column', overflowX: 'visible', right: '1px', bottom: '0px', sheetWidth: 820 });
    else assert.deepEqual(layout, { direction: 'row', overflowX: 'auto', right: '0px', bottom: '1px', sheetWidth: 672 });
  }
});

test('the gate: a centred form', async (t) => {
  const s = await deskSession(browser, { 'GET /api/me': { status: 401, body: {} }, 'POST /api/login': { status: 401, body: { error: 'wrong password' } } });
  t.after(s.close);
  await s.page.waitForSelector('#gate form');
  await s.page.click('#login button');
  await s.page.waitForFunction(() => document.querySelector('[data-err]').textContent !== '');
  await shot(s.page, 'gate-1280');
  const box = await s.page.locator('#login').boundingBox();
  assert.equal(box.width, 360);
  assert.ok(Math.abs(box.x + box.width / 2 - 640) < 1 && Math.abs(box.y + box.height / 2 - 410) < 1, JSON.stringify(box));
  assert.equal(await s.page.$eval('[data-err]', (e) => getComputedStyle(e).color), 'rgb(196, 92, 74)');
});
