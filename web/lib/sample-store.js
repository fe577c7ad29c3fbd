// Sample store, Discord and client-option data for preview mode, in the launcher's own shapes, and the
// preview backend's answers to their actions. The answers keep the launcher's rules and messages, so the page
// is designed against the replies it will really get.
import {OPTION_DEFS} from './view-store.js';

const RANK_NOTE = 'Checkout opens in your browser. Purchases are delivered in game.';

const rank = (id, name, price, tint, emblem, description, details, perks, extra = {}) =>
    ({id, name, description, price, currency : 'USD', tint, emblem, kind : 'rank', details, perks, ...extra});

function sampleRanks() {
  return [
    rank(
        'premium', 'Premium', 4.99, '#3df253', 'P',
        'Your first rank: a green Premium tag and colours in /nick.',
        'A green Premium tag next to your name everywhere on the network, colour codes for your nickname and a cosmetic crate key every month.',
        [
          'Green [Premium] tag in chat and the player list', 'Colour codes in /nick',
          'Premium role in the Discord', '1 cosmetic crate key every month'
        ]),
    rank(
        'premium_plus', 'Premium+', 9.99, '#2fe0a0', 'P+',
        'Premium with more flair: two particle trails and /hat.',
        'Everything Premium has, with a teal tag, two particle trails, any block as a hat and a slot kept for you when the server is full.',
        [
          'Everything in Premium', 'Teal [Premium+] tag', '2 particle trails', '/hat: wear any block',
          'A reserved slot when the server is full'
        ]),
    rank(
        'platinum', 'Platinum', 14.99, '#c8d3e0', 'Pt',
        'A polished silver tag, the Platinum cape and a cosmetic of your choice.',
        'A silver tag, the Platinum cape in the Wardrobe, one launcher cosmetic you pick yourself and two crate keys a month.',
        [
          'Everything in Premium+', 'Silver [Platinum] tag', 'The Platinum cape in the Wardrobe',
          '1 launcher cosmetic of your choice', '2 crate keys every month'
        ]),
    rank(
        'platinum_plus', 'Platinum+', 19.99, '#9fc4ff', 'Pt+',
        'An animated ice-blue tag, four trails, a pet and your own join message.',
        'An animated ice-blue tag, four trails with kill effects, the Frost Wisp pet and a join message everyone sees when you arrive.',
        [
          'Everything in Platinum', 'Animated ice-blue [Platinum+] tag', '4 particle trails and kill effects',
          'A custom join message', 'The Frost Wisp pet'
        ]),
    rank(
        'chromium', 'Chromium', 29.99, '#b14dff', 'Cr',
        'A chrome tag with a shine, Phoenix Wings and three keys a month.',
        'A chrome tag that catches the light, Phoenix Wings in the launcher, three crate keys a month and the Chromium channel on the Discord.',
        [
          'Everything in Platinum+', 'Chrome [Chromium] tag with a shine', 'Phoenix Wings in the launcher',
          '3 crate keys every month', 'Chromium role and channel on the Discord'
        ]),
    rank(
        'chromium_plus', 'Chromium+', 39.99, '#ffb020', 'Cr+',
        'The top rank: a rainbow-chrome tag, this season\'s cosmetics and a monthly exclusive.',
        'The top of the ladder: an animated rainbow-chrome tag, every launcher cosmetic of the season, a monthly exclusive, and your own chat colour and join sound.',
        [
          'Everything in Chromium', 'Animated rainbow-chrome [Chromium+] tag',
          'Every launcher cosmetic released this season', 'A monthly exclusive cosmetic',
          'Your own chat colour and join sound'
        ],
        {badge : 'Best'}),
  ];
}

