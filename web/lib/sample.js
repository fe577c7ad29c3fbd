import {sampleMods} from './sample-mods.js';
import {sampleSettings} from './sample-settings.js';
import {sampleStore} from './sample-store.js';

// Sample state for preview mode. Its key tree is the launcher's snapshot's (a browser test compares the two),
// so the page designed against it is the page the launcher feeds.
export function sampleState() {
  // The mods sample owns the in-game modules; the store's client-options sample carries a copy too.
  return {...base(), ...sampleStore(), ...sampleMods(), ...sampleSettings()};
}

// A friend as the launcher lists one: a rank badge only when the Hub gives one, and the default name style.
export const sampleFriend = (name, status, where = '', rank = {id : '', name : '', tint : '', tier : 0}) =>
    ({name, status, where, rank, nameStyle : {font : '', color : '', color2 : '', animation : '', emoji : ''}});

function base() {
  const now = Date.now();
  const hist = Array.from({length : 24}, (_, i) => ({
                                           at : Math.floor((now - (23 - i) * 300000) / 1000),
                                           ms : 38 + Math.round(12 * Math.sin(i / 3)),
                                           players : 140 + Math.round(40 * Math.sin(i / 5)),
                                         }));
  const status = (online, motd, players, max, ping) =>
      ({online, motd, players, max, ping, version : '1.8.9', favicon : ''});
  return {
    app : {
      name : 'Ferrowynd',
      author : 'Ferrowynd',
      version : 'preview',
      tagline : 'Minecraft 1.8.9 PvP, built by its community',
      demo : true,
      platform : 'linux',
      minecraft : '1.8.9',
      forge : '11.15.1.2318',
    },
    hero : {
      kicker : 'Season IV is live',
      text : 'New ember arenas, ranked duels and a winter map. Jump in with one click.'
    },
    server : {
      host : 'play.ferrowynd.net',
      port : 25565,
      label : 'play.ferrowynd.net',
      online : true,
      checking : false,
      motd : 'Ferrowynd Network — Season IV',
      version : '1.8.9',
      players : 173,
      max : 500,
      ping : 41,
      favicon : '',
      sample : [ 'Emberfox', 'Kilnwright', 'Ashlyn_' ],
      history : hist,
    },
    account : {
      active : 'Emberfox',
      profiles : [
        {name : 'Emberfox', uuid : '5c1f3c5e-0c7a-3b1a-9a39-6a3f3c0e2b11'},
        {name : 'Kilnwright', uuid : '0b7e2d1c-6a3e-3f6c-8f0b-1d2c3e4f5a6b'},
      ],
    },
    game : {
      installed : false,
      running : false,
      busy : false,
      busyLabel : '',
      java : {ok : true, version : '1.8.0_402', path : '/usr/lib/jvm/java-8/bin/java'},
      javaChecked : true,
      optifine : {installed : true, enabled : true, label : 'HD U M5', waiting : false},
      pack : {enabled : false, version : '', available : ''},
      runningSince : '',
    },
    settings : {
      ramMB : 3072,
      ramMaxMB : 8192,
      totalMB : 16384,
      fullscreen : false,
      width : 1280,
      height : 720,
      closeOnLaunch : false,
      importPacks : true,
      javaPath : '',
      jvmArgs : '',
      reduceMotion : false,
      lite : false,
      classicUI : false,
      classicAvailable : false,
      classicNote : 'The classic interface isn’t available in this version yet, so the launcher uses this window.',
      shaderPack : '',
      cpuCores : 0,
      gameDir : '~/.ferrowynd',
      closeAction : 'ask',
      scene : 'auto',
      sceneQuality : 'auto',
      intro : true,
      sounds : true,
      setup : 'ferrowynd',
      shaderPacks : [],
      cpuMax : 8,
      priority : 'normal',
    },
    status : {kind : 'info', text : 'Ready.'},
    crash : null,
    progress : {stage : '', done : 0, total : 0},
    mods : [],
    modules : [],
    clientOptions : {},
    servers : [
      {
        id : 'featured',
        name : 'Ferrowynd',
        host : 'play.ferrowynd.net',
        port : 25565,
        address : 'play.ferrowynd.net',
        featured : true,
        status : status(true, 'Ferrowynd Network — Season IV', 173, 500, 41)
      },
      {
        id : 's1',
        name : 'Practice Hub',
        host : 'practice.example.net',
        port : 25565,
        address : 'practice.example.net',
        featured : false,
        status : status(true, 'Practice duels · 1.8 combat', 58, 200, 63)
      },
      {
        id : 's2',
        name : 'Old Realm',
        host : 'old.example.org',
        port : 25570,
        address : 'old.example.org:25570',
        featured : false,
        status : status(false, '', 0, 0, 0)
      },
    ],
    friends : {
      hub : {
        configured : true,
        connected : true,
        linked : true,
        user : 'Emberfox',
        staff : false,
        unlocked : false,
        error : '',
        url : 'https://hub.ferrowynd.net',
        keyChanged : false,
        checking : false,
        offline : false,
        saved : false,
        savedAt : '',
        pending : 0,
        relay : false,
        relayOn : false,
        relayErr : '',
      },
      list : [
        sampleFriend('Kilnwright', 'game', 'Ferrowynd · Duels', {id : 'premium', name : 'Premium', tint : '#3df253', tier : 1}),
        sampleFriend('Ashlyn_', 'launcher'),
        sampleFriend('Cinderbloom', 'away'),
        sampleFriend('Tallowmere', 'offline'),
      ],
      incoming : [ 'Quenchling' ],
      outgoing : [],
      unread : {},
    },
    news : sampleNews(),
    patches : [
      {kind : 'new', title : 'Live night scenes', text : 'Pick the glowwood or the lantern town as your background in Settings → Appearance.'},
      {kind : 'new', title : 'New look', text : 'The new riveted Ferrowynd logo, a key-art intro with embers, optional live 3D night scenes and three setups: Ferrowynd, Shaders, Vanilla.'},
      {kind : 'fix', title : 'Crash help', text : 'A crash shows its cause, with Copy report and the full game output.'},
      {kind : 'sec', title : 'Two-try owner sign-in', text : 'A wrong try waits 5 minutes; a second one is denied until the owner\'s code.'},
      {kind : 'sec', title : 'Verified downloads', text : 'Every file is checked against a published checksum before it runs.'},
      {kind : 'perf', title : 'Faster start', text : 'The launcher opens its window before the first server ping finishes.'},
      {kind : 'new', title : 'Settings sync', text : 'Options, servers, HUD and waypoints follow you to every PC.'},
      {kind : 'new', title : 'Discover mods', text : 'Browse Modrinth and CurseForge, install in one click, read reviews.'},
    ],
    store : {},
    discord : {
      configured : true,
      invite : 'https://discord.gg/ferrowynd',
      name : 'Ferrowynd Community',
      online : 412,
      channels : [],
      members : [],
      error : '',
      updated : '',
    },
    support : {mode : 'none'},
    staff : {tickets : []},
    screenshots : [],
    log : {path : '~/.ferrowynd/logs/latest.log', lines : []},
    wardrobe : {},
    sync : {},
    discover : {},
    social : {},
    ads : {},
    popular : samplePopular(),
    site : {
      sections : {mods : true, servers : true, friends : true, chat : true, voice : true, wardrobe : true, cosmetics : true,
                  store : true, discord : true, screenshots : true, performance : true},
      features : {ads : true, popularServers : true, globalChat : true, onlineCount : true, reviews : true},
      announcement : {on : true, text : 'Double XP weekend: Friday to Sunday on every game mode.', tone : 'info', url : 'view:servers', cta : 'Play now'},
      cosmetics : {},
      version : 12,
      updated : 0,
      by : '',
      preview : false,
    },
    owner : {},
  };
}

