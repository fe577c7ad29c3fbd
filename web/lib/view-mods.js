// The Mods and Updates views. Mods: the core mods the server needs (locked, no switch), the "on"
// and "off" lanes to drag mods between (`mods.toggle`), a trash lane (`mods.remove`, with the launcher's Undo
// and a Restore for what was removed this session, `mods.restore`), a drop zone for jars (`/api/mods/upload`)
// and the in-game modules (`modules.toggle`). Updates: the mod updates of the last check (`discover`), one or
// all of them (`discover.update`), and a check (`discover.check`) that the page starts by itself the first
// time the view is shown when the launcher has not checked yet.
//
// Everything a drag does has a button too, so the views work from the keyboard alone. Outside text always
// goes in as text.
import {emptyState as empty, fmtBytes, fmtTime, h, icon, viewHead as head} from './dom.js';

// ---- view-local state ----

// Kept for the life of the page. `rev` goes up on every local change so that the view's region redraws.
const M = {
  rev : 0,
  filter : '',
  // file → 'on' | 'off' | 'trash': where the player sent a mod, until the launcher's snapshot confirms it
  moved : new Map(),
  trash : [],   // mods removed from this page, newest first: {id, file, name}
  uploads : [], // {key, name, state: 'wait' | 'up' | 'ok' | 'err', text}
  queue : Promise.resolve(),
  drag : null,       // file of the mod card being dragged
  why : new Set(),   // files whose lock reason is shown
  focusAfter : null, // {file, key}: where the focus goes once a removed card is gone
  autoChecked : false,
  checkAsked : 0, // time a check was asked for, until the snapshot shows it running or done
  checkedBefore : '',
  checkError : '',
  updating : new Set(), // files of updates asked for, until they leave the list or the task is over
  updateAnswered : 0,   // when the launcher answered the last update request (0 while it is on its way)
};
let seq = 0;

function bump(c) {
  M.rev++;
  c.render();
}

const arr = (v) => (Array.isArray(v) ? v : []);
const str = (v) => (typeof v === 'string' ? v : '');
const MODS_GUARD = 'Close Minecraft first — mods can\'t change while the game is running';

// ---- pure helpers (tested in tests/web/mods-view.test.mjs) ----

// Where a mod belongs: the core (locked: required by the server, the client pack or the core itself, and the
// Forge row), or the "on" or "off" lane.
export function laneOf(m) {
  if (m.locked || m.id === 'forge' || m.source === 'loader') return 'core';
  return m.enabled ? 'on' : 'off';
}

// The mods by lane, with the places the player sent mods to (not yet confirmed) taking precedence, and a
// filter on name, file, authors and description. `warnings` counts the enabled mods with a warning.
export function groupMods(mods, {filter = '', moved = new Map()} = {}) {
  const out = {core : [], on : [], off : [], total : 0, enabled : 0, warnings : 0, shown : 0};
  const q = filter.trim().toLowerCase();
  for (const m of arr(mods)) {
    if (!m || typeof m !== 'object') continue;
    const lane = laneOf(m);
    const to = lane === 'core' ? lane : moved.get(m.file) || lane;
    if (to === 'trash') continue;
    out.total++;
    const on = lane === 'core' ? !!m.enabled : to === 'on';
    if (on) out.enabled++;
    if (on && m.warn) out.warnings++;
    if (q && ![m.name, m.file, m.authors, m.description].some((t) => str(t).toLowerCase().includes(q)))
      continue;
    out.shown++;
    out[to].push(m);
  }
  return out;
}

// The Mods navigation badge: enabled mods with a warning plus available updates.
export function modsBadge(ST) {
  const mods = arr(ST?.mods).filter((m) => m && m.enabled && m.warn).length;
  return mods + arr(ST?.discover?.updates).length;
}

// What the Updates view says about the check: "checking", "checked" (a check has ended) or "never".
export function checkState(discover, asked = false) {
  const d = discover && typeof discover === 'object' ? discover : {};
  if (d.checking || asked) return 'checking';
  return str(d.checked) ? 'checked' : 'never';
}

// A mod file the drop zone takes: what the launcher's `AddMod` accepts by its extension.
export const isModUpload = (name) => /\.(jar|zip)$/i.test(String(name || ''));

// ---- icons this view needs beyond the page's sprite ----

