// The page's behaviour under the player's hands, on the preview backend opened from the files: layouts at
// common window sizes, where the keyboard focus goes, what a redraw keeps, the console, the prompts and the
// roles screen readers rely on.
import assert from 'node:assert/strict';
import {existsSync} from 'node:fs';
import {join} from 'node:path';
import {after, before, describe, test} from 'node:test';
import {pathToFileURL} from 'node:url';

import {launchBrowser, newPage, ready, recordActions, repo, sentActions, shot, waitFor} from './harness.mjs';

const PREVIEW = join(repo, 'build', 'web-preview', 'index.html');

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// A preview page opened from the files, its actions recorded; `reply` answers chosen action types.
async function preview(t, {reply = {}, size} = {}) {
  const {context, page} = await newPage(browser);
  t.after(() => context.close());
  if (size) await page.setViewportSize(size);
  await page.goto(pathToFileURL(PREVIEW).href);
  await ready(page);
  await recordActions(page, reply);
  await page.evaluate(() => document.querySelectorAll('.toast').forEach((el) => el.remove()));
  return page;
}
const sent = sentActions;
const focusKey = (page) => page.evaluate(() => document.activeElement?.dataset?.k ?? document.activeElement?.tagName);
const focusText = (page) => page.evaluate(() => document.activeElement?.textContent?.trim());
// Pushes a state the way the launcher does: the whole snapshot, changed by `edit` in the page.
const push = (page, edit) => page.evaluate(async (fn) => {
  const st = await window.FYDemo.state();
  delete st.log.lines;
  new Function('st', fn)(st);
  window.FYDemo.emit('state', st);
}, edit);
const goView = (page, v) => page.evaluate((k) => window.FY.goView(k), v);

test('the preview opens from the files, without a launcher', async (t) => {
  assert.ok(existsSync(PREVIEW), `${PREVIEW} is built`);
  const page = await preview(t);
  assert.equal(await page.locator('.version').textContent(), 'preview');
  assert.deepEqual(page.errors, []);
});

// The home screen as it is once the launcher has its feed: the news strip scrolls inside its card, and the
// patch notes stay beside it, clear of the side rail.
async function homeFits(page, at) {
  const m = await page.evaluate(() => {
    const box = (sel) => document.querySelector(sel).getBoundingClientRect();
    const strip = document.querySelector('.news-strip');
    return {
      cards : strip.querySelectorAll('.news-card').length,
      strip : [ strip.scrollWidth, strip.clientWidth ],
      news : box('.card.news').right,
      patches : [ box('.card.patches').left, box('.card.patches').right, box('.card.patches').bottom ],
      rail : [ box('.home-rail').left, box('.home-rail').top ],
    };
  });
  assert.equal(m.cards, 12, at);
  assert.ok(m.strip[0] > m.strip[1], `${at}: the strip scrolls (${m.strip})`);
  assert.ok(m.news <= m.patches[0], `${at}: news ends before the patch notes`);
  const railBeside = m.rail[1] < m.patches[2];
  if (railBeside) assert.ok(m.patches[1] <= m.rail[0], `${at}: patch notes end before the rail (${m.patches[1]} > ${m.rail[0]})`);
}

test('every view fits the window at 1280×720, 1400×860 and 1920×1080, home with its twelve articles', async (t) => {
  const page = await preview(t);
  const keys = await page.evaluate(() => Object.keys(window.FY.views));
  for (const size of [ {width : 1280, height : 720}, {width : 1400, height : 860}, {width : 1920, height : 1080} ]) {
    const at = `${size.width}×${size.height}`;
    await page.setViewportSize(size);
    for (const key of keys) {
      await goView(page, key);
      await page.waitForFunction((k) => window.FY.UI.view === k && document.querySelector('.nav.on'), key);
      await page.waitForTimeout(120);
      if (key === 'home') await homeFits(page, at);
      const [scroll, client] = await page.evaluate(() => {
        const v = document.getElementById('view');
        return [ v.scrollWidth, v.clientWidth ];
      });
      assert.ok(scroll <= client, `${key} at ${at}: ${scroll} > ${client}`);
      await shot(page, `preview-${key}-${size.width}`);
    }
  }
});

