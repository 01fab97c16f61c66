// The desk against our own host: sign-in through the gate, then adding, trashing and restoring.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { launchBrowser, openDesk } from '../support/browser.mjs';
import { startRealHost } from '../support/real-host.mjs';

let browser;
let host;
before(async () => {
  browser = await launchBrowser();
  // Loopback callers meet the gate too, so the sign-in runs for real.
  host = await startRealHost({ env: { VUVUREZIDUD_GATE_LOOPBACK: '1' } });
});
after(async () => {
  await browser.close();
  await host.stop();
});

// One second of silence: 16 kHz, mono, 16-bit PCM.
function silentWav() {
  const data = 32000;
  const b = Buffer.alloc(44 + data);
  b.write('RIFF', 0);
  b.writeUInt32LE(36 + data, 4);
  b.write('WAVEfmt ', 8);
  b.writeUInt32LE(16, 16);
  b.writeUInt16LE(1, 20);
  b.writeUInt16LE(1, 22);
  b.writeUInt32LE(16000, 24);
  b.writeUInt32LE(32000, 28);
  b.writeUInt16LE(2, 32);
  b.writeUInt16LE(16, 34);
  b.write('data', 36);
  b.writeUInt32LE(data, 40);
  return b;
}

test('gate, sign-in, then add, trash and restore a recording', async (t) => {
  const { page, problems, close } = await openDesk(browser, host.url, { timeout: 15000 });
  t.after(close);
  await page.waitForSelector('#gate form');
  await page.fill('#password', 'not the password');
  await page.click('#login button');
  await page.waitForFunction(() => document.querySelector('[data-err]').textContent !== '');

  const password = fs.readFileSync(path.join(host.dataDir, 'owner-password.txt'), 'utf8').trim();
  await page.fill('#password', password);
  await page.click('#login button');
  await page.waitForSelector('.rail-empty');
  assert.equal(await page.textContent('.rail-empty'), 'No transcriptions yet.');
  assert.equal(await page.locator('#gate').isVisible(), false);
  assert.ok((await page.locator('.nav-item').count()) > 0);

  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('[data-add]')]);
  await chooser.setFiles({ name: 'quiet.wav', mimeType: 'audio/wav', buffer: silentWav() });
  await page.waitForSelector('.card.on');
  const id = await page.getAttribute('.card.on', 'data-id');
  assert.equal(await page.evaluate(() => location.hash.slice(1)), id);
  assert.equal(await page.locator('[data-doc]').isVisible(), true);

  await page.hover('.card.on');
  await page.click('.card.on .gone');
  await page.waitForSelector('.rail-empty');
  assert.equal(await page.textContent('.rail-empty'), 'No matches.');
  assert.equal(await page.evaluate(() => location.hash.slice(1)), id, 'a trashed job stays selected');

  await page.click('[data-collapse]');
  await page.click('.nav-item[data-filter="trash"]');
  await page.hover(`.card[data-id="${id}"]`);
  await page.click(`.card[data-id="${id}"] .gone`);
  await page.waitForSelector('.rail-empty.bin');
  await page.click('.nav-item[data-filter="all"]');
  assert.deepEqual(await page.$$eval('.card', (els) => els.map((e) => [e.dataset.id, e.classList.contains('on')])), [[id, true]]);
  assert.deepEqual(problems, []);
});
