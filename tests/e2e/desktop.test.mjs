// The real launcher on a real (virtual) desktop: its browser window, the tray it falls back to when that
// window is closed, the notification it gives then, reopening from the tray, and quitting, all next to a
// look-alike window of another program that the launcher must leave alone.
import assert from 'node:assert/strict';
import {chmodSync, existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join, resolve} from 'node:path';
import {after, test} from 'node:test';
import {fileURLToPath} from 'node:url';

import {
  alive,
  busCall,
  Child,
  fatal,
  itemAddress,
  lines,
  notifications,
  portFree,
  run,
  sleep,
  startDesktop,
  trayItems,
  waitFor,
  windows,
} from './desktop/session.mjs';

const repo = resolve(fileURLToPath(new URL('../..', import.meta.url)));
const binary = resolve(repo, process.env.FY_BINARY || 'build/ferrowynd');
const title = 'Ferrowynd Launcher';
const browserFlags = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-dev-shm-usage',
  '--disable-background-networking',
  '--disable-component-update',
  '--password-store=basic',
  '--use-mock-keychain',
];
const maximised = [ '_NET_WM_STATE_MAXIMIZED_VERT', '_NET_WM_STATE_MAXIMIZED_HORZ' ];
const stillRunning = {
  summary : 'Ferrowynd is still running',
  body : 'Click the Ferrowynd icon in the tray to open the launcher again, or right-click it to quit.',
};

const dir = mkdtempSync(join(tmpdir(), 'fy-desktop-'));
const cleanups = [];
after(async () => {
  for (const c of cleanups.reverse())
    await c().catch(() => {});
  rmSync(dir, {recursive : true, force : true});
});

// A home of its own for each test, in `name` below the shared folder.
function home(name) {
  const root = join(dir, name);
  mkdirSync(root);
  for (const d of ['appdata', 'home', 'run', 'data', 'config', 'cache'])
    mkdirSync(join(root, d), {mode : 0o700});
  const gameRoot = join(root, 'appdata', '.ferrowynd');
  mkdirSync(gameRoot);
  // Closing the window then keeps the launcher in the tray without asking.
  writeFileSync(join(gameRoot, 'launcher.json'), JSON.stringify({closeAction : 'background'}));
  // exec keeps the pid, which is how the launcher tells its window from others with the same title.
  const wrapper = join(root, 'browser.sh');
  writeFileSync(
      wrapper,
      [
        '#!/bin/sh',
        `echo "$$" >> '${root}/browser-pids'`,
        `printf '%s\\n' "$@" >> '${root}/browser-args'`,
        `exec /usr/bin/chromium ${browserFlags.join(' ')} "$@"`,
        '',
      ].join('\n'),
  );
  chmodSync(wrapper, 0o755);
  return {
    root,
    gameRoot,
    env : {
      PATH : process.env.PATH,
      LANG : 'C.UTF-8',
      APPDATA : join(root, 'appdata'),
      HOME : join(root, 'home'),
      XDG_RUNTIME_DIR : join(root, 'run'),
      XDG_DATA_HOME : join(root, 'data'),
      XDG_CONFIG_HOME : join(root, 'config'),
      XDG_CACHE_HOME : join(root, 'cache'),
      FERROWYND_BROWSER : wrapper,
    },
  };
}