// ---- shared bits ----

const plural = (n, one, many = `${one}s`) => `${n} ${n === 1 ? one : many}`;

// "today at 14:05", or the date and time.
function when(iso) {
  const d = new Date(iso);
  if (Number.isNaN(d.getTime())) return '';
  const now = new Date();
  if (d.toDateString() === now.toDateString())
    return `today at ${d.toLocaleTimeString([], {hour : '2-digit', minute : '2-digit'})}`;
  return fmtTime(iso);
}

const SOURCE = {
  core : 'Ferrowynd Core',
  server : 'Required by the server',
  pack : 'Client pack',
  loader : 'Mod loader',
};

// ---- mods: actions ----

function modByFile(ST, file) { return arr(ST.mods).find((m) => m && m.file === file); }

function currentLane(m) { return laneOf(m) === 'core' ? 'core' : M.moved.get(m.file) || laneOf(m); }

// Sends a mod to a lane ('on', 'off' or 'trash'); the card shows there at once, and goes back when the
// launcher refuses. A confirmed move is settled by the next snapshot (see `settle`).
async function send(c, m, to) {
  const from = currentLane(m);
  if (from === 'core' || from === to || M.moved.has(m.file)) return;
  if (to === 'trash') M.focusAfter = nextFocus(m);
  M.moved.set(m.file, to);
  bump(c);
  const r = to === 'trash' ? await c.act('mods.remove', {id : m.id})
                           : await c.act('mods.toggle', {id : m.id, enabled : to === 'on'});
  if (!r.ok) {
    M.moved.delete(m.file);
    if (M.focusAfter?.file === m.file) M.focusAfter = null;
    return bump(c);
  }
  if (to === 'trash') {
    M.trash = [
      {id : m.id, file : m.file, name : m.name || m.file}, ...M.trash.filter((t) => t.file !== m.file)
    ].slice(0, 8);
    bump(c);
  }
  // A launcher that never sends the new state must not leave the card floating.
  setTimeout(() => {
    if (M.moved.get(m.file) === to) {
      M.moved.delete(m.file);
      bump(c);
    }
  }, 6000);
}

async function restore(c, t) {
  const r = await c.act('mods.restore', {id : t.id});
  if (r.ok || /nothing to undo|already back/i.test(r.error || '')) {
    M.trash = M.trash.filter((x) => x !== t);
    bump(c);
  }
}

// When a card leaves by the keyboard, the focus goes to its neighbour's first button, else to the lane.
function nextFocus(m) {
  const a = document.activeElement;
  const card = a?.closest?.('.modc');
  if (!card || card.dataset.file !== m.file) return null;
  const near = card.nextElementSibling || card.previousElementSibling;
  const key = near?.querySelector('[data-k^="mv:"]')?.dataset.k || card.closest('.lane')?.dataset.k;
  return key ? {file : m.file, key} : null;
}

// Brings the view-local state up to date with the snapshot: moves it confirms, restored mods leaving the
// trash, updates that were applied, a check that has started or ended.
function settle(ST) {
  let changed = false;
  for (const [file, to] of M.moved) {
    const m = modByFile(ST, file);
    if (to === 'trash' ? !m : m && laneOf(m) === to) {
      M.moved.delete(file);
      changed = true;
    }
  }
  const back = M.trash.filter((t) => modByFile(ST, t.file) && !M.moved.has(t.file));
  if (back.length) {
    M.trash = M.trash.filter((t) => !back.includes(t));
    changed = true;
  }
  const d = ST.discover;
  if (M.checkAsked && (d.checking || str(d.checked) !== M.checkedBefore)) {
    M.checkAsked = 0;
    changed = true;
  }
  // An update leaves the list once applied; the rest stop spinning when the launcher's task is over (given
  // a moment for the snapshot that shows the task to arrive).
  const files = new Set(arr(d.updates).map((u) => u?.file));
  const over = M.updateAnswered && !ST.game.busy && Date.now() - M.updateAnswered > 1000;
  for (const f of M.updating) {
    if (!files.has(f) || over) {
      M.updating.delete(f);
      changed = true;
    }
  }
  if (changed) M.rev++;
}

// ---- mods: uploads ----

