// The settings view: every control saves the moment it changes, and each tab shows only what this launcher
// can actually do. Whatever depends on the server's Hub says so plainly when there is none, rather than
// offering buttons that can only fail.
import {fmtTime, h, icon, tabList, tabPanel} from './dom.js';

export const TABS = [
  [ 'general', 'General' ],
  [ 'game', 'Game' ],
  [ 'client', 'Client' ],
  [ 'appearance', 'Appearance' ],
  [ 'account', 'Account' ],
  [ 'sync', 'Sync' ],
  [ 'more', 'More' ],
];

// What the import from the stock game folder can bring, in the order the launcher reports them.
export const IMPORTS = [
  [ 'options', 'Video, controls and sound options' ],
  [ 'servers', 'Multiplayer server list' ],
  [ 'packs', 'Resource packs' ],
];

export function currentTab(ui, stored) {
  const known = (k) => TABS.some(([ t ]) => t === k);
  if (known(ui)) return ui;
  return known(stored) ? stored : 'general';
}

// Number fields go to the launcher as JSON integers: a text or a fraction would be refused as a bad patch
// instead of getting the launcher's own explanation, and an empty field is sent as 0 for the same reason.
export function intOf(v) {
  const n = Number(typeof v === 'string' ? v.trim() || NaN : v);
  return Number.isFinite(n) ? Math.round(n) : 0;
}

// The skip list after one category is switched: everything that was off stays off.
export function skipAfter(categories, id, on) {
  return categories.filter((cat) => (cat.id === id ? !on : !cat.on)).map((cat) => cat.id);
}

// Whether this launcher talks to a Hub, and whether this PC is linked to an account there. Sync, ads and the
// Hub connection each report it; a launcher that reports none of them has no Hub to offer.
export function hubState(sync, ads, hub = {}) {
  if (!(sync.hubOn === true || ads.hubOn === true || hub.configured === true)) return 'none';
  return sync.linked === true || ads.linked === true || hub.linked === true ? 'linked' : 'unlinked';
}
// Only the Hub connection's two flags, so friends coming and going do not redraw the settings.
const hubOf = (ST) => {
  const hub = ST.friends?.hub || {};
  return {
    configured : hub.configured === true,
    linked : hub.linked === true,
    user : typeof hub.user === 'string' ? hub.user : ''
  };
};

// Which steps of removing ads can work here, and the launcher's own reason when one cannot.
export function removeAdsSteps(ads) {
  const buy = ads.canBuy ? '' : "The server's store isn't connected yet, so ask staff how to remove ads.";
  let check = '';
  if (!ads.hubOn)
    check = 'Removing ads needs the Ferrowynd Hub on the server.';
  else if (!ads.linked)
    check = 'Link your account first (Friends → Link account), so the launcher knows the purchase is yours.';
  return {buy, check};
}

const hasView = (key) => !!globalThis.FY?.views?.[key];
const plural = (n, word) => `${n} ${word}${n === 1 ? '' : 's'}`;
const TINT = /^#[0-9a-fA-F]{6}$/;

const row = (title, text, ...controls) =>
    h('div', {class : 'set-row'},
      h('div', null, h('strong', {text : title}), text ? h('small', {class : 'muted', text}) : null),
      controls.length > 1 ? h('div', {class : 'set-actions'}, controls) : controls[0] || null);
const stackRow = (title, text, ...kids) =>
    h('div', {class : 'set-row stack'},
      h('div', null, h('strong', {text : title}), text ? h('small', {class : 'muted', text}) : null), kids);
const button = (key, label, run, extra = {}) => h('button', {
  class : `btn ${extra.kind || 'ghost'} sm`,
  type : 'button',
  'data-k' : key,
  onclick : run,
  ...extra.props
},
                                                  extra.icon ? icon(extra.icon) : null, label);
const switchBox = (key, label, checked, change, disabled = false) =>
    h('label', {class : 'switch'},
      h('input',
        {type : 'checkbox', 'data-k' : key, checked, disabled, 'aria-label' : label, onchange : change}),
      h('i'));