// The key tree of a value: objects by their keys, lists by their first element.
export function keyTree(v) {
  if (Array.isArray(v)) return v.length ? [ keyTree(v[0]) ] : [];
  if (v && typeof v === 'object') {
    const out = {};
    for (const k of Object.keys(v).sort())
      out[k] = keyTree(v[k]);
    return out;
  }
  return v === null ? 'null' : typeof v;
}

// Twelve articles, as a launcher shows them once its feed and the site's own news are in: the four it always
// carries, the feed's, and some at the longest the launcher lets through (a 120-character title, a
// 300-character summary, a 20-character tag).
function sampleNews() {
  const long = (text, n) => text.repeat(Math.ceil(n / text.length)).slice(0, n - 1).trimEnd() + '…';
  const items = [
    ['season-4', 'Season IV: the ember arenas', '2026-12-12', 'Season',
     'Three new arenas, ranked duels with placement matches, and a winter map for the holidays.'],
    ['winter-map', 'The winter map is back until the end of January', '2026-12-10', 'Event',
     'Snowball fights in the lobby, a frozen parkour course and a daily gift for everyone who logs in.'],
    ['long-title', long('Community tournament finals, prize pool, brackets, stream times and how to watch every match ', 120),
     '2026-12-08', 'Community tournament',
     long('Sixteen teams made it through the qualifiers. The finals run over two weekends with every match streamed, and the brackets, rules and prize pool are on the site. ', 300)],
    ['ranked-duels', 'Ranked duels: how placement works', '2026-12-05', 'Guide',
     'Five placement matches set your starting rank; after that, every win and loss moves you up or down.'],
    ['anticheat', 'A fairer server: the new anticheat checks', '2026-11-28', 'Server',
     'Reach and autoclicker checks now run on every game mode, with fewer false flags than before.'],
    ['builders', 'Builders wanted for the spring map', '2026-11-20', 'Community',
     'Send your best builds to the staff team; the chosen builders get a cape and their name on the map.'],
    ['store-sale', 'Black Friday in the store', '2026-11-18', 'Store',
     'Every rank and cosmetic costs a third less until Monday night. The ad-free pass is half price.'],
    ['maintenance', 'Short maintenance on Tuesday morning', '2026-11-12', 'Status',
     'The network is offline for about twenty minutes while the hosts are moved to faster machines.'],
    ['fy-2.0', 'Ferrowynd 2.0 is here', '2026-10-11', 'Launcher',
     'A new 4K launcher with friends, a mod inventory, the store and the Discord hub — plus HUD mods in game.'],
    ['fy-hud', 'New: HUD mods and freelook', '2026-10-11', 'Client',
     'FPS, CPS, keystrokes, armor, potions, coordinates, freelook and a drag-and-drop HUD editor.'],
    ['fy-friends', 'Friends and live support', '2026-10-11', 'Social',
     'Link your account with /link in game to message friends and talk to staff from the launcher.'],
    ['fy-perf', 'Smoother frames out of the box', '2026-10-10', 'Performance',
     'VBOs on, VSync off, a fixed-size heap and the fast GPU on laptops.'],
  ];
  const out = items.map(([id, title, date, tag, summary], i) => ({
    id, title, date, tag, image : '', summary,
    body : `${summary}\n\nThe full article is on the site; this is the sample the preview shows.`,
    url : '', read : i > 1,
  }));
  return {items : out, unread : out.filter((n) => !n.read).length};
}

