// Sample state for preview mode. Its key tree is the launcher's snapshot's (a browser test compares the two),
// so the page designed against it is the page the launcher feeds.
export function sampleState() {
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
    friends : {},
    news : {items : [], unread : 0},
    patches : [],
    store : {},
    discord : {},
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
    site : {},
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
