// The Client options view against the real launcher: what the page does lands in the game folder's own
// files, and what the game wrote shows in the page.
import assert from 'node:assert/strict';
import {mkdirSync, readFileSync, writeFileSync, existsSync, readdirSync} from 'node:fs';
import {join} from 'node:path';
import {after, before, describe, test} from 'node:test';

import {launchBrowser, Launcher, makeRoot, newPage, ready, shot, waitFor} from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// A launcher whose game folder (and stock game folder) `prepare` fills before it starts.
function withLauncher(prepare) {
  const s = {};
  before(async () => {
    s.root = makeRoot();
    s.game = join(s.root.env.APPDATA, '.ferrowynd');
    s.stock = join(s.root.env.HOME, '.minecraft');
    prepare?.(s);
    s.fy = new Launcher(s.root);
    await s.fy.start();
    const {context, page} = await newPage(browser);
    Object.assign(s, {context, page});
    await page.goto(s.fy.address);
    await ready(page);
  });
  after(async () => {
    await s.context?.close();
    await s.fy?.stop();
    s.root?.cleanup();
  });
  return s;
}

const put = (path, text) => {
  mkdirSync(join(path, '..'), {recursive : true});
  writeFileSync(path, text);
};
const hudPath = (s) => join(s.game, 'config', 'ferrowynd-hud.json');
const hud = (s) => (existsSync(hudPath(s)) ? JSON.parse(readFileSync(hudPath(s), 'utf8')) : null);
const nav = (page, label) => page.locator('#sidebar .nav', {hasText : label}).click();
const clearToasts = (page) => page.evaluate(() => document.querySelectorAll('.toast').forEach((t) => t.remove()));

describe('client options', () => {
  // The game has written the file: the minimap dragged, a member of its own, a module switched off.
  const s = withLauncher((s) => put(hudPath(s), JSON.stringify({
    layout : {fps : {x : 4, y : 8}},
    crosshair : {color : 'ff8800'},
    modules : {minimap : {x : 0.3, y : 0.6, ax : 0, ay : 0, scale : 1.2}, fps : {enabled : false}},
  })));

  test('the view shows what the game wrote', async () => {
    const {page} = s;
    await nav(page, 'Client options');
    await page.waitForSelector('[data-k="co-crosshair-size"]');
    assert.equal(await page.locator('[data-k="co-minimap-position"]').inputValue(), 'custom');
    assert.equal(await page.locator('[data-k="co-minimap-size"]').inputValue(), '128'); // 1.2 × 106
    assert.equal(await page.locator('[data-k="co-crosshair-color"]').inputValue(), '#ff8800');
    assert.equal(await page.locator('[data-k="co-mod-fps"]').isChecked(), false);
    assert.equal(await page.locator('[data-k="co-mod-autosprint"]').count(), 0, 'a locked module has no switch');
    assert.equal(await page.locator('.co-mods li', {hasText : 'Auto Sprint'}).locator('.co-core').count(), 1);
    await shot(page, 'client-options');
  });

  test('a change is written to the file, keeps the game’s members and redraws the crosshair', async () => {
    const {page} = s;
    const rects = () => page.locator('.co-cross rect').count();
    const before = await rects();
    await page.locator('[data-k="co-crosshair-style"]').selectOption('crossdot');
    await waitFor(() => hud(s)?.crosshair?.style === 'crossdot', {what : 'style written'});
    await waitFor(async () => (await rects()) > before, {what : 'the preview to draw the dot'});
    const slider = page.locator('[data-k="co-crosshair-size"]');
    await slider.evaluate((el) => {
      el.value = '9';
      el.dispatchEvent(new Event('change', {bubbles : true}));
    });
    await waitFor(() => hud(s)?.crosshair?.size === 9, {what : 'size written'});
    const f = hud(s);
    assert.equal(f.version, 1);
    assert.deepEqual(f.layout, {fps : {x : 4, y : 8}});
    assert.equal(f.crosshair.color, 'ff8800');
    assert.deepEqual(f.modules.minimap, {x : 0.3, y : 0.6, ax : 0, ay : 0, scale : 1.2});
    await page.waitForFunction(() => window.FY.ST.clientOptions.crosshair.size === 9);
  });

  test('a refused value shows the launcher’s reason and the stored value again', async () => {
    const {page} = s;
    await clearToasts(page);
    const r = await page.evaluate(() => window.FY.act('clientOptions.set',
                                                      {patch : {section : 'crosshair', key : 'size', value : 13}}));
    assert.equal(r.ok, false);
    assert.equal(r.error, 'Size must be between 1 and 12');
    assert.equal(hud(s).crosshair.size, 9);
  });

  test('module switches are saved; resets put the minimap back in the corner', async () => {
    const {page} = s;
    await page.locator('[data-k="co-mod-fps"]').check();
    await waitFor(() => hud(s)?.modules?.fps?.enabled === true, {what : 'fps on'});
    await page.locator('[data-k="co-mod-clock"]').check();
    await waitFor(() => hud(s)?.modules?.clock?.enabled === true, {what : 'clock on'});

    await page.locator('[data-k="co-reset-minimap"]').click();
    await page.locator('.modal .btn', {hasText : 'Reset'}).click();
    await waitFor(() => hud(s)?.minimap?.position === 'top-right', {what : 'minimap reset'});
    await page.waitForFunction(() => window.FY.ST.clientOptions.minimap.position === 'top-right');
    await waitFor(async () => (await page.locator('[data-k="co-minimap-position"]').inputValue()) === 'top-right',
                  {what : 'the position control to show top-right', timeout : 3000});
    assert.deepEqual(hud(s).modules.minimap, {x : 0.99, y : 0.015, ax : 1, ay : 0, scale : 1});

    await page.locator('[data-k="co-reset-crosshair"]').click();
    await page.locator('.modal .btn', {hasText : 'Reset'}).click();
    await waitFor(() => hud(s) && !('crosshair' in hud(s)), {what : 'crosshair reset'});
    await page.waitForFunction(() => window.FY.ST.clientOptions.crosshair.size === 5);
    assert.equal(hud(s).modules.clock.enabled, true);
  });
});
