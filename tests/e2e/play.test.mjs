// Play from the page against the real launcher and the test world: Java and the client installed on the
// way, the world's game started on a real JVM and joined to the featured server through its SRV record,
// its lines in the Game output console, and its end explained, a crash included.
import assert from 'node:assert/strict';
import {copyFileSync, mkdirSync, writeFileSync} from 'node:fs';
import {join} from 'node:path';
import {after, before, describe, test} from 'node:test';

import {startWorld} from '../world/world.mjs';

import {binary, closeLauncher, launchBrowser, makeRoot, openLauncher, waitFor} from './harness.mjs';

let browser, world;
const s = {};
const behave = (b) => fetch(`${world.base}/_world/game`, {method : 'POST', body : JSON.stringify(b)});
const lastRun = async () => (await (await fetch(`${world.base}/_world/game`)).json()).lastRun;

before(async () => {
  browser = await launchBrowser();
  world = await startWorld({assets : 60, bigMb : 1});
  const root = makeRoot();
  root.env.FERROWYND_ENDPOINTS = world.endpointsFile;
  // The world's own configuration beside a copy of the launcher, as scripts/run --world does.
  const bin = join(root.dir, 'bin');
  mkdirSync(bin);
  copyFileSync(binary, join(bin, 'ferrowynd'));
  copyFileSync(join(world.state, 'ferrowynd-config.json'), join(bin, 'ferrowynd-config.json'));
  const game = join(root.env.APPDATA, '.ferrowynd');
  mkdirSync(game, {recursive : true});
  writeFileSync(join(game, 'launcher.json'), JSON.stringify({username : 'Steve'}));
  await openLauncher(s, browser, root, join(bin, 'ferrowynd'));
});
after(async () => {
  await closeLauncher(s);
  await world?.close();
  await browser?.close();
});

const status = () => s.page.locator('#statusline').textContent();
const until = (re, what, timeout = 120000) => waitFor(async () => re.test(await status()), {timeout, what});

describe('Play', () => {
  test('from empty: installs on the way, starts, streams the output and ends ready', async () => {
    const {page} = s;
    await behave({steps : [ {stdout : 'Joined the world of blocks'}, {delayMs : 2500} ], exitCode : 0});
    // Quick join: the featured server, play.example, is found through its SRV record.
    await page.locator('#sidebar .nav', {hasText : 'Home'}).click();
    await page.locator('[data-k="hero-join"]').click();
    await page.waitForSelector('.play-dock.busy', {timeout : 20000});
    await until(/Minecraft is running as Steve\./, 'the game to be running');
    await page.locator('[data-k="play-output"]').click();
    await page.waitForFunction(() => /Joined the world of blocks/.test(
                                   document.querySelector('#console-lines')?.textContent ?? ''),
                               null, {timeout : 20000});
    await until(/Game closed\. Ready\./, 'the game to end');

    const run = await lastRun();
    const at = run.args.indexOf('--server');
    assert.ok(at > 0, run.args.join(' '));
    assert.equal(run.args[at + 1], 'mc.example'); // the SRV record's target, not the name on the card
    assert.equal(run.args[at + 2], '--port');
    assert.equal(run.args[at + 3], String(world.peers.featured));
    const log = await page.evaluate(async () => (await (await fetch('/api/log')).json()).lines);
    assert.ok(log.includes('Joined the world of blocks'), log.join('\n'));
    assert.deepEqual(page.errors, []);
  });

  test('a quick exit with a code is a crash while starting', async () => {
    await behave({exitCode : 1});
    await s.page.locator('[data-k="play"]').click();
    await until(/Minecraft crashed while starting \(code 1\)\. Open Game output for details\./, 'the early exit',
                60000);
  });

  test('a crash ends with its summary and the report to copy', async () => {
    const {page} = s;
    await behave({crash : {description : 'Ticking screen', in : 'mod', exception : [ {type : 'java.lang.NullPointerException'} ]}});
    await page.locator('[data-k="play"]').click();
    await until(/Minecraft crashed: NullPointerException in TickHandler\.onTick/, 'the crash summary', 60000);
    await page.locator('#sidebar .nav', {hasText : 'Home'}).click();
    await page.waitForSelector('[data-k="crash-copy"]');
    const r = await page.evaluate(async () => {
      const res = await fetch('/api/action', {method : 'POST', headers : {'Content-Type' : 'application/json'},
                                              body : JSON.stringify({type : 'copyCrash'})});
      return res.json();
    });
    assert.match(r.text, /\nCrash: NullPointerException in TickHandler\.onTick/);
  });
});