function upload(c, files) {
  const list = [...(files || []) ];
  if (!list.length) return;
  for (const f of list) {
    const job = {key : `u${++seq}`, name : f.name || 'file', state : 'wait', text : 'Waiting…'};
    M.uploads.push(job);
    // One upload at a time, in the order the files came.
    M.queue = M.queue.then(() => uploadOne(c, f, job));
  }
  M.uploads = M.uploads.slice(-12);
  bump(c);
}

async function uploadOne(c, f, job) {
  const done = (state, text) => {
    Object.assign(job, {state, text});
    bump(c);
    if (state === 'ok') setTimeout(() => dismiss(c, job.key), 8000);
  };
  if (!isModUpload(f.name)) return done('err', 'Only .jar or .zip mod files with a plain file name can be added');
  if (f.size > 104857600) return done('err', 'That file is too large to be a mod.');
  Object.assign(job, {state : 'up', text : `Uploading ${fmtBytes(f.size)}…`});
  bump(c);
  try {
    if (typeof c.upload !== 'function') throw new Error('');
    const r = await c.upload(f);
    done('ok', `Added ${str(r?.name) || f.name}.`);
  } catch (e) {
    done('err', str(e?.message) || 'Upload failed');
  }
}

function dismiss(c, key) {
  const n = M.uploads.length;
  M.uploads = M.uploads.filter((u) => u.key !== key);
  if (M.uploads.length !== n) bump(c);
}

// Files dropped anywhere on the page while the Mods view is shown go to the drop zone; elsewhere the browser
// would open the jar. Registered once.
let docDrop = null;
function ensureDocDrop(c) {
  docDrop = c;
  if (ensureDocDrop.done) return;
  ensureDocDrop.done = true;
  let depth = 0;
  const files = (e) => Array.from(e.dataTransfer?.types || []).includes('Files');
  const zone = () => document.querySelector('.mods-drop');
  const over = (on) => document.body.classList.toggle('mods-files-over', on);
  document.addEventListener('dragenter', (e) => {
    if (!files(e) || !zone()) return;
    depth++;
    over(true);
  });
  document.addEventListener('dragleave', (e) => {
    if (!files(e)) return;
    depth = Math.max(0, depth - 1);
    if (!depth) over(false);
  });
  document.addEventListener('dragover', (e) => {
    if (!files(e) || !zone()) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = zone().classList.contains('off') ? 'none' : 'copy';
  });
  document.addEventListener('drop', (e) => {
    if (!files(e) || !zone()) return;
    e.preventDefault();
    depth = 0;
    over(false);
    if (zone().classList.contains('off')) return docDrop.toast({kind : 'err', text : MODS_GUARD});
    upload(docDrop, e.dataTransfer.files);
  });
}

// ---- mods: drawing ----

function tag(text, cls = '') { return h('span', {class : `tag ${cls}`.trim(), text}); }

function warnLine(m) {
  return m.warn ? h('p', {class : 'modc-warn'}, icon('alert', 'sm'), h('span', {text : m.warn})) : null;
}

function coreCard(c, m) {
  const open = M.why.has(m.file);
  const notYet = m.source === 'loader' && !m.enabled;
  const state = notYet      ? tag('Installs with the game', 'muted-tag')
                : m.enabled ? tag('Always on', 'on-tag')
                            : tag('Off · back on at the next start', 'warn-tag');
  const reasonId = `why-${m.file.replace(/[^A-Za-z0-9_-]/g, '_')}`;
  return h(
      'li',
      {class : 'modc core'},
      h('span', {class : 'modc-icon lock', title : 'Locked'}, icon('lock')),
      h(
          'div',
          {class : 'modc-main'},
          h('div', {class : 'modc-title'}, h('strong', {text : m.name || m.file}),
            m.version ? h('span', {class : 'ver', text : m.version}) : null),
          h('div', {class : 'modc-tags'}, tag(SOURCE[m.source] || 'Required'), state),
          m.description ? h('p', {class : 'modc-desc', text : m.description}) : null,
          warnLine(m),
          m.lockReason ? h('button', {
            class : 'linkish',
            type : 'button',
            'data-k' : `why:${m.file}`,
            'aria-expanded' : String(open),
            'aria-controls' : reasonId,
            text : open ? 'Hide why' : 'Why can’t I switch it off?',
            onclick : () => ((open ? M.why.delete(m.file) : M.why.add(m.file)), bump(c)),
          })
                       : null,
          open ? h('p', {class : 'modc-why', id : reasonId, text : m.lockReason}) : null,
          ),
  );
}