test('the launcher keeps to its own window, falls back to the tray, reopens and quits', {timeout : 120000},
     async () => {
       const {root, gameRoot, env} = home('with-tray');
       const instance = join(gameRoot, 'launcher-ui', 'instance.json');
       const browserPids = () => lines(join(root, 'browser-pids')).map(Number);

       let step = 'waiting for the port the launcher tries first';
       let launcher = null;
       let desktop = null;
       let shared = '';
       try {
         // Another launcher on that port would share it with ours and take some of our page's requests.
         shared = await portFree(47615).then(
             () => '', () => '\n(another program listened on port 47615, so the launcher shared it)');

         step = 'starting the desktop';
         desktop = await startDesktop(env);
         cleanups.push(() => desktop.stop());
         const denv = desktop.env;

         const windowOf = async (pid) =>
             (await windows(denv)).find((w) => w.pid === pid && w.name.startsWith(title));
         const running = (child) => {
           if (!child.running)
             throw fatal(`${child.name} ended: ${JSON.stringify(child.exit)}\n${child.output}`);
         };

         step = 'starting a look-alike window of another program';
         const lookalike = new Child(
             'look-alike',
             '/usr/bin/chromium',
             [
               ...browserFlags, `--user-data-dir=${join(root, 'lookalike')}`, '--no-first-run',
               `--app=data:text/html,<title>${title}</title>hello`
             ],
             {env : denv},
         );
         cleanups.push(() => lookalike.stop());
         const other = await waitFor(
             async () => {
               running(lookalike);
               return windowOf(lookalike.pid);
             },
             {timeout : 30000, what : 'the look-alike window'},
         );

         const start = () => {
           const c = new Child('launcher', binary, [], {env : denv});
           cleanups.push(() => c.stop());
           return c;
         };
         // Our window: the newest browser the launcher started, found by its pid and title, maximised.
         const ourWindow = async (c, count) => {
           const pid = await waitFor(
               () => {
                 running(c);
                 return browserPids()[count - 1];
               },
               {timeout : 15000, what : `browser start number ${count}`},
           );
           const seen = Date.now();
           const w = await waitFor(
               async () => {
                 running(c);
                 const w = await windowOf(pid);
                 return w && maximised.every((s) => w.state.includes(s)) && w;
               },
               {timeout : 30000, what : `a maximised window of browser ${pid}`},
           );
           return {pid, seen, ...w};
         };
         const trayEntry = (c) => waitFor(
             async () => {
               running(c);
               return (await trayItems(denv))[0];
             },
             {timeout : 10000, what : 'the tray icon'},
         );
         const closeWindow = (w) => run('wmctrl', [ '-i', '-c', `0x${w.id.toString(16)}` ], denv);

         step = 'opening the launcher window';
         launcher = start();
         const first = await ourWindow(launcher, 1);
         assert.notEqual(first.id, other.id, 'the launcher took the look-alike window for its own');
         const otherNow = await windowOf(lookalike.pid);
         assert.ok(otherNow, 'the look-alike window went away');
         assert.ok(!maximised.some((s) => otherNow.state.includes(s)),
                   `the look-alike was maximised: ${otherNow.state}`);
         assert.ok(existsSync(instance), 'no instance.json while the launcher runs');
         const address = lines(join(root, 'browser-args')).find((a) => a.startsWith('--app='));
         assert.match(address, /^--app=http:\/\/127\.0\.0\.1:\d+\/\?k=/);
         // The page opens its event stream a moment after its title shows; a window closed before that counts
         // as one that never opened.
         await sleep(6000);

         step = 'closing the window as a player would';
         await closeWindow(first);
         await waitFor(async () => !(await windowOf(first.pid)), {what : 'the first window to go'});
         const entry = await trayEntry(launcher);
         assert.ok(launcher.running, 'the launcher ended although its close action is background');
         assert.ok(existsSync(instance), 'instance.json went away while the launcher runs in the tray');
         await waitFor(() => !alive(first.pid), {what : `browser ${first.pid} to end with its window`});
         const noted =
             await waitFor(async () => (await notifications(denv)).length > 0 && notifications(denv), {
               what : 'the notification',
             });
         assert.deepEqual(noted, [ stillRunning ]);

         step = 'reopening from the tray';
         // The launcher opens a window at most once per 8 s, so a double click cannot start two browsers.
         await sleep(first.seen + 8500 - Date.now());
         const item = itemAddress(entry);
         await busCall(denv, item.service, item.path, 'org.kde.StatusNotifierItem.Activate', 'int32:0',
                       'int32:0');
         const second = await ourWindow(launcher, 2);
         assert.notEqual(second.pid, first.pid);
         const reopened = lines(join(root, 'browser-args')).filter((a) => a.startsWith('--app='));
         assert.equal(reopened.length, 2, `browser addresses: ${reopened}`);
         // Once the page is back the icon goes: it only stands for a launcher without a window.
         await waitFor(
             async () => {
               running(launcher);
               return (await trayItems(denv)).length === 0;
             },
             {timeout : 15000, what : 'the tray icon to go once the page is back'},
         );

         step = 'closing the window a second time';
         await closeWindow(second);
         const again = await trayEntry(launcher);
         await sleep(1000); // the notification would go out with the icon
         assert.deepEqual(await notifications(denv), [ stillRunning ], 'the player was told more than once');

         step = 'quitting from the tray menu';
         const menuAt = itemAddress(again);
         await busCall(denv, menuAt.service, '/MenuBar', 'com.canonical.dbusmenu.Event', 'int32:3',
                       'string:clicked', 'variant:int32:0', 'uint32:0');
         const quit = await Promise.race([ launcher.exited, sleep(8000).then(() => 'still running') ]);
         assert.deepEqual(quit, {code : 0, signal : null}, launcher.output);
         assert.ok(!existsSync(instance), 'instance.json outlived the launcher');
         for (const pid of browserPids())
           assert.ok(!alive(pid), `browser ${pid} outlived the launcher`);
         await waitFor(async () => (await trayItems(denv)).length === 0,
                       {what : 'the tray icon to go with the launcher'});

         step = 'quitting by a stop signal while the window is open';
         launcher = start();
         const third = await ourWindow(launcher, 3);
         await sleep(1500);
         process.kill(launcher.pid, 'SIGTERM');
         const stopped = await Promise.race([ launcher.exited, sleep(10000).then(() => 'still running') ]);
         assert.deepEqual(stopped, {code : 0, signal : null}, launcher.output);
         assert.ok(!alive(third.pid), `browser ${third.pid} outlived the launcher`);
         assert.ok(!(await windowOf(third.pid)), 'our window outlived the launcher');
         assert.ok(!existsSync(instance), 'instance.json outlived the launcher');

         step = 'checking the look-alike was left alone';
         assert.ok(lookalike.running && alive(lookalike.pid), 'the look-alike browser ended');
         const left = await windowOf(lookalike.pid);
         assert.ok(left, 'the look-alike window was closed');
         assert.ok((await windows(denv)).some((w) => w.id === other.id),
                   'the look-alike left the client list');
         assert.deepEqual(await notifications(denv), [ stillRunning ]);
       } catch (e) {
         e.message = `${step}: ${e.message}${shared}\n--- launcher\n${launcher?.output ?? ''}\n${
             desktop?.log() ?? ''}`;
         throw e;
       }
     });

