// The launcher's interface: boots from the snapshot, follows the event stream, and renders each region of
// the page only when what it shows has changed.
import {expired, makeAPI, unreachable} from './lib/api.js';
import {focusReturn, h, icon, Region, safeImage, store} from './lib/dom.js';
import {skinHead} from './lib/skin.js';
import {GameLog} from './lib/console.js';
import {Support} from './lib/support.js';
import {modsBadge} from './lib/view-mods.js';
import {NAV, VIEWS} from './lib/views.js';

const $ = (id) => document.getElementById(id);
const NAME_RE = /^[A-Za-z0-9_]{3,16}$/;

// The snapshot, with every sub-object and list the views read created when missing.
let ST = normalise({});
const UI = {
  view : 'home',
  progress : null,
  offline : false,
  offlineHidden : false,
  modal : null,
  consoleOpen : false,
  supportOpen : false,
  bellOpen : false,
  booted : false,
};
const hooks = {
  event : [],
  render : [],
  norm : [],
  ready : []
};
let API = null;

function normalise(s) {
  const o = (v) => (v && typeof v === 'object' && !Array.isArray(v) ? v : {});
  const a = (v) => (Array.isArray(v) ? v : []);
  s = o(s);
  const out = {...s};
  for (const k of ['app', 'hero', 'server', 'account', 'game', 'settings', 'status', 'progress',
                   'clientOptions', 'friends', 'news', 'store', 'discord', 'support', 'staff', 'log',
                   'wardrobe', 'sync', 'discover', 'social', 'ads', 'popular', 'site', 'owner'])
    out[k] = o(s[k]);
  for (const k of ['mods', 'modules', 'servers', 'patches', 'screenshots'])
    out[k] = a(s[k]);
  out.account.profiles = a(out.account.profiles);
  out.game.java = o(out.game.java);
  out.game.optifine = o(out.game.optifine);
  out.game.pack = o(out.game.pack);
  out.settings.shaderPacks = a(out.settings.shaderPacks);
  out.server.sample = a(out.server.sample);
  out.server.history = a(out.server.history);
  out.news.items = a(out.news.items);
  out.staff.tickets = a(out.staff.tickets);
  out.log.lines = a(out.log.lines);
  out.friends.hub = o(out.friends.hub);
  out.friends.list = a(out.friends.list);
  out.friends.incoming = a(out.friends.incoming);
  out.site.sections = o(out.site.sections);
  out.site.features = o(out.site.features);
  out.site.announcement = o(out.site.announcement);
  out.ads.items = a(out.ads.items);
  out.discord.channels = a(out.discord.channels);
  for (const r of out.servers)
    r.status = o(r.status);
  out.popular.servers = a(out.popular.servers);
  out.popular.categories = a(out.popular.categories);
  out.popular.interests = a(out.popular.interests);
  for (const r of out.popular.servers) {
    r.status = o(r.status);
    r.categories = a(r.categories);
  }
  return out;
}

// ---- actions and toasts ----

async function act(type, payload = {}, okText = '', quiet = false) {
  const r = await API.act(type, payload);
  if (!r || r.ok === false) {
    if (r && (r.status === 401 || r.status === 403)) return showExpired(r.error), r;
    if (!quiet) toast({kind : 'err', text : cap(r?.error) || 'Something went wrong.'});
  } else if (okText)
    toast({kind : 'ok', text : okText});
  return r || {ok : false};
}
const cap = (t) => (t ? t.charAt(0).toUpperCase() + t.slice(1) : t);

const TOAST_ICON = {
  ok : 'check',
  err : 'alert',
  info : 'info'
};
function toast(t) {
  const box = $('toasts');
  const kind = [ 'ok', 'err', 'info' ].includes(t.kind) ? t.kind : 'info';
  const el = h('div', {class : `toast ${kind}`, role : kind === 'err' ? 'alert' : 'status'},
               icon(TOAST_ICON[kind]), h('span', {class : 'toast-text', text : t.text ?? ''}));
  if (t.undo && typeof t.undo === 'object' && t.undo.type) {
    el.append(
        h('button', {
          class : 'btn ghost sm',
          type : 'button',
          text : 'Undo',
          onclick : () => {
            const {type, ...rest} = t.undo;
            act(type, rest);
            el.remove();
          },
        }),
    );
  }
  el.append(h('button',
              {class : 'icon-btn sm', type : 'button', 'aria-label' : 'Dismiss', onclick : () => el.remove()},
              icon('x')));
  box.append(el);
  while (box.children.length > 4)
    box.firstElementChild.remove();
  setTimeout(() => {
    el.classList.add('out');
    setTimeout(() => el.remove(), 300);
  }, t.undo ? 7000 : 4200);
}

// ---- modals ----

