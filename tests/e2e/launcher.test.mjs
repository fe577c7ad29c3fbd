// The page against the real launcher: session handover, settings, profiles, toasts, console, deep links,
// reconnection and escaping, plus a screenshot of every view for a person to look at.
import assert from 'node:assert/strict';
import {after, before, describe, test} from 'node:test';

import {keyTree, sampleState} from '../../web/lib/sample.js';
import {partErrors, SHAPES} from '../web/snapshot-shapes.mjs';

import {
  launchBrowser,
  Launcher,
  makeRoot,
  newPage,
  ready,
  recordActions,
  sentActions,
  shot,
  waitFor,
  withLauncher as withSharedLauncher
} from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// A launcher with its own game root for one group of tests; each test gets a fresh page.
const withLauncher = () => withSharedLauncher(() => browser);

const view = (page) => page.evaluate(() => window.FY.UI.view);
const nav = (page, label) => page.locator('#sidebar .nav', {hasText : label}).click();

describe('session', () => {
  const s = withLauncher();

  test('the one-time code becomes a strict, script-proof session cookie', async () => {
    const cookies = await s.context.cookies(s.fy.origin);
    const c = cookies.find((x) => x.name === 'fy_session');
    assert.ok(c, 'fy_session cookie set');
    assert.equal(c.httpOnly, true);
    assert.equal(c.sameSite, 'Strict');
    assert.equal(await s.page.evaluate(() => document.cookie.includes('fy_session')), false);
    assert.match(await s.page.locator('.account strong').textContent(), /Add a profile/);
  });

  test('the same code a second time gives no session: the page shows the expired screen', async () => {
    const {context, page} = await newPage(browser);
    try {
      await page.goto(s.fy.address);
      await page.waitForSelector('#fatal:not([hidden])');
      assert.match(await page.locator('#fatal h1').textContent(), /This launcher window has expired/);
      assert.equal(await page.locator('#app').isHidden(), true);
      assert.equal((await context.cookies()).length, 0);
      await shot(page, 'expired');
    } finally {
      await context.close();
    }
  });
});