// A connected store as the snapshot carries it: Tebex packages (numeric IDs, one tint per category, emblems
// from the names, a discount shown as a sale) with the site's ranks merged in front.
function sampleStoreView() {
  const ranks = sampleRanks();
  return {
    configured : true,
    provider : 'tebex',
    url : 'https://store.ferrowynd.net',
    currency : 'USD',
    featured : {...ranks[5], image : 'assets/art/news2.jpg'},
    categories : [
      {id : 'ranks', name : 'Ranks', items : ranks},
      {
        id : 'c2204511',
        name : 'Cosmetics',
        items : [
          {
            id : '5930112',
            name : 'Ember Trail',
            description : 'Glowing embers follow your footsteps.',
            price : 2.99,
            currency : 'USD',
            tint : '#3df253',
            emblem : 'E…'
          },
          {
            id : '5930113',
            name : 'Neon Chat Colour',
            description : 'Your chat messages in neon green.',
            price : 1.49,
            original : 1.99,
            currency : 'USD',
            tint : '#3df253',
            emblem : 'N…',
            badge : 'Sale'
          },
          {
            id : '5930120',
            name : 'Phoenix Wings',
            description : 'Fiery wings that fold while you sneak. Seen by every Ferrowynd player.',
            price : 6.99,
            currency : 'USD',
            tint : '#3df253',
            emblem : 'P…'
          },
        ],
      },
      {
        id : 'c2204512',
        name : 'Crate keys',
        items : [
          {
            id : '5930140',
            name : 'Cosmetic Crate Key',
            description : 'One key for the cosmetic crate at spawn.',
            price : 1.49,
            currency : 'USD',
            tint : '#3fdcea',
            emblem : 'C…'
          },
          {
            id : '5930141',
            name : 'Five Crate Keys',
            description : 'Five keys for the cosmetic crate, one of them guaranteed rare.',
            price : 5.99,
            currency : 'USD',
            tint : '#3fdcea',
            emblem : 'F…'
          },
        ],
      },
    ],
    error : '',
    note : RANK_NOTE,
  };
}

function sampleDiscord() {
  const m = (name, status, extra = {}) => ({name, status, ...extra});
  const lobby = [
    m('Emberfox', 'online', {game : 'Minecraft'}), m('Ashlyn_', 'online', {muted : true}),
    m('Kilnwright', 'idle', {deafened : true, muted : true})
  ];
  const squad = [ m('Pyre', 'dnd', {streaming : true, game : 'Minecraft'}), m('Cinderbloom', 'online') ];
  const others = [
    m('Obsidian_Owl', 'online', {game : 'Minecraft'}),
    m('Flint', 'idle'),
    m('Hearthguard', 'online'),
    m('sootsprite', 'dnd'),
    m('Magma Mae', 'online', {game : 'Spotify'}),
    m('Tinder', 'online'),
    m('Blaze_Runner', 'idle', {game : 'Minecraft'}),
  ];
  return {
    configured : true,
    invite : 'https://discord.gg/ferrowynd',
    name : 'Ferrowynd Community',
    online : 412,
    channels : [
      {id : '90112233445566701', name : 'Lobby', members : lobby},
      {id : '90112233445566702', name : 'BedWars squad', members : squad},
      {id : '90112233445566703', name : 'Tournament stage', members : []},
      {id : '90112233445566704', name : 'AFK', members : []},
    ],
    members : lobby.concat(squad, others),
    error : '',
    updated : new Date().toISOString().replace(/\.\d+Z$/, 'Z'),
  };
}

// The options as the launcher reads them from the game's HUD file, a few of them changed by the player.
function sampleClientOptions() {
  const out = {};
  for (const d of OPTION_DEFS)
    (out[d.section] ||= {})[d.key] = d.def;
  Object.assign(out.options, {blockHit : true, rawInput : true});
  Object.assign(out.crosshair, {style : 'crossdot', color : '#FF8A3D', size : 6, gap : 3});
  Object.assign(out.minimap, {shading : 'voxel', size : 128});
  out.minimapPlace = {x : 0.99, y : 0.015, ax : 1, ay : 0};
  return out;
}