// First focus goes to the action marked `safe` (the one that changes nothing), else to the first field, else to
// the dialog's own close button: Enter pressed twice out of habit must never remove, reset or sign out.
function modal({title, body, actions = [], wide = false, onClose}) {
  closeModal();
  const layer = $('modals');
  const back = focusReturn(); // the control that opened the dialog, even if redrawn meanwhile
  const titleId = `m-${Date.now()}`;
  const close = () => {
    layer.replaceChildren();
    layer.hidden = true;
    UI.modal = null;
    back() || $('view').focus({preventScroll : true});
    onClose?.(); // last: it may open the next dialog, which then returns to the same control
  };
  const box = h(
      'div',
      {
        class : `modal${wide ? ' wide' : ''}`,
        role : 'dialog',
        'aria-modal' : 'true',
        'aria-labelledby' : titleId
      },
      h('header', null, h('h2', {id : titleId, text : title}),
        h('button', {class : 'icon-btn', type : 'button', 'aria-label' : 'Close', onclick : close},
          icon('x'))),
      h('div', {class : 'modal-body'}, body),
      actions.length ? h('footer', null, actions.map((a) => h('button', {
                                                       class : `btn ${a.kind || ''}`,
                                                       type : 'button',
                                                       text : a.label,
                                                       'data-safe' : a.safe ? 'true' : null,
                                                       onclick : () => (a.run?.() === false ? null : close())
                                                     })))
                     : null,
  );
  // Tab and Shift+Tab go round the dialog's own controls while it is open.
  box.addEventListener('keydown', (e) => {
    if (e.key !== 'Tab') return;
    const f = [...box.querySelectorAll('button, input, select, textarea, a[href], [tabindex]:not([tabindex="-1"])')]
                  .filter((el) => !el.disabled && el.offsetParent !== null);
    if (!f.length) return;
    const first = f[0];
    const last = f[f.length - 1];
    if (e.shiftKey && document.activeElement === first) {
      e.preventDefault();
      last.focus();
    } else if (!e.shiftKey && document.activeElement === last) {
      e.preventDefault();
      first.focus();
    }
  });
  layer.replaceChildren(h('div', {class : 'scrim', onclick : close}), box);
  layer.hidden = false;
  UI.modal = {close, box};
  (box.querySelector('footer [data-safe]') || box.querySelector('.modal-body input, .modal-body textarea') ||
   box.querySelector('header button'))
      ?.focus();
  return UI.modal;
}
function closeModal() { UI.modal?.close(); }

// A picture from the launcher's own art or a secure address; anything else is left out. A picture that does
// not load removes itself rather than leaving a broken frame.
function picture(src, cls) {
  const ok = safeImage(src);
  return ok ? h('img', {class : cls, src : ok, alt : '', loading : 'lazy', onerror : (e) => e.target.remove()}) : null;
}

// One news article; opening it counts as reading it.
function newsDialog(n) {
  if (!n.read && n.id) act('news.read', {ids : [ n.id ]});
  const meta = [ n.tag, n.date ].filter(Boolean).join(' · ');
  modal({
    title : n.title || 'News',
    wide : true,
    body : [
      n.image ? picture(n.image, 'news-art') : null,
      meta ? h('p', {class : 'muted small', text : meta}) : null,
      h('p', {class : 'news-body', text : n.body || n.summary || ''}),
    ],
    actions : [
      ...(n.url && canFollow(n.url) ? [ {label : 'Read more', kind : 'ghost', run : () => void followSiteLink(n.url)} ] : []),
      {label : 'Close', kind : 'primary', safe : true},
    ],
  });
}
// A question before something that cannot be taken back. Cancel is the safe answer; `onCancel` runs on any
// way out that is not the confirmation (Cancel, the close button, Escape, the scrim).
function confirmModal(title, text, label, run, onCancel) {
  let confirmed = false;
  modal({
    title,
    body : h('p', {text}),
    actions : [
      {label : 'Cancel', kind : 'ghost', safe : true},
      {label, kind : 'danger', run : () => ((confirmed = true), run())},
    ],
    onClose : () => confirmed || onCancel?.(),
  });
}

function configPrompt() {
  const p = ST.configPrompt;
  // Never over another dialog: the player is reading it, and the next state asks again.
  if (!p || UI.configShown || UI.modal) return;
  UI.configShown = true;
  const lines = Array.isArray(p.changes) ? p.changes : [];
  // Closed without an answer, the launcher still holds the change back: the next state asks again.
  let answered = false;
  modal({
    title : 'New server settings found',
    body : [
      h('p', null, 'A ', h('b', {text : 'ferrowynd-config.json'}), ' next to the launcher wants to change:'),
      lines.length ? h('ul', {class : 'change-list'}, lines.map((l) => h('li', {text : l}))) : null,
      h('p', {
        class : 'muted',
        text :
            "Only allow this if the file came with your server's official launcher download. If you don't know where it came from, keep your current settings."
      }),
    ],
    actions : [
      {label : 'Keep current settings', kind : 'ghost', safe : true, run : () => void (answered = true, act('configKeep'))},
      {label : 'Allow', kind : 'primary', run : () => void (answered = true, act('configAllow'))},
    ],
    onClose : () => {
      if (!answered) UI.configShown = false;
    },
  });
}