describe('settings and profiles', () => {
  const s = withLauncher();

  test('a setting changed in the page is saved and comes back in the next state', async () => {
    const {page, fy} = s;
    await nav(page, 'Settings');
    await page.locator('.tab', {hasText : 'Game'}).click();
    const box = page.locator('[data-k="set-fullscreen"]');
    assert.equal(await box.isChecked(), false);
    await box.focus();
    await page.keyboard.press('Space'); // operable from the keyboard
    await waitFor(() => fy.settingsFile().fullscreen === true, {what : 'launcher.json to hold fullscreen'});
    await page.waitForFunction(() => window.FY.ST.settings.fullscreen === true);
    assert.equal(await page.locator('[data-k="set-fullscreen"]').isChecked(), true);
    // Focus stays on the control across the redraw the state brought.
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.k), 'set-fullscreen');

    await page.locator('.tab', {hasText : 'General'}).click();
    await page.locator('[data-k="set-closeAction"]').selectOption('background');
    await waitFor(() => fy.settingsFile().closeAction === 'background', {what : 'closeAction saved'});
  });

  test('a refused setting shows the launcher’s reason, changes nothing and shows the stored value again',
       async () => {
         const {page, fy} = s;
         await page.locator('.tab', {hasText : 'Game'}).click();
         const cases = [
           [ 'width', '100', /window size/ ],
           [ 'javaPath', '/usr/bin/python3', /Java path/ ],
           [ 'jvmArgs', '-javaagent:evil.jar', /./ ],
         ];
         for (const [key, typed, reason] of cases) {
           const before = fy.settingsFile()[key];
           const shown = await page.locator(`[data-k="set-${key}"]`).inputValue();
           await page.evaluate(() => document.querySelectorAll('.toast').forEach((t) => t.remove()));
           await page.locator(`[data-k="set-${key}"]`).fill(typed);
           await page.locator(`[data-k="set-${key}"]`).press('Tab');
           await page.waitForSelector('.toast.err');
           assert.match(await page.locator('.toast.err').textContent(), reason, key);
           assert.equal(fy.settingsFile()[key], before, key);
           await waitFor(async () => (await page.locator(`[data-k="set-${key}"]`).inputValue()) === shown,
                         {what : `${key} to show ${JSON.stringify(shown)} again`});
         }
       });

  test('the profiles dialog checks the name as it is typed and adds the profile', async () => {
    const {page, fy} = s;
    await page.locator('.account').click();
    const hint = page.locator('#prof-hint');
    const input = page.locator('#prof-name');
    const cases = [
      [ '', '3–16 letters, numbers or underscores.' ],
      [ 'ab', 'Only A–Z, 0–9 and _, 3 to 16 characters.' ],
      [ 'bad name!', 'Only A–Z, 0–9 and _, 3 to 16 characters.' ],
      [ 'Ember_Fox', 'Looks good.' ],
    ];
    for (const [typed, want] of cases) {
      await input.fill(typed);
      assert.equal(await hint.textContent(), want, `hint for ${JSON.stringify(typed)}`);
    }
    await shot(page, 'profiles');
    await page.locator('.modal .btn.primary', {hasText : 'Add'}).click();
    await page.waitForFunction(() => window.FY.ST.account.active === 'Ember_Fox');
    assert.equal(await page.locator('.account strong').textContent(), 'Ember_Fox');
    const saved = fy.settingsFile();
    assert.equal(saved.username, 'Ember_Fox');
    assert.deepEqual(saved.profiles, [ 'Ember_Fox' ]);
  });

  test('toasts: five errors in a row leave the last four', async () => {
    const {page} = s;
    await page.evaluate(() => document.querySelectorAll('.toast').forEach((t) => t.remove()));
    // Five refusals from the launcher itself, each shown as the page shows any failed action.
    for (let i = 0; i < 5; i++)
      await page.evaluate((n) => window.FY.act('servers.remove', {id : `gone-${n}`}), i);
    await waitFor(async () => (await page.locator('.toast.err').count()) === 4, {what : 'four toasts'});
    await page.waitForTimeout(300);
    assert.equal(await page.locator('.toast').count(), 4);
    assert.match(await page.locator('.toast').first().textContent(), /isn.t in your list/);
  });
});

describe('servers and escaping', () => {
  const s = withLauncher();

  test('a server name holding markup shows as text and loads nothing', async () => {
    const {page, fy} = s;
    const evil = '<img src=x onerror=alert(1)>';
    const loads = [];
    page.on('request', (r) => /\/x$/.test(new URL(r.url()).pathname) && loads.push(r.url()));
    await nav(page, 'Servers');
    await page.locator('[data-k="srv-tab-mine"]').click();
    await page.locator('#srv-name').fill(evil);
    await page.locator('#srv-addr').fill('evil.example:25570');
    await page.locator('#srv-addr').press('Enter');
    await page.waitForFunction(() => window.FY.ST.servers.length === 2);
    const title = page.locator('.srv-row .srv-title').nth(1);
    assert.equal(await title.textContent(), evil);
    assert.equal(await page.locator('.srv-list img[src="x"]').count(), 0);
    assert.equal(await page.locator('img[src="x"]').count(), 0);
    assert.deepEqual(loads, []);
    assert.deepEqual(page.errors, []);
    assert.equal(fy.settingsFile().servers[0].name, evil);
    await shot(page, 'servers');

    await page.locator(`.srv-row button[aria-label="Remove ${evil}"]`).click();
    await page.locator('.modal .btn.danger').click();
    await page.waitForFunction(() => window.FY.ST.servers.length === 1);
  });
});

