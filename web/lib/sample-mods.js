// Sample mods, in-game modules and mod updates for preview mode, in exactly the launcher's shapes: its mod
// rows with their annotations, the in-game modules, and the update check's view with its update rows.
// `demoAct` plays the mods actions on such a state the way the launcher answers them.

const CORE_REASON =
    'Ferrowynd Core runs the minimap, world map, Auto Sprint, the HUD mods and the server handshake. The Ferrowynd server expects it on every client, so it can\'t be switched off or removed.';
const SERVER_REASON =
    'This mod is required by the Ferrowynd server. Every player needs the same copy, so it can\'t be switched off or removed — that would cause a server mismatch.';
const PACK_REASON =
    'This mod comes with the Ferrowynd client pack and is kept in sync with the server. It can\'t be switched off or removed here.';
const LOADER_REASON =
    'Forge is the mod loader the whole client runs on. Without it no mods load and the server rejects the connection.';
const REQUIRED = 'this is a required mod — it stays on so your client matches the server';
const GUARD = 'close Minecraft first — mods can\'t change while the game is running';

// One `ModView` row; keys that the launcher leaves out when empty are left out here too.
function mod(file, o) {
  const enabled = o.enabled !== false;
  const row = {
    id : enabled ? file : `${file}.disabled`,
    file,
    name : o.name,
    version : o.version,
    description : o.description,
    authors : o.authors,
    mc : o.mc,
    size : o.size,
    enabled,
    locked : !!o.locked,
    lockReason : o.lockReason,
    source : o.source || 'user',
    warn : o.mc && !o.mc.includes('1.8') && !o.mc.includes('${')
               ? `Made for Minecraft ${o.mc} — it will probably crash 1.8.9.`
               : undefined,
    origin : o.origin,
    project : o.project,
    updateTo : o.updateTo,
  };
  for (const k of Object.keys(row))
    if (row[k] === undefined || row[k] === '') delete row[k];
  return row;
}