function profilesDialog() {
  const hint = h('p', {class : 'hint', id : 'prof-hint', 'aria-live' : 'polite'});
  const input = h('input', {
    type : 'text',
    id : 'prof-name',
    maxlength : '16',
    autocomplete : 'off',
    spellcheck : 'false',
    placeholder : 'Username',
    'aria-describedby' : 'prof-hint',
    'aria-label' : 'New profile name'
  });
  const check = () => {
    const v = input.value;
    hint.textContent = !v                ? '3–16 letters, numbers or underscores.'
                       : NAME_RE.test(v) ? 'Looks good.'
                                         : 'Only A–Z, 0–9 and _, 3 to 16 characters.';
    hint.className = `hint ${!v ? '' : NAME_RE.test(v) ? 'good' : 'bad'}`;
  };
  input.addEventListener('input', check);
  check();
  const add = async () => {
    if (!NAME_RE.test(input.value)) return input.focus();
    const r = await act('profile.add', {name : input.value});
    if (r.ok) {
      input.value = '';
      check();
      closeModal();
    }
  };
  input.addEventListener('keydown', (e) => e.key === 'Enter' && add());
  const list = h(
      'ul',
      {class : 'profile-list'},
      ST.account.profiles.map(
          (p) => h(
              'li',
              {class : p.name === ST.account.active ? 'active' : ''},
              h('img', {
                class : 'head',
                alt : '',
                src : `/api/skin/${encodeURIComponent(p.name)}`,
                loading : 'lazy'
              }),
              h('span', {class : 'pname', text : p.name}),
              p.name === ST.account.active ? h('span', {class : 'tag', text : 'Active'}) : h('button', {
                class : 'btn ghost sm',
                type : 'button',
                text : 'Use',
                onclick : () => act('profile.select', {name : p.name}).then((r) => r.ok && closeModal())
              }),
              h('button', {
                class : 'icon-btn sm',
                type : 'button',
                'aria-label' : `Remove ${p.name}`,
                onclick : () => act('profile.remove', {name : p.name}).then((r) => r.ok && closeModal())
              },
                icon('trash')),
              ),
          ),
  );
  modal({
    title : 'Profiles',
    body : [
      ST.account.profiles.length
          ? list
          : h('p', {class : 'muted', text : 'No profiles yet. Pick the username you play with.'}),
      h('label', {class : 'field'}, h('span', {text : 'Add a profile'}),
        h('div', {class : 'row'}, input,
          h('button', {'data-k' : 'prof-add', class : 'btn primary', type : 'button', text : 'Add', onclick : add}))),
      hint,
    ],
  });
  input.focus();
}

// ---- launching ----

function needName() {
  if (NAME_RE.test(ST.account.active || '')) return false;
  toast({kind : 'info', text : 'Pick a username first.'});
  profilesDialog();
  return true;
}
function launch(join) {
  if (needName()) return;
  act('launch', join ? {join} : {});
}
function stopGame() {
  confirmModal('Close Minecraft?',
               'The game closes without saving open screens. Your worlds on servers are safe.', 'Close game',
               () => act('stopGame'));
}

function playOffer() {
  goView('home');
  const g = ST.game;
  const busy = g.busy || g.running;
  modal({
    title: `Play ${ST.app.name || 'Ferrowynd'}?`,
    body: [
      h('p', { class: 'offer-server' }, icon('server'), h('span', { text: ST.server.label || '' })),
      h('p', { class: 'muted', text: busy ? `Minecraft is ${g.running ? 'running' : 'getting ready'} — it will be ready there when it finishes.` : 'A link asked to start the game and join the server. Nothing starts until you say so.' }),
    ],
    actions: busy ? [{ label: 'OK', kind: 'ghost', safe: true }] : [{ label: 'Not now', kind: 'ghost', safe: true }, { label: 'Play now', kind: 'primary', run: () => launch('featured') }],
  });
}

async function takeLink() {
  const r = await API.act('link.take', {});
  const link = r?.link;
  if (!link) return;
  setTimeout(() => handleLink(link), 400);
}
function handleLink(link) {
  if (link.action === 'view') {
    if (VIEWS[link.view] && visible(link.view)) goView(link.view);
  } else if (link.action === 'play')
    playOffer();
}

// ---- views and navigation ----

// The owner's site configuration turns sections off by name; several views belong to one section.
const SECTION_OF = {
  mods : 'mods',
  updates : 'mods',
  discover : 'mods',
  servers : 'servers',
  friends : 'friends',
  chat : 'chat',
  wardrobe : 'wardrobe',
  store : 'store',
  discord : 'discord',
  screenshots : 'screenshots',
};
function sectionOff(view) {
  const sec = SECTION_OF[view];
  return !!sec && ST.site.sections[sec] === false;
}
// The owner still sees turned-off sections (marked) unless they chose to look as a player.
const ownerSees = () => ST.site.preview === true && !UI.viewAsPlayer;
function visible(view) { return !sectionOff(view) || ownerSees(); }
function goView(v) {
  if (!VIEWS[v]) return;
  if (!visible(v)) return toast({kind : 'info', text : 'That page is turned off on this server.'});
  UI.view = v;
  store.set('view', v);
  UI.bellOpen = false;
  render();
  $('view').focus({preventScroll : true});
  $('view').scrollTop = 0;
}

function badge(key) {
  if (key === 'mods') return modsBadge(ST);
  if (key === 'support') return support.unread;
  return 0;
}

// ---- the chrome ----

