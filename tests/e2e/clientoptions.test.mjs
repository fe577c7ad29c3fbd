// The Client options view and Settings → Import against the real launcher: what the page does lands in the
// game folder's own files, and what the game wrote shows in the page.
import assert from 'node:assert/strict';
import {existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync} from 'node:fs';
import {join} from 'node:path';
import {after, before, describe, test} from 'node:test';

import {launchBrowser, shot, waitFor, withLauncher as withSharedLauncher} from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const gameDir = (root) => join(root.env.APPDATA, '.ferrowynd');
const stockDir = (root) => join(root.env.HOME, '.minecraft');

// A launcher whose game folder (and stock game folder) `prepare` fills before it starts.
const withLauncher = (prepare) => withSharedLauncher(() => browser, prepare);

const put = (path, text) => {
  mkdirSync(join(path, '..'), {recursive : true});
  writeFileSync(path, text);
};
const hudPath = (s) => join(gameDir(s.root), 'config', 'ferrowynd-hud.json');
const hud = (s) => (existsSync(hudPath(s)) ? JSON.parse(readFileSync(hudPath(s), 'utf8')) : null);
const nav = (page, label) => page.locator('#sidebar .nav', {hasText : label}).click();
const clearToasts = (page) =>
    page.evaluate(() => document.querySelectorAll('.toast').forEach((t) => t.remove()));

describe('client options', () => {
  // The game has written the file: the minimap dragged, a member of its own, a module switched off.
  const s = withLauncher(
      (root) => put(join(gameDir(root), 'config', 'ferrowynd-hud.json'), JSON.stringify({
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
    assert.equal(await page.locator('[data-k="co-mod-autosprint"]').count(), 0,
                 'a locked module has no switch');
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
    const r =
        await page.evaluate(() => window.FY.act('clientOptions.set',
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
    await waitFor(async () =>
                      (await page.locator('[data-k="co-minimap-position"]').inputValue()) === 'top-right',
                  {what : 'the position control to show top-right', timeout : 3000});
    assert.deepEqual(hud(s).modules.minimap, {x : 0.99, y : 0.015, ax : 1, ay : 0, scale : 1});

    await page.locator('[data-k="co-reset-crosshair"]').click();
    await page.locator('.modal .btn', {hasText : 'Reset'}).click();
    await waitFor(() => hud(s) && !('crosshair' in hud(s)), {what : 'crosshair reset'});
    await page.waitForFunction(() => window.FY.ST.clientOptions.crosshair.size === 5);
    assert.equal(hud(s).modules.clock.enabled, true);
  });
});

describe('import from the Minecraft Launcher', () => {
  const s = withLauncher((root) => {
    put(join(stockDir(root), 'options.txt'),
        'fov:0.75\nfullscreen:true\nlang:de_DE\nresourcePacks:["Faithful"]\n');
    put(join(stockDir(root), 'resourcepacks', 'Faithful', 'pack.mcmeta'), '{"pack":{"pack_format":1}}');
    put(join(gameDir(root), 'options.txt'), 'fov:0.1\nfullscreen:false\n');
    // Otherwise the launcher brings the packs in at its start, and this import finds nothing left to copy.
    put(join(gameDir(root), 'launcher.json'), '{"importResourcePacks":false}');
  });

  test('the chosen items are copied, with the options backed up first', async () => {
    const {page} = s;
    await nav(page, 'Settings');
    await page.locator('.tab', {hasText : 'Sync'}).click();
    await page.waitForSelector('[data-k="import-run"]');
    // The server list needs the NBT codec, which is not in this build yet.
    await page.locator('[data-k="import-servers"]').uncheck();
    await clearToasts(page);
    await page.locator('[data-k="import-run"]').click();
    await page.waitForSelector('.toast.ok');
    assert.equal(await page.locator('.toast.ok').textContent(),
                 'Imported 2 options and 1 resource pack from the Minecraft Launcher.');
    const options = readFileSync(join(gameDir(s.root), 'options.txt'), 'utf8');
    assert.equal(options, 'resourcePacks:["Faithful"]\nfov:0.75\nfullscreen:false\nlang:de_DE\n');
    assert.ok(existsSync(join(gameDir(s.root), 'resourcepacks', 'Faithful', 'pack.mcmeta')));
    const backups = readdirSync(join(gameDir(s.root), 'ferrowynd', 'sync-backups'));
    assert.equal(backups.length, 1);
    assert.equal(
        readFileSync(join(gameDir(s.root), 'ferrowynd', 'sync-backups', backups[0], 'options.txt'), 'utf8'),
        'fov:0.1\nfullscreen:false\n');
    await page.waitForFunction(() => window.FY.ST.sync.backups === 1);
  });
});