// A few entries of the popular directory, as the launcher sends them after a ping round.
function samplePopular() {
  const row = (id, name, address, categories, description, lang, access, st, extra = {}) => ({
    id, name, address, categories, description, lang, access,
    status : {online : st.online, motd : st.motd || '', players : st.players || 0, max : st.max || 0,
              ping : st.ping || 0, version : st.version || '', favicon : ''},
    icon : false, checked : true, old : false, saved : false, ...extra,
  });
  const servers = [
    row('blocksmc', 'BlocksMC', 'blocksmc.com', [ 'Minigames', 'BedWars', 'SkyWars', 'Casual', 'Competitive' ],
        'BedWars, SkyWars and quick minigames on one of the biggest networks open to non-premium players.', 'en',
        'cracked', {online : true, motd : 'BlocksMC — BedWars 2.0', players : 6120, max : 15000, ping : 88, version : 'BlocksMC 1.8-1.20'}),
    row('universocraft', 'Universocraft', 'mc.universocraft.com', [ 'Minigames', 'BedWars', 'SkyBlock', 'Survival' ],
        'Minijuegos, BedWars, SkyWars y SkyBlock: the big Spanish-speaking network.', 'es', 'cracked',
        {online : true, motd : 'Universocraft', players : 2310, max : 8000, ping : 140, version : '1.8.x'}),
    row('hypixel', 'Hypixel', 'mc.hypixel.net', [ 'Minigames', 'BedWars', 'SkyBlock', 'Practice' ],
        'The biggest minigame network: BedWars, SkyBlock, Duels, Housing and more.', 'en', 'premium',
        {online : true, motd : 'Hypixel Network', players : 31000, max : 200000, ping : 95, version : 'Requires MC 1.8 / 1.21'}),
    row('opblocks', 'OPBlocks', 'play.opblocks.com', [ 'SkyBlock', 'Prison', 'Lifesteal' ],
        'OP SkyBlock, Prison, Lifesteal and Factions.', 'en', 'unknown', {online : false}),
  ];
  return {
    servers,
    categories : [ 'BedWars', 'Casual', 'Competitive', 'Lifesteal', 'Minigames', 'Practice', 'Prison', 'SkyBlock',
                   'SkyWars', 'Survival' ],
    interests : [ 'BedWars' ],
    checking : false,
    checked : '2026-03-14T09:30:15+01:00',
  };
}