function drawTop() {
  const g = ST.game;
  const running = g.running ? 1 : 0;
  const instances =
      g.busy ? g.busyLabel || 'Working…' : `${running} instance${running === 1 ? '' : 's'} running`;
  const bell = (ST.news.unread || 0) + ST.friends.incoming.length + (ST.crash ? 1 : 0);
  const acct = ST.account.active;
  const hub = ST.friends.hub;
  const sub = !acct         ? 'Pick your username'
              : !hub.linked ? 'Offline profile'
              : hub.offline ? 'Server offline · saved data'
              : hub.checking ? 'Connecting…'
                            : 'Linked to Ferrowynd Hub';
  return [
    h('div', {class : 'brand'}, h('img', {src : 'assets/logo.svg', alt : '', class : 'brand-mark'}),
      h('div', null, h('strong', {text : ST.app.name || 'Ferrowynd'}), h('small', {text : 'Launcher'}))),
    h('div', {class : `chip ${
                  g.busy    ? 'busy'
                  : running ? 'live'
                            : ''}`,
              title : 'Game instances'},
      h('span', {class : 'dot'}), h('span', {text : instances})),
    hub.configured && ST.social.online > 0 && ST.site.features.onlineCount !== false
        ? h('div', {class : 'chip live', title : 'Players using the launcher'}, h('span', {class : 'dot'}),
            h('span', {text : `${ST.social.online} using ${ST.app.name || 'Ferrowynd'}`}))
        : null,
    h('div', {class : 'spacer'}),
    drawServerCard(),
    h(
        'div',
        {class : 'bell-wrap'},
        h('button', {
          class : 'icon-btn',
          type : 'button',
          'aria-label' : `Notifications${bell ? `, ${bell} new` : ''}`,
          'aria-haspopup' : 'menu',
          'aria-expanded' : String(UI.bellOpen),
          'aria-controls' : UI.bellOpen ? 'bell-menu' : null,
          'data-k' : 'bell',
          onclick : () => (UI.bellOpen ? closeBell() : openBell())
        },
          icon('bell'), bell ? h('span', {class : 'badge', text : bell > 99 ? '99+' : bell}) : null),
        UI.bellOpen ? drawBellMenu() : null,
        ),
    h(
        'button',
        {
          class : 'account',
          type : 'button',
          'data-k' : 'account',
          'aria-label' : `Profiles: ${acct || 'none'}`,
          onclick : profilesDialog
        },
        acct ? skinHead(acct) : h('span', {class : 'head none'}, icon('user')),
        h('span', {class : 'acct-text'}, h('strong', {text : acct || 'Add a profile'}),
          h('small', {text : sub})),
        icon('chev-down', 'sm'),
        ),
  ];
}

// The bell's menu follows the menu pattern screen readers know: every entry is a menu item, the arrow keys,
// Home and End move between them, Escape goes back to the bell, and choosing an entry closes the menu.
function drawBellMenu() {
  const item = (key, cls, run, ...kids) => h('button', {
    class : `menu-item ${cls}`.trim(),
    type : 'button',
    role : 'menuitem',
    tabindex : '-1',
    'data-k' : key,
    onclick : () => (closeBell(), run())
  },
                                             ...kids);
  const items = [];
  if (ST.crash)
    items.push(item('bell-crash', 'err', () => goView('home'), icon('alert'),
                    h('span', {text : 'Minecraft crashed — see what happened'})));
  for (const name of ST.friends.incoming)
    items.push(item(`bell-accept-${name}`, '', () => act('friends.accept', {name}), icon('user'),
                    h('span', {class : 'grow', text : `${name} wants to be friends`}),
                    h('span', {class : 'btn primary sm', 'aria-hidden' : 'true', text : 'Accept'}),
                    h('span', {class : 'sr-only', text : ' — accept'})));
  for (const n of ST.news.items.filter((i) => !i.read).slice(0, 5))
    items.push(item(`bell-news-${n.id}`, '', () => newsDialog(n), icon('news'), h('span', {text : n.title || ''})));
  if (!items.length)
    items.push(h('p', {class : 'menu-item muted', role : 'menuitem', 'aria-disabled' : 'true', tabindex : '-1',
                       'data-k' : 'bell-none', text : 'Nothing new. You are all caught up.'}));
  if (ST.news.items.length)
    items.push(item('bell-read-all', 'read-all', () => act('news.read', {ids : ST.news.items.map((i) => i.id)}),
                    'Mark news as read'));
  const onkeydown = (e) => {
    const all = [...e.currentTarget.querySelectorAll('[role=menuitem]')];
    const i = all.indexOf(document.activeElement);
    const to = {ArrowDown : i + 1, ArrowUp : i - 1, Home : 0, End : all.length - 1}[e.key];
    if (e.key === 'Tab') return closeBell(false);
    if (to === undefined) return;
    e.preventDefault();
    all[(to + all.length) % all.length]?.focus();
  };
  return h('div', {class : 'menu', role : 'menu', id : 'bell-menu', 'aria-label' : 'Notifications', onkeydown}, items);
}
function openBell() {
  UI.bellOpen = true;
  UI.focusAfter = '#bell-menu [role=menuitem]';
  render();
}
// The focus goes back to the bell unless it is leaving the menu on its own (Tab).
function closeBell(refocus = true) {
  UI.bellOpen = false;
  if (refocus) document.querySelector('[data-k="bell"]')?.focus({preventScroll : true});
  render();
}

