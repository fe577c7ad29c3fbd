// The OptiFine switch of the home page against the real launcher: with no jar it opens the download page
// through the desktop's opener and waits; a jar that then lands in the download folder is installed.
import assert from 'node:assert/strict';
import {chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync} from 'node:fs';
import {join} from 'node:path';
import {after, before, describe, test} from 'node:test';

import {makeZip} from '../world/archive.mjs';

import {launchBrowser, waitFor, withLauncher} from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

describe('OptiFine switch', () => {
  // The opener records what it was asked to open instead of opening it.
  const s = withLauncher(() => browser, (root) => {
    const bin = join(root.dir, 'bin');
    mkdirSync(bin);
    writeFileSync(join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$1" >> "${join(root.dir, 'opened')}"\n`);
    chmodSync(join(bin, 'xdg-open'), 0o755);
    root.env.PATH = `${bin}:${root.env.PATH}`;
  });

  test('with no jar it opens the download page and waits; the finished download is installed', async () => {
    const {page, root} = s;
    const row = page.locator('.of-row');
    await row.getByText('Not installed yet').waitFor();
    await row.locator('label.switch').click();

    await waitFor(() => existsSync(join(root.dir, 'opened')), {what : 'the download page to be opened'});
    assert.match(readFileSync(join(root.dir, 'opened'), 'utf8'),
                 /^https:\/\/optifine\.net\/adloadx\?f=OptiFine_1\.8\.9_HD_U_L5\.jar&/);
    await row.getByText('Waiting for the download to finish…').waitFor();
    await page.locator('.toast.info', {hasText : 'Click Download on the OptiFine page'}).waitFor();
    assert.equal(await row.locator('input[data-k=optifine]').isChecked(), false);

    const jar = await makeZip([
      {name : 'optifine/OptiFineTweaker.class', data : 'class'},
      {name : 'optifine/OptiFineClassTransformer.class', data : 'class'},
      {name : 'notice.txt', data : Buffer.alloc(600 * 1024, 'x'), store : true},
    ]);
    const downloads = join(root.env.HOME, 'Downloads');
    mkdirSync(downloads, {recursive : true});
    writeFileSync(join(downloads, 'OptiFine_1.8.9_HD_U_L5.jar'), jar);

    await row.getByText('HD U L5 · zoom with C').waitFor({timeout : 20000});
    await page.locator('.toast.ok', {hasText : 'OptiFine installed — zoom with C.'}).waitFor();
    assert.equal(await row.locator('input[data-k=optifine]').isChecked(), true);
    assert.ok(existsSync(join(root.env.APPDATA, '.ferrowynd', 'mods', 'OptiFine_1.8.9_HD_U_L5.jar')));
    assert.deepEqual(page.errors, []);
  });
});