export function sampleMods() {
  const mods = [
    mod('forge-1.8.9-11.15.1.2318-1.8.9-universal.jar', {
      name : 'Forge Mod Loader',
      version : '11.15.1.2318',
      description : 'Loads every mod. Installed with the client, outside the mods folder.',
      authors : 'Forge team',
      size : 4318270,
      locked : true,
      lockReason : LOADER_REASON,
      source : 'loader',
    }),
    mod('ferrowyndmap-2.1.jar', {
      name : 'Ferrowynd Core',
      version : '2.1',
      description : 'World map, minimap, waypoints, HUD mods, home screen and loading screen.',
      authors : 'Ferrowynd',
      mc : '1.8.9',
      size : 1843112,
      locked : true,
      lockReason : CORE_REASON,
      source : 'core',
    }),
    mod('EmberAntiCheatClient-1.4.jar', {
      name : 'Ember Handshake',
      version : '1.4',
      description : 'Tells the Ferrowynd server which client you run.',
      authors : 'Ferrowynd',
      mc : '1.8.9',
      size : 88412,
      locked : true,
      lockReason : SERVER_REASON,
      source : 'server',
    }),
    mod('ferrowynd-sounds-3.jar', {
      name : 'Ferrowynd Sounds',
      version : '3',
      description : 'Arena music and the server\'s custom sound effects.',
      authors : 'Ferrowynd',
      size : 6120004,
      locked : true,
      lockReason : PACK_REASON,
      source : 'pack',
    }),
    mod('OptiFine_1.8.9_HD_U_M5.jar', {
      name : 'OptiFine',
      version : 'HD U M5',
      description : 'Shaders, connected textures, zoom and FPS options.',
      size : 2590311,
      source : 'optifine',
    }),
    mod('BetterFps-1.4.4.jar', {
      name : 'BetterFps',
      version : '1.4.4',
      description : 'Faster maths and smarter chunk updates for more frames per second.',
      authors : 'Guichaguri',
      mc : '1.8.9',
      size : 131508,
      origin : 'Modrinth',
      project : 'mr:fo8RxSHL',
      updateTo : '1.4.8',
    }),
    mod('Patcher-1.8.9 (1.8.9).jar', {
      name : 'Patcher',
      version : '1.8.9',
      description : 'Dozens of fixes and performance improvements for 1.8.9.',
      authors : 'Sk1er LLC',
      mc : '1.8.9',
      size : 3301877,
      origin : 'Modrinth',
      project : 'mr:pAtCh3r1',
    }),
    mod('Chatting-1.8.9-forge-2.0.3.jar', {
      name : 'Chatting',
      version : '2.0.3',
      description : 'Chat tabs, timestamps, copy and search for the chat box.',
      authors : 'Polyfrost',
      mc : '1.8.9',
      size : 904213,
      origin : 'CurseForge',
      project : 'cf:621547',
      updateTo : '2.1.0',
    }),
    mod('NotEnoughItems-1.8.9-2.0.jar', {
      name : 'Not Enough Items',
      version : '2.0',
      description : 'Recipe and item lookup.',
      authors : 'chicken_bones',
      mc : '1.8.9',
      size : 1002488,
      enabled : false,
    }),
    mod('ReplayMod-1.12.2-2.6.14.jar', {
      name : 'Replay Mod',
      version : '2.6.14',
      description : 'Record, relive and share your games.',
      authors : 'CrushedPixel, johni0702',
      mc : '1.12.2',
      size : 5420096,
    }),
    mod('Better_Sprint-v2.1.0.jar', {
      name : 'Better Sprint',
      size : 60311,
      enabled : false,
    }),
    mod('ToggleChat-1.2.jar', {
      name : 'ToggleChat',
      version : '1.2',
      description : 'Hide join, party and guild messages you don\'t need.',
      authors : 'Sk1er LLC',
      mc : '1.8.9',
      size : 212004,
    }),
  ];
  // The loader row's id is always "forge"; the list is in the launcher's order.
  mods[0].id = 'forge';
  sortMods(mods);

  const module = (id, name, category, description, enabled, extra = {}) =>
      ({id, name, description, category, enabled, ...extra});
  const modules = [
    module(
        'minimap', 'Ferrowynd MiniMap', 'Map',
        'Rotating minimap with nearby players and waypoints (N cycles the zoom). Drag it anywhere with Right Shift.',
        true, {locked : true, key : 'N'}),
    module('autosprint', 'Auto Sprint', 'Movement',
           'Sprint whenever you walk forward. R turns it on or off in game.', true,
           {locked : true, key : 'R'}),
    module('worldmap', 'World Map & Waypoints', 'Map', 'Full-screen map on M, waypoints on B.', true,
           {locked : true, key : 'M'}),
    module('fps', 'FPS', 'HUD', 'Frames per second counter.', true),
    module('cps', 'CPS', 'HUD', 'Left and right clicks per second.', true),
    module('keystrokes', 'Keystrokes', 'HUD', 'WASD, jump and mouse buttons on screen.', true),
    module('ping', 'Ping', 'HUD', 'Your latency to the server.', false),
    module('reach', 'Reach Display', 'Combat', 'Distance of your last hit.', false),
    module('freelook', 'Freelook', 'Camera', 'Hold Left Alt to look around without turning.', true,
           {key : 'Left Alt'}),
    module('zoom', 'Zoom', 'Camera',
           'Hold C to zoom, scroll to adjust (OptiFine\'s zoom when OptiFine is on).', true, {key : 'C'}),
    module('hdcapes', 'HD Capes', 'Visual',
           'Animated high-resolution capes. Switch off on a slower PC for the light versions.', true),
  ];

  const discover = {
    curseforge : true,
    // Two updates from an earlier check; `checked` stays empty so the page starts a check of its own, as it
    // does against a launcher that has not checked since it started.
    updates : [
      {
        file : 'BetterFps-1.4.4.jar',
        title : 'BetterFps',
        source : 'modrinth',
        project : 'fo8RxSHL',
        from : '1.4.4',
        to : '1.4.8',
        versionId : 'Qx7bN2kd',
        type : 'release',
      },
      {
        file : 'Chatting-1.8.9-forge-2.0.3.jar',
        title : 'Chatting',
        source : 'curseforge',
        project : '621547',
        from : '2.0.3',
        to : '2.1.0',
        versionId : '5123980',
        type : 'beta',
      },
    ],
    checking : false,
    checked : '',
    categories : [
      'utility', 'optimization', 'social', 'decoration', 'game-mechanics', 'library', 'equipment', 'storage',
      'transportation', 'adventure'
    ],
  };
  return {mods, modules, discover};
}