function joinLabel() {
  const g = ST.game;
  const s = ST.server;
  if (g.running) return {text : 'In game', cls : 'live', disabled : true};
  if (g.busy) {
    const [first, ...rest] = (g.busyLabel || 'Working').split(' ');
    const p = UI.progress;
    const pct = p && p.total ? ` ${Math.floor((100 * p.done) / p.total)}%` : '';
    return {text : `${first}…`, sub : `${rest.join(' ')}${pct}`.trim(), cls : 'busy', disabled : true};
  }
  if (s.checking) return {text : 'Checking…', cls : 'busy', disabled : true};
  if (!s.online) return {text : 'Offline', cls : 'off', run : () => act('server.ping')};
  return {text : 'Join now', cls : 'go', run : () => launch('featured')};
}

function drawServerCard() {
  const s = ST.server;
  const j = joinLabel();
  return h(
      'div',
      {class : 'server-card'},
      s.favicon ? h('img', {class : 'srv-icon', alt : '', src : s.favicon})
                : h('span', {class : 'srv-icon blank'}, icon('server')),
      h('div', {class : 'srv-text'}, h('strong', {text : s.label || ''}), h('small', {
          class : s.online ? 'on' : 'off',
          text : s.online ? `${s.players}/${s.max} online · ${s.ping} ms`
                 : s.checking ? 'Checking…'
                              : 'Server offline'
        })),
      h('button', {
        class : `btn join ${j.cls}`,
        type : 'button',
        'data-k' : 'join',
        disabled : j.disabled,
        onclick : j.run,
        'aria-label' : j.sub ? `${j.text} ${j.sub}` : j.text
      },
        h('span', {text : j.text}), j.sub ? h('small', {text : j.sub}) : null),
  );
}

function drawSide() {
  const nav = NAV.filter((n) => visible(n.key)).map((n) => {
    const b = badge(n.key);
    return h(
        'button',
        {
          class : `nav${UI.view === n.key ? ' on' : ''}`,
          type : 'button',
          'data-k' : `nav-${n.key}`,
          'aria-current' : UI.view === n.key ? 'page' : null,
          onclick : () => goView(n.key)
        },
        icon(n.icon),
        h('span', {text : n.label}),
        sectionOff(n.key) ? h('span', {class : 'nav-off', text : 'off', title : 'Turned off for players'}) : null,
        b ? h('span', {class : 'badge', text : b > 99 ? '99+' : b, 'aria-label' : `${b} new`}) : null,
    );
  });
  const sup = support.unread;
  nav.push(h('button', {
    class : `nav${UI.supportOpen ? ' on' : ''}`,
    type : 'button',
    'data-k' : 'nav-support',
    'aria-expanded' : String(UI.supportOpen),
    onclick : () => toggleSupport()
  },
             icon('help'), h('span', {text : 'Support'}),
             sup ? h('span', {class : 'badge', text : sup}) : null));
  return [ h('nav', {class : 'nav-list', 'aria-label' : 'Sections'}, nav), drawPlay() ];
}

function drawPlay() {
  const g = ST.game;
  if (g.busy) {
    const p = UI.progress || ST.progress;
    const frac = p.total ? Math.min(1, p.done / p.total) : 0;
    const cells =
        Array.from({length : 20}, (_, i) => h('i', {class : i < Math.round(frac * 20) ? 'on' : ''}));
    const mb = p.bytes || /java/i.test(p.stage || '');
    const count = p.total ? (mb ? `${(p.done / 1048576).toFixed(1)} / ${(p.total / 1048576).toFixed(1)} MB`
                                : `${p.done}/${p.total}`)
                          : '';
    return h(
        'div',
        {class : 'play-dock busy'},
        h('div', {
          class : 'cells',
          role : 'progressbar',
          'aria-valuemin' : '0',
          'aria-valuemax' : '100',
          'aria-valuenow' : String(Math.round(frac * 100)),
          'aria-label' : p.stage || g.busyLabel || 'Working'
        },
          cells),
        h('div', {class : 'play-meta'}, h('strong', {text : p.stage || g.busyLabel || 'Working…'}),
          h('small', {text : count})),
        h('button', {
          class : 'btn ghost',
          type : 'button',
          'data-k' : 'cancel',
          'data-heir' : 'play-output play',
          text : 'Cancel',
          onclick : () => act('cancel')
        }),
    );
  }
  if (g.running) {
    return h(
        'div',
        {class : 'play-dock running'},
        h('div', {class : 'play-big live', role : 'status'}, h('span', {class : 'pulse'}), 'PLAYING'),
        h('div', {class : 'row'},
          h('button',
            {'data-k' : 'play-output', 'data-heir' : 'play', class : 'btn ghost sm', type : 'button', text : 'Output', onclick : () => toggleConsole(true)}),
          h('button', {
            class : 'btn danger sm',
            type : 'button',
            'data-k' : 'stop',
            'data-heir' : 'play',
            text : 'Close game',
            onclick : stopGame
          })),
    );
  }
  const meta =
      [ ST.app.name, ST.app.minecraft, 'Forge', g.optifine.enabled ? 'OptiFine' : null ].filter(Boolean).join(
          ' · ');
  return h(
      'div',
      {class : 'play-dock'},
      h('button', {class : 'play-big', type : 'button', 'data-k' : 'play', 'data-heir' : 'cancel play-output', onclick : () => launch()},
        icon('play'), 'PLAY'),
      h('small', {class : 'play-meta-line', text : meta}),
      g.installed ? null : h('small', {class : 'installs', text : 'installs first'}),
  );
}

