// The featured server card and the Popular tab against real status servers (tests/world/status.mjs): a copy
// of the launcher with a configuration beside it points the featured server and the popular list at them.
import assert from 'node:assert/strict';
import {copyFileSync, mkdirSync, writeFileSync} from 'node:fs';
import {join} from 'node:path';
import {after, before, describe, test} from 'node:test';

import {startStatusPeers} from '../world/status.mjs';
import {binary, closeLauncher, launchBrowser, makeRoot, openLauncher, shot, waitFor} from './harness.mjs';

let browser, peers;
const s = {};
before(async () => {
  browser = await launchBrowser();
  peers = await startStatusPeers();
  const entry = (id, port, categories, access) =>
      ({id, name : `Server ${id}`, address : `127.0.0.1:${port}`, categories, description : `About ${id}`, access});
  s.root = makeRoot();
  const bin = join(s.root.dir, 'bin');
  mkdirSync(bin);
  copyFileSync(binary, join(bin, 'ferrowynd'));
  writeFileSync(join(bin, 'ferrowynd-config.json'), JSON.stringify({
    serverHost : '127.0.0.1',
    serverPort : peers.peers.featured,
    popularServers : [
      entry('bigpremium', peers.peers.featured, [ 'Survival' ], 'premium'),
      entry('down', 1, [ 'BedWars' ], 'cracked'),
      entry('newer', peers.peers.modern, [ 'BedWars' ], 'cracked'),
      entry('liked', peers.peers.featured, [ 'BedWars' ], 'cracked'),
    ],
  }));
  await openLauncher(s, browser, s.root, join(bin, 'ferrowynd'));
});
after(async () => {
  await closeLauncher(s);
  await peers?.close();
  await browser?.close();
});

describe('live servers', () => {
  test('the featured server is checked, then live with players, latency, MOTD and icon', async () => {
    const {page} = s;
    const srv = await waitFor(async () => {
      const v = await page.evaluate(async () => (await (await fetch('/api/state')).json()).server);
      return !v.checking && v;
    }, {what : 'the first ping of the featured server'});
    assert.equal(srv.online, true);
    assert.equal(srv.motd, 'Ferrowynd World of blocks!');
    assert.equal(srv.players, 12);
    assert.equal(srv.max, 100);
    assert.ok(srv.ping >= 1);
    assert.ok(srv.favicon.startsWith('data:image/png;base64,'));
    assert.equal(srv.history.length, 1);
    await shot(page, 'featured-live');
  });

  test('the popular tab: the liked, joinable, online server first; icons and add', async () => {
    const {page} = s;
    await page.locator('#sidebar .nav', {hasText : 'Servers'}).click();
    // Showing the tab starts a round; wait for every row to have an answer.
    await page.waitForFunction(() => window.FY.ST.popular.servers.every((r) => r.checked));
    await page.locator('[data-k="pop-like-BedWars"]').click();
    await page.waitForFunction(() => window.FY.ST.popular.interests.includes('BedWars'));
    const order = () => page.locator('.pop-list > li').evaluateAll((els) => els.map((e) => e.dataset.id));
    // Only servers any account can join, by default.
    await waitFor(async () => (await order()).join() === 'liked,newer,down', {what : 'the recommended order'});
    await page.locator('[data-k="pop-joinable"]').uncheck();
    await waitFor(async () => (await order()).join() === 'liked,newer,bigpremium,down',
                  {what : 'the order with every server'});
    assert.equal(await page.locator('[data-id="newer"] .tag', {hasText : 'Needs a newer client'}).count(), 1);
    await shot(page, 'popular');

    const served = await page.evaluate(async () => {
      const r = await fetch('/api/server-icon/liked.png');
      return {type : r.headers.get('content-type'), bytes : btoa(String.fromCharCode(...new Uint8Array(await r.arrayBuffer())))};
    });
    assert.equal(served.type, 'image/png');
    assert.equal(served.bytes, peers.icon.toString('base64'));

    await page.locator('[data-k="pop-add-liked"]').click();
    await page.waitForFunction(() => window.FY.ST.servers.length === 2);
    await waitFor(async () => (await page.locator('[data-k="pop-add-liked"]').textContent()) === 'In your list',
                  {what : 'the row to say it is in the list'});
    assert.deepEqual(page.errors, []);
  });
});