const checkBox = (key, label, checked, change) =>
    h('label', {class : 'set-check'},
      h('input', {type : 'checkbox', 'data-k' : key, checked, onchange : change}), h('span', {text : label}));

// Runs an action with its button marked busy, so a slow answer cannot be sent twice.
async function busy(c, key, run) {
  const UI = c.UI;
  if (UI.settingsBusy?.[key]) return null;
  UI.settingsBusy = {...UI.settingsBusy, [key] : true};
  c.render();
  try {
    return await run();
  } finally {
    const {[key] : _, ...rest} = UI.settingsBusy || {};
    UI.settingsBusy = rest;
    c.render();
  }
}
const isBusy = (c, key) => !!c.UI.settingsBusy?.[key];

// ---- tabs ----

function general(c, f) {
  const s = c.ST.settings;
  return [
    row('When I close the launcher', 'What closing the window does.',
        f.select('closeAction', 'When I close the launcher',
                 [ [ 'ask', 'Ask me' ], [ 'background', 'Keep running in the tray' ], [ 'quit', 'Quit' ] ])),
    row('Close the launcher when the game starts', null,
        f.toggle('closeOnLaunch', 'Close the launcher when the game starts')),
    row('Sounds', 'Interface sounds.', f.toggle('sounds', 'Sounds')),
    row('Intro', 'The short intro when the launcher opens.', f.toggle('intro', 'Intro')),
    // Off and greyed out, with the launcher's reason, while this build has no classic interface.
    s.classicAvailable === false
        ? row('Classic interface', s.classicNote || 'The classic interface isn’t available yet.',
              switchBox('set-classicUI', 'Classic interface', false, null, true))
        : row('Classic interface', 'Use the launcher’s own window instead of this page next time.',
              f.toggle('classicUI', 'Classic interface')),
    row('Game folder', s.gameDir,
        button('open-game', 'Open', () => c.act('openPath', {which : 'game'}), {icon : 'folder'})),
  ];
}

function game(c, f) {
  const {ST} = c;
  const s = ST.settings;
  const g = ST.game;
  const j = g.java;
  const max = Math.max(1024, s.ramMaxMB || 1024);
  const gb = (mb) => `${(mb / 1024).toFixed(1)} GB`;
  const ramOut = h('output', {class : 'ram-out', text : gb(s.ramMB || 0)});
  const cores = [ [ 0, 'All cores' ] ].concat(Array.from({length : Math.max(0, (s.cpuMax || 1) - 1)},
                                                         (_, i) => [i + 1, `${i + 1} core${i ? 's' : ''}`]));
  const size = (e) => {
    const form = e.target.form;
    const v = (k) => intOf(form.querySelector(`[data-k=set-${k}]`).value);
    f.set({width : v('width'), height : v('height')}, () => {
      form.querySelector('[data-k=set-width]').value = String(s.width);
      form.querySelector('[data-k=set-height]').value = String(s.height);
    });
  };
  let javaText = 'No Java 8 found. Install downloads a copy just for the game.';
  if (!g.javaChecked)
    javaText = 'Looking for Java 8…';
  else if (j.ok)
    javaText = `Java ${j.version || '8'} · ${j.path}`;
  else if (j.path)
    javaText = `${j.path} is not Java 8, which the game needs.`;
  return [
    row('Memory', `Up to ${gb(max)} of your ${gb(s.totalMB || 0)}.`,
        h('div', {class : 'ram'}, h('input', {
            type : 'range',
            'data-k' : 'set-ramMB',
            min : '1024',
            max : String(max),
            step : '512',
            value : String(s.ramMB),
            'aria-label' : 'Memory in megabytes',
            'aria-valuetext' : gb(s.ramMB || 0),
            oninput : (e) => (ramOut.textContent = gb(e.target.value)),
            onchange : (e) => f.set({ramMB : intOf(e.target.value)},
                                    () => {
                                      e.target.value = String(s.ramMB);
                                      ramOut.textContent = gb(s.ramMB || 0);
                                    })
          }),
          ramOut)),
    row('Full screen', null, f.toggle('fullscreen', 'Full screen')),
    row('Window size', 'Used when not in full screen.',
        h('form', {class : 'row', onsubmit : (e) => e.preventDefault()}, h('input', {
            type : 'number',
            class : 'num',
            'data-k' : 'set-width',
            min : '640',
            max : '7680',
            step : '1',
            value : String(s.width),
            'aria-label' : 'Window width',
            onchange : size
          }),
          h('span', {class : 'muted', text : '×'}), h('input', {
            type : 'number',
            class : 'num',
            'data-k' : 'set-height',
            min : '480',
            max : '4320',
            step : '1',
            value : String(s.height),
            'aria-label' : 'Window height',
            onchange : size
          }))),
    row('Processor cores', 'How many cores the game may use.',
        f.select('cpuCores', 'Processor cores', cores, intOf)),
    row('Game priority', 'Higher priority can smooth out frame drops while other programs run.',
        f.select('priority', 'Game priority',
                 [ [ 'normal', 'Normal' ], [ 'above', 'Above normal' ], [ 'high', 'High' ] ])),
    row('Java runtime', javaText,
        button(
            'java-install', 'Install Java', () => c.act('installJava'),
            {kind : g.javaChecked && !j.ok ? 'primary' : 'ghost', props : {disabled : g.busy || g.running}}),
        button('java-detect', 'Detect again', () => c.act('redetectJava'))),
    row('Java path', 'Leave empty to find or install Java 8 automatically.',
        f.text('javaPath', 'Java path', 'Automatic')),
    row('Java arguments', 'Extra JVM flags, for experts.',
        f.text('jvmArgs', 'Java arguments', '-XX:+UseG1GC')),
  ];
}