// A short, stable name for an announcement, so dismissing it holds until its text changes.
function annId(a) {
  let x = 0;
  for (const ch of `${a.text}|${a.url}`) x = (Math.imul(x, 31) + ch.codePointAt(0)) >>> 0;
  return x.toString(36);
}

// A site link: "view:" and a view of this page, or a web address that opens in the system browser.
function followSiteLink(url) {
  if (url.startsWith('view:')) return goView(url.slice(5));
  act('open', {url});
}
// A link to a view this build lacks (or the owner turned off) gets no button at all.
const canFollow = (url) => !url.startsWith('view:') || (!!VIEWS[url.slice(5)] && visible(url.slice(5)));

function drawAnnouncement() {
  const a = ST.site.announcement;
  if (!a.on || !a.text || store.get('annHidden', '') === annId(a)) return null;
  const tone = [ 'info', 'ok', 'warn' ].includes(a.tone) ? a.tone : 'info';
  return h(
      'div', {class : `ann-bar ${tone}`, role : 'status'}, icon(tone === 'warn' ? 'alert' : 'info'),
      h('p', {text : a.text}),
      a.url && canFollow(a.url) ? h('button', {
        class : 'btn ghost sm',
        type : 'button',
        'data-k' : 'ann-cta',
        text : a.cta || 'Learn more',
        onclick : () => followSiteLink(a.url)
      })
            : null,
      h('button', {
        class : 'icon-btn sm',
        type : 'button',
        'data-k' : 'ann-hide',
        'aria-label' : 'Hide this announcement',
        onclick : () => (store.set('annHidden', annId(a)), render())
      },
        icon('x')));
}

function ago(rfc) {
  const t = Date.parse(rfc);
  if (Number.isNaN(t)) return '';
  const m = Math.max(0, Math.round((Date.now() - t) / 60000));
  if (m < 1) return 'just now';
  if (m < 60) return `${m} min ago`;
  const hrs = Math.round(m / 60);
  return hrs < 48 ? `${hrs} h ago` : `${Math.round(hrs / 24)} days ago`;
}

function drawOffline() {
  const s = ST.server;
  const hub = ST.friends.hub;
  const hubOut = !!hub.configured && !!hub.offline;
  const out = hubOut || (!s.online && !s.checking);
  if (!out) UI.offlineHidden = false;
  const ann = drawAnnouncement();
  if (!out || UI.offlineHidden || UI.offline) return ann ? [ ann ] : [];
  const extra = [];
  if (hub.relay)
    extra.push(' The backup chat is live.');
  else if (hub.savedAt)
    extra.push(` Showing what was saved ${ago(hub.savedAt)}.`);
  if (hub.pending > 0)
    extra.push(` ${hub.pending} change${hub.pending === 1 ? '' : 's'} waiting to send.`);
  return [
    ann,
    h(
      'div',
      {class : 'offline-bar', role : 'status'},
      icon('cloud-off'),
      h('p', null, h('strong', {text : 'The server is offline.'}),
        ' Playing, mods, looks and settings still work.', extra.join('')),
      h('button',
        {class : 'btn ghost sm', type : 'button', 'data-k' : 'offline-retry', text : 'Try again', onclick : () => {
          if (hubOut) act('hub.retry');
          if (!s.online) act('server.ping');
        }}),
      h('button', {
        class : 'icon-btn sm',
        type : 'button',
        'data-k' : 'offline-hide',
        'aria-label' : 'Hide until the next outage',
        onclick : () => ((UI.offlineHidden = true), render())
      },
        icon('x')),
    ),
  ];
}

function drawStatus() {
  const st = ST.status;
  return [
    h('span', {class : `status-dot ${st.kind || 'info'}`}),
    h('span', {class : 'status-text', role : 'status', text : st.text || ''}),
    h('span', {class : 'spacer'}),
    h('button', {
      class : 'btn ghost sm',
      type : 'button',
      'data-k' : 'console',
      'aria-expanded' : String(UI.consoleOpen),
      onclick : () => toggleConsole()
    },
      icon('terminal'), 'Game output'),
    h('span', {class : 'version', text : API?.demo ? 'preview' : `v${ST.app.version || ''}`}),
  ];
}

// ---- the game output console ----