describe('keyboard safety', () => {
  // Each opens a question before something that cannot be taken back; Enter right away must be the safe
  // answer.
  const CASES = [
    [ 'servers', 'mine', 'srv-remove-s1', 'servers.remove' ],
    [ 'settings', 'account', 'account-unlink', 'hub.unlink' ],
    [ 'settings', 'account', 'account-signout', 'account.signOutAll' ],
    [ 'settings', 'sync', 'sync-push', 'sync.now' ],
    [ 'settings', 'sync', 'sync-pull', 'sync.now' ],
    [ 'settings', 'sync', 'sync-restore', 'sync.restore' ],
    [ 'clientopts', null, 'co-reset-all', 'clientOptions.reset' ],
  ];

  test('every confirmation opens on Cancel, and Enter cancels', async (t) => {
    const page = await preview(t);
    for (const [view, tab, key, action] of CASES) {
      await goView(page, view);
      if (tab) await page.locator(`[data-k="${view === 'servers' ? 'srv' : 'settings'}-tab-${tab}"]`).click();
      await page.locator(`[data-k="${key}"]`).focus();
      await page.keyboard.press('Enter');
      await page.waitForSelector('.modal');
      assert.equal(await focusText(page), 'Cancel', key);
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => !document.querySelector('.modal'));
      assert.deepEqual(await sent(page, action), [], `${key}: nothing was done`);
      assert.equal(await focusKey(page), key, `${key}: the focus is back on the button`);
    }
    // Close Minecraft, from the running game's dock.
    await push(page, 'st.game.running = true');
    await page.locator('[data-k="stop"]').focus();
    await page.keyboard.press('Enter');
    await page.waitForSelector('.modal');
    assert.equal(await focusText(page), 'Cancel');
    await page.keyboard.press('Enter');
    assert.deepEqual(await sent(page, 'stopGame'), []);
  });

  test('the lightbox pages with the focus on the button pressed; deleting asks first', async (t) => {
    const page = await preview(t);
    await push(page, `st.screenshots = ['a', 'b', 'c'].map((n, i) => ({name : n + '.png', time : '2026-12-0' + (i + 1) + 'T10:00:00Z', size : 1000 + i}))`);
    await goView(page, 'screenshots');
    await page.locator('[data-k="shot-a.png"]').click();
    await page.waitForSelector('.modal');
    const title = () => page.locator('.modal h2').textContent();
    assert.equal(await focusText(page), 'Next');
    await page.keyboard.press('Enter');
    assert.equal(await title(), 'b.png');
    assert.equal(await focusText(page), 'Next');
    await page.keyboard.press('Enter');
    assert.equal(await title(), 'c.png');
    await page.keyboard.press('Shift+Tab');
    assert.equal(await focusText(page), 'Previous');
    await page.keyboard.press('Enter');
    assert.equal(await title(), 'b.png');
    assert.equal(await focusText(page), 'Previous');
    assert.deepEqual(await sent(page, 'screenshots.delete'), []);

    await page.locator('.modal .btn.danger', {hasText : 'Delete'}).click();
    await page.waitForSelector('.modal >> text=Delete this screenshot?');
    assert.equal(await focusText(page), 'Cancel');
    await page.keyboard.press('Enter'); // back to the same picture
    await page.waitForSelector('.modal .lightbox-img');
    assert.equal(await title(), 'b.png');
    assert.deepEqual(await sent(page, 'screenshots.delete'), []);
    await page.locator('.modal .btn.danger', {hasText : 'Delete'}).click();
    await page.locator('.modal .btn.danger', {hasText : 'Delete'}).click();
    await waitFor(async () => (await sent(page, 'screenshots.delete')).length === 1, {what : 'the delete'});
    assert.deepEqual(await sent(page, 'screenshots.delete'), [ {name : 'b.png'} ]);
  });
});