function modCard(c, m, lane, running) {
  const pending = M.moved.has(m.file);
  const name = m.name || m.file;
  const sub =
      [ m.authors, m.size ? fmtBytes(m.size) : '', m.mc ? `for ${m.mc}` : '' ].filter(Boolean).join(' · ');
  const optifine = m.source === 'optifine';
  const toOn = lane === 'off';
  return h(
      'li',
      {
        class : `modc${pending ? ' pending' : ''}${m.warn ? ' warned' : ''}`,
        draggable : running || pending ? null : 'true',
        'data-file' : m.file,
        ondragstart : (e) => {
          M.drag = m.file;
          e.dataTransfer.effectAllowed = 'move';
          e.dataTransfer.setData('text/plain', name);
          e.currentTarget.classList.add('dragging');
          document.body.classList.add('mods-dragging');
        },
        ondragend : (e) => {
          M.drag = null;
          e.currentTarget.classList.remove('dragging');
          document.body.classList.remove('mods-dragging');
          document.querySelectorAll('.lane.over').forEach((l) => l.classList.remove('over'));
        },
      },
      h('span', {class : 'grip', 'aria-hidden' : 'true'}, icon('grip', 'sm')),
      h(
          'div',
          {class : 'modc-main'},
          h('div', {class : 'modc-title'}, h('strong', {text : name}),
            m.version ? h('span', {class : 'ver', text : m.version}) : null),
          h('div', {class : 'modc-tags'}, optifine ? tag('OptiFine') : null,
            m.origin ? tag(m.origin, 'muted-tag') : null,
            m.updateTo ? h('span',
                           {class : 'tag upd-tag', title : `Update to ${m.updateTo} available — see Updates`},
                           icon('download', 'sm'), `→ ${m.updateTo}`)
                       : null),
          sub ? h('small', {class : 'modc-sub', text : sub}) : null,
          m.description ? h('p', {class : 'modc-desc', text : m.description, title : m.description}) : null,
          warnLine(m),
          ),
      h(
          'div',
          {class : 'modc-actions'},
          h('button', {
            class : 'icon-btn sm',
            type : 'button',
            'data-k' : `mv:${m.file}`,
            title : toOn ? 'Switch on' : 'Switch off',
            'aria-label' : `${toOn ? 'Switch on' : 'Switch off'} ${name}`,
            disabled : running,
            'aria-disabled' : pending ? 'true' : null,
            onclick : () => send(c, m, toOn ? 'on' : 'off'),
          },
            icon(toOn ? 'arrow-left' : 'arrow-right')),
          optifine ? null
                   : h('button', {
                       class : 'icon-btn sm danger-ic',
                       type : 'button',
                       'data-k' : `rm:${m.file}`,
                       title : 'Remove',
                       'aria-label' : `Remove ${name}`,
                       disabled : running,
                       'aria-disabled' : pending ? 'true' : null,
                       onclick : () => send(c, m, 'trash'),
                     },
                       icon('trash')),
          ),
  );
}

// A lane takes the dragged card when it is not already there (OptiFine is switched off, never trashed).
function accepts(c, kind) {
  const m = M.drag && modByFile(c.ST, M.drag);
  if (!m || c.ST.game.running) return null;
  const from = currentLane(m);
  if (from === 'core' || from === kind || M.moved.has(m.file)) return null;
  if (kind === 'trash' && m.source === 'optifine') return null;
  return m;
}

function lane(c, kind, title, hint, count, body) {
  return h(
      'section',
      {
        class : `lane lane-${kind}`,
        'data-k' : `lane-${kind}`,
        tabindex : '-1',
        'aria-label' : title,
        ondragover : (e) => {
          if (!accepts(c, kind)) return;
          e.preventDefault();
          e.dataTransfer.dropEffect = 'move';
          e.currentTarget.classList.add('over');
        },
        ondragleave : (e) => {
          if (!e.currentTarget.contains(e.relatedTarget)) e.currentTarget.classList.remove('over');
        },
        ondrop : (e) => {
          const m = accepts(c, kind);
          e.currentTarget.classList.remove('over');
          if (!m) return;
          e.preventDefault();
          M.drag = null;
          document.body.classList.remove('mods-dragging');
          send(c, m, kind);
        },
      },
      h('header', {class : 'lane-head'}, h('h2', {text : title}),
        count === null ? null : h('span', {class : 'count', text : String(count)})),
      hint ? h('p', {class : 'lane-hint', text : hint}) : null,
      body,
  );
}

