// Preview-mode data and answers for the settings view: a linked player with settings sync, backups, a
// stock game folder to import from and ads that can be removed, so every part of the view can be seen and
// tried without a launcher. Answers and refusals use the launcher's own texts.

const CATEGORIES = [
  [ 'options', 'Video, controls, sound, chat and resource packs' ],
  [ 'optifine', 'OptiFine settings' ],
  [ 'servers', 'Multiplayer server list' ],
  [ 'hud', 'HUD mods and their layout' ],
  [ 'map', 'Map, minimap and Auto-Sprint settings' ],
  [ 'waypoints', 'Waypoints' ],
  [ 'history', 'Command history (never passwords)' ],
  [ 'launcher', 'Launcher preferences, profiles and saved servers' ],
];

const NAME = 'Ferrowynd';

export function sampleSettings() {
  return {
    sync : {
      on : true,
      linked : true,
      hubOn : true,
      device : 'Desk PC',
      lastAt : new Date(Date.now() - 26 * 3600 * 1000).toISOString(),
      lastFrom : 'Laptop',
      categories : CATEGORIES.map(([ id, label ]) => ({id, label, on : id !== 'waypoints'})),
      backups : 2,
      minecraft : true,
      share : true,
    },
    ads : {
      show : true,
      // The built-in cards, without their pictures: the preview ships no art for them.
      items : [
        {
          tag : 'Store',
          title : `Stand out on ${NAME}`,
          text : 'Ranks, capes and crate keys. Every purchase keeps the server running.',
          url : 'view:store',
          cta : 'Visit the store'
        },
        {
          tag : 'Wardrobe',
          title : 'New look, same you',
          text : `Upload a skin or pick a free cape. Other ${NAME} players see it in game.`,
          url : 'view:wardrobe',
          cta : 'Open Wardrobe'
        },
        {
          tag : 'Servers',
          title : 'Find your next favourite server',
          text : 'BedWars, SkyBlock, Practice and more: popular 1.8 servers, sorted by what you like.',
          url : 'view:servers',
          cta : 'Browse servers'
        },
        {
          tag : 'Chat',
          title : 'Say hi to everyone online',
          text : 'Global chat and private messages, right here in the launcher.',
          url : 'view:chat',
          cta : 'Open chat'
        },
      ],
      adFree : false,
      price : '€3.99',
      canBuy : true,
      hubOn : true,
      linked : true,
    },
  };
}

// "1 option", "12 options".
const count = (n, noun) => `${n} ${noun}${n === 1 ? '' : 's'}`;

export function joinAnd(parts) {
  if (parts.length < 2) return parts[0] || '';
  return `${parts.slice(0, -1).join(', ')} and ${parts[parts.length - 1]}`;
}

// A backup's time as the launcher writes it: "3 Mar 09:05", in local time.
const MONTHS = [ 'Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec' ];
export function backupTime(d) {
  const two = (n) => String(n).padStart(2, '0');
  return `${d.getDate()} ${MONTHS[d.getMonth()]} ${two(d.getHours())}:${two(d.getMinutes())}`;
}

// Toasts and later snapshots reach the page the way the launcher sends them: as events.
const emit = (name, data) => globalThis.FYDemo?.emit?.(name, data);
const toastLater = (kind, text) => setTimeout(() => emit('toast', {kind, text}), 0);
const stateLater = (st, ms, change) => setTimeout(() => {
  change();
  emit('state', structuredClone(st));
}, ms);

// Sample states whose player has opened the store to buy ad-free status.
const bought = new WeakSet();