test('without a tray the launcher tells how to come back, and ends with its display', {timeout : 90000},
     async () => {
       const {root, gameRoot, env} = home('no-tray');
       const instance = join(gameRoot, 'launcher-ui', 'instance.json');
       let step = 'waiting for the port the launcher tries first';
       let launcher = null;
       let desktop = null;
       try {
         await portFree(47615);

         step = 'starting a desktop whose tray watcher has no host';
         desktop = await startDesktop(env, {trayHost : false});
         cleanups.push(() => desktop.stop());
         const denv = desktop.env;

         step = 'opening the launcher window';
         launcher = new Child('launcher', binary, [], {env : denv});
         cleanups.push(() => launcher.stop());
         const running = () => {
           if (!launcher.running)
             throw fatal(`the launcher ended: ${JSON.stringify(launcher.exit)}\n${launcher.output}`);
         };
         const pid = await waitFor(
             () => {
               running();
               return lines(join(root, 'browser-pids')).map(Number)[0];
             },
             {what : 'the browser start'},
         );
         const ours = await waitFor(
             async () => {
               running();
               return (await windows(denv)).find((w) => w.pid === pid && w.name.startsWith(title));
             },
             {timeout : 30000, what : `a window of browser ${pid}`},
         );
         await sleep(6000); // the page's event stream is open by then

         step = 'closing the window, with the close action background';
         await run('wmctrl', [ '-i', '-c', `0x${ours.id.toString(16)}` ], denv);
         const noted =
             await waitFor(async () => (await notifications(denv)).length > 0 && notifications(denv), {
               what : 'the notification',
             });
         assert.deepEqual(noted, [ {
                            summary : 'Ferrowynd Launcher',
                            body : 'Ferrowynd Launcher is still running. Start it again to reopen it.',
                          } ]);
         assert.ok(launcher.running, 'the launcher ended although its close action is background');

         step = 'ending the display';
         await desktop.children.find((c) => c.name === 'Xvfb').stop();
         const ended = await Promise.race([ launcher.exited, sleep(10000).then(() => 'still running') ]);
         assert.deepEqual(ended, {code : 0, signal : null}, launcher.output);
         assert.ok(!existsSync(instance), 'instance.json outlived the launcher');
         for (const p of lines(join(root, 'browser-pids')).map(Number))
           assert.ok(!alive(p), `browser ${p} outlived the launcher`);
       } catch (e) {
         e.message =
             `${step}: ${e.message}\n--- launcher\n${launcher?.output ?? ''}\n${desktop?.log() ?? ''}`;
         throw e;
       }
     });
