// The live night scenes behind the page, in the real launcher's page and a real WebGL 2 context: choosing
// them in the settings, their quality, motion, a scene that fails, and the intro waiting for a scene.
import assert from 'node:assert/strict';
import {after, before, describe, test} from 'node:test';

import {launchBrowser, Launcher, makeRoot, newPage, ready, shot, waitFor} from './harness.mjs';

let browser;
let root;
let fy;
let context;
let page;

before(async () => {
  browser = await launchBrowser();
  root = makeRoot();
  fy = new Launcher(root);
  await fy.start();
  ({context, page} = await newPage(browser));
  await page.goto(fy.address);
  await ready(page);
});
after(async () => {
  await context?.close();
  await browser?.close();
  await fy?.stop();
  root?.cleanup();
});

const pick = (p, key, value) => p.locator(`[data-k="set-${key}"]`).selectOption(value);
const stats = (p) => p.evaluate(() => window.FY.deck.scene?.stats() || null);
const live = (p) => p.evaluate(() => document.body.classList.contains('live-scene'));

async function openAppearance(p) {
  await p.locator('#sidebar .nav', {hasText : 'Settings'}).click();
  await p.locator('.tab', {hasText : 'Appearance'}).click();
}

async function waitLive(p, kind) {
  await p.waitForFunction((k) => document.body.classList.contains('live-scene') && window.FY.deck.scene?.kind === k,
                          kind, {timeout : 30000});
}