const MODULES = [
  [
    'minimap', 'Ferrowynd MiniMap', 'Map', true, 'N', true,
    'Rotating minimap with nearby players and waypoints (N cycles the zoom). Drag it anywhere with Right Shift.'
  ],
  [
    'autosprint', 'Auto Sprint', 'Movement', true, 'R', true,
    'Sprint whenever you walk forward. R turns it on or off in game.'
  ],
  [ 'worldmap', 'World Map & Waypoints', 'Map', true, 'M', true, 'Full-screen map on M, waypoints on B.' ],
  [ 'fps', 'FPS', 'HUD', false, '', true, 'Frames per second counter.' ],
  [ 'cps', 'CPS', 'HUD', false, '', true, 'Left and right clicks per second.' ],
  [ 'keystrokes', 'Keystrokes', 'HUD', false, '', true, 'WASD, jump and mouse buttons on screen.' ],
  [ 'coords', 'Coordinates', 'HUD', false, '', true, 'X Y Z, facing and biome.' ],
  [ 'direction', 'Compass', 'HUD', false, '', false, 'Heading strip at the top of the screen.' ],
  [ 'armor', 'Armor Status', 'HUD', false, '', true, 'Armor and held item with durability.' ],
  [ 'potions', 'Potion Effects', 'HUD', false, '', true, 'Active effects with time left.' ],
  [ 'ping', 'Ping', 'HUD', false, '', false, 'Your latency to the server.' ],
  [ 'serverip', 'Server Address', 'HUD', false, '', false, 'Shows which server you\'re on.' ],
  [ 'clock', 'Clock', 'HUD', false, '', false, 'Real-world time.' ],
  [ 'memory', 'Memory', 'HUD', false, '', false, 'Java memory in use.' ],
  [ 'reach', 'Reach Display', 'Combat', false, '', false, 'Distance of your last hit.' ],
  [ 'combo', 'Combo Counter', 'Combat', false, '', false, 'Hits in a row without getting hit.' ],
  [ 'togglesneak', 'Toggle Sneak', 'Movement', false, '', false, 'Tap sneak to hold it.' ],
  [
    'freelook', 'Freelook', 'Camera', false, 'Left Alt', true, 'Hold Left Alt to look around without turning.'
  ],
  [ 'fullbright', 'Fullbright', 'Visual', false, '', false, 'See in the dark (client-side brightness).' ],
  [
    'zoom', 'Zoom', 'Camera', false, 'C', true,
    'Hold C to zoom, scroll to adjust (OptiFine\'s zoom when OptiFine is on).'
  ],
  [
    'cosmetics', 'Cosmetics', 'Visual', false, '', true,
    'Hats, wings, bodywear, pets and auras from the Wardrobe, on you and other Ferrowynd players.'
  ],
  [
    'clothcapes', 'Cloth Capes', 'Visual', false, '', true,
    'Ferrowynd capes hang and sway like real cloth instead of a stiff board.'
  ],
  [
    'hdcapes', 'HD Capes', 'Visual', false, '', true,
    'Animated high-resolution capes. Switch off on a slower PC for the light versions.'
  ],
  [
    'emotes', 'Emotes', 'Visual', false, 'G', true,
    'Hold G for your emote wheel, and see the emotes of Ferrowynd players near you.'
  ],
];

// `locked` and `key` are left out when empty, as the launcher sends them.
function sampleModules() {
  return MODULES.map(([ id, name, category, locked, key, on, description ]) => {
    const m = {id, name, description, category, enabled : on};
    if (locked) m.locked = true;
    if (key) m.key = key;
    if (id === 'ping' || id === 'reach') m.enabled = true; // the player switched a few on
    return m;
  });
}

export function sampleStore() {
  return {
    store : sampleStoreView(),
    discord : sampleDiscord(),
    clientOptions : sampleClientOptions(),
    modules : sampleModules()
  };
}

// ---- the preview's answers ----

function findItem(store, id) {
  for (const cat of store.categories || [])
    for (const it of cat.items || [])
      if (it.id === id) return it;
  return store.featured && store.featured.id === id ? store.featured : null;
}

// %g of the launcher's messages: the shortest decimal form.
const g = (n) => String(n);