function client(c, f) {
  const {ST} = c;
  const s = ST.settings;
  const g = ST.game;
  const of = g.optifine;
  const packs = [ [ '', 'None' ] ].concat(s.shaderPacks.map((p) => [p, p]));
  // A chosen pack that has since left the folder still shows, so the list never claims "None" untruthfully.
  if (s.shaderPack && !s.shaderPacks.includes(s.shaderPack))
    packs.push([ s.shaderPack, `${s.shaderPack} (missing)` ]);
  const mc = `Minecraft ${ST.app.minecraft || '1.8.9'} with Forge${ST.app.forge ? ` ${ST.app.forge}` : ''}`;
  const rows = [
    row(mc,
        g.running     ? 'Installed and running.'
        : g.installed ? 'Installed. Repair checks every file and fixes what is wrong.'
                      : 'Not installed yet. It installs the first time you press Play, or now.',
        button('client-install', g.installed ? 'Repair' : 'Install now', () => c.act('installClient'),
               {kind : g.installed ? 'ghost' : 'primary', props : {disabled : g.busy || g.running}})),
  ];
  if (g.pack.enabled)
    rows.push(row('Server pack',
                  g.pack.available
                      ? `Version ${g.pack.available} is out. It installs the next time you press Play.`
                  : g.pack.version ? `Version ${g.pack.version}, up to date.`
                                   : 'Installs with the game.',
                  null));
  rows.push(
      row('OptiFine',
          of.waiting     ? 'Waiting for the download to finish. Click Download on the OptiFine page.'
          : of.installed ? `${of.label || 'Installed'} · ${of.enabled ? 'on, zoom with C' : 'off'}`
                         : 'Not installed yet: switching it on shows where to get it.',
          switchBox('client-optifine', 'OptiFine', !!of.enabled,
                    (e) => {
                      const want = e.target.checked;
                      c.act('optifine.toggle').then((r) => r.ok || (e.target.checked = !want));
                    },
                    g.busy)),
      row('Game setup', 'Ferrowynd’s mods and HUD, OptiFine with shaders, or plain Forge.',
          f.select('setup', 'Game setup',
                   [ [ 'ferrowynd', 'Ferrowynd' ], [ 'shaders', 'Shaders' ], [ 'vanilla', 'Vanilla' ] ])),
      row('Shader pack', 'From the shaderpacks folder.', f.select('shaderPack', 'Shader pack', packs),
          button('open-shaderpacks', 'Folder', () => c.act('openPath', {which : 'shaderpacks'}),
                 {icon : 'folder', props : {'aria-label' : 'Open the shaderpacks folder'}})),
      row('Bring resource packs along', 'Use the packs from your normal game folder.',
          f.toggle('importPacks', 'Bring resource packs along'),
          button('open-resourcepacks', 'Folder', () => c.act('openPath', {which : 'resourcepacks'}),
                 {icon : 'folder', props : {'aria-label' : 'Open the resourcepacks folder'}})),
  );
  return rows;
}