describe('deep links', () => {
  const s = withLauncher();

  test('a view link opens that view; a link to a view this build lacks is ignored', async () => {
    const {page, fy} = s;
    await fy.handOver('ferrowynd://view/settings');
    await waitFor(async () => (await view(page)) === 'settings', {what : 'the settings view'});
    await fy.handOver('ferrowynd://view/chat');
    await page.waitForTimeout(1200);
    assert.equal(await view(page), 'settings');
    assert.equal(await page.locator('.modal').count(), 0);
  });

  test('a play link offers to play and never starts the game by itself', async () => {
    const {page, fy} = s;
    await fy.handOver('ferrowynd://play');
    await page.waitForSelector('.modal');
    assert.match(await page.locator('.modal h2').textContent(), /^Play .+\?$/);
    assert.equal(await view(page), 'home');
    await page.waitForTimeout(800);
    const st = await page.evaluate(() => window.FY.ST.game);
    assert.equal(st.busy, false);
    assert.equal(st.running, false);
    assert.equal(await page.locator('.toast.err').count(), 0, 'no launch was attempted');
    await shot(page, 'play-offer');
    await page.locator('.modal .btn', {hasText : 'Not now'}).click();
    assert.equal(await page.locator('.modal').count(), 0);
  });

  test('the page opens on the view it was left on, or on home when that view is gone or unreadable',
       async () => {
         const {context, fy} = s;
         const p = await context.newPage();
         try {
           await p.goto(`${fy.origin}/`);
           await ready(p);
           for (const [stored, want] of [[ '"screenshots"', 'screenshots' ], [ '"chat"', 'home' ],
                                         [ '"no-such-view"', 'home' ], [ '{broken', 'home' ]]) {
             await p.evaluate((v) => localStorage.setItem('fy.view', v), stored);
             await p.reload();
             await ready(p);
             assert.equal(await view(p), want, `stored ${stored}`);
           }
         } finally {
           await p.close();
         }
       });
});

describe('restarts', () => {
  test('the page reconnects to a restarted launcher and catches up; without a new session it expires',
       async () => {
         const root = makeRoot();
         const fy = new Launcher(root);
         const {context, page} = await newPage(browser);
         try {
           await fy.start();
           await page.goto(fy.address);
           await ready(page);
           // While the launcher is away the page's requests find nobody; the restarted launcher gives this
           // browser a session through its new start address before the page may reach it again.
           await page.route('**/api/state', (r) => r.abort('connectionrefused'));
           await fy.stop();
           await page.waitForSelector('#reconnect:not([hidden])');
           await shot(page, 'reconnecting');
           const origin = fy.origin;
           await fy.start();
           assert.equal(fy.origin, origin, 'the launcher came back on its port');
           const res = await fetch(fy.address, {redirect : 'manual'});
           const token = /fy_session=([^;]+)/.exec(res.headers.get('set-cookie') || '')?.[1];
           assert.ok(token, 'the new start address hands out a session');
           await context.addCookies([
             {name : 'fy_session', value : token, url : fy.origin, httpOnly : true, sameSite : 'Strict'}
           ]);
           await page.unroute('**/api/state');
           await page.waitForSelector('#reconnect[hidden]', {state : 'attached', timeout : 20000})
               .catch(async (e) => {
                 const info = await page.evaluate(() => ({
                                                    offline : window.FY.UI.offline,
                                                    fatal : document.getElementById('fatal').textContent
                                                  }));
                 throw new Error(`${e.message}\n${JSON.stringify(info)}\n${fy.output}`);
               });
           await page.waitForSelector('.toast.ok >> text=Reconnected to the launcher.');

           // The next restart gives the old page no session: it shows the expired screen instead of retrying.
           await fy.stop();
           await fy.start();
           await page.waitForSelector('#fatal:not([hidden])', {timeout : 25000});
           assert.match(await page.locator('#fatal h1').textContent(), /This launcher window has expired/);
         } finally {
           await context.close();
           await fy.stop();
           root.cleanup();
         }
       });
});