describe('the game output console', () => {
  test('new lines are appended: a reader further up keeps their place, one at the bottom stays there',
       async (t) => {
         const page = await preview(t);
         const emit = (lines, reset = false) => page.evaluate(([l, r]) => window.FYDemo.emit('log', {lines : l, reset : r}), [ lines, reset ]);
         const lines = (from, n) => Array.from({length : n}, (_, i) => `[Client thread/INFO]: line ${from + i}`);
         await page.locator('[data-k="console"]').click();
         await emit(lines(0, 200), true);
         await page.waitForFunction(() => document.querySelectorAll('#console-lines .ln').length === 200);
         const pre = page.locator('#console-lines');
         // At the bottom: new lines keep it there.
         assert.ok(await pre.evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight < 2), 'starts at the bottom');
         await emit(lines(200, 5));
         await page.waitForFunction(() => document.querySelectorAll('#console-lines .ln').length === 205);
         assert.ok(await pre.evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight < 2), 'still at the bottom');

         // Scrolled up: the lines already shown stay the same elements, and the one on top stays on top.
         const topLine = () => pre.evaluate((el) => {
           const box = el.getBoundingClientRect();
           return [...el.querySelectorAll('.ln')].find((l) => l.getBoundingClientRect().bottom > box.top + 4)?.textContent;
         });
         await pre.evaluate((el) => {
           el.scrollTop = 1800;
           el.querySelector('.ln').fyMark = true;
         });
         const before = await topLine();
         await emit(lines(205, 3));
         await page.waitForFunction(() => document.querySelectorAll('#console-lines .ln').length === 208);
         assert.equal(await pre.evaluate((el) => el.scrollTop), 1800);
         assert.equal(await topLine(), before);
         assert.equal(await pre.evaluate((el) => el.querySelector('.ln').fyMark), true, 'not rebuilt');
         // Past 600 lines the oldest go, and the text being read does not move.
         await emit(lines(208, 450));
         await page.waitForFunction(() => document.querySelectorAll('#console-lines .ln').length === 600);
         assert.equal(await topLine(), before);
       });
});

describe('prompts and redraws', () => {
  test('the configuration prompt waits until no dialog is open', async (t) => {
    const page = await preview(t);
    const prompt = 'st.configPrompt = {changes : ["Server address: play.example.net → play.other.net"]}';
    await page.locator('.news-card').first().click(); // opening an article pushes a state by itself
    await page.waitForSelector('.modal .news-body');
    await push(page, prompt);
    await page.waitForTimeout(300);
    assert.equal(await page.locator('.modal .news-body').count(), 1, 'the article stays open');
    await page.keyboard.press('Escape');
    await push(page, prompt);
    await page.waitForSelector('.modal >> text=New server settings found');
    assert.equal(await focusText(page), 'Keep current settings');
  });

  test('a redraw keeps what was typed into other fields', async (t) => {
    const page = await preview(t);
    await goView(page, 'servers');
    await page.locator('[data-k="srv-tab-mine"]').click();
    await page.locator('[data-k="srv-name"]').fill('My practice server');
    await page.locator('[data-k="srv-addr"]').fill('practice.exa');
    await push(page, 'st.servers[1].status.ping = 99');
    await page.waitForSelector('.srv-row >> text=/99 ms/');
    assert.equal(await page.locator('[data-k="srv-name"]').inputValue(), 'My practice server');
    assert.equal(await page.locator('[data-k="srv-addr"]').inputValue(), 'practice.exa');
    assert.equal(await focusKey(page), 'srv-addr');
  });

  test('the home character and the news strip’s place survive a redraw', async (t) => {
    const page = await preview(t);
    const left = await page.evaluate(async () => {
      document.querySelector('.hero-figure').fyMark = true;
      const strip = document.querySelector('.news-strip');
      strip.scrollLeft = strip.children[3].offsetLeft - strip.offsetLeft;
      await new Promise((r) => setTimeout(r, 300));
      return strip.scrollLeft;
    });
    assert.ok(left > 0);
    await push(page, 'st.server.ping = 77; st.news.items[0].title = "Changed"');
    await page.waitForSelector('.news-card >> text=Changed');
    assert.equal(await page.evaluate(() => document.querySelector('.hero-figure').fyMark), true);
    assert.equal(await page.evaluate(() => document.querySelector('.news-strip').scrollLeft), left);
  });
});