function appearance(c, f) {
  return [
    row('Background', null,
        f.select('scene', 'Background',
                 [
                   [ 'auto', 'Key art with embers' ], [ 'off', 'Still picture' ],
                   [ 'glowwood', 'Glowwood at night' ], [ 'lantern', 'Lantern town' ],
                   [ 'daily', 'A new one each day' ]
                 ])),
    row('Background quality', null,
        f.select('sceneQuality', 'Background quality',
                 [
                   [ 'auto', 'Automatic' ], [ 'low', 'Low' ], [ 'balanced', 'Balanced' ], [ 'high', 'High' ],
                   [ 'ultra', 'Ultra' ]
                 ])),
    row('Reduce motion', 'Calmer animations; your system setting is honoured too.',
        f.toggle('reduceMotion', 'Reduce motion')),
    row('Lite mode', 'Lighter effects for slower computers.', f.toggle('lite', 'Lite mode')),
  ];
}

function account(c) {
  const {ST} = c;
  const {sync, ads, social, owner} = ST;
  const {user} = hubOf(ST);
  const hub = hubState(sync, ads, hubOf(ST));
  const rows = [
    row('Active profile', ST.account.active || 'None yet',
        button('account-profiles', 'Profiles', () => c.profilesDialog())),
    row('Profiles', `${plural(ST.account.profiles.length, 'profile')} saved on this computer.`, null),
  ];
  if (hub === 'none') {
    rows.push(row(
        'Ferrowynd Hub',
        'This launcher isn’t connected to a Ferrowynd Hub, so your profiles and settings stay on this computer.',
        null));
  } else if (hub === 'unlinked') {
    rows.push(
        row('Ferrowynd Hub', 'Not linked. Type /link in game, then enter the code on the Friends page.',
            hasView('friends') ? button('account-friends', 'Friends', () => c.goView('friends')) : null));
  } else {
    rows.push(row(
        'Ferrowynd Hub',
        `Linked${user ? ` as ${user}` : ''}. Friends, messages and settings sync are live on this PC.`,
        button('account-unlink', 'Unlink this PC',
               () => c.confirmModal(
                   'Unlink this PC?',
                   'Friends, messages and settings sync stop on this computer until you link it again.',
                   'Unlink', () => c.act('hub.unlink', {}, 'This PC is no longer linked.'))),
        button(
            'account-signout', 'Sign out everywhere',
            () => c.confirmModal(
                'Sign out everywhere?',
                'Every launcher linked to your account is signed out, this one included. Type /link in game to link again.',
                'Sign out everywhere', () => c.act('account.signOutAll')),
            {kind : 'danger'})));
    const rank = social.rank;
    if (rank && typeof rank.name === 'string' && rank.name)
      rows.push(row('Rank', null, h('span', {
                      class : 'set-rank',
                      style : TINT.test(rank.tint || '') ? {color : rank.tint} : null,
                      text : rank.name
                    })));
  }
  if (hub !== 'none' && typeof sync.share === 'boolean')
    rows.push(
        row('Show what I’m doing', 'Friends see whether you’re in the launcher or playing, and where.',
            switchBox('sync-share', 'Show what I’m doing', sync.share, (e) => {
              const want = e.target.checked;
              c.act('sync.options', {patch : {share : want}}).then((r) => r.ok || (e.target.checked = !want));
            })));
  if (ads.adFree === true || social.adFree === true)
    rows.push(row('Ads', 'Ads are off for your account. Thanks for supporting the server.', null));
  else if (ads.show === true)
    rows.push(row('Ads',
                  `Cards on the home page keep the launcher free.${
                      ads.price ? ` Removing them costs ${ads.price}.` : ''}`,
                  button('ads-remove', 'Remove ads', () => removeAdsDialog(c))));
  if (owner.isOwner === true || owner.setup === true)
    rows.push(
        row('Owner Panel',
            owner.signedIn ? 'You are signed in as the server’s owner.'
            : owner.setup  ? 'Owner access still needs setting up.'
                           : 'You own this server. Sign in to the Owner Panel to manage it.',
            hasView('owner') ? button('account-owner', 'Open Owner Panel', () => c.goView('owner')) : null));
  return rows;
}

