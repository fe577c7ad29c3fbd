// The Friends view against the real launcher and the fake Hub (tests/world/hub.mjs) over TLS with its key
// pinned: every banner state the player can meet, linking, the friend list with live presence, the Hub going
// away and coming back, a changed key confirmed in its dialog, and an expired session.
import assert from 'node:assert/strict';
import {copyFileSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync} from 'node:fs';
import {join} from 'node:path';
import {after, before, describe, test} from 'node:test';

import {startHub} from '../world/hub.mjs';
import {binary, closeLauncher, launchBrowser, makeRoot, openLauncher, shot, waitFor, withLauncher} from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const banner = (page) => page.locator('.hub-banner').getAttribute('data-hub');
const waitBanner = (page, want, timeout = 20000) =>
    waitFor(async () => (await banner(page)) === want, {what : `the ${want} banner`, timeout});
const openFriends = (page) => page.locator('#sidebar .nav', {hasText : 'Friends'}).click();

async function control(hub, method, path, body) {
  const r = await fetch(hub.control + path, {method, body : body === undefined ? undefined : JSON.stringify(body)});
  return r.json();
}

describe('without a Hub', () => {
  const s = withLauncher(() => browser);

  test('the Friends view says the Hub is not set up', async () => {
    await openFriends(s.page);
    await waitBanner(s.page, 'unset');
    assert.match(await s.page.locator('.hub-banner h2').textContent(), /need the Ferrowynd Hub/);
  });
});

describe('with the fake Hub', () => {
  let hub;
  const s = {};
  before(async () => {
    hub = await startHub();
    const root = makeRoot();
    const bin = join(root.dir, 'bin');
    mkdirSync(bin);
    copyFileSync(binary, join(bin, 'ferrowynd'));
    writeFileSync(join(bin, 'ferrowynd-config.json'), JSON.stringify({hub : {url : hub.https, pin : hub.pin}}));
    // The Hub takes the first check and sits on it, so the page can be seen while it is pending.
    await control(hub, 'POST', '/_hub/silent', {on : true});
    await openLauncher(s, browser, root, join(bin, 'ferrowynd'));
  });
  after(async () => {
    await closeLauncher(s);
    await hub?.close();
  });

  test('connecting, until the first check ends', async () => {
    const {page} = s;
    await openFriends(page);
    await waitBanner(page, 'checking');
    assert.equal(await page.locator('.hub-banner h2').textContent(), 'Connecting to the Ferrowynd Hub…');
    await control(hub, 'POST', '/_hub/silent', {on : false});
    await waitBanner(page, 'link');
  });

  test('link: the dialog sends the code and the linked account shows its friends with presence', async () => {
    const {page} = s;
    await waitBanner(page, 'link');
    await page.locator('[data-k="hub-link"]').click();
    await page.locator('#hub-code').fill(' abcd23 ');
    await page.locator('.modal button', {hasText : /^Link$/}).click();
    await page.waitForSelector('.toast:has-text("Linked! Friends, messages and support are live.")');
    await waitBanner(page, 'linked');
    assert.equal(await page.locator('.hub-banner h2').textContent(), 'Linked as Tester');
    await waitFor(async () => (await page.locator('.friend').count()) === 3, {what : 'the friend list'});
    assert.deepEqual(await page.locator('.friend').evaluateAll((els) => els.map((e) => e.dataset.friend)),
                     [ 'Alex_Builds', 'NightOwl', 'QuietOne' ]);
    assert.equal(await page.locator('[data-friend="Alex_Builds"] [data-presence]').textContent(), 'In game · BedWars');
    assert.equal(await page.locator('[data-friend="NightOwl"] [data-presence]').textContent(), 'In the launcher');

    const sent = (await control(hub, 'GET', '/_hub/log')).filter((e) => e.path === '/v1/link');
    assert.equal(sent.length, 1);
    assert.equal(sent[0].body, '{"code":"ABCD23","launcher":"2.0.0"}');
    assert.equal(sent[0].headers['user-agent'], 'FerrowyndLauncher/2.0.0');
    await shot(page, 'friends-linked');
  });

  test('the session token stays out of the snapshot and the settings', async () => {
    const {page} = s;
    const log = await control(hub, 'GET', '/_hub/log');
    const auth = log.map((e) => e.headers.authorization).find(Boolean);
    assert.ok(auth?.startsWith('Bearer '));
    const token = auth.slice(7);
    const state = await page.evaluate(async () => (await fetch('/api/state')).text());
    assert.ok(!state.includes(token));
    const gameRoot = join(s.root.env.APPDATA, '.ferrowynd');
    const files = [];
    const walk = (d) => {
      for (const n of readdirSync(d)) {
        const p = join(d, n);
        if (statSync(p).isDirectory())
          walk(p);
        else
          files.push(p);
      }
    };
    walk(gameRoot);
    assert.ok(files.some((f) => f.endsWith('launcher.json')));
    for (const f of files) assert.ok(!readFileSync(f).includes(token), f);
  });

  test('presence changes reach the list live', async () => {
    const {page} = s;
    const state = await control(hub, 'GET', '/_hub/state');
    state.friends[1] = {name : 'NightOwl', status : 'game', where : 'SkyWars'};
    await control(hub, 'PUT', '/_hub/state', state);
    await control(hub, 'POST', '/_hub/push', {text : 'event: friends\n\n'});
    await waitFor(async () => (await page.locator('[data-friend="NightOwl"] [data-presence]').textContent()) ===
                                  'In game · SkyWars',
                  {what : 'the new presence'});
    // Friends in game come first.
    assert.deepEqual(await page.locator('.friend').evaluateAll((els) => els.map((e) => e.dataset.friend)),
                     [ 'Alex_Builds', 'NightOwl', 'QuietOne' ]);
  });

  test('offline, then back with Try again', async () => {
    const {page} = s;
    await control(hub, 'POST', '/_hub/down');
    await waitBanner(page, 'offline');
    assert.match(await page.locator('.hub-banner p').textContent(), /refused the connection/);
    await shot(page, 'friends-offline');
    await control(hub, 'POST', '/_hub/up');
    await page.locator('[data-k="hub-retry"]').click();
    await page.waitForSelector('.toast:has-text("Trying the Ferrowynd Hub again…")');
    await waitBanner(page, 'linked', 10000);
  });

  test('a changed key stops the connection until the new pin is confirmed', async () => {
    const {page} = s;
    const {pin} = await control(hub, 'POST', '/_hub/key', {which : 2});
    await waitBanner(page, 'key');
    await control(hub, 'DELETE', '/_hub/log');
    await shot(page, 'friends-key-changed');
    await page.locator('[data-k="hub-trust"]').click();
    await page.locator('#hub-pin').fill(`[12:00:00 INFO]: Hub key pin: ${pin}`);
    await page.locator('.modal button', {hasText : 'Trust this key'}).click();
    await page.waitForSelector('.toast:has-text("New Hub key confirmed. Reconnecting…")');
    await waitBanner(page, 'linked');
    assert.deepEqual(s.fy.settingsFile().hubKey, {url : hub.https, oldPin : hub.pin, pin});
  });

  test('an expired session asks to link again', async () => {
    const {page} = s;
    await control(hub, 'POST', '/_hub/expire');
    await waitBanner(page, 'link');
    assert.equal(await page.locator('.hub-banner p').textContent(),
                 'Your link to the Ferrowynd Hub expired. Type /link in game to link again.');
    assert.equal(s.fy.settingsFile().hubSession, undefined);
    await shot(page, 'friends-expired');
  });
});