function cardLane(c, kind, title, hint, cards, emptyText) {
  return lane(c, kind, title, hint, cards.length,
              cards.length ? h('ul', {class : 'lane-list'}, cards)
                           : h('p', {class : 'lane-empty', text : emptyText}));
}

function trashLane(c, running) {
  const kids = M.trash.map(
      (t) => h('li', {class : 'trash-row'}, icon('trash', 'sm'), h('span', {class : 'grow', text : t.name}),
               h('button', {
                 class : 'btn ghost sm',
                 type : 'button',
                 'data-k' : `rs:${t.file}`,
                 'aria-label' : `Restore ${t.name}`,
                 disabled : running,
                 onclick : () => restore(c, t),
               },
                 icon('undo', 'sm'), 'Restore')));
  return lane(c, 'trash', 'Trash', 'Drop a mod here to remove it. Removed mods are kept, so you can undo.',
              null,
              kids.length ? h('ul', {class : 'trash-list'}, kids)
                          : h('p', {class : 'lane-empty', text : 'Nothing removed yet.'}));
}

function dropZone(c, running) {
  const picker = h('input', {
    type : 'file',
    accept : '.jar,.zip',
    multiple : true,
    hidden : true,
    tabindex : '-1',
    onchange : (e) => {
      upload(c, e.target.files);
      e.target.value = '';
    },
  });
  const icons = {wait : 'upload', up : 'refresh', ok : 'check', err : 'alert'};
  return h(
      'section',
      {class : `mods-drop${running ? ' off' : ''}`, 'aria-label' : 'Add mods'},
      h('div', {class : 'drop-target'}, h('span', {class : 'drop-art'}, icon('upload')),
        h('strong', {text : running ? 'Close Minecraft to add mods' : 'Drop .jar files here'}),
        h('small', {class : 'muted', text : 'Forge 1.8.9 mods, up to 100 MB each'}), picker,
        h('button', {
          class : 'btn ghost sm',
          type : 'button',
          'data-k' : 'mods-pick',
          disabled : running,
          onclick : () => picker.click(),
        },
          icon('plus', 'sm'), 'Choose files')),
      M.uploads.length ? h('ul', {class : 'upl-list', 'aria-live' : 'polite'},
                           M.uploads.map((u) => h('li', {class : `upl ${u.state}`},
                                                  icon(icons[u.state], u.state === 'up' ? 'sm spin' : 'sm'),
                                                  h('div', {class : 'grow'}, h('strong', {text : u.name}),
                                                    h('small', {text : u.text})),
                                                  u.state === 'up' || u.state === 'wait'
                                                      ? null
                                                      : h('button', {
                                                          class : 'icon-btn sm',
                                                          type : 'button',
                                                          'data-k' : `upl-x:${u.key}`,
                                                          'aria-label' : `Dismiss ${u.name}`,
                                                          onclick : () => dismiss(c, u.key),
                                                        },
                                                          icon('x')))))
                       : null,
  );
}