function syncTab(c) {
  const {ST, UI} = c;
  const sy = ST.sync;
  const hub = hubState(sy, ST.ads, hubOf(ST));
  const cats = Array.isArray(sy.categories) ? sy.categories : [];
  const opts = (patch, revert) => c.act('sync.options', {patch}).then((r) => (r.ok || revert?.(), r));
  const out = [];

  if (hub === 'none') {
    out.push(h(
        'div', {class : 'set-note'}, icon('cloud-off'),
        h('div', null, h('strong', {text : 'Settings sync needs the Ferrowynd Hub'}), h('small', {
            class : 'muted',
            text :
                'Sync keeps your settings the same on every computer through your account on the server’s Hub. This launcher isn’t connected to one, so your settings stay on this computer.'
          }))));
  } else {
    const linked = hub === 'linked';
    const why = !linked
                    ? 'Link your account first: type /link in game, then enter the code on the Friends page.'
                : ST.game.running ? 'Settings sync waits until Minecraft closes.'
                                  : '';
    let last = 'Not synced yet.';
    if (sy.lastAt) {
      const other = sy.lastFrom && sy.lastFrom !== sy.device ? ` with ${sy.lastFrom}` : '';
      last = `Last synced ${fmtTime(sy.lastAt)}${other}.`;
    }
    const now = (which, label, kind) => {
      const key = `sync-${which || 'auto'}`;
      return button(key, isBusy(c, key) ? 'Syncing…' : label, () => {
        const go = () => busy(c, key, () => c.act('sync.now', {which}));
        if (which === 'push')
          return c.confirmModal('Send this PC’s settings?',
                                'The settings on your account are replaced by the ones on this computer.',
                                'Send', go);
        if (which === 'pull')
          return c.confirmModal(
              'Get the settings on your account?',
              'Your settings on this computer are replaced. The ones they replace are backed up first.',
              'Get them', go);
        return go();
      }, {
        kind,
        props : {disabled : !!why || Object.keys(UI.settingsBusy || {}).some((k) => k.startsWith('sync-'))}
      });
    };
    out.push(row('Sync my settings', 'Keeps game and launcher settings the same on every computer you link.',
                 switchBox('sync-on', 'Sync my settings', !!sy.on,
                           (e) => {
                             const want = e.target.checked;
                             opts({on : want}, () => (e.target.checked = !want));
                           })),
             row('This computer’s name', 'Shown on your other computers when settings come from here.',
                 h('input', {
                   type : 'text',
                   'data-k' : 'sync-device',
                   'aria-label' : 'This computer’s name',
                   maxlength : '40',
                   spellcheck : 'false',
                   value : sy.device || '',
                   onchange : (e) => opts({device : e.target.value})
                 })),
             stackRow('What to sync', 'Skipped items stay as they are on this computer and on your account.',
                      h('div', {class : 'set-checks'},
                        cats.map((cat) => checkBox(`sync-cat-${cat.id}`, cat.label || cat.id, !!cat.on,
                                                   (e) => {
                                                     const want = e.target.checked;
                                                     opts({skip : skipAfter(cats, cat.id, want)},
                                                          () => (e.target.checked = !want));
                                                   })))),
             row('Sync now', [ last, why ].filter(Boolean).join(' '), now('', 'Sync now', 'primary'),
                 now('push', 'Send to account'), now('pull', 'Get from account')));
  }

  if (sy.minecraft === true) {
    const pick = {options : true, servers : true, packs : true, ...UI.settingsImport};
    const ids = IMPORTS.map(([ id ]) => id).filter((id) => pick[id]);
    out.push(stackRow(
        'Bring in from the Minecraft Launcher',
        'Copies the chosen items from your .minecraft folder. Your options are backed up first.',
        h('div', {class : 'set-checks'},
          IMPORTS.map(([ id, label ]) => checkBox(`import-${id}`, label, !!pick[id],
                                                  (e) => {
                                                    UI.settingsImport = {...pick, [id] : e.target.checked};
                                                    c.render();
                                                  }))),
        h('div', {class : 'set-actions'},
          button('import-run', isBusy(c, 'import') ? 'Importing…' : 'Import',
                 () => busy(c, 'import', () => c.act('import.minecraft', {ids})),
                 {props : {disabled : !ids.length || isBusy(c, 'import') || ST.game.running}}),
          ST.game.running ? h('small', {class : 'muted', text : 'Close Minecraft first.'}) : null)));
  } else if (sy.minecraft === false) {
    out.push(row('Bring in from the Minecraft Launcher',
                 'No Minecraft Launcher folder (.minecraft) on this computer.', null));
  }

  if (typeof sy.backups === 'number') {
    const n = sy.backups;
    out.push(row(
        'Backups',
        n ? `${plural(n, 'backup')} on this computer. Restoring puts back the newest.`
          : 'No backups yet. One is made whenever synced or imported settings replace yours.',
        n ? button('sync-restore', isBusy(c, 'restore') ? 'Restoring…' : 'Restore',
                   () => c.confirmModal('Restore the newest backup?',
                                        'Your current settings are backed up first, so you can switch back.',
                                        'Restore', () => busy(c, 'restore', () => c.act('sync.restore'))),
                   {props : {disabled : isBusy(c, 'restore') || ST.game.running}})
          : null));
  }
  return out;
}