// Where each removed mod went, per sample state (the launcher's `removed` map). Kept beside the
// state rather than in it, so the state keeps the snapshot's key tree.
const removedBy = new WeakMap();

const baseName = (id) => String(id || '').replace(/\.disabled$/, '');
const updatesOf = (st) => (Array.isArray(st.discover?.updates) ? st.discover.updates : []);
const joinTitles = (t) => (t.length < 2 ? t.join('') : `${t.slice(0, -1).join(', ')} and ${t[t.length - 1]}`);

/**
 * Applies one mods action to a sample state `st` (holding `mods`, `modules`, `discover` and `game`) the way
 * the launcher does. Returns undefined for a type it does not handle; otherwise an object with
 * - `ok` and, when false, `error` (the launcher's text, lower case first: the page capitalises it);
 * - `toast`: an optional `toast` event the launcher would publish now;
 * - `then`: optional later work `{ms, run(st)}`: after `ms` milliseconds the backend calls `run`, pushes the
 *   state, and publishes the toast `run` returns, if any. It stands for the launcher's background check and
 *   its "Updating mods" task.
 */
export function demoAct(st, type, p = {}) {
  const mods = Array.isArray(st.mods) ? st.mods : (st.mods = []);
  const running = !!st.game?.running;
  const fail = (error) => ({ok : false, error});
  const find = (id) => mods.find((m) => m.id === String(id ?? ''));
  switch (type) {
  case 'mods.toggle': {
    if (running) return fail(GUARD);
    if (typeof p.enabled !== 'boolean') return fail('missing state');
    const m = find(p.id);
    if (!m) return fail('that mod isn\'t in the mods folder any more');
    if (m.locked) return fail(REQUIRED);
    if (m.enabled === p.enabled) return {ok : true};
    m.enabled = p.enabled;
    m.id = p.enabled ? m.file : `${m.file}.disabled`;
    if (m.source === 'optifine' && st.game?.optifine) st.game.optifine.enabled = p.enabled;
    return {ok : true};
  }
  case 'mods.remove': {
    if (running) return fail(GUARD);
    const m = find(p.id);
    if (!m) return fail('that mod isn\'t in the mods folder any more');
    if (m.source === 'optifine')
      return fail('switch OptiFine off instead — it can be turned back on any time');
    if (m.locked) return fail(REQUIRED);
    mods.splice(mods.indexOf(m), 1);
    if (!removedBy.has(st)) removedBy.set(st, new Map());
    removedBy.get(st).set(m.id, m);
    return {
      ok : true,
      toast : {kind : 'info', text : `${m.name} removed.`, undo : {type : 'mods.restore', id : m.id}},
    };
  }
  case 'mods.restore': {
    if (running) return fail(GUARD);
    const gone = removedBy.get(st);
    const m = gone?.get(String(p.id ?? ''));
    if (!m) return fail('nothing to undo');
    gone.delete(m.id);
    if (mods.some((x) => x.file === m.file)) return fail(`${m.id} is already back in the mods folder`);
    mods.push(m);
    sortMods(mods);
    return {ok : true};
  }
  case 'modules.toggle': {
    if (typeof p.enabled !== 'boolean') return fail('missing state');
    const list = Array.isArray(st.modules) ? st.modules : [];
    const m = list.find((x) => x.id === String(p.id ?? ''));
    if (!m) return fail('unknown module');
    if (m.locked) return fail(`${m.name} is part of Ferrowynd Core and always stays on`);
    m.enabled = p.enabled;
    return running ? {
      ok : true,
      toast : {kind : 'info', text : 'Saved. In game, press Right Shift to change modules live.'}
    }
                   : {ok : true};
  }
  case 'discover.check': {
    const d = st.discover || (st.discover = {});
    if (d.checking) return {ok : true}; // "already checking": no toast
    d.checking = true;
    return {
      ok : true,
      then : {
        ms : 1400,
        run(s) {
          const dd = s.discover;
          dd.checking = false;
          dd.checked = new Date().toISOString().replace(/\.\d+Z$/, 'Z');
          const n = updatesOf(s).length;
          if (!n) return {kind : 'ok', text : 'Your downloaded mods are up to date.'};
          return {kind : 'info', text : n === 1 ? '1 mod update available.' : `${n} mod updates available.`};
        },
      },
    };
  }
  case 'discover.update': {
    if (running) return fail(GUARD);
    if (st.game?.busy) return fail('the launcher is busy — wait for the current task to finish');
    const want = Array.isArray(p.ids) ? p.ids.map((x) => String(x).toLowerCase()) : [];
    const picked = updatesOf(st).filter((u) => !want.length || want.includes(u.file.toLowerCase()));
    if (!picked.length) return fail('no updates to install');
    if (st.game) Object.assign(st.game, {busy : true, busyLabel : 'Updating mods'});
    return {
      ok : true,
      then : {
        ms : 1600,
        run(s) {
          for (const u of picked) {
            s.discover.updates = updatesOf(s).filter((x) => x.file !== u.file);
            const m = s.mods.find((x) => x.file === u.file);
            if (m) {
              // The update is placed under the new version's file name, in the state the old file was in.
              const file = u.file.replace(u.from, u.to);
              Object.assign(m, {file, id : m.enabled ? file : `${file}.disabled`, version : u.to});
              delete m.updateTo;
            }
          }
          if (s.game) Object.assign(s.game, {busy : false, busyLabel : ''});
          return {kind : 'ok', text : `Updated ${joinTitles(picked.map((u) => u.title))}.`};
        },
      },
    };
  }
  default:
    return undefined;
  }
}