describe('preview mode and the console', () => {
  const s = withLauncher();

  test('the sample state has the launcher’s key tree; what the launcher sends empty has a written shape',
       async () => {
         const real = await s.page.evaluate(async () => (await fetch('/api/state')).json());
         const sample = sampleState();
         assert.deepEqual(Object.keys(sample).sort(), Object.keys(real).filter((k) => k !== 'configPrompt').sort());
         // Where the launcher sends something empty (a part not produced yet, or an empty list), the key tree
         // says nothing: the written shape of its record speaks for it, and the launcher's part must fit it.
         const hasEmpty = (v) => v && typeof v === 'object' &&
                                 (!Object.keys(v).length || Object.values(v).some(hasEmpty));
         for (const part of Object.keys(real).filter((k) => hasEmpty(real[k]))) {
           assert.ok(SHAPES[part], `${part} is sent empty somewhere: its shape must be written down`);
           assert.deepEqual(partErrors(part, real[part]), [], `the launcher's ${part}`);
           assert.deepEqual(partErrors(part, sample[part]), [], `the sample's ${part}`);
         }
         for (const part of Object.keys(real).filter((k) => !hasEmpty(real[k])))
           assert.deepEqual(keyTree(sample[part]), keyTree(real[part]), part);
       });

  test('a log event with reset starts the console over', async () => {
    const {context} = s;
    const page = await context.newPage();
    try {
      await page.addInitScript(() => { window.FY_DEMO = true; });
      await page.goto(`${s.fy.origin}/`);
      await ready(page);
      assert.equal(await page.locator('.version').textContent(), 'preview');
      await page.locator('[data-k="console"]').click();
      await page.waitForSelector('.ln.empty');
      const emit = (ev) => page.evaluate((e) => window.FYDemo.emit('log', e), ev);
      await emit({lines : [ '[main/INFO]: old run', '[main/ERROR]: boom' ]});
      await page.waitForSelector('.ln.err');
      await emit({reset : true, lines : [ '[main/INFO]: new run', '[main/WARN]: careful' ]});
      await waitFor(async () => (await page.locator('#console-lines .ln').allTextContents()).join('|') ===
                                '[main/INFO]: new run|[main/WARN]: careful',
                    {what : 'the console to start over'});
      assert.equal(await page.locator('.ln.warn').count(), 1);
      await shot(page, 'console');
      // The console keeps at most 600 lines.
      await emit({lines : Array.from({length : 700}, (_, i) => `line ${i}`)});
      await waitFor(async () => (await page.locator('#console-lines .ln').count()) === 600,
                    {what : '600 lines'});
    } finally {
      await page.close();
    }
  });
});