// Events carry no log lines in their state; only /api/state does. Its lines stay the console's base until the
// next snapshot that carries lines, and event-fed lines go on top.
const gameLog = new GameLog();
function drawConsole() {
  return h(
      'div',
      {class : 'console-inner'},
      h('header', null, icon('terminal'), h('strong', {text : 'Game output'}),
        h('small', {class : 'muted', text : ST.log.path || ''}), h('span', {class : 'spacer'}), h('button', {'data-k' : 'console-logs',
          class : 'btn ghost sm',
          type : 'button',
          text : 'Open logs',
          onclick : () => act('openPath', {which : 'logs'})
        }),
        h('button', {'data-k' : 'console-close',
          class : 'icon-btn sm',
          type : 'button',
          'aria-label' : 'Close output',
          onclick : () => toggleConsole(false)
        },
          icon('x'))),
      h('pre', {id : 'console-lines', 'data-k' : 'console-lines', tabindex : '0', 'aria-label' : 'Game output lines'}),
  );
}
function toggleConsole(on = !UI.consoleOpen) {
  UI.consoleOpen = on;
  showPanel('console', on);
  render();
}

// Closing a panel from inside it hands the focus back to the control that opened it (or the view), rather
// than leaving it on the page's body once the panel's controls are gone.
const openers = {};
function showPanel(id, on) {
  const panel = $(id);
  if (on && panel.hidden)
    openers[id] = focusReturn();
  else if (!on && (panel.contains(document.activeElement) || document.activeElement === document.body))
    openers[id]?.() || $('view').focus({preventScroll : true});
  panel.hidden = !on;
}

// ---- support ----

const support = new Support({act, getST : () => ST, rerender : () => render(), toast});
function toggleSupport(on = !UI.supportOpen) {
  UI.supportOpen = on;
  if (on) support.unread = 0;
  showPanel('support', on);
  // Focused in the frame that draws the input, never by a later timer that could take the focus back.
  if (on) UI.focusAfter = '#support input';
  render();
}

// ---- rendering ----

const ctx = {
  get ST() { return ST; },
  UI,
  act,
  // For work the page starts by itself: a failure is the caller's to show, not an error toast.
  actQuiet : async (type, payload) => (await act(type, payload, '', true)) || {ok : false},
  toast,
  modal,
  confirmModal,
  launch,
  goView,
  render : () => render(),
  profilesDialog,
  toggleConsole,
  store,
  upload : (file) => API.upload(file),
  newsDialog,
  picture,
  followSiteLink,
  canFollow,
};

let regions = [];
function setupRegions() {
  regions = [
    new Region($('topbar'),
               () => [ST.app, ST.game, ST.server, ST.account, ST.news, ST.crash, ST.friends, ST.social.online,
                      ST.site.features, UI.bellOpen, UI.progress],
               drawTop),
    new Region($('sidebar'),
               () => [UI.view, ST.game, ST.app.name, ST.app.minecraft, UI.progress, ST.mods, ST.discover,
                      ST.site, UI.viewAsPlayer, support.unread, UI.supportOpen],
               drawSide),
    new Region($('offline'),
               () => [ST.server.online, ST.server.checking, ST.friends.hub, ST.site.announcement,
                      store.get('annHidden', ''), UI.offlineHidden, UI.offline],
               drawOffline),
    new Region($('view'),
               () => {
                 const v = VIEWS[UI.view];
                 return [ UI.view, v.keys.map((k) => ST[k]), v.local?.(ctx) ];
               },
               () => VIEWS[UI.view].draw(ctx)),
    new Region($('statusline'), () => [ST.status, UI.consoleOpen, ST.app.version], drawStatus),
    new Region($('support'), () => [UI.supportOpen, support.version, ST.support, ST.discord],
               () => (UI.supportOpen ? support.draw(() => toggleSupport(false)) : [])),
    new Region($('console'), () => [UI.consoleOpen, ST.log.path], () => (UI.consoleOpen ? drawConsole() : [])),
  ];
}

let frame = 0;
function render() {
  if (frame) return;
  frame = requestAnimationFrame(() => {
    frame = 0;
    const s = ST.settings;
    document.body.classList.toggle(
        'reduce-motion', !!s.reduceMotion || matchMedia('(prefers-reduced-motion: reduce)').matches);
    document.body.classList.toggle('lite', !!s.lite);
    document.body.classList.toggle('on-home', UI.view === 'home');
    document.body.classList.toggle('offline', UI.offline);
    document.title = `${ST.app.name || 'Ferrowynd'} Launcher`;
    for (const r of regions)
      r.update();
    // Into the panel just opened, unless the player is already in it: a control they moved to before this
    // frame (an old close button still on screen) keeps the focus, and a key meant for it still reaches it.
    const target = UI.focusAfter && document.querySelector(UI.focusAfter);
    const panel = target?.closest('#support, #console, #bell-menu');
    if (target && !panel?.contains(document.activeElement)) target.focus({preventScroll : true});
    UI.focusAfter = null;
    if (UI.consoleOpen) gameLog.sync($('console-lines'));
    for (const fn of hooks.render)
      fn(ST);
  });
}

// ---- events ----