describe('focus', () => {
  test('Play hands the focus to the busy dock, then to the running game’s controls', async (t) => {
    const page = await preview(t);
    await page.locator('[data-k="play"]').focus();
    await page.keyboard.press('Enter');
    await page.waitForSelector('[data-k="cancel"]');
    assert.equal(await focusKey(page), 'cancel');
    await page.waitForSelector('[data-k="play-output"]', {timeout : 8000});
    assert.equal(await focusKey(page), 'play-output');
    await push(page, 'st.game.running = false');
    await page.waitForSelector('[data-k="play"]');
    assert.equal(await focusKey(page), 'play');
  });

  test('closing the console or the support panel gives the focus back to what opened it', async (t) => {
    const page = await preview(t);
    const cases = [
      [ '[data-k="console"]', '#console', 'console', 'Escape' ],
      [ '[data-k="console"]', '#console', 'console', '[data-k="console-close"]' ],
      [ '#support-fab', '#support', 'BUTTON', 'Escape' ],
      [ '[data-k="nav-support"]', '#support', 'nav-support', '[data-k="sup-close"]' ],
    ];
    for (const [opener, panel, want, how] of cases) {
      await page.locator(opener).focus();
      await page.keyboard.press('Enter');
      await page.waitForSelector(`${panel}:not([hidden])`);
      // Pressed through the locator, which finds the control again right before the key goes in.
      if (how === 'Escape')
        await page.locator(`${panel} button`).first().press('Escape');
      else
        await page.locator(how).press('Enter');
      await page.waitForSelector(`${panel}[hidden]`, {state : 'attached', timeout : 10000}).catch((e) => {
        throw new Error(`${opener} closed by ${how}: ${e.message}`);
      });
      assert.equal(await focusKey(page), want, `${opener} closed by ${how}`);
      if (want === 'BUTTON') assert.equal(await page.evaluate(() => document.activeElement.id), 'support-fab');
    }
  });
});

describe('support', () => {
  test('only staff messages on a ticket count as replies', async (t) => {
    const page = await preview(t);
    const chat = (message) => page.evaluate((m) => window.FYDemo.emit('chat', {ticket : 7, message : m}), message);
    await chat({from : 'Emberfox', text : 'my own words', time : ''});
    await page.waitForTimeout(200);
    assert.equal(await page.locator('.toast').count(), 0);
    assert.equal(await page.locator('[data-k="nav-support"] .badge').count(), 0);
    await chat({from : 'Staff_Ash', text : 'We are on it.', time : '', staff : true});
    await page.waitForSelector('.toast >> text=Staff replied to ticket #7');
    assert.equal(await page.locator('[data-k="nav-support"] .badge').textContent(), '1');
    await page.locator('#support-fab').click();
    await page.waitForSelector('.sup-log .bubble');
    assert.deepEqual(await page.locator('.bubble.staff').allTextContents(), [ 'We are on it.' ]);
  });

  test('Ferro points to the tab where each setting lives', async (t) => {
    const page = await preview(t);
    await page.locator('#support-fab').click();
    await page.waitForSelector('.sup-log .bubble');
    const cases = [
      [ 'where do I pick a shader pack', 'Settings → Client' ],
      [ 'how much ram should I give', 'Settings → Game' ],
      [ 'low fps lag', 'Settings → Appearance' ],
    ];
    const answers = page.locator('.bubble.bot:not(.typing)');
    for (const [ask, tab] of cases) {
      const n = await answers.count();
      await page.locator('[data-k="support-input"]').fill(ask);
      await page.locator('[data-k="support-input"]').press('Enter');
      await waitFor(async () => (await answers.count()) > n, {what : `an answer to ${ask}`, timeout : 5000});
      assert.ok((await answers.last().textContent()).includes(tab), `${ask}: ${await answers.last().textContent()}`);
    }
  });
});

