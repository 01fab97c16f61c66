// Speaker naming: the assign panel, its generic buttons and keys, and the rename requests.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, deskSession, texts } from '../support/browser.mjs';
import { signedInRoutes, job } from '../support/desk-fixtures.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(() => browser.close());

const SPEAKERS = { generics: ['Crowd', 'Audience'], prints: [{ name: 'Ana Lima' }], book: [{ name: 'Bo' }] };

// One ready job whose turns carry the given labels ('' for none).
async function open(t, labels, { rename = { body: {} } } = {}) {
  const row = job({ title: 'Panel' });
  const segments = labels.map((speaker, i) => ({ start: i, text: `turn ${i}`, ...(speaker ? { speaker } : {}) }));
  const routes = signedInRoutes({ jobs: [row], speakers: SPEAKERS });
  routes[`GET /api/jobs/${row.id}`] = { body: { ...row, transcript: { segments } } };
  routes[`POST /api/jobs/${row.id}/speakers`] = rename;
  const s = await deskSession(browser, routes);
  t.after(s.close);
  await s.page.waitForSelector('.turn .who');
  const renames = () => s.host.requestsTo('POST', `/api/jobs/${row.id}/speakers`);
  const tapeLoads = () => s.host.requestsTo('GET', `/api/jobs/${row.id}`).length;
  return { ...s, row, renames, tapeLoads };
}

const panelOpen = (page) => page.locator('[data-assign]').isVisible();
const field = (page) => page.locator('[data-assign-name]');
const chip = (page, i) => page.locator('.turn .who').nth(i);

test('opening: a name for editing, empty for a generic label in any case or no label, focus in the field', async (t) => {
  const s = await open(t, ['Ana', 'crowd', 'AUDIENCE', '']);
  const { page } = s;
  assert.equal(await panelOpen(page), false);
  for (const [i, want] of [[0, 'Ana'], [1, ''], [2, ''], [3, ''], [0, 'Ana']]) {
    await page.$eval('[data-assign-name]', (el) => { el.value = 'left over'; });
    await chip(page, i).click();
    assert.equal(await panelOpen(page), true);
    assert.equal(await field(page).inputValue(), want, `chip ${i}`);
    assert.equal(await page.evaluate(() => document.activeElement.hasAttribute('data-assign-name')), true);
  }
  assert.deepEqual(await texts(page, '[data-generics] [data-g]'), ['Crowd', 'Audience']);
  assert.deepEqual(s.problems, []);
});

test('commits: exact bodies, from before to; nothing sent for an empty or unchanged name', async (t) => {
  const cases = [
    // [chip label, how, name or generic, body sent or null]
    ['Ana', 'enter', null, null], // the field still holds the name
    ['Ana', 'enter', 'ana', { from: 'Ana', to: 'ana' }],
    ['Ana', 'save', '   ', null],
    ['Ana', 'save', '  Ana Lima \t', { from: 'Ana', to: 'Ana Lima' }],
    ['', 'save', 'Bo', { from: 'Speaker', to: 'Bo' }],
    ['crowd', 'generic', 'Audience', { from: 'crowd', to: 'Audience' }],
    ['crowd', 'generic', 'Crowd', { from: 'crowd', to: 'Crowd' }],
    ['Crowd', 'generic', 'Crowd', null],
  ];
  const labels = [...new Set(cases.map((c) => c[0]))];
  const s = await open(t, labels);
  const { page } = s;
  for (const [label, how, name, body] of cases) {
    const what = `${label || '(none)'} ${how} ${JSON.stringify(name)}`;
    const sent = s.renames().length;
    const loads = s.tapeLoads();
    await chip(page, labels.indexOf(label)).click();
    if (how === 'generic') {
      await field(page).fill('typed but unused');
      await page.click(`[data-generics] [data-g="${name}"]`);
    } else {
      if (name !== null) await field(page).fill(name);
      if (how === 'enter') await field(page).press('Enter');
      else await page.click('[data-assign-save]');
    }
    if (body) {
      const all = await s.host.waitForRequests('POST', `/api/jobs/${s.row.id}/speakers`, sent + 1);
      assert.equal(JSON.stringify(all.at(-1).body), JSON.stringify(body), what);
      assert.equal(all.at(-1).headers['content-type'], 'application/json');
      await page.waitForFunction(() => document.querySelector('[data-assign]').hidden);
      await s.host.waitForRequests('GET', `/api/jobs/${s.row.id}`, loads + 1);
    } else {
      await page.waitForFunction(() => document.querySelector('[data-assign]').hidden);
      await page.waitForTimeout(100);
      assert.equal(s.renames().length, sent, what);
      assert.equal(s.tapeLoads(), loads, what);
    }
  }
  assert.deepEqual(s.problems, []);
});

test('Escape closes without sending and keeps the text until the next opening', async (t) => {
  const s = await open(t, ['Ana', 'Bo']);
  const { page } = s;
  await chip(page, 0).click();
  await field(page).fill('Anna');
  await field(page).press('Escape');
  assert.equal(await panelOpen(page), false);
  assert.equal(await field(page).inputValue(), 'Anna');
  await chip(page, 1).click();
  assert.equal(await field(page).inputValue(), 'Bo');
  await page.waitForTimeout(100);
  assert.equal(s.renames().length, 0);
  assert.deepEqual(s.problems, []);
});

test('a refused rename keeps the panel open with the name and reloads nothing', async (t) => {
  for (const rename of [{ status: 403, body: { error: 'not yours' } }, { drop: true }]) {
    const s = await open(t, ['Ana'], { rename });
    const { page } = s;
    const loads = s.tapeLoads();
    await chip(page, 0).click();
    await field(page).fill('Anna');
    await field(page).press('Enter');
    await s.host.waitForRequests('POST', `/api/jobs/${s.row.id}/speakers`);
    await page.waitForTimeout(200);
    assert.equal(await panelOpen(page), true);
    assert.equal(await field(page).inputValue(), 'Anna');
    assert.equal(s.tapeLoads(), loads);
    assert.deepEqual(s.problems, []);
  }
});

test('an accepted rename reloads the tape; the panel survives re-renders with what was typed', async (t) => {
  const s = await open(t, ['Ana']);
  const { page } = s;
  await chip(page, 0).click();
  await field(page).fill('half typed');
  // a re-render of the tape (selecting the job again) leaves the panel as it was
  await page.click(`.card[data-id="${s.row.id}"]`);
  await s.host.waitForRequests('GET', `/api/jobs/${s.row.id}`, 2);
  assert.equal(await panelOpen(page), true);
  assert.equal(await field(page).inputValue(), 'half typed');
  s.host.routes[`GET /api/jobs/${s.row.id}`] = { body: { ...s.row, transcript: { segments: [{ start: 0, speaker: 'Ana Lima', text: 'hi' }] } } };
  await field(page).fill('Ana Lima');
  await page.click('[data-assign-save]');
  await page.waitForFunction(() => document.querySelector('.turn .who').textContent === 'Ana Lima');
  assert.equal(await panelOpen(page), false);
  assert.deepEqual(s.problems, []);
});
