import {sampleMods} from './sample-mods.js';
import {sampleSettings} from './sample-settings.js';
import {sampleStore} from './sample-store.js';

// Sample state for preview mode. Its key tree is the launcher's snapshot's (a browser test compares the two),
// so the page designed against it is the page the launcher feeds.
export function sampleState() {
  // The mods sample owns the in-game modules; the store's client-options sample carries a copy too.
  return {...base(), ...sampleStore(), ...sampleMods(), ...sampleSettings()};
}

function base() {
  const now = Date.now();
  const hist = Array.from({length : 24}, (_, i) => ({
                                           at : new Date(now - (23 - i) * 300000).toISOString(),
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
        {name : 'Kilnwright', status : 'game', where : 'Ferrowynd · Duels', rank : '', nameStyle : ''},
        {name : 'Ashlyn_', status : 'launcher', where : '', rank : '', nameStyle : ''},
        {name : 'Cinderbloom', status : 'away', where : '', rank : '', nameStyle : ''},
        {name : 'Tallowmere', status : 'offline', where : '', rank : '', nameStyle : ''},
      ],
      incoming : [ 'Quenchling' ],
      outgoing : [],
      unread : {},
    },
    news : {
      items : [
        {
          id : 'season-4',
          title : 'Season IV: the ember arenas',
          date : '2026-12-12',
          tag : 'Season',
          image : '',
          summary : 'Three new arenas, ranked duels with placement matches, and a winter map for the holidays.',
          body :
              'Season IV opens three ember arenas built by the community.\n\nRanked duels start with five placement matches; your rank shows in the launcher and in game.\n\nThe winter map stays until the end of January.',
          url : '',
          read : false,
        },
        {
          id : 'fy-hud',
          title : 'New: HUD mods and freelook',
          date : '2026-10-11',
          tag : 'Client',
          image : '',
          summary : 'FPS, CPS, keystrokes, armor, potions, coordinates, freelook and a drag-and-drop HUD editor.',
          body : 'Press Right Shift in game to open the mod menu. Switch modules on, drag them where you like, and hold Left Alt to look around freely.',
          url : '',
          read : true,
        },
      ],
      unread : 1,
    },
    patches : [
      {kind : 'new', title : 'Live night scenes', text : 'Pick the glowwood or the lantern town as your background in Settings → Appearance.'},
      {kind : 'fix', title : 'Crash help', text : 'A crash shows its cause, with Copy report and the full game output.'},
      {kind : 'sec', title : 'Verified downloads', text : 'Every file is checked against a published checksum before it runs.'},
      {kind : 'perf', title : 'Faster start', text : 'The launcher opens its window before the first server ping finishes.'},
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
    popular : {},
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