describe('roles for screen readers', () => {
  test('news cards are buttons inside list items', async (t) => {
    const page = await preview(t);
    const list = page.getByRole('list', {name : 'News articles'});
    assert.equal(await list.getByRole('listitem').count(), 12);
    assert.equal(await list.getByRole('listitem').getByRole('button').count(), 12);
  });

  test('the bell opens a menu of menu items that the arrow keys walk through', async (t) => {
    const page = await preview(t);
    await page.locator('[data-k="bell"]').focus();
    await page.keyboard.press('Enter');
    const menu = page.getByRole('menu', {name : 'Notifications'});
    await menu.waitFor();
    const items = await menu.getByRole('menuitem').allTextContents();
    assert.ok(items.length >= 3, items.join(' | '));
    assert.equal(await menu.locator(':scope > :not([role=menuitem])').count(), 0, 'nothing but menu items');
    assert.equal(await focusText(page), items[0]);
    await page.keyboard.press('ArrowDown');
    assert.equal(await focusText(page), items[1]);
    await page.keyboard.press('End');
    assert.equal(await focusText(page), items.at(-1));
    await page.keyboard.press('ArrowDown');
    assert.equal(await focusText(page), items[0], 'wraps round');
    await page.keyboard.press('Escape');
    await menu.waitFor({state : 'detached'});
    assert.equal(await focusKey(page), 'bell');
  });

  test('tab lists: one tab stop, arrow keys choose, each tab controls its panel', async (t) => {
    const page = await preview(t);
    for (const [view, label] of [[ 'settings', 'Settings' ], [ 'store', 'Store categories' ]]) {
      await goView(page, view);
      const list = page.getByRole('tablist', {name : label});
      await list.waitFor();
      const tabs = list.getByRole('tab');
      const names = await tabs.allTextContents();
      await tabs.first().click();
      await tabs.first().focus();
      await page.keyboard.press('ArrowRight');
      await page.waitForFunction(() => document.activeElement?.getAttribute('aria-selected') === 'true');
      assert.equal(await focusText(page), names[1], view);
      await page.keyboard.press('ArrowLeft');
      await page.keyboard.press('ArrowLeft');
      await page.waitForFunction((n) => document.activeElement?.textContent === n && document.activeElement.getAttribute('aria-selected') === 'true', names.at(-1));
      const state = await list.evaluate((el) => [...el.querySelectorAll('[role=tab]')].map((tab) => {
        const panel = document.getElementById(tab.getAttribute('aria-controls'));
        return {sel : tab.getAttribute('aria-selected'), stop : tab.tabIndex, panel : panel?.getAttribute('role'),
                by : panel?.getAttribute('aria-labelledby') === tab.id};
      }));
      assert.equal(state.filter((s) => s.stop === 0).length, 1, `${view}: one tab stop`);
      assert.ok(state.every((s) => s.panel === 'tabpanel'), `${view}: every tab names its panel`);
      assert.ok(state.filter((s) => s.sel === 'true').every((s) => s.by), `${view}: the panel names its tab`);
    }
  });

  test('while the intro plays, screen readers hear what is happening and how to skip it', async (t) => {
    const {context, page} = await newPage(browser);
    t.after(() => context.close());
    // Time stands still while the intro is looked at, so it cannot finish first.
    const now = Date.now();
    await page.clock.install({time : now});
    await page.clock.pauseAt(now + 1000);
    await page.goto(pathToFileURL(PREVIEW).href);
    const tree = await page.locator('body').ariaSnapshot();
    assert.match(tree, /dialog "Ferrowynd is starting"/);
    assert.match(tree, /progressbar/);
    assert.match(tree, /Press Enter to skip/);
    await page.clock.resume();
    await ready(page);
    assert.match(await page.locator('body').ariaSnapshot(), /button "Home"/);
  });
});