function onEvent(name, data) {
  for (const fn of hooks.event)
    if (fn(name, data)) return;
  switch (name) {
  case 'state':
    setState(data);
    UI.progress = null;
    render();
    configPrompt();
    break;
  case 'progress':
    UI.progress = data;
    render();
    break;
  case 'toast':
    toast(data || {});
    break;
  case 'link':
    takeLink();
    break;
  case 'log': {
    const add = Array.isArray(data?.lines) ? data.lines.map(String) : [];
    if (data?.reset)
      gameLog.replace(add);
    else
      gameLog.add(add);
    render();
    break;
  }
  case 'chat':
    if (data?.ticket) support.ticketMessage(data.ticket, data.message, UI.supportOpen);
    break;
  case 'staff':
    ST.staff = {...ST.staff, tickets : Array.isArray(data?.tickets) ? data.tickets : []};
    break;
  default:
    break; // the friends and chat views that use the rest are not part of this build
  }
}

function setState(s) {
  const carriesLog = Array.isArray(s?.log?.lines); // asked before normalising fills in an empty list
  ST = normalise(s);
  if (carriesLog) gameLog.replace(ST.log.lines.map(String));
  window.FY.ST = ST;
  if (typeof ST.settings.intro === 'boolean') store.set('intro', ST.settings.intro ? 'on' : 'off');
  for (const fn of hooks.norm)
    fn(ST);
}

function online() {
  const was = UI.offline;
  UI.offline = false;
  $('reconnect').hidden = true;
  if (was) toast({kind : 'ok', text : 'Reconnected to the launcher.'});
  render();
}
function offline() {
  UI.offline = true;
  $('reconnect').hidden = false;
  render();
}

// ---- boot ----

function showExpired(detail) {
  document.body.classList.remove('booting');
  window.FYSplash?.finish(true);
  $('app').hidden = true;
  $('fatal').hidden = false;
  $('fatal').replaceChildren(
      h('div', {class : 'fatal-card'}, h('img', {src : 'assets/logo.svg', alt : '', class : 'fatal-logo'}),
        h('h1', {text : 'This launcher window has expired'}),
        h('p', {text : detail || 'Close this window and start the launcher again.'})),
  );
}

function showBootError(err) {
  window.FYSplash?.finish(true);
  $('app').hidden = true;
  $('fatal').hidden = false;
  $('fatal').replaceChildren(
      h(
          'div',
          {class : 'fatal-card'},
          h('img', {src : 'assets/logo.svg', alt : '', class : 'fatal-logo'}),
          h('h1', {text : 'The launcher could not load its state'}),
          h('p', {class : 'err-text', text : cap(err.message) || 'Something went wrong.'}),
          h('button', {class : 'btn primary', type : 'button', text : 'Retry', onclick : () => boot()}),
          ),
  );
  $('fatal').querySelector('button').focus();
}

async function boot() {
  $('fatal').hidden = true;
  window.FYSplash?.step('link', 'Linking to the launcher');
  const forced = !!window.FY_DEMO || location.protocol === 'file:';
  let snap = null;
  if (!forced) {
    API = makeAPI(null);
    try {
      snap = await API.state();
    } catch (e) {
      if (expired(e)) return showExpired(e.message);
      if (!unreachable(e)) return showBootError(e);
    }
  }
  if (!snap) {
    API = makeAPI(window.FYDemo);
    snap = await API.state();
  }
  window.FY.API = API;
  setState(snap);
  $('app').hidden = false;
  if (!regions.length) setupRegions();
  const stored = store.get('view', 'home');
  UI.view = VIEWS[stored] && visible(stored) ? stored : 'home';
  API.listen({event : onEvent, online, offline, expired : (e) => showExpired(e.message)});
  if (!UI.booted)
    for (const fn of hooks.ready)
      fn(ST);
  UI.booted = true;
  render();
  window.FYSplash?.step('ready', 'Ready');
  document.body.classList.remove('booting');
  configPrompt();
  takeLink();
  if (API.demo)
    setTimeout(
        () => toast({
          kind : 'info',
          text : 'Preview mode — sample data. The real launcher shows your own game, server and friends.'
        }),
        900);
}

document.addEventListener('keydown', (e) => {
  if (e.key !== 'Escape') return;
  if (UI.modal) return closeModal();
  if (UI.bellOpen) return closeBell();
  if (UI.supportOpen) return toggleSupport(false);
  if (UI.consoleOpen) return toggleConsole(false);
});
$('support-fab')?.addEventListener('click', () => toggleSupport());

window.FY = {
  API,
  act,
  toast,
  modal,
  views : VIEWS,
  handlers : {},
  UI,
  ST,
  hooks,
  render,
  goView
};
// A file or link dropped anywhere the page does not take it would make the window open it instead of the
// launcher; the Mods view's drop zone still gets files, through its own listeners.
for (const t of [ 'dragover', 'drop' ]) document.addEventListener(t, (e) => e.preventDefault());

// The home screen's ad card turns over every 12 seconds while it can be seen and is not being looked at.
setInterval(() => {
  if (!UI.booted || UI.view !== 'home' || document.hidden) return;
  if (!ST.ads.show || ST.ads.items.length < 2 || document.querySelector('.ad-card:hover, .ad-card:focus-within'))
    return;
  UI.adIndex = ((UI.adIndex || 0) + 1) % ST.ads.items.length;
  render();
}, 12000);

boot().catch((e) => showBootError(e));