export function demoAct(st, type, p = {}) {
  const ok = (extra = {}) => ({ok : true, ...extra});
  const no = (error) => ({ok : false, error});
  const g = st.game;
  const sync = st.sync;
  const ads = st.ads;
  const playing = () => g.running === true;
  const hub = st.friends?.hub || {};
  const linked = () => sync.linked === true || ads.linked === true || hub.linked === true;
  const unlink = () => {
    sync.linked = false;
    ads.linked = false;
    if (st.friends?.hub) Object.assign(st.friends.hub, {linked : false, user : ''});
  };
  const addBackup = () => (sync.backups = Math.min(5, (sync.backups || 0) + 1));

  switch (type) {
  case 'sync.options': {
    const patch = p.patch;
    if (patch === null || typeof patch !== 'object' || Array.isArray(patch)) return no('bad sync options');
    if (typeof patch.on === 'boolean') sync.on = patch.on;
    if (Array.isArray(patch.skip))
      for (const cat of sync.categories || [])
        cat.on = !patch.skip.includes(cat.id);
    if (typeof patch.device === 'string') sync.device = patch.device.trim().slice(0, 40) || 'This PC';
    if (typeof patch.share === 'boolean') sync.share = patch.share;
    return ok();
  }
  case 'sync.now': {
    if (!linked()) return no('settings sync needs your account linked to the Ferrowynd Hub (Friends page)');
    if (playing()) return no('settings sync waits until Minecraft closes');
    const which = p.which || '';
    if (!['', 'push', 'pull', 'none'].includes(which)) return no('unknown sync direction');
    const now = new Date().toISOString();
    let text = 'Your settings are already in sync.';
    if (which === 'push') {
      sync.lastFrom = sync.device;
      text = 'Settings from this PC were saved to your account.';
    } else if (which === 'pull') {
      sync.lastFrom = 'Laptop';
      addBackup();
      text = 'Settings from Laptop were applied. The ones they replaced are backed up.';
    }
    sync.lastAt = now;
    toastLater('ok', text);
    return ok();
  }
  case 'sync.restore': {
    if (!sync.backups) return no("there's no backup yet");
    if (playing()) return no('close Minecraft first');
    addBackup();
    toastLater('ok',
               `Restored 3 files from the backup made ${backupTime(new Date(Date.now() - 3600 * 1000))}.`);
    return ok();
  }
  case 'import.minecraft': {
    if (playing()) return no('close Minecraft first');
    if (!sync.minecraft) return no("couldn't find the Minecraft Launcher's folder (.minecraft)");
    const what = Array.isArray(p.ids) ? p.ids : [];
    const notes = [];
    if (what.includes('options')) {
      addBackup();
      notes.push(count(12, 'option'));
    }
    if (what.includes('servers')) notes.push(count(3, 'server'));
    if (what.includes('packs')) notes.push(count(1, 'resource pack'));
    toastLater('ok', notes.length ? `Imported ${joinAnd(notes)} from the Minecraft Launcher.`
                                  : 'Nothing to import from the Minecraft Launcher.');
    return ok();
  }
  case 'installClient':
  case 'installJava': {
    if (playing()) return no("close Minecraft first — it's using these files");
    if (g.busy) return no('the launcher is busy — wait for the current task to finish');
    const java = type === 'installJava';
    g.busy = true;
    g.busyLabel = java ? 'Installing Java' : 'Installing';
    const label = g.busyLabel;
    stateLater(st, 1600, () => {
      if (!g.busy || g.busyLabel !== label) return; // cancelled meanwhile
      g.busy = false;
      g.busyLabel = '';
      if (java) {
        g.java = {ok : true, version : '1.8.0_412', path : '~/.ferrowynd/runtime/java-8/bin/javaw.exe'};
        g.javaChecked = true;
        st.settings.javaPath = '';
        st.status = {kind : 'ok', text : `Java ${g.java.version} installed.`};
      } else {
        g.installed = true;
        st.status = {kind : 'ok', text : 'Client is installed and up to date.'};
      }
    });
    return ok();
  }
  case 'redetectJava':
    g.javaChecked = true;
    toastLater(g.java?.ok ? 'ok' : 'err', g.java?.ok ? `Using Java ${g.java.version}`
                                                     : 'Java 8 not found — press Install to download it.');
    return ok();
  case 'optifine.toggle': {
    const of = g.optifine;
    const on = of.installed && of.enabled;
    if (!on && !of.installed) {
      if (of.waiting) return ok();
      of.waiting = true;
      toastLater(
          'info',
          'Click Download on the OptiFine page — it installs itself as soon as the download finishes.');
      stateLater(st, 2500, () => {
        Object.assign(of, {installed : true, enabled : true, label : 'HD U M5', waiting : false});
        emit('toast', {kind : 'ok', text : 'OptiFine installed — zoom with C.'});
      });
      return ok();
    }
    of.enabled = !on;
    if (playing())
      toastLater('info', `OptiFine will be ${on ? 'off' : 'on'} the next time Minecraft starts.`);
    else
      toastLater('ok', on ? "OptiFine disabled. Ferrowynd's own zoom (C) still works."
                          : 'OptiFine enabled. Zoom with C (Options → Controls → Zoom).');
    return ok();
  }
  case 'hub.unlink':
    unlink();
    return ok();
  case 'account.signOutAll':
    if (!sync.hubOn && !ads.hubOn && !hub.configured)
      return no('messages and friend requests need the Ferrowynd Hub plugin on the server');
    if (!linked()) return no('link your account first: type /link in game and enter the code');
    unlink();
    toastLater('ok', 'Signed out of 2 launchers. Type /link in game to link this PC again.');
    return ok();
  case 'ads.buy':
    if (!ads.canBuy) return no("the server's store isn't connected yet, so ask staff how to remove ads");
    bought.add(st);
    return ok();
  case 'ads.check':
    if (!ads.hubOn) return no('removing ads needs the Ferrowynd Hub on the server');
    if (!ads.linked)
      return no(
          'link your account first (Friends → Link account), so the launcher knows the purchase is yours');
    // In the preview a purchase "arrives" once the store has been opened.
    if (bought.has(st)) {
      ads.adFree = true;
      ads.show = false;
      ads.items = [];
    } else {
      toastLater(
          'info',
          'Not yet. Purchases can take a few minutes to arrive, and you need to join the server once after buying.');
    }
    return ok({adFree : ads.adFree === true});
  default:
    return undefined;
  }
}