function modulesCard(c) {
  const list = arr(c.ST.modules).filter((m) => m && typeof m === 'object');
  const body = [];
  if (!list.length) {
    body.push(h('p', {
      class : 'muted',
      text :
          'The launcher hasn’t listed the in-game modules yet. They come with Ferrowynd Core — the minimap, HUD counters, zoom, freelook and more — and can be switched here once it does.'
    }));
  } else {
    const cats = [];
    for (const m of list) {
      const cat = str(m.category) || 'Other';
      let g = cats.find((x) => x.name === cat);
      if (!g) cats.push((g = {name : cat, items : []}));
      g.items.push(m);
    }
    for (const g of cats) {
      body.push(
          h('div', {class : 'mcat'}, h('h3', {text : g.name}),
            h('ul', {class : 'mod-grid'},
              g.items.map(
                  (m) => h('li', {class : `mrow${m.enabled ? ' on' : ''}`},
                           h('div', {class : 'grow'},
                             h('div', {class : 'mrow-title'}, h('strong', {text : m.name || m.id}),
                               m.key ? h('kbd', {text : m.key, title : 'Key in game'}) : null),
                             m.description ? h('small', {class : 'muted', text : m.description}) : null),
                           m.locked ? h('span', {class : 'always', title : 'Part of Ferrowynd Core'},
                                        icon('lock', 'sm'), 'Always on')
                                    : h('label', {class : 'switch'}, h('input', {
                                          type : 'checkbox',
                                          role : 'switch',
                                          'data-k' : `module:${m.id}`,
                                          checked : !!m.enabled,
                                          'aria-label' : m.name || m.id,
                                          onchange : async (e) => {
                                            const r = await c.act('modules.toggle',
                                                                  {id : m.id, enabled : e.target.checked});
                                            if (!r.ok) bump(c); // draw the launcher's state again
                                          },
                                        }),
                                        h('i')))))));
    }
  }
  const on = list.filter((m) => m.enabled).length;
  return h('section', {class : 'card mods-modules'},
           h('header', {class : 'card-head'},
             h('div', null, h('h2', {text : 'In-game modules'}),
               list.length ? h('p', {
                 class : 'muted small',
                 text : `${on} of ${list.length} on. In game, Right Shift changes them live.`
               })
                           : null)),
           list.length ? h('div', {class : 'mcats'}, body) : body);
}

function drawMods(c) {
  ensureDocDrop(c);
  const {ST} = c;
  const running = !!ST.game.running;
  const g = groupMods(ST.mods, {filter : M.filter, moved : M.moved});
  const ups = arr(ST.discover.updates);

  // A card removed by the keyboard hands the focus on once it has left.
  if (M.focusAfter && g.core.concat(g.on, g.off).every((m) => m.file !== M.focusAfter.file)) {
    const {key} = M.focusAfter;
    M.focusAfter = null;
    setTimeout(
        () => document.querySelector(`#view [data-k="${CSS.escape(key)}"]`)?.focus({preventScroll : true}));
  }

  const sub =
      g.total ? [ plural(g.total, 'mod'), `${g.enabled} on`, g.warnings ? plural(g.warnings, 'warning') : '' ]
                    .filter(Boolean)
                    .join(' · ')
              : 'Everything the game loads, on or off.';
  const out = [ head('Mods', sub,
                     h('button', {
                       class : 'btn ghost',
                       type : 'button',
                       'data-k' : 'mods-folder',
                       onclick : () => c.act('openPath', {which : 'mods'}),
                     },
                       icon('folder'), 'Open mods folder')) ];

  if (running)
    out.push(
        h('div', {class : 'alert warn', role : 'status'}, icon('alert'), h('p', {
            text :
                'Minecraft is running. Close it to switch, add or remove mods — modules can still be changed.'
          })));
  if (ups.length || ST.discover.checking)
    out.push(h('div', {class : 'mods-upd-strip'},
               icon(ups.length ? 'download' : 'refresh', ups.length ? '' : 'spin'), h('p', {
                 text : ups.length ? `${plural(ups.length, 'mod update')} available.`
                                   : 'Checking your mods for updates…'
               }),
               ups.length ? h('button', {
                 class : 'btn ghost sm',
                 type : 'button',
                 'data-k' : 'mods-to-updates',
                 text : 'Review updates',
                 onclick : () => c.goView('updates'),
               })
                          : null));

  if (!arr(ST.mods).length) {
    out.push(h(
        'div', {class : 'mods-empty-grid'},
        empty(
            icon('puzzle'), 'No mods listed yet',
            'The launcher hasn’t reported any mods. Forge and Ferrowynd Core appear after the first install, and every jar in the game’s mods folder shows up here — add your own with the drop zone.'),
        dropZone(c, running)));
    out.push(modulesCard(c));
    return out;
  }

  if (g.core.length)
    out.push(
        h('section', {class : 'card mods-core'},
          h('header', {class : 'card-head'},
            h('div', null, h('h2', {text : 'Core'}), h('p', {
                class : 'muted small',
                text : 'What the server needs on every client. Always on, and kept in step with the server.'
              }))),
          h('ul', {class : 'core-grid'}, g.core.map((m) => coreCard(c, m)))));

  const filter = h('label', {class : 'mods-filter'}, icon('search', 'sm'), h('input', {
                     type : 'search',
                     'data-k' : 'mods-filter',
                     placeholder : 'Filter mods',
                     'aria-label' : 'Filter mods',
                     value : M.filter,
                     autocomplete : 'off',
                     spellcheck : 'false',
                     oninput : (e) => {
                       M.filter = e.target.value;
                       bump(c);
                     },
                   }));
  const filtered = M.filter.trim() ? ' match the filter' : '';
  out.push(
      h('div', {class : 'lanes-bar'}, h('p', {
          class : 'muted small',
          text : running ? 'Switching is paused while Minecraft runs.'
                         : 'Drag mods between the lanes, or use the arrow and trash buttons on each card.'
        }),
        filter));
  out.push(h(
      'div',
      {class : `mods-lanes${running ? ' frozen' : ''}`},
      cardLane(c, 'on', 'On', 'Loaded with the game.', g.on.map((m) => modCard(c, m, 'on', running)),
               filtered ? `No switched-on mods${filtered}.`
                        : 'No mods switched on. Drag one here to load it with the game.'),
      cardLane(c, 'off', 'Off', 'Kept in the mods folder, not loaded.',
               g.off.map((m) => modCard(c, m, 'off', running)),
               filtered ? `No switched-off mods${filtered}.`
                        : 'Nothing switched off. Drag a mod here to keep it without loading it.'),
      h('div', {class : 'lanes-side'}, trashLane(c, running), dropZone(c, running)),
      ));
  out.push(modulesCard(c));
  return out;
}

