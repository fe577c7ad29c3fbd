// Installing from the page against the real launcher and the test world: the client and Java from
// Settings, with the progress on the Play dock and the result on the status line.
import assert from 'node:assert/strict';
import {existsSync, readdirSync} from 'node:fs';
import {join} from 'node:path';
import {after, before, describe, test} from 'node:test';

import {startWorld} from '../world/world.mjs';

import {launchBrowser, Launcher, makeRoot, newPage, ready, waitFor} from './harness.mjs';

let browser;
let world;
before(async () => {
  browser = await launchBrowser();
  world = await startWorld({assets : 120, bigMb : 1});
});
after(async () => {
  await browser?.close();
  await world?.close();
});

// Files an install leaves only when it stops halfway.
function halfFiles(dir) {
  if (!existsSync(dir)) return [];
  return readdirSync(dir, {recursive : true}).filter((p) => /\.(part|tmp)$/.test(p));
}

const rules = (list) => fetch(`${world.base}/_world/rules`, {method : 'POST', body : JSON.stringify(list)});

describe('installing from Settings', () => {
  const s = {};
  before(async () => {
    s.root = makeRoot();
    s.root.env.FERROWYND_ENDPOINTS = world.endpointsFile;
    s.fy = new Launcher(s.root);
    await s.fy.start();
    const {context, page} = await newPage(browser);
    Object.assign(s, {context, page});
    await page.goto(s.fy.address);
    await ready(page);
    await page.locator('#sidebar .nav', {hasText : 'Settings'}).click();
  });
  after(async () => {
    await s.context?.close();
    await s.fy?.stop();
    s.root?.cleanup();
  });
  const game = () => join(s.root.env.APPDATA, '.ferrowynd');
  const status = () => s.page.locator('#statusline').textContent();

  test('Install now shows each step on the dock, and a cancel leaves nothing behind', async () => {
    const {page} = s;
    await page.locator('[data-k="settings-tab-client"]').click();
    const install = page.locator('[data-k="client-install"]');
    await install.waitFor();
    assert.equal((await install.textContent()).trim(), 'Install now');

    // Slow assets: long enough to see the step and its count, and to cancel.
    await rules([ {path : '/mojang-resources/*', slowBytesPerSec : 400} ]);
    await install.click();
    await page.waitForSelector('.play-dock.busy strong:text("Downloading game files")', {timeout : 20000});
    await page.waitForFunction(() => /^\d+\/\d+$/.test(document.querySelector('.play-dock.busy small')?.textContent ?? ''));
    await page.locator('[data-k="cancel"]').click();
    await waitFor(async () => /Cancelled\./.test(await status()), {what : 'the cancel on the status line'});
    assert.equal(existsSync(join(game(), 'install.json')), false);
    assert.deepEqual(halfFiles(game()), []);

    await rules([]);
    await page.locator('[data-k="client-install"]').click();
    await waitFor(async () => /Client is installed and up to date\./.test(await status()),
                  {timeout : 60000, what : 'the install to finish'});
    assert.ok(existsSync(join(game(), 'install.json')));
    await page.waitForSelector('[data-k="client-install"]:text("Repair")');
  });

  test('Install Java puts the private runtime in place; Detect again finds it', async () => {
    const {page} = s;
    await page.locator('[data-k="settings-tab-game"]').click();
    // A slow runtime download: the dock shows its step and how far it got.
    await rules([ {path : '/adoptium/files/*', slowBytesPerSec : 2000} ]);
    await page.locator('[data-k="java-install"]').click();
    await page.waitForSelector('.play-dock.busy strong:text("Downloading Java 8")', {timeout : 20000});
    await rules([]);
    await waitFor(async () => /Java 1\.8\.0_442 installed\./.test(await status()),
                  {timeout : 60000, what : 'the Java install to finish'});
    assert.deepEqual(halfFiles(game()), []);
    assert.deepEqual(readdirSync(join(game(), 'runtime')), [ 'java8' ]);
    assert.ok(existsSync(join(game(), 'runtime', 'java8', 'bin', 'java')));
    await page.locator('[data-k="java-detect"]').click();
    await page.waitForSelector('.toast:has-text("Using Java 1.8.0_442")');
    assert.match(await page.locator('#view').textContent(), /1\.8\.0_442/);
    assert.deepEqual(page.errors, []);
  });
});