function more(c) {
  const {ST} = c;
  const open = (which, label) =>
      button(`open-${which}`, label, () => c.act('openPath', {which}), {icon : 'folder'});
  return [
    c.toggleConsole ? row('Game output', 'The game’s log as it runs, and from its last run.',
                          button('more-console', 'Show', () => c.toggleConsole(true), {icon : 'terminal'}))
                    : null,
    row('Folders', 'Open a folder of the game in your file manager.', open('logs', 'Logs'),
        open('crash', 'Crash reports'), open('screenshots', 'Screenshots'), open('mods', 'Mods')),
    row('Version',
        `${ST.app.name || 'Ferrowynd'} Launcher ${ST.app.version || ''} · Minecraft ${
            ST.app.minecraft || ''} · Forge ${ST.app.forge || ''}`,
        null),
  ];
}

// ---- the view ----

function draw(c) {
  const {ST, UI} = c;
  const s = ST.settings;
  const tab = currentTab(UI.settingsTab, c.store.get('settingsTab', 'general'));
  // A refused change puts the control back, so it never shows a value the launcher did not keep.
  const set = (patch, revert) => c.act('setSettings', {patch}).then((r) => (r.ok || revert?.(), r));
  const f = {
    set,
    toggle : (key, label) => switchBox(`set-${key}`, label, !!s[key],
                                       (e) => {
                                         const want = e.target.checked;
                                         set({[key] : want}, () => (e.target.checked = !want));
                                       }),
    select : (key, label, opts, conv = String) => h(
        'select', {
          'data-k' : `set-${key}`,
          'aria-label' : label,
          onchange : (e) => set({[key] : conv(e.target.value)}, () => (e.target.value = String(s[key] ?? '')))
        },
        opts.map(
            ([ v, t ]) => h(
                'option',
                {value : String(v), selected : String(s[key]) === String(v) ? 'selected' : null, text : t}))),
    text : (key, label, ph) => h('input', {
      type : 'text',
      'data-k' : `set-${key}`,
      'aria-label' : label,
      value : s[key] ?? '',
      placeholder : ph,
      spellcheck : 'false',
      onchange : (e) => set({[key] : e.target.value}, () => (e.target.value = s[key] ?? ''))
    }),
  };
  const body = tab === 'general'      ? general(c, f)
               : tab === 'game'       ? game(c, f)
               : tab === 'client'     ? client(c, f)
               : tab === 'appearance' ? appearance(c, f)
               : tab === 'account'    ? account(c)
               : tab === 'sync'       ? syncTab(c)
                                      : more(c);
  return [
    h('header', {class : 'view-head'},
      h('div', null, h('h1', {text : 'Settings'}),
        h('p', {class : 'muted', text : 'Every change saves at once.'}))),
    tabList({
      id : 'settings',
      label : 'Settings',
      tabs : TABS,
      selected : tab,
      choose : (k) => ((UI.settingsTab = k), c.store.set('settingsTab', k), c.render()),
    }),
    tabPanel('settings', tab, {tag : 'section', class : 'card settings'}, body),
  ];
}