describe('live backgrounds', () => {
  test('a night scene chosen in the settings comes up behind the interface; the other choices put it away',
       async () => {
         await openAppearance(page);
         await pick(page, 'scene', 'glowwood');
         await waitFor(() => fy.settingsFile().scene === 'glowwood', {what : 'the choice saved'});
         await waitLive(page, 'glowwood');
         const st = await stats(page);
         const threads = await page.evaluate(() => navigator.hardwareConcurrency);
         assert.equal(st.quality, threads <= 4 ? 'balanced' : 'high');
         assert.ok(st.faces > 1000, `a world of ${st.faces} faces`);
         // A picture, not an empty or flat screen.
         const look = await page.evaluate(() => window.FY.deck.scene.sample());
         assert.ok(look.mean > 3 && look.spread > 4, JSON.stringify(look));
         assert.equal(await page.locator('#backdrop-embers').isHidden(), true);
         await page.locator('#sidebar .nav', {hasText : 'Home'}).click();
         await page.waitForTimeout(400);
         await shot(page, 'scene-glowwood');

         // Lite mode builds it again at low quality.
         await openAppearance(page);
         await page.locator('[data-k="set-lite"]').check();
         await page.waitForFunction(() => window.FY.deck.scene?.stats().quality === 'low' &&
                                              document.body.classList.contains('live-scene'),
                                    null, {timeout : 30000});
         await page.locator('[data-k="set-lite"]').uncheck();
         await pick(page, 'sceneQuality', 'ultra');
         await page.waitForFunction(() => window.FY.deck.scene?.stats().quality === 'ultra' &&
                                              document.body.classList.contains('live-scene'),
                                    null, {timeout : 30000});
         await pick(page, 'sceneQuality', 'auto');

         await pick(page, 'scene', 'lantern');
         await waitLive(page, 'lantern');
         await page.locator('#sidebar .nav', {hasText : 'Home'}).click();
         await page.waitForTimeout(400);
         await shot(page, 'scene-lantern');

         await openAppearance(page);
         await pick(page, 'scene', 'off');
         await page.waitForFunction(() => !document.body.classList.contains('live-scene'));
         assert.equal(await page.locator('#backdrop-scene').count(), 0, 'the scene is gone');
         assert.equal(await page.locator('#backdrop-embers').isHidden(), true, 'a still picture');
         assert.equal(await page.evaluate(() => document.body.dataset.scene), 'still');
         await pick(page, 'scene', 'auto');
         await page.waitForFunction(() => !document.getElementById('backdrop-embers').hidden);
         assert.deepEqual(page.errors, []);
       });

  test('under reduced motion the scene stands still, and moves again after', async () => {
    await pick(page, 'scene', 'glowwood');
    await waitLive(page, 'glowwood');
    const frames = async () => (await stats(page)).frames;
    const a = await frames();
    await page.waitForTimeout(500);
    assert.ok((await frames()) > a, 'moving');
    await page.locator('[data-k="set-reduceMotion"]').check();
    await page.waitForFunction(() => window.FY.ST.settings.reduceMotion === true);
    await page.waitForTimeout(200);
    const b = await frames();
    await page.waitForTimeout(700);
    assert.equal(await frames(), b, 'still');
    await page.locator('[data-k="set-reduceMotion"]').uncheck();
    await page.waitForFunction((n) => window.FY.deck.scene.stats().frames > n + 3, b, {timeout : 5000});
  });

  test('a scene that cannot run turns the live background off and leaves the key art', async () => {
    const p = await context.newPage();
    const errors = [];
    p.on('pageerror', (e) => errors.push(e.message));
    try {
      // A machine without WebGL 2.
      await p.addInitScript(() => {
        const get = HTMLCanvasElement.prototype.getContext;
        HTMLCanvasElement.prototype.getContext = function(kind, ...rest) {
          return kind === 'webgl2' ? null : get.call(this, kind, ...rest);
        };
      });
      await p.goto(`${fy.origin}/`);
      await ready(p);
      await p.waitForFunction(() => window.FY.deck.liveOff === true, null, {timeout : 10000});
      assert.equal(await live(p), false);
      assert.equal(await p.locator('#backdrop-scene').count(), 0);
      assert.equal(await p.locator('#backdrop-embers').isHidden(), false, 'the key art with embers');
      // Another live choice stays off for this window; the setting itself is kept.
      await openAppearance(p);
      await pick(p, 'scene', 'lantern');
      await waitFor(() => fy.settingsFile().scene === 'lantern', {what : 'the choice saved'});
      await p.waitForTimeout(500);
      assert.equal(await live(p), false);
      assert.deepEqual(errors, []);
    } finally {
      await p.close();
    }
  });

  test('a stored night scene holds the intro until it is ready; one that never comes lets it go after 15 s',
       async () => {
         await page.evaluate(() => window.FY.act('setSettings', {patch : {scene : 'glowwood'}}));
         await waitFor(() => fy.settingsFile().scene === 'glowwood', {what : 'the choice saved'});

         // The scene builds: when the intro ends, the scene is already on screen.
         const p = await context.newPage();
         try {
           await p.goto(`${fy.origin}/`);
           await p.waitForFunction(() => !document.getElementById('splash'), null, {timeout : 30000});
           assert.equal(await live(p), true, 'the scene came before the intro ended');
         } finally {
           await p.close();
         }

         // The scene's builder never arrives.
         const q = await context.newPage();
         const hang = () => {}; // never answered
         await context.route('**/scene-worker.js', hang);
         try {
           // While the intro waits, the interface behind it takes no focus; Escape skips the intro at once.
           const k = await context.newPage();
           try {
             await k.goto(`${fy.origin}/`);
             await k.waitForSelector('#sidebar .nav', {timeout : 15000});
             assert.equal(await k.locator('#splash').count(), 1);
             assert.equal(await k.evaluate(() => document.getElementById('app').inert), true);
             await k.keyboard.press('Escape');
             await k.waitForFunction(() => !document.getElementById('splash'), null, {timeout : 3000});
             assert.equal(await k.evaluate(() => document.getElementById('app').inert), false);
           } finally {
             await k.close();
           }
           const t0 = Date.now();
           await q.goto(`${fy.origin}/`);
           await q.waitForSelector('#sidebar .nav', {timeout : 15000});
           await q.waitForTimeout(3000);
           assert.equal(await q.locator('#splash').count(), 1, 'the intro waits for the scene');
           assert.equal(await q.locator('.splash-label').textContent(), 'Building the background');
           await q.waitForFunction(() => !document.getElementById('splash'), null, {timeout : 25000});
           const waited = Date.now() - t0;
           assert.ok(waited >= 14000, `the intro let go after ${waited} ms`);
           assert.equal(await live(q), false);
           assert.equal(await q.locator('#backdrop-embers').isHidden(), false, 'the key art meanwhile');
         } finally {
           await context.unroute('**/scene-worker.js', hang);
           await q.close();
         }
       });
});
