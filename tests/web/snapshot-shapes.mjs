// The written shape of the snapshot's parts that a launcher in a fresh game root sends empty (or with empty
// lists), taken from the launcher's view records. The preview samples are checked against them, so sample
// data cannot drift from what the launcher will send before the features that fill these parts land.
//
// A shape is a type name ('string', 'number', 'boolean', 'any'), a list [element shape], an object of keys
// (a key ending in '?' may be left out), {$map: value shape} for free keys, or {$orNull: shape}.

const S = 'string';
const N = 'number';
const B = 'boolean';
const map = (v) => ({$map : v});
const orNull = (v) => ({$orNull : v});

const hubRank = {id : S, name : S, tint : S, tier : N};
const chatStyle = {font : S, color : S, color2 : S, animation : S, emoji : S};
const rowStatus = {online : B, motd : S, players : N, max : N, ping : N, version : S, favicon : S};
const storeItem = {
  id : S,
  name : S,
  description : S,
  price : N,
  'original?' : N,
  'currency?' : S,
  'image?' : S,
  'tint?' : S,
  'emblem?' : S,
  'badge?' : S,
  'kind?' : S,
  'details?' : S,
  'perks?' : [ S ],
};
const discordMember = {
  name : S,
  'avatar?' : S,
  status : S,
  'game?' : S,
  'muted?' : B,
  'deafened?' : B,
  'streaming?' : B
};
const hubMessage = {from : S, text : S, time : S, 'staff?' : B, 'pending?' : B, 'id?' : S, 'relay?' : B};
const sections = ['mods', 'servers', 'friends', 'chat', 'voice', 'wardrobe', 'cosmetics', 'store', 'discord',
                  'screenshots', 'performance'];
const features = [ 'ads', 'popularServers', 'globalChat', 'onlineCount', 'reviews' ];
const flags = (names) => Object.fromEntries(names.map((n) => [n, B]));

