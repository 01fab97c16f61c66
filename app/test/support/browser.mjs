// Headless Debian Chromium through playwright-core; never a downloaded browser.
//
//   const browser = await launchBrowser();              // one per test file
//   const { page, problems, close } = await openDesk(browser, host.url, {
//     viewport: { width: 1280, height: 820 },            // optional
//     locale: 'en-US', timezoneId: 'Europe/Berlin',     // optional, for dates
//     before: async (page) => page.clock.install({ time: ... }),  // runs before the page loads
//     hash: 'j2',                                        // optional fragment to open with
//   });
//   await waitForBoot(page);                             // the desk or the gate is on screen
//   assert.deepEqual(problems, []);                      // page errors, CSP violations, console errors
//   await close();

import { chromium } from 'playwright-core';
import { startFakeHost } from './fake-host.mjs';

const CHROMIUM = '/usr/bin/chromium';
export const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--autoplay-policy=no-user-gesture-required',
  '--mute-audio',
];

export function launchBrowser() {
  return chromium.launch({ executablePath: CHROMIUM, args: CHROMIUM_ARGS });
}

// A fresh context per page, so cookies, storage and the clock never leak between tests.
export async function openDesk(browser, baseUrl, opts = {}) {
  const context = await browser.newContext({
    viewport: opts.viewport || { width: 1280, height: 820 },
    locale: opts.locale || 'en-US',
    timezoneId: opts.timezoneId || 'UTC',
  });
  // Fail fast: a desk that works answers within seconds, even on a busy machine.
  context.setDefaultTimeout(opts.timeout || 10000);
  const page = await context.newPage();
  const problems = watchProblems(page);
  if (opts.before) await opts.before(page);
  await page.goto(`${baseUrl}/${opts.hash ? `#${opts.hash}` : ''}`);
  return { context, page, problems, close: () => context.close() };
}

// Collects what must never happen on the desk: uncaught errors, blocked inline code or styles
// (the policy reports those as console errors and as securitypolicyviolation events), and any
// other console error. Failed requests are left out: tests provoke those on purpose.
function watchProblems(page) {
  const problems = [];
  page.on('pageerror', (err) => problems.push(`pageerror: ${err.message}`));
  page.on('console', (msg) => {
    if (msg.type() === 'error' && !msg.text().startsWith('Failed to load resource')) problems.push(`console: ${msg.text()}`);
  });
  page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (ev) => {
      console.error(`CSP violation: ${ev.violatedDirective} ${ev.blockedURI}`);
    });
  });
  return problems;
}

export async function waitForBoot(page) {
  await page.waitForSelector('#desk:not([hidden]), #gate:not([hidden])');
}

// Visible text of every element matching the selector, in document order.
export function texts(page, selector) {
  return page.locator(selector).allTextContents();
}

// A fake host with the given routes and a desk page opened on it; close() ends both.
//   const { host, page, problems, close } = await deskSession(browser, routes, openDeskOptions);
// openDeskOptions may also carry publicDir for the fake host.
export async function deskSession(browser, routes, opts = {}) {
  const host = await startFakeHost(routes, { publicDir: opts.publicDir });
  const desk = await openDesk(browser, host.url, opts);
  return {
    host,
    page: desk.page,
    problems: desk.problems,
    close: async () => {
      await desk.close();
      await host.close();
    },
  };
}
