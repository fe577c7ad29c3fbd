// The Mods view against the real launcher and a real jar: dropped on the view it lands in the
// "on" lane, its switch moves it to "off", and a removal comes back through the toast's Undo. Each step is
// checked in the game folder as well as on the page.
import assert from 'node:assert/strict';
import {execFileSync} from 'node:child_process';
import {existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {after, before, describe, test} from 'node:test';

import {launchBrowser, shot, waitFor, withLauncher} from './harness.mjs';

let browser;
let work;
let jar;
before(async () => {
  browser = await launchBrowser();
  // A jar as a mod's build makes it: a compiled class, the manifest, and mcmod.info.
  work = mkdtempSync(join(tmpdir(), 'fy-modjar-'));
  mkdirSync(join(work, 'src/fixture'), {recursive : true});
  writeFileSync(join(work, 'src/fixture/DropMod.java'), 'package fixture;\npublic class DropMod {}\n');
  execFileSync('javac', [ '--release', '8', '-d', join(work, 'classes'), join(work, 'src/fixture/DropMod.java') ]);
  writeFileSync(join(work, 'classes/mcmod.info'),
                JSON.stringify([ {modid : 'dropmod', name : 'Drop Mod', version : '1.4', mcversion : '1.8.9'} ]));
  execFileSync('jar', [ '--create', '--file', join(work, 'Drop_Mod-1.4.jar'), '-C', join(work, 'classes'), '.' ]);
  jar = readFileSync(join(work, 'Drop_Mod-1.4.jar'));
});
after(async () => {
  await browser?.close();
  if (work) rmSync(work, {recursive : true, force : true});
});

describe('mods view', () => {
  const s = withLauncher(() => browser);
  const file = 'Drop_Mod-1.4.jar';
  const card = (lane) => `.lane-${lane} .modc[data-file="${file}"]`;

  test('a dropped jar is switched off, removed, and brought back by Undo', async () => {
    const {page} = s;
    const mods = join(s.root.env.APPDATA, '.ferrowynd', 'mods');
    await page.locator('#sidebar .nav', {hasText : 'Mods'}).click();
    // The view is drawn in the next frame: a drop before it has a drop zone goes nowhere, as in a browser.
    await page.waitForSelector('.mods-drop');
    // Dropped on the view the way a file manager drops it: a drop event whose data carries the file.
    const data = await page.evaluateHandle(({b64, name}) => {
      const dt = new DataTransfer();
      dt.items.add(new File([ Uint8Array.from(atob(b64), (ch) => ch.charCodeAt(0)) ], name));
      return dt;
    }, {b64 : jar.toString('base64'), name : file});
    await page.dispatchEvent('#view', 'drop', {dataTransfer : data});
    await page.waitForSelector(card('on'), {timeout : 10000});
    assert.match(await page.locator(card('on')).textContent(), /Drop Mod/);
    assert.ok(existsSync(join(mods, file)));

    await page.locator(`[data-k="mv:${file}"]`).click();
    await page.waitForSelector(card('off'), {timeout : 10000});
    await waitFor(() => existsSync(join(mods, `${file}.disabled`)), {what : 'the switched-off file'});

    await page.locator(`[data-k="rm:${file}"]`).click();
    await page.waitForSelector(card('off'), {state : 'detached', timeout : 10000});
    const toast = page.locator('.toast', {hasText : 'Drop Mod removed.'});
    await toast.waitFor({timeout : 10000});
    assert.ok(!existsSync(join(mods, `${file}.disabled`)));
    assert.equal(readdirSync(join(mods, '..', 'mods-removed')).filter((n) => n.endsWith(`_${file}.disabled`)).length, 1);
    await shot(page, 'mods-removed-toast');

    await toast.getByRole('button', {name : 'Undo'}).click();
    await page.waitForSelector(card('off'), {timeout : 10000});
    assert.deepEqual(readFileSync(join(mods, `${file}.disabled`)), jar);
    assert.deepEqual(readdirSync(mods).filter((n) => n.startsWith('.upload-')), []);
    assert.deepEqual(page.errors, []);
  });
});