export const SHAPES = {
  server : {
    host : S,
    port : N,
    label : S,
    online : B,
    checking : B,
    motd : S,
    version : S,
    players : N,
    max : N,
    ping : N,
    favicon : S,
    sample : [ S ],
    history : [ {at : N, ms : N, players : N} ], // at: Unix seconds
  },
  account : {active : S, profiles : [ {name : S, uuid : S} ]},
  game : {
    installed : B,
    running : B,
    busy : B,
    busyLabel : S,
    java : {ok : B, version : S, path : S},
    javaChecked : B,
    optifine : {installed : B, enabled : B, label : S, waiting : B},
    // version: the installed client pack ('' when none); available: a published version other than the
    // installed one, found by the check at start ('' once installed, or when there is none).
    pack : {enabled : B, version : S, available : S},
    runningSince : S,
  },
  settings : {
    ramMB : N,
    ramMaxMB : N,
    totalMB : N,
    fullscreen : B,
    width : N,
    height : N,
    closeOnLaunch : B,
    importPacks : B,
    javaPath : S,
    jvmArgs : S,
    reduceMotion : B,
    lite : B,
    classicUI : B,
    classicAvailable : B,
    'classicNote?' : S,
    shaderPack : S,
    cpuCores : N,
    gameDir : S,
    closeAction : S,
    scene : S,
    sceneQuality : S,
    intro : B,
    sounds : B,
    setup : S,
    shaderPacks : [ S ],
    cpuMax : N,
    priority : S,
  },
  mods : [ {
    id : S,
    file : S,
    name : S,
    'version?' : S,
    'description?' : S,
    'authors?' : S,
    'mc?' : S,
    size : N,
    enabled : B,
    locked : B,
    'lockReason?' : S,
    source : S,
    'warn?' : S,
    'origin?' : S,
    'project?' : S,
    'updateTo?' : S,
  } ],
  modules : [ {id : S, name : S, description : S, category : S, enabled : B, 'locked?' : B, 'key?' : S} ],
  // The HUD file's sections, from key to value; the game may write keys the launcher does not know.
  clientOptions : {
    options : map('any'),
    crosshair : map('any'),
    minimap : map('any'),
    minimapPlace : {x : N, y : N, ax : N, ay : N},
  },
  friends : {
    hub : {
      configured : B,
      connected : B,
      linked : B,
      user : S,
      staff : B,
      unlocked : B,
      error : S,
      url : S,
      keyChanged : B,
      checking : B,
      offline : B,
      saved : B,
      savedAt : S,
      pending : N,
      relay : B,
      relayOn : B,
      relayErr : S,
    },
    list : [ {name : S, status : S, where : S, rank : hubRank, nameStyle : chatStyle} ],
    incoming : [ S ],
    outgoing : [ S ],
    unread : map(N),
  },
  news : {
    items :
        [ {id : S, title : S, date : S, tag : S, image : S, summary : S, body : S, url : S, read : B} ],
    unread : N,
  },
  patches : [ {kind : S, title : S, text : S} ],
  store : {
    configured : B,
    provider : S,
    url : S,
    currency : S,
    featured : orNull(storeItem),
    categories : [ {id : S, name : S, items : [ storeItem ]} ],
    error : S,
    note : S,
  },
  discord : {
    configured : B,
    invite : S,
    name : S,
    online : N,
    channels : [ {id : S, name : S, members : [ discordMember ]} ],
    members : [ discordMember ],
    error : S,
    updated : S,
  },
  staff : {
    tickets : [ {
      id : N,
      user : S,
      subject : S,
      priority : S,
      status : S,
      'claimedBy?' : S,
      updated : S,
      messages : [ hubMessage ],
    } ],
  },
  screenshots : [ {name : S, url : S, time : S, size : N} ],
  log : {path : S, 'lines?' : [ S ]},
  crash : orNull({summary : S, reportPath : S}),
  wardrobe : {
    looks : [ {profile : S, skin : S, model : S, cape : S, cosmetics : map(S), emotes : [ S ]} ],
    library : [ {hash : S, label : S, model : S, added : S} ],
    capes : [ {
      id : S,
      name : S,
      tier : S,
      note : S,
      'hd?' : {base : S, fx : S, 'tile?' : S, frames : N, cols : N, rows : N, fps : N, glow : N, accent : S},
      locked : B,
      'why?' : S,
    } ],
    shared : B,
    linked : S,
    hubLinked : B,
    hubOn : B,
    profile : S,
    cosmetics : [ {
      id : S,
      slot : S,
      name : S,
      desc : S,
      tier : S,
      accent : S,
      featured : B,
      new : B,
      'price?' : S,
      locked : B,
      'why?' : S,
      'lock?' : S,
      'buy?' : S,
    } ],
    slots : [ {id : S, name : S} ],
    emotes : [ {id : S, name : S, tier : S, desc : S, loop : B, locked : B, 'why?' : S} ],
  },
  sync : {
    on : B,
    linked : B,
    hubOn : B,
    device : S,
    lastAt : S,
    lastFrom : S,
    categories : [ {id : S, label : S, on : B} ],
    backups : N,
    minecraft : B,
    share : B,
  },
  discover : {
    curseforge : B,
    updates : [ {
      file : S,
      title : S,
      source : S,
      project : S,
      from : S,
      to : S,
      versionId : S,
      'icon?' : S,
      type : S,
    } ],
    checking : B,
    checked : S,
    categories : [ S ],
  },
  social : {
    online : N,
    here : [ S ],
    roster : [ {name : S, rank : hubRank, nameStyle : chatStyle} ],
    mutedUntil : S,
    blocked : [ S ],
    dmFriendsOnly : B,
    hideOnline : B,
    allowRequests : B,
    visibility : S,
    socials : map(S),
    links : map(S),
    adFree : B,
    loaded : B,
    rank : hubRank,
    chatCustomize : B,
    nameStyle : chatStyle,
    messageStyle : chatStyle,
  },
  ads : {
    show : B,
    items : [ {'tag?' : S, title : S, text : S, 'image?' : S, 'url?' : S, 'cta?' : S} ],
    adFree : B,
    price : S,
    canBuy : B,
    hubOn : B,
    linked : B,
  },
  popular : {
    servers : [ {
      id : S,
      name : S,
      address : S,
      categories : [ S ],
      description : S,
      'lang?' : S,
      'access?' : S,
      'website?' : S,
      status : rowStatus,
      icon : B,
      checked : B,
      old : B,
      saved : B,
    } ],
    categories : [ S ],
    interests : [ S ],
    checking : B,
    checked : S,
  },
  site : {
    sections : flags(sections),
    features : flags(features),
    announcement : {on : B, text : S, tone : S, url : S, cta : S},
    cosmetics : map({name : S, desc : S, tier : S, price : S, featured : B, new : B, 'package?' : S}),
    version : N,
    updated : N,
    by : S,
    preview : B,
  },
  owner : {
    isOwner : B,
    signedIn : B,
    twoStep : B,
    setup : B,
    gate : S,
    until : N,
    tries : N,
    pass : B,
  },
};

const kind = (v) => (v === null ? 'null' : Array.isArray(v) ? 'list' : typeof v);

// Every place where `value` differs from `shape`, as "path: what".
export function shapeErrors(value, shape, path = '') {
  if (typeof shape === 'string') {
    if (shape === 'any' || kind(value) === shape) return [];
    return [ `${path}: ${kind(value)}, not ${shape}` ];
  }
  if (Array.isArray(shape)) {
    if (!Array.isArray(value)) return [ `${path}: ${kind(value)}, not a list` ];
    return value.flatMap((v, i) => shapeErrors(v, shape[0], `${path}[${i}]`));
  }
  if (shape.$orNull) return value === null ? [] : shapeErrors(value, shape.$orNull, path);
  if (kind(value) !== 'object') return [ `${path}: ${kind(value)}, not an object` ];
  if (shape.$map) return Object.entries(value).flatMap(([k, v]) => shapeErrors(v, shape.$map, `${path}.${k}`));
  const out = [];
  const known = new Set();
  for (const [key, sub] of Object.entries(shape)) {
    const name = key.endsWith('?') ? key.slice(0, -1) : key;
    known.add(name);
    if (!(name in value)) {
      if (!key.endsWith('?')) out.push(`${path}.${name}: missing`);
    } else
      out.push(...shapeErrors(value[name], sub, `${path}.${name}`));
  }
  for (const k of Object.keys(value))
    if (!known.has(k)) out.push(`${path}.${k}: not in the launcher's record`);
  return out;
}

// A part as a whole may still be an empty object: the launcher does not produce it yet, and neither need the
// preview.
export function partErrors(part, value) {
  const empty = kind(value) === 'object' && !Object.keys(value).length;
  return empty ? [] : shapeErrors(value, SHAPES[part], part);
}