// The launcher's `AddMod` rules for a sample upload: a plain .jar or .zip name, not already there.
// Returns the upload route's reply, with `name` the display name (`prettyName`).
export function demoUpload(st, fileName, size = 0) {
  const name = String(fileName || '').trim().split(/[\\/]/).pop();
  if (!/^[A-Za-z0-9][A-Za-z0-9 ._+()[\]-]{0,120}\.(jar|zip)$/.test(name) || name.includes('..'))
    return {ok : false, error : 'Only .jar or .zip mod files with a plain file name can be added'};
  if (st.game?.running)
    return {ok : false, error : 'Close Minecraft first — mods can\'t change while the game is running'};
  if (size > 104857600) return {ok : false, error : 'That file is too large to be a mod.'};
  const mods = Array.isArray(st.mods) ? st.mods : (st.mods = []);
  if (mods.some((m) => m.file === name)) return {ok : false, error : `${name} is already installed`};
  const pretty = prettyName(name);
  mods.push({id : name, file : name, name : pretty, size, enabled : true, locked : false, source : 'user'});
  sortMods(mods);
  return {ok : true, name : pretty};
}

// The launcher's `prettyName`.
export function prettyName(file) {
  let n = String(file).replace(/\.disabled$/, '').replace(/\.jar$/, '').replace(/\.zip$/, '');
  const m = /[-_ ]?(v?\d+(\.\d+)+.*)$/.exec(n);
  if (m && m.index > 0) n = n.slice(0, m.index);
  return n.replace(/[_-]/g, ' ').trim();
}

// The launcher's order: the Forge row first, then locked rows, then by name in lower case.
function sortMods(mods) {
  const forge = mods.filter((m) => m.id === 'forge');
  const rest = mods.filter((m) => m.id !== 'forge').sort((a, b) => {
    if (a.locked !== b.locked) return a.locked ? -1 : 1;
    const x = a.name.toLowerCase();
    const y = b.name.toLowerCase();
    return x < y ? -1 : x > y ? 1 : 0;
  });
  mods.splice(0, mods.length, ...forge, ...rest);
}