// ---- updates ----

async function startCheck(c, auto) {
  M.checkAsked = Date.now();
  M.checkedBefore = str(c.ST.discover.checked);
  M.checkError = '';
  bump(c);
  // The check the page starts by itself shows a failure in the view rather than as an error toast.
  const r = auto ? await c.actQuiet('discover.check', {}) : await c.act('discover.check');
  if (!r.ok) {
    M.checkAsked = 0;
    if (auto) M.checkError = str(r.error) || 'Something went wrong.';
    return bump(c);
  }
  const at = M.checkAsked;
  setTimeout(() => {
    if (M.checkAsked === at) {
      M.checkAsked = 0;
      bump(c);
    }
  }, 10000);
}

async function update(c, files) {
  const all = files.length ? files : arr(c.ST.discover.updates).map((u) => u.file);
  for (const f of all)
    M.updating.add(f);
  M.updateAnswered = 0;
  bump(c);
  const r = await c.act('discover.update', {ids : files});
  M.updateAnswered = Date.now();
  if (!r.ok)
    for (const f of all)
      M.updating.delete(f);
  bump(c);
  setTimeout(() => bump(c), 1200); // lets `settle` see whether the task ran
}

const SOURCES = {
  modrinth : 'Modrinth',
  curseforge : 'CurseForge'
};

function updateRow(c, u, blocked) {
  const busy = M.updating.has(u.file);
  const ic =
      /^https:\/\//.test(str(u.icon))
          ? h('img',
              {class : 'upd-icon', alt : '', src : u.icon, loading : 'lazy', referrerpolicy : 'no-referrer'})
          : h('span', {class : 'upd-icon blank'}, icon('puzzle'));
  const title = str(u.title) || str(u.file);
  return h(
      'li',
      {class : `upd-row${busy ? ' pending' : ''}`},
      ic,
      h('div', {class : 'grow upd-main'},
        h('div', {class : 'modc-title'}, h('strong', {text : title}),
          u.type && u.type !== 'release' ? tag(u.type === 'alpha' ? 'Alpha' : 'Beta', 'warn-tag') : null,
          SOURCES[u.source] ? tag(SOURCES[u.source], 'muted-tag') : null),
        h('p', {class : 'upd-ver', 'aria-label' : `from ${str(u.from) || 'unknown'} to ${str(u.to)}`},
          h('span', {class : 'from', text : str(u.from) || '?'}), icon('arrow-right', 'sm'),
          h('span', {class : 'to', text : str(u.to)})),
        h('small', {class : 'muted upd-file', text : str(u.file)})),
      h('button', {
        class : 'btn primary sm',
        type : 'button',
        'data-k' : `upd:${u.file}`,
        'aria-label' : busy ? `Updating ${title}` : `Update ${title} to ${str(u.to)}`,
        disabled : blocked || busy,
        onclick : () => update(c, [ u.file ]),
      },
        busy ? [ icon('refresh', 'sm spin'), 'Updating…' ] : [ icon('download', 'sm'), 'Update' ]),
  );
}