describe('preview mode: page behaviour fed by events', () => {
  const s = withLauncher();

  // A preview page whose actions are recorded; `reply` answers chosen types.
  async function previewPage(reply = {}) {
    const page = await s.context.newPage();
    await page.addInitScript(() => { window.FY_DEMO = true; });
    await page.goto(`${s.fy.origin}/`);
    await ready(page);
    await recordActions(page, reply);
    await page.evaluate(() => window.FY.goView('home')); // the last test may have left another view stored
    return page;
  }
  const sent = sentActions;

  test('the console keeps the snapshot’s lines when later state events come without any', async () => {
    const page = await previewPage();
    try {
      const state = await page.evaluate(() => window.FYDemo.state());
      state.log.lines = [ '[main/INFO]: from the snapshot', '[main/ERROR]: it broke' ];
      await page.evaluate((st) => window.FYDemo.emit('state', st), state);
      await page.locator('[data-k="console"]').click();
      await page.waitForSelector('.ln.err');
      // The launcher's events carry the log's path but never its lines.
      delete state.log.lines;
      state.status = {kind : 'info', text : 'Something else changed.'};
      await page.evaluate((st) => window.FYDemo.emit('state', st), state);
      await page.waitForSelector('.status-text >> text=Something else changed.');
      assert.deepEqual(await page.locator('#console-lines .ln').allTextContents(),
                       [ '[main/INFO]: from the snapshot', '[main/ERROR]: it broke' ]);
      await page.evaluate(() => window.FYDemo.emit('log', {lines : [ 'one more' ]}));
      await waitFor(async () => (await page.locator('#console-lines .ln').count()) === 3, {what : 'the line appended'});
    } finally {
      await page.close();
    }
  });

  test('pages the owner turned off leave the navigation; the owner still sees them, marked', async () => {
    const page = await previewPage();
    try {
      const state = await page.evaluate(() => window.FYDemo.state());
      state.site.sections.store = false;
      state.site.sections.mods = false;
      await page.evaluate((st) => window.FYDemo.emit('state', st), state);
      await page.waitForFunction(() => !document.querySelector('[data-k="nav-store"]'));
      for (const k of [ 'store', 'mods', 'updates' ]) assert.equal(await page.locator(`[data-k="nav-${k}"]`).count(), 0, k);
      await page.evaluate(() => window.FY.goView('store'));
      await page.waitForSelector('.toast >> text=That page is turned off on this server.');
      assert.equal(await view(page), 'home');

      state.site.preview = true; // the owner's own launcher
      await page.evaluate((st) => window.FYDemo.emit('state', st), state);
      await page.waitForSelector('[data-k="nav-store"] .nav-off');
      await page.evaluate(() => window.FY.goView('store'));
      await page.waitForFunction(() => window.FY.UI.view === 'store');
    } finally {
      await page.close();
    }
  });

  test('asking for staff opens a ticket once, then replies go to that ticket by number', async () => {
    const page = await previewPage({'support.ticket' : {ok : true, ticket : 42}, 'support.reply' : {ok : true}});
    try {
      const state = await page.evaluate(() => window.FYDemo.state());
      state.support.mode = 'hub';
      await page.evaluate((st) => window.FYDemo.emit('state', st), state);
      await page.locator('#support-fab').click();
      const say = async (text) => {
        await page.locator('[data-k="support-input"]').fill(text);
        await page.locator('[data-k="support-input"]').press('Enter');
      };
      await say('my game crashes on start');
      await say('talk to staff please');
      await page.waitForSelector('.bubble.bot >> text=/ticket #42/', {timeout : 5000});
      await say('it happens with OptiFine on');
      await waitFor(async () => (await sent(page, 'support.reply')).length === 1, {what : 'the reply sent'});
      assert.deepEqual(await sent(page, 'support.ticket'),
                       [ {text : 'my game crashes on start\ntalk to staff please', priority : 'medium'} ]);
      assert.deepEqual(await sent(page, 'support.reply'), [ {id : 42, text : 'it happens with OptiFine on'} ]);
      // Replies are announced through one live region that outlasts the chat's redraws.
      assert.match(await page.locator('#sup-announce').textContent(), /^Ferro: /);
    } finally {
      await page.close();
    }
  });

  test('keyboard and window guards: a button that turns itself off keeps focus; drops never navigate', async () => {
    const page = await previewPage();
    try {
      // Join starts the game: the button turns off while it works, and the keyboard stays on it.
      await page.locator('[data-k="join"]').focus();
      await page.keyboard.press('Enter');
      await page.waitForSelector('[data-k="join"][aria-disabled="true"]');
      assert.equal(await page.evaluate(() => document.activeElement?.dataset.k), 'join');
      await page.keyboard.press('Enter'); // ignored while off
      assert.equal((await sent(page, 'launch')).length, 1);

      for (const view of [ 'settings', 'mods' ]) {
        await page.evaluate((v) => window.FY.goView(v), view);
        const prevented = await page.evaluate(() => {
          const dt = new DataTransfer();
          dt.setData('text/uri-list', 'https://example.com/');
          const out = {};
          for (const t of [ 'dragover', 'drop' ]) {
            const ev = new DragEvent(t, {dataTransfer : dt, bubbles : true, cancelable : true});
            document.querySelector('#view').dispatchEvent(ev);
            out[t] = ev.defaultPrevented;
          }
          return out;
        });
        assert.deepEqual(prevented, {dragover : true, drop : true}, view);
      }
    } finally {
      await page.close();
    }
  });

  test('the configuration prompt comes back until it is answered',
       async () => {
         const page = await previewPage();
         try {
           const state = await page.evaluate(() => window.FYDemo.state());
           state.configPrompt = {changes : [ 'Server address: play.example.net → play.other.net' ]};
           const push = () => page.evaluate((st) => window.FYDemo.emit('state', st), state);
           await push();
           await page.waitForSelector('.modal >> text=New server settings found');
           await page.keyboard.press('Escape');
           await page.waitForFunction(() => !document.querySelector('.modal'));
           await push();
           await page.waitForSelector('.modal >> text=New server settings found');
           await page.locator('.modal .btn', {hasText : 'Keep current settings'}).click();
           assert.equal((await sent(page, 'configKeep')).length, 1);
           await push();
           await page.waitForTimeout(300);
           assert.equal(await page.locator('.modal').count(), 0, 'answered: not asked again');
         } finally {
           await page.close();
         }
       });

  test('a news card opens the article and marks it read; dialogs keep Tab inside and give focus back', async () => {
    const page = await previewPage();
    try {
      await page.locator('.news-card.unread').first().click();
      await page.waitForSelector('.modal .news-body');
      assert.deepEqual(await sent(page, 'news.read'), [ {ids : [ 'season-4' ]} ]);
      await page.keyboard.press('Escape');
      await page.waitForFunction(() => !document.querySelector('.modal'));

      await page.locator('[data-k="account"]').focus();
      await page.keyboard.press('Enter');
      await page.waitForSelector('.modal');
      for (let i = 0; i < 12; i++) {
        await page.keyboard.press(i % 3 ? 'Tab' : 'Shift+Tab');
        assert.ok(await page.evaluate(() => !!document.activeElement.closest('.modal')), `focus left the dialog at ${i}`);
      }
      // A state push redraws the top bar while the dialog is open: focus still comes back to the button.
      await page.evaluate(async () => {
        const st = await window.FYDemo.state();
        st.server.ping = 99;
        window.FYDemo.emit('state', st);
      });
      await page.waitForSelector('#topbar >> text=/99 ms/');
      await page.keyboard.press('Escape');
      await page.waitForFunction(() => document.activeElement?.dataset.k === 'account');
    } finally {
      await page.close();
    }
  });
});