// ---- the remove-ads dialog ----

export function removeAdsDialog(c) {
  const ads = c.ST.ads;
  const steps = removeAdsSteps(ads);
  const status = h('p', {class : 'hint', role : 'status', 'aria-live' : 'polite'});
  let handle = null;
  const stepBtn = (label, kind, why, run) => {
    const b = h('button', {class : `btn ${kind} sm`, type : 'button', text : label, disabled : !!why});
    b.addEventListener('click', async () => {
      b.disabled = true;
      try {
        await run();
      } finally {
        b.disabled = false;
      }
    });
    return b;
  };
  const buy = stepBtn('Buy ad-free', 'primary', steps.buy,
                      () => c.act('ads.buy', {}, 'The store opened in your browser.'));
  const check = stepBtn('Check my purchase', 'ghost', steps.check, async () => {
    status.textContent = 'Checking…';
    status.className = 'hint';
    const r = await c.act('ads.check');
    if (r.ok && r.adFree) {
      handle?.close();
      c.toast({kind : 'ok', text : 'Ads are gone. Thanks for supporting the server!'});
    } else {
      status.textContent = r.ok ? 'Your account isn’t ad-free yet.' : '';
      status.className = 'hint bad';
    }
  });
  handle = c.modal({
    title : 'Remove ads',
    body : [
      h('p', {
        text : `Ads keep the launcher free. Buy ad-free status once${
            ads.price ? ` for ${ads.price}`
                      : ''} and they disappear on every computer linked to your account.`
      }),
      h('ol', {class : 'ads-steps'},
        h('li', null,
          h('div', null, h('strong', {text : 'Buy it in the server’s store'}),
            steps.buy ? h('small', {class : 'muted', text : steps.buy}) : null),
          buy),
        h('li', null,
          h('div', null, h('strong', {text : 'Join the server once, then check'}),
            h('small',
              {class : 'muted', text : steps.check || 'Purchases can take a few minutes to arrive.'})),
          check)),
      status,
    ],
    actions : [ {label : 'Close', kind : 'ghost'} ],
  });
  // The dialog's own first-focus pick may land on a step that cannot be taken here.
  handle.box.querySelector('.modal-body button:not(:disabled), footer .btn')?.focus();
  return handle;
}

export const settingsView = {
  keys : [ 'settings', 'sync', 'ads', 'social', 'owner', 'game', 'account', 'app' ],
  draw,
  local : (c) => [c.UI.settingsTab, c.UI.settingsBusy || null, c.UI.settingsImport || null, hubOf(c.ST)],
};