function drawUpdates(c) {
  const {ST} = c;
  const d = ST.discover;
  const g = ST.game;
  const ups = arr(d.updates).filter((u) => u && typeof u === 'object' && u.file);
  // The page checks by itself the first time this view is shown when the launcher has not checked yet;
  // once per page load, however often the view is drawn.
  if (!M.autoChecked && !str(d.checked) && !d.checking) {
    M.autoChecked = true;
    queueMicrotask(() => startCheck(c, true));
  }
  const state = checkState(d, !!M.checkAsked);
  const checking = state === 'checking';
  const blocked = g.running || g.busy;
  const anyUpdating = ups.some((u) => M.updating.has(u.file));

  const out = [ head('Updates', 'Newer versions of the mods you downloaded.',
                     h('button', {
                       class : 'btn ghost',
                       type : 'button',
                       'data-k' : 'upd-check',
                       disabled : checking,
                       onclick : () => startCheck(c, false),
                     },
                       icon('refresh', checking ? 'spin' : ''), checking ? 'Checking…' : 'Check now')) ];

  // The state in one line under the title (the empty state below says "not checked" by itself).
  const line = checking              ? 'Checking your mods for updates…'
               : state === 'checked' ? `Last checked ${when(d.checked)}.`
                                     : '';
  out.push(h('p', {class : 'upd-status muted', role : 'status'}, checking ? icon('refresh', 'sm spin') : null,
             line));
  if (M.checkError && !checking)
    out.push(h('div', {class : 'alert err', role : 'alert'}, icon('alert'),
               h('p', {text : `Couldn’t start the update check: ${M.checkError}`})));

  if (ups.length) {
    const mine = anyUpdating || /^updating mods/i.test(str(g.busyLabel));
    const note =
        g.running        ? 'Close Minecraft to install updates.'
        : g.busy && mine ? 'Updating… each file is downloaded and checked before it replaces the old one.'
        : g.busy ? `${str(g.busyLabel) || 'The launcher is busy'} — updates can start when it finishes.`
                 : '';
    out.push(h(
        'section',
        {class : 'card upd-card'},
        h('header', {class : 'card-head'},
          h('div', null, h('h2', {text : `${plural(ups.length, 'update')} available`}),
            note ? h('p', {class : 'muted small', text : note}) : null),
          h('button', {
            class : 'btn primary',
            type : 'button',
            'data-k' : 'upd-all',
            disabled : blocked || anyUpdating,
            onclick : () => update(c, []),
          },
            icon('download'), ups.length > 1 ? `Update all (${ups.length})` : 'Update all')),
        h('ul', {class : 'upd-list'}, ups.map((u) => updateRow(c, u, blocked))),
        ));
  } else if (state === 'checked') {
    out.push(empty(
        icon('check'), 'Your downloaded mods are up to date',
        `Nothing is waiting from the launcher’s last check, ${when(d.checked)}. Check again any time.`));
  } else if (checking) {
    out.push(empty(icon('refresh', 'spin'), 'Checking for updates…',
                   'Looking up newer Forge 1.8.9 versions of your mods. This takes a few seconds.'));
  } else {
    out.push(empty(icon('refresh'), 'Not checked yet',
                   'The launcher hasn’t looked for mod updates since it started. Press Check now to look.'));
  }
  const from = d.curseforge ? 'Modrinth or CurseForge' : 'Modrinth';
  out.push(h('p', {
    class : 'muted small upd-foot',
    text :
        `Checked: mods installed from ${from}, and jars you added yourself when Modrinth recognises them. ` +
            'Core and required mods stay in step with the server by themselves.'
  }));
  return out;
}

// The view-local inputs of each region: settling first means a snapshot that confirms a move redraws once.
function localMods(c) {
  settle(c.ST);
  return M.rev;
}

export const modsView = {
  keys : [ 'mods', 'modules', 'discover', 'game' ],
  draw : drawMods,
  local : localMods
};
export const updatesView = {
  keys : [ 'discover', 'game' ],
  draw : drawUpdates,
  local : localMods
};