describe('mods', () => {
  const s = withLauncher();

  test('a jar given to the drop zone goes to the launcher, and its answer shows beside the file', async () => {
    const {page} = s;
    await nav(page, 'Mods');
    const uploads = [];
    page.on('request', (r) => r.url().includes('/api/mods/upload') && uploads.push(new URL(r.url()).searchParams.get('name')));
    await page.locator('.mods-drop input[type=file], input[type=file]').first().setInputFiles(
        [ {name : 'Tiny Mod-1.0.jar', mimeType : 'application/java-archive', buffer : Buffer.from('PK\x05\x06' + '\0'.repeat(18))},
          {name : 'notes.txt', mimeType : 'text/plain', buffer : Buffer.from('not a mod')} ]);
    // The text file never leaves the page; the jar does, and the launcher's reason is shown for it.
    await page.waitForSelector('.upl.err >> text=/has no code in it/i', {timeout : 10000});
    assert.deepEqual(uploads, [ 'Tiny Mod-1.0.jar' ]);
    assert.equal(await page.locator('.upl.err').count(), 2);
  });
});

describe('views', () => {
  const s = withLauncher();

  test('every view renders and is saved as a screenshot', async () => {
    const {page} = s;
    const labels = await page.locator('#sidebar .nav').allTextContents();
    for (const bad of ['Chat', 'Wardrobe', 'Discover', 'Staff', 'Owner'])
      assert.ok(!labels.some((l) => l.includes(bad)), `${bad} is not offered yet`);
    const keys = await page.evaluate(() => Object.keys(window.FY.views));
    for (const key of keys) {
      await page.evaluate((k) => window.FY.goView(k), key);
      await page.waitForFunction((k) => document.querySelector('.nav.on') && window.FY.UI.view === k, key);
      await page.waitForTimeout(150);
      assert.ok((await page.locator('#view').textContent()).trim().length > 0, `${key} shows something`);
      await shot(page, `view-${key}`);
    }
    await page.locator('#support-fab').click();
    await page.locator('.sup-topics .chip-btn', {hasText : 'Low FPS'}).click();
    await page.waitForSelector('.bubble.bot >> text=/FPS/', {timeout : 5000});
    await shot(page, 'support');
    assert.deepEqual(page.errors, []);
  });
});