function setOption(st, patch) {
  if (!patch || typeof patch !== 'object' || !('value' in patch)) return {ok : false, error : 'bad option'};
  const {section, key} = patch;
  let value = patch.value;
  const d = OPTION_DEFS.find((x) => x.section === section && x.key === key);
  if (!d) return {ok : false, error : 'unknown option'};
  const bad = {ok : false, error : `that value isn't valid for ${key}`};
  switch (d.kind) {
  case 'flag':
    if (typeof value !== 'boolean') return bad;
    break;
  case 'choice':
    if (!d.choices.some(([ k ]) => k === value)) return bad;
    if (section === 'minimap' && key === 'position' && value === 'custom')
      return {ok : false, error : 'a custom position is set by dragging the minimap in game (Right Shift)'};
    break;
  case 'number':
    if (typeof value !== 'number' || !Number.isFinite(value)) return bad;
    if (value < d.min || value > d.max)
      return {ok : false, error : `${key} must be between ${g(d.min)} and ${g(d.max)}`};
    value = Math.sign(value) * Math.round(Math.abs(value) / d.step) * d.step;
    break;
  case 'color': {
    if (typeof value !== 'string') return bad;
    const t = value.trim();
    const hex = t.startsWith('#') ? t : `#${t}`;
    if (!/^#[0-9A-Fa-f]{6}$/.test(hex)) return bad;
    value = hex.toUpperCase();
    break;
  }
  default:
    return bad;
  }
  st.clientOptions ||= {};
  (st.clientOptions[section] ||= {})[key] = value;
  return {ok : true};
}

function resetOptions(st, which) {
  if (!['options', 'crosshair', 'minimap'].includes(which)) return {ok : false, error : 'unknown options'};
  st.clientOptions ||= {};
  const sec = {};
  for (const d of OPTION_DEFS)
    if (d.section === which) sec[d.key] = d.def;
  st.clientOptions[which] = sec;
  if (which === 'minimap') st.clientOptions.minimapPlace = {x : 0.99, y : 0.015, ax : 1, ay : 0};
  return {ok : true};
}

// Applies one action to the sample state `st`; undefined for actions this part of the preview does not own.
export function demoAct(st, type, payload = {}) {
  const p = payload || {};
  switch (type) {
  case 'store.buy': {
    const s = st.store || {};
    if (!s.configured) return {ok : false, error : 'the store isn\'t open yet — these are sample items'};
    if (!findItem(s, String(p.id ?? '')))
      return {ok : false, error : 'that item isn\'t in the store any more'};
    return {ok : true, opened : true};
  }
  case 'store.checkout': {
    const s = st.store || {};
    const ids = Array.isArray(p.ids) ? p.ids : [];
    if (!ids.length) return {ok : false, error : 'your cart is empty'};
    if (ids.length > 30) return {ok : false, error : 'that\'s too many items for one checkout'};
    if (!s.configured) return {ok : false, error : 'the store isn\'t open yet — these are sample items'};
    if (!ids.every((id) => findItem(s, String(id))))
      return {ok : false, error : 'something in your cart isn\'t in the store any more'};
    if (s.provider === 'tebex' && st.account && !/^[A-Za-z0-9_]{3,16}$/.test(st.account.active || ''))
      return {ok : false, error : 'pick a profile first: the store delivers to your Minecraft name'};
    return {ok : true, opened : true};
  }
  case 'clientOptions.set':
    return setOption(st, p.patch);
  case 'clientOptions.reset':
    return resetOptions(st, p.which);
  case 'modules.toggle': {
    if (typeof p.enabled !== 'boolean') return {ok : false, error : 'missing state'};
    const m = (st.modules || []).find((x) => x.id === String(p.id ?? ''));
    if (!m) return {ok : false, error : 'unknown module'};
    if (m.locked) return {ok : false, error : `${m.name} is part of Ferrowynd Core and always stays on`};
    m.enabled = p.enabled;
    return {ok : true};
  }
  default:
    return undefined;
  }
}
