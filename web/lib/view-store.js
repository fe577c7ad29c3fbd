// The store, the Discord hub and the in-game client options. All three draw outside data (store items,
// Discord names, option values the game itself wrote), so every text goes in as text and every picture
// address is checked again here before it becomes an <img>.
import {emptyState as empty, fmtTime, h, icon, safeImage, tabList, tabPanel, viewHead as head} from './dom.js';

export {safeImage};

const list = (v) => (Array.isArray(v) ? v : []);
const obj = (v) => (v && typeof v === 'object' && !Array.isArray(v) ? v : null);
const str = (v) => (typeof v === 'string' ? v : '');


// ---- checks shared by the views (pure, tested without a browser) ----

// What the `open` action accepts: a web address with a host. Anything else is not offered as a button.
export function isWebURL(v) {
  try {
    const u = new URL(str(v).trim());
    return (u.protocol === 'https:' || u.protocol === 'http:') && !!u.hostname;
  } catch {
    return false;
  }
}

export const safeTint = (t) => (/^#[0-9a-fA-F]{6}$/.test(str(t)) ? t : '');

// A price with its currency. A code the browser does not know still shows, after the amount, rather than
// failing the whole view.
export function fmtPrice(amount, currency, locale) {
  if (typeof amount !== 'number' || !Number.isFinite(amount)) return '';
  const code = str(currency).trim();
  if (/^[A-Za-z]{3}$/.test(code)) {
    try {
      return new Intl.NumberFormat(locale, {style : 'currency', currency : code.toUpperCase()})
          .format(amount);
    } catch { /* unknown to this browser: fall through to the plain form */
    }
  }
  const n =
      new Intl.NumberFormat(locale, {minimumFractionDigits : 2, maximumFractionDigits : 2}).format(amount);
  return code ? `${n} ${code}` : n;
}

// Item IDs are text in the snapshot; a number (a hand-written catalog) is read as its digits.
const idOf = (it) => (typeof it.id === 'number' && Number.isFinite(it.id) ? String(it.id) : str(it.id));

// Every buyable item of the store by its ID, in the order shown: categories first, then the featured item
// (which is often one of them already).
export function storeItems(store) {
  const s = obj(store) || {};
  const out = new Map();
  const take = (it) => {
    const o = obj(it);
    if (!o) return;
    const id = idOf(o);
    if (id && !out.has(id)) out.set(id, {...o, id});
  };
  for (const cat of list(s.categories))
    for (const it of list(obj(cat)?.items))
      take(it);
  take(s.featured);
  return out;
}

// The launcher refuses a checkout of more than 30 items, so the basket never holds more.
export const CART_MAX = 30;

// The stored basket as a clean list of item IDs. Local storage is outside data too: a hand-edited or older
// value becomes the best list it can, never an error. Each item appears once: the checkout adds every
// package with a quantity of one, so a second copy could not be bought anyway.
export function normCart(v) {
  const out = [];
  for (const x of list(v)) {
    const id = typeof x === 'number' && Number.isFinite(x) ? String(x) : str(x);
    if (id && id.length <= 64 && !out.includes(id)) out.push(id);
    if (out.length >= CART_MAX) break;
  }
  return out;
}

export const pruneCart = (ids, items) => ids.filter((id) => items.has(id));

// The basket's sum, counted in cents so that 0.1 + 0.2 does not show as 0.30000000000000004. Items priced in
// different currencies have no honest sum; the checkout page shows it then.
export function cartTotal(ids, items, storeCurrency) {
  let cents = 0;
  let cur = null;
  for (const id of ids) {
    const it = items.get(id);
    if (!it || typeof it.price !== 'number' || !Number.isFinite(it.price)) return null;
    const c = (str(it.currency) || str(storeCurrency)).toUpperCase();
    if (cur !== null && c !== cur) return null;
    cur = c;
    cents += Math.round(it.price * 100);
  }
  return {amount : cents / 100, currency : cur ?? str(storeCurrency)};
}

// Pictures that fail to load (a feed pointing at art this build lacks) give way to the emblem behind them.
const img = (src, cls) => h('img', {
  class : cls,
  src,
  alt : '',
  loading : 'lazy',
  referrerpolicy : 'no-referrer',
  onerror : (e) => e.target.remove()
});

function withTint(el, tint) {
  const t = safeTint(tint);
  if (t) el.style.setProperty('--tint', t);
  return el;
}

// ---- store ----

function cartOf(c) {
  if (!Array.isArray(c.UI.storeCart)) c.UI.storeCart = normCart(c.store.get('cart', []));
  return c.UI.storeCart;
}
function setCart(c, ids, redraw = true) {
  c.UI.storeCart = normCart(ids);
  c.store.set('cart', c.UI.storeCart);
  if (redraw) c.render();
}

function storeDraw(c) {
  const s = c.ST.store;
  const items = storeItems(s);
  const webStore = isWebURL(s.url) ? s.url : '';
  const webBtn = webStore ? h('button', {
    class : 'btn ghost',
    type : 'button',
    'data-k' : 'store-web',
    onclick : () => c.act('open', {url : webStore})
  },
                              icon('bag'), 'Web store')
                          : null;
  const sub = 'Ranks, cosmetics and keys. Every purchase keeps the server running.';

  if (!items.size) {
    return [
      head('Store', sub),
      s.error
          ? empty('cloud-off', 'The store can’t be reached right now', str(s.error), webBtn)
          : empty(
                'bag', 'The store is closed for now',
                'This server hasn’t opened its store in the launcher yet. Nothing here costs money in the meantime.',
                webBtn),
    ];
  }

  // Only a real store prunes what is kept: while the preview (or nothing) is shown, the saved basket refers
  // to items this snapshot simply does not have yet, and dropping them would lose the player's choice.
  let cart = cartOf(c);
  const shown = pruneCart(cart, items);
  if (s.configured === true && shown.length !== cart.length) setCart(c, shown, false);
  cart = shown;

  const cats = list(s.categories).map(obj).filter((cat) => cat && list(cat.items).some(obj));
  // The category's key also names its tab in the page, so only a plain identifier is used as it is.
  const catId = (cat, i) => (/^[A-Za-z0-9_.-]{1,64}$/.test(str(cat.id)) ? str(cat.id) : `cat${i}`);
  const sel = cats.some((cat, i) => catId(cat, i) === c.UI.storeCat) ? c.UI.storeCat : 'all';
  const preview = s.provider === 'preview' || s.configured === false;
  // The featured copy of an item can carry its own picture, so it is drawn from itself, not from the map.
  const fid = obj(s.featured) ? idOf(s.featured) : '';
  const featured = fid ? {...s.featured, id : fid} : null;

  const sections = cats.map(
      (cat, i) => (sel === 'all' || sel === catId(cat, i))
                      ? h('section', {class : 'store-cat', 'aria-label' : str(cat.name) || 'Items'},
                          cats.length > 1 && sel === 'all' ? h('h2', {text : str(cat.name)}) : null,
                          h('div', {class : 'store-grid'},
                            list(cat.items)
                                .map((it) => obj(it) && idOf(it) ? {...it, id : idOf(it)} : null)
                                .filter(Boolean)
                                .map((it) => storeCard(c, s, it, cart, `${catId(cat, i)}-`))))
                      : null);

  return [
    head('Store', sub, preview ? h('span', {class : 'chip', text : 'Preview'}) : null, webBtn),
    s.error ? h('div', {class : 'alert warn', role : 'status'}, icon('alert'), h('p', {text : str(s.error)}))
            : null,
    featured && sel === 'all' ? storeFeature(c, s, featured, cart) : null,
    h(
        'div',
        {class : 'store-layout'},
        h(
            'div',
            {class : 'store-main'},
            cats.length > 1 ? tabList({
              id : 'store',
              label : 'Store categories',
              tabs : [ [ 'all', 'Everything' ] ].concat(cats.map((cat, i) => [catId(cat, i), str(cat.name) || 'Items'])),
              selected : sel,
              choose : (k) => ((c.UI.storeCat = k), c.render()),
            })
                            : null,
            cats.length > 1 ? tabPanel('store', sel, {class : 'store-cats'}, sections) : sections,
            ),
        storeBasket(c, s, items, cart),
        ),
  ];
}

const price = (it, s) => fmtPrice(it.price, str(it.currency) || str(s.currency));

function priceTag(it, s) {
  const now = price(it, s);
  const was = typeof it.original === 'number' && it.original > it.price
                  ? fmtPrice(it.original, str(it.currency) || str(s.currency))
                  : '';
  return h('p', {class : 'store-price'},
           was ? h('s', {class : 'muted', text : was, 'aria-label' : `was ${was}`}) : null,
           h('strong', {text : now}));
}

function art(it, cls) {
  const src = safeImage(it.image);
  return withTint(h('div', {class : `store-art ${cls}`, 'aria-hidden' : 'true'},
                    h('span', {class : 'store-emblem', text : str(it.emblem) || str(it.name).slice(0, 1)}),
                    src ? img(src, 'store-img') : null),
                  it.tint);
}

function inCartBtn(c, it, cart, k) {
  const has = cart.includes(it.id);
  const name = str(it.name) || 'this item';
  return h('button', {
    class : `btn ghost sm${has ? ' in-cart' : ''}`,
    type : 'button',
    'data-k' : `cart-${k}${it.id}`,
    'aria-pressed' : String(has),
    'aria-label' : has ? `In basket: ${name}. Press to take it out.` : `Add ${name} to the basket`,
    onclick : () => {
      if (has) return setCart(c, cart.filter((x) => x !== it.id));
      if (cart.length >= CART_MAX)
        return c.toast(
            {kind : 'info', text : `A basket holds at most ${CART_MAX} items. Check out these first.`});
      setCart(c, cart.concat(it.id));
    }
  },
           icon(has ? 'check' : 'plus', 'sm'), has ? 'In basket' : 'Add');
}

async function buy(c, it) {
  if (c.UI.storeBusy) return;
  c.UI.storeBusy = `buy:${it.id}`;
  c.render();
  try {
    const r = await c.act('store.buy', {id : it.id});
    if (r.ok) c.toast({kind : 'info', text : `${str(it.name) || 'The item'} opened in your browser.`});
  } finally {
    c.UI.storeBusy = '';
    c.render();
  }
}

// Buttons stay focusable while a request is out (a disabled button would drop the keyboard focus); they
// only say they are busy and ignore presses.
function buyBtn(c, it, k, cls = 'sm') {
  const busy = c.UI.storeBusy === `buy:${it.id}`;
  return h('button', {
    class : `btn primary ${cls}`,
    type : 'button',
    'data-k' : `buy-${k}${it.id}`,
    'aria-busy' : busy ? 'true' : null,
    'aria-label' : `Buy now: ${str(it.name) || 'this item'}`,
    onclick : () => buy(c, it)
  },
           busy ? 'Opening…' : 'Buy now');
}

function storeFeature(c, s, it, cart) {
  const perks = list(it.perks).map(str).filter(Boolean);
  return withTint(
      h('section', {class : 'store-feature', 'aria-label' : `Featured: ${str(it.name)}`}, art(it, 'big'),
        h('div', {class : 'store-feature-text'},
          h('div', {class : 'row'}, h('span', {class : 'kicker', text : 'Featured'}),
            str(it.badge) ? h('span', {class : 'store-badge', text : str(it.badge)}) : null),
          h('h2', {text : str(it.name)}),
          str(it.description) ? h('p', {class : 'muted', text : str(it.description)}) : null,
          perks.length
              ? h('ul', {class : 'store-perks'},
                  perks.slice(0, 4).map((p) => h('li', null, icon('check', 'sm'), h('span', {text : p}))))
              : null,
          h('div', {class : 'row store-feature-foot'}, priceTag(it, s), h('span', {class : 'spacer'}),
            (str(it.details) || perks.length > 4) ? h('button', {
              class : 'btn ghost sm',
              type : 'button',
              'data-k' : `more-feat-${it.id}`,
              text : 'Details',
              onclick : () => storeDetails(c, s, it)
            })
                                                  : null,
            inCartBtn(c, it, cart, 'feat-'), buyBtn(c, it, 'feat-', '')))),
      it.tint);
}

function storeCard(c, s, it, cart, k) {
  const hasMore = !!str(it.details) || list(it.perks).some(str);
  return withTint(
      h('article', {class : 'store-item'}, art(it, ''),
        str(it.badge) ? h('span', {class : 'store-badge ribbon', text : str(it.badge)}) : null,
        h('div', {class : 'store-item-text'}, h('h3', {text : str(it.name)}),
          str(it.description) ? h('p', {class : 'muted small', text : str(it.description)}) : null),
        h('div', {class : 'store-item-foot'},
          h('div', {class : 'row'}, priceTag(it, s), h('span', {class : 'spacer'}),
            hasMore ? h('button', {
              class : 'btn ghost sm',
              type : 'button',
              'data-k' : `more-${k}${it.id}`,
              'aria-label' : `Details of ${str(it.name)}`,
              text : 'Details',
              onclick : () => storeDetails(c, s, it)
            })
                    : null),
          h('div', {class : 'store-item-btns'}, inCartBtn(c, it, cart, k), buyBtn(c, it, k)))),
      it.tint);
}

function storeDetails(c, s, it) {
  const perks = list(it.perks).map(str).filter(Boolean);
  const has = cartOf(c).includes(it.id);
  c.modal({
    title : str(it.name) || 'Item',
    body : [
      withTint(h('div', {class : 'store-detail-top'}, art(it, ''),
                 h('div', null, str(it.description) ? h('p', {text : str(it.description)}) : null,
                   priceTag(it, s))),
               it.tint),
      str(it.details) ? h('p', {class : 'store-details-text', text : str(it.details)}) : null,
      perks.length ? h('ul', {class : 'store-perks'},
                       perks.map((p) => h('li', null, icon('check', 'sm'), h('span', {text : p}))))
                   : null,
    ],
    actions : [
      {
        label : has ? 'Remove from basket' : 'Add to basket',
        kind : 'ghost',
        run : () => {
          const cart = cartOf(c);
          if (has) return setCart(c, cart.filter((x) => x !== it.id));
          if (cart.length >= CART_MAX) {
            c.toast(
                {kind : 'info', text : `A basket holds at most ${CART_MAX} items. Check out these first.`});
            return false;
          }
          setCart(c, cart.concat(it.id));
        }
      },
      {label : 'Buy now', kind : 'primary', run : () => void buy(c, it)},
    ],
  });
}

function storeBasket(c, s, items, cart) {
  const busy = c.UI.storeBusy === 'checkout';
  const total = cart.length ? cartTotal(cart, items, s.currency) : null;
  const checkout = async () => {
    if (c.UI.storeBusy || !cart.length) return;
    c.UI.storeBusy = 'checkout';
    c.render();
    try {
      const r = await c.act('store.checkout', {ids : cart.slice()});
      if (r.ok) c.toast({kind : 'info', text : 'Checkout opened in your browser.'});
    } finally {
      c.UI.storeBusy = '';
      c.render();
    }
  };
  return h(
      'aside',
      {class : 'card store-cart', 'aria-label' : 'Basket'},
      h('header', {class : 'row'}, icon('bag'), h('h2', {text : 'Basket'}), h('span', {class : 'spacer'}),
        cart.length
            ? h('span',
                {class : 'badge', text : String(cart.length), 'aria-label' : `${cart.length} in the basket`})
            : null),
      cart.length
          ? h('ul', {class : 'store-cart-list'}, cart.map((id) => {
              const it = items.get(id);
              return h('li', null,
                       withTint(h('span', {
                                  class : 'store-dot',
                                  'aria-hidden' : 'true',
                                  text : str(it.emblem) || str(it.name).slice(0, 1)
                                }),
                                it.tint),
                       h('span', {class : 'grow store-cart-name', text : str(it.name)}),
                       h('span', {class : 'store-cart-price', text : price(it, s)}),
                       h('button', {
                         class : 'icon-btn sm',
                         type : 'button',
                         'data-k' : `cart-rm-${id}`,
                         'aria-label' : `Remove ${str(it.name)} from the basket`,
                         onclick : () => setCart(c, cart.filter((x) => x !== id))
                       },
                         icon('x')));
            }))
          : h('p', {
              class : 'muted small',
              text : 'Your basket is empty. Add ranks, cosmetics or keys and pay for them in one checkout.'
            }),
      cart.length
          ? h('p', {class : 'store-total'}, h('span', {text : 'Total'}),
              h('strong', {text : total ? fmtPrice(total.amount, total.currency) : 'Shown at checkout'}))
          : null,
      h('button', {
        class : 'btn primary',
        type : 'button',
        'data-k' : 'store-checkout',
        disabled : !cart.length,
        'aria-busy' : busy ? 'true' : null,
        onclick : checkout
      },
        busy ? 'Opening checkout…' : 'Checkout'),
      cart.length ? h('button', {
        class : 'btn ghost sm',
        type : 'button',
        'data-k' : 'store-clear',
        text : 'Empty the basket',
        onclick : () => setCart(c, [])
      })
                  : null,
      str(s.note)
          ? h('p', {class : 'store-note muted small'}, icon('info', 'sm'), h('span', {text : str(s.note)}))
          : null,
  );
}

export const storeView = {
  keys : [ 'store' ],
  draw : storeDraw,
  local : (c) => [c.UI.storeCat, cartOf(c), c.UI.storeBusy],
};

// ---- Discord ----

const STATUS = {
  online : 'Online',
  idle : 'Idle',
  dnd : 'Do not disturb'
};
const count = (n, one, many) => `${n.toLocaleString()} ${n === 1 ? one : many}`;

function avatar(m) {
  const src = safeImage(m.avatar);
  const letter = (str(m.name).match(/[\p{L}\p{N}]/u) || [ '?' ])[0].toUpperCase();
  return h('span', {class : 'dc-avatar', 'aria-hidden' : 'true'}, h('span', {text : letter}),
           src ? img(src, '') : null);
}

function member(m, withGame) {
  const st = STATUS[m.status] ? m.status : 'online';
  const flags =
      [ m.muted ? 'Muted' : '', m.deafened ? 'Deafened' : '', m.streaming ? 'Live' : '' ].filter(Boolean);
  return h(
      'li', {class : 'dc-member'},
      h('span', {class : 'dc-face'}, avatar(m), h('i', {class : `dc-status ${st}`, 'aria-hidden' : 'true'})),
      h('span', {class : 'grow dc-who'}, h('strong', {text : str(m.name) || 'Someone'}), h('small', {
          class : 'muted',
          text : [ STATUS[st], withGame && str(m.game) ? `Playing ${str(m.game)}` : '' ].filter(Boolean).join(
              ' · ')
        })),
      flags.map((f) => h('span', {class : `dc-flag ${f === 'Live' ? 'live' : ''}`, text : f})));
}

function discordDraw(c) {
  const d = c.ST.discord;
  const invite = isWebURL(d.invite) ? d.invite.trim() : '';
  const channels = list(d.channels).map(obj).filter(Boolean);
  const members = list(d.members).map(obj).filter(Boolean);
  const online = Number.isInteger(d.online) && d.online >= 0 ? d.online : members.length;
  const widget = !!str(d.name) || channels.length > 0 || members.length > 0 || d.configured === true;
  const join = (cls) => invite ? h('button', {
    class : `btn primary ${cls}`,
    type : 'button',
    'data-k' : 'dc-join',
    onclick : () => c.act('open', {url : invite})
  },
                                   icon('chat'), 'Join the Discord')
                               : null;
  const sub = 'Talk with the community, find a team, hear about events first.';

  if (!widget && !invite) {
    return [
      head('Discord', sub),
      str(d.error)
          ? empty('cloud-off', 'Discord isn’t showing right now', str(d.error))
          : empty('chat', 'No Discord linked yet',
                  'When the server links its Discord, its voice channels and who is online show up here.'),
    ];
  }

  const updated = str(d.updated) ? fmtTime(d.updated) : '';
  return [
    head('Discord', sub),
    h('section', {class : 'card dc-hero'}, h('div', {class : 'dc-mark', 'aria-hidden' : 'true'}, icon('chat')),
      h('div', {class : 'grow'}, h('h2', {text : str(d.name) || 'Our Discord server'}),
        widget ? h('p', {class : 'dc-online'}, h('i', {class : 'dc-status online', 'aria-hidden' : 'true'}),
                   h('span', {text : `${count(online, 'member', 'members')} online`}),
                   updated ? h('span', {class : 'muted small', text : ` · updated ${updated}`}) : null)
               : h('p', {class : 'muted', text : 'The live member list isn’t switched on for this server, but the invite works.'})),
      join('lg')),
    str(d.error) ? h('div', {class : 'alert warn', role : 'status'}, icon('alert'), h('p', {text : str(d.error)})) : null,
    widget ? h(
                 'div',
                 {class : 'dc-grid'},
                 h('section', {class : 'card'}, h('h2', {text : 'Voice channels'}),
                   channels.length
                       ? h('ul', {class : 'dc-channels'},
                           channels.map((ch) => {
                             const inside = list(ch.members).map(obj).filter(Boolean);
                             return h('li', {class : 'dc-channel'},
                                      h('p', {class : 'dc-channel-name'}, icon('speaker', 'sm dc-speaker'),
                                        h('strong', {class : 'grow', text : str(ch.name) || 'Voice'}),
                                        h('small', {class : 'muted', text : inside.length ? count(inside.length, 'person', 'people') : 'empty'})),
                                      inside.length ? h('ul', {class : 'dc-members in-voice'}, inside.map((m) => member(m, false))) : null);
                           }))
                       : h('p', {class : 'muted small', text : 'No voice channels are shown on the widget.'})),
                 h('section', {class : 'card'}, h('h2', {text : 'Online now'}),
                   members.length
                       ? [
                           h('ul', {class : 'dc-members'}, members.map((m) => member(m, true))),
                           online > members.length ? h('p', {class : 'muted small', text : `Showing ${members.length} of ${online.toLocaleString()} online.`}) : null,
                         ]
                       : h('p', {class : 'muted small', text : 'Nobody is shown online right now.'})),
                 )
           : null,
  ];
}

export const discordView = {
  keys : [ 'discord' ],
  draw : discordDraw
};

// ---- client options ----

// The options the in-game mod understands, with the kinds and ranges the launcher enforces. The snapshot
// carries only values, so the page needs this table to draw the right control for each.
export const OPTION_SECTIONS = [
  {key : 'options', title : 'Gameplay', text : 'Small fixes and comforts for 1.8 combat.'},
  {key : 'crosshair', title : 'Crosshair', text : 'Drawn by the Ferrowynd client instead of the game’s own.'},
  {
    key : 'minimap',
    title : 'Minimap',
    text : 'The round map in the corner. Right Shift in game lets you drag it.'
  },
];

const flag = (section, key, def, label, hint) => ({section, key, kind : 'flag', def, label, hint});
const choice = (section, key, def, choices, label, hint) =>
    ({section, key, kind : 'choice', def, choices, label, hint});
const num = (section, key, def, min, max, step, label, unit = '', hint = '') =>
    ({section, key, kind : 'number', def, min, max, step, label, unit, hint});

export const OPTION_DEFS = [
  flag('options', 'noHealthAnimation', false, 'No health animation',
       'Hearts stop flashing when you take damage.'),
  flag('options', 'blockHit', false, 'Block hitting', 'The old sword-blocking animation while you hit.'),
  flag('options', 'lowFire', false, 'Low fire', 'A lower fire overlay, so you can see while burning.'),
  flag('options', 'longChat', false, 'Longer chat', 'Keeps more chat lines to scroll back through.'),
  flag('options', 'keybindFix', true, 'Keybind fix', 'Keys you hold while a menu closes keep working.'),
  flag('options', 'rawInput', false, 'Raw mouse input',
       'Reads the mouse directly, without pointer acceleration.'),
  flag('options', 'lowLatency', false, 'Low-latency input', 'Reads input as late as possible each frame.'),
  choice('crosshair', 'style', 'vanilla',
         [
           [ 'vanilla', 'Vanilla' ], [ 'cross', 'Cross' ], [ 'crossdot', 'Cross and dot' ], [ 'dot', 'Dot' ],
           [ 'circle', 'Circle' ]
         ],
         'Style'),
  {section : 'crosshair', key : 'color', kind : 'color', def : '#FFFFFF', label : 'Colour'},
  num('crosshair', 'size', 5, 1, 12, 1, 'Size'),
  num('crosshair', 'gap', 2, 0, 10, 1, 'Gap'),
  num('crosshair', 'thickness', 1, 1, 4, 1, 'Thickness'),
  flag('crosshair', 'outline', true, 'Outline', 'A dark edge keeps it visible on bright blocks.'),
  num('crosshair', 'opacity', 100, 20, 100, 5, 'Opacity', '%'),
  flag('crosshair', 'dynamicBow', true, 'Bow charge', 'The crosshair shows how far a bow is drawn.'),
  flag('minimap', 'enabled', true, 'Show the minimap'),
  num('minimap', 'zoom', 1, 0, 2, 1, 'Zoom', '', 'N cycles the zoom in game.'),
  choice('minimap', 'shading', 'classic',
         [ [ 'classic', 'Classic' ], [ 'voxel', 'Voxel' ], [ 'flat', 'Flat' ] ], 'Shading'),
  num('minimap', 'shadingStrength', 50, 0, 100, 5, 'Shading strength', '%'),
  choice('minimap', 'position', 'top-right',
         [
           [ 'top-right', 'Top right' ], [ 'top-left', 'Top left' ], [ 'bottom-right', 'Bottom right' ],
           [ 'bottom-left', 'Bottom left' ], [ 'custom', 'Where you dragged it' ]
         ],
         'Position'),
  num('minimap', 'padding', 6, 0, 40, 1, 'Distance from the edge', 'px'),
  num('minimap', 'opacity', 100, 20, 100, 5, 'Opacity', '%'),
  flag('minimap', 'rotate', true, 'Turn with you', 'The map rotates so that ahead is always up.'),
  flag('minimap', 'circular', true, 'Round map'),
  flag('minimap', 'frame', true, 'Frame'),
  flag('minimap', 'directions', true, 'Compass letters'),
  flag('minimap', 'coords', true, 'Coordinates under the map'),
  flag('minimap', 'players', true, 'Nearby players'),
  num('minimap', 'size', 106, 54, 264, 2, 'Size', 'px'),
];

// The value a control shows: the snapshot's when it has the right kind, else the default. The launcher
// sends checked values; this only keeps a stray one from drawing a broken control.
export function optionValue(def, v) {
  switch (def.kind) {
  case 'flag':
    return typeof v === 'boolean' ? v : def.def;
  case 'choice':
    return def.choices.some(([ k ]) => k === v) ? v : def.def;
  case 'number':
    return typeof v === 'number' && Number.isFinite(v) ? Math.min(def.max, Math.max(def.min, v)) : def.def;
  case 'color': {
    const t = str(v).trim();
    const hex = t.startsWith('#') ? t : `#${t}`;
    return /^#[0-9A-Fa-f]{6}$/.test(hex) ? hex.toUpperCase() : def.def;
  }
  default:
    return v;
  }
}

function setOption(c, section, key, value) {
  return c.act('clientOptions.set', {patch : {section, key, value}}).then((r) => {
    // A refused value leaves the snapshot as it was, so the region would keep showing the control where the
    // player left it; redrawing puts it back on the stored value.
    if (!r.ok) {
      c.UI.clientoptsRev = (c.UI.clientoptsRev || 0) + 1;
      c.render();
    }
    return r;
  });
}

function optionControl(c, def, value, label) {
  const k = `co-${def.section}-${def.key}`;
  switch (def.kind) {
  case 'flag':
    return h('label', {class : 'switch'}, h('input', {
               type : 'checkbox',
               'data-k' : k,
               checked : value,
               'aria-label' : label,
               onchange : (e) => setOption(c, def.section, def.key, e.target.checked)
             }),
             h('i'));
  case 'choice':
    return h('select', {
      'data-k' : k,
      'aria-label' : label,
      onchange : (e) => setOption(c, def.section, def.key, e.target.value)
    },
             def.choices
                 // A custom minimap place is made by dragging in game; the launcher refuses it as a choice,
                 // so it is listed only to name the current state.
                 .filter(([ v ]) => !(def.section === 'minimap' && def.key === 'position' && v === 'custom' &&
                                      value !== 'custom'))
                 .map(([ v, t ]) => h('option', {
                        value : v,
                        text : t,
                        selected : v === value ? 'selected' : null,
                        disabled : def.key === 'position' && v === 'custom' ? 'disabled' : null
                      })));
  case 'number': {
    const show = (n) => `${n}${def.unit || ''}`;
    const out = h('output', {class : 'co-out', text : show(value)});
    return h('div', {class : 'co-range'}, h('input', {
               type : 'range',
               'data-k' : k,
               min : String(def.min),
               max : String(def.max),
               step : String(def.step),
               value : String(value),
               'aria-label' : label,
               'aria-valuetext' : show(value),
               oninput : (e) => {
                 out.textContent = show(e.target.value);
                 e.target.setAttribute('aria-valuetext', show(e.target.value));
               },
               onchange : (e) => setOption(c, def.section, def.key, Number(e.target.value))
             }),
             out);
  }
  case 'color':
    return h('label', {class : 'co-color'}, h('input', {
               type : 'color',
               'data-k' : k,
               value : value.toLowerCase(),
               'aria-label' : label,
               onchange : (e) => setOption(c, def.section, def.key, e.target.value.toUpperCase())
             }),
             h('code', {text : value}));
  default:
    return null;
  }
}

// Options the table does not know (a newer client pack) still show when their kind needs no range to edit:
// switches and colours.
function genericDef(section, key, v) {
  if (typeof v === 'boolean') return {section, key, kind : 'flag', def : v, label : key};
  if (typeof v === 'string' && /^#?[0-9A-Fa-f]{6}$/.test(v))
    return {section, key, kind : 'color', def : v, label : key};
  return null;
}

// A small picture of the crosshair as set, so the numbers mean something before the game starts.
function crosshairPreview(o) {
  const ns = 'http://www.w3.org/2000/svg';
  const el = (tag, attrs) => {
    const e = document.createElementNS(ns, tag);
    for (const [k, v] of Object.entries(attrs))
      e.setAttribute(k, String(v));
    return e;
  };
  const get = (key) =>
      optionValue(OPTION_DEFS.find((d) => d.section === 'crosshair' && d.key === key), o[key]);
  const style = get('style');
  const color = get('color');
  const size = get('size');
  const gap = style === 'vanilla' ? 0 : get('gap');
  const t = style === 'vanilla' ? 1 : get('thickness');
  const len = style === 'vanilla' ? 5 : size;
  const svg =
      el('svg',
         {viewBox : '-16 -16 32 32', class : 'co-cross', role : 'img', 'aria-label' : 'Crosshair preview'});
  const g = el('g', {opacity : get('opacity') / 100, 'shape-rendering' : 'crispEdges'});
  const shapes = [];
  const half = t / 2;
  if (style !== 'dot' && style !== 'circle') {
    shapes.push([ -half, -gap - len, t, len ], [ -half, gap, t, len ], [ -gap - len, -half, len, t ],
                [ gap, -half, len, t ]);
  }
  if (style === 'dot' || style === 'crossdot') shapes.push([ -half - 0.5, -half - 0.5, t + 1, t + 1 ]);
  const outline = get('outline');
  for (const pass of outline ? [ 'edge', 'fill' ] : [ 'fill' ]) {
    const grow = pass === 'edge' ? 0.75 : 0;
    const paint = pass === 'edge' ? '#000' : color;
    for (const [x, y, w, hh] of shapes)
      g.append(el('rect',
                  {x : x - grow, y : y - grow, width : w + 2 * grow, height : hh + 2 * grow, fill : paint}));
    if (style === 'circle')
      g.append(el('circle', {
        cx : 0,
        cy : 0,
        r : gap + size / 2,
        fill : 'none',
        stroke : paint,
        'stroke-width' : t + 2 * grow
      }));
  }
  svg.append(g);
  return svg;
}

function resetSection(c, sec) {
  c.confirmModal(`Reset ${sec.title.toLowerCase()} options?`,
                 `Every ${sec.title.toLowerCase()} option goes back to how the Ferrowynd client ships.`,
                 'Reset',
                 () => void c.act('clientOptions.reset', {which : sec.key}, `${sec.title} options reset.`));
}

function resetAll(c, secs) {
  c.confirmModal(
      'Reset all client options?',
      'Gameplay, crosshair and minimap options all go back to how the Ferrowynd client ships. Modules stay as they are.',
      'Reset all', () => {
        (async () => {
          for (const sec of secs) {
            // One failure is already shown; the rest would only repeat it.
            if (!(await c.act('clientOptions.reset', {which : sec.key})).ok) return;
          }
          c.toast({kind : 'ok', text : 'All client options reset.'});
        })();
      });
}

function optionsCard(c, sec, values) {
  const defs = OPTION_DEFS.filter((d) => d.section === sec.key);
  const known = new Set(defs.map((d) => d.key));
  const extra = Object.keys(values)
                    .filter((k) => !known.has(k))
                    .map((k) => genericDef(sec.key, k, values[k]))
                    .filter(Boolean);
  const rows = defs.concat(extra).map((d) => {
    const v = optionValue(d, values[d.key]);
    const custom = d.section === 'minimap' && d.key === 'position' && v === 'custom';
    const hint = custom ? 'You placed it by dragging in game. Reset the minimap to put it back in the corner.'
                        : d.hint;
    return h('div', {class : 'set-row'},
             h('div', null, h('strong', {text : d.label}),
               hint ? h('small', {class : 'muted', text : hint}) : null),
             optionControl(c, d, v, d.label));
  });
  return h('section', {class : `card co-card co-${sec.key}`, 'aria-label' : sec.title},
           h('header', {class : 'co-card-head'},
             h('div', {class : 'grow'}, h('h2', {text : sec.title}),
               sec.text ? h('small', {class : 'muted', text : sec.text}) : null),
             sec.key === 'crosshair' ? crosshairPreview(values) : null,
             sec.reset ? h('button', {
               class : 'btn ghost sm',
               type : 'button',
               'data-k' : `co-reset-${sec.key}`,
               'aria-label' : `Reset ${sec.title.toLowerCase()} options`,
               onclick : () => resetSection(c, sec)
             },
                           icon('refresh', 'sm'), 'Reset')
                       : null),
           h('div', {class : 'co-rows'}, rows));
}

function modulesCard(c, mods) {
  const cats = [];
  for (const m of mods) {
    const cat = str(m.category) || 'Other';
    if (!cats.includes(cat)) cats.push(cat);
  }
  const toggle = (m, on) => c.act('modules.toggle', {id : m.id, enabled : on}).then((r) => {
    if (!r.ok) {
      c.UI.clientoptsRev = (c.UI.clientoptsRev || 0) + 1;
      c.render();
    }
  });
  return h(
      'section', {class : 'card co-card co-modules', 'aria-label' : 'HUD modules'},
      h('header', {class : 'co-card-head'},
        h('div', {class : 'grow'}, h('h2', {text : 'HUD modules'}), h('small', {
            class : 'muted',
            text : 'What the client draws and adds in game. Right Shift in game changes them live.'
          }))),
      cats.map((cat) =>
                   h('div', {class : 'co-mod-group'}, h('h3', {text : cat}),
                     h('ul', {class : 'co-mods'},
                       mods.filter((m) => (str(m.category) || 'Other') === cat).map((m) => {
                         const name = str(m.name) || str(m.id);
                         return h(
                             'li', {class : `co-mod${m.enabled ? ' on' : ''}`},
                             h('div', {class : 'grow'},
                               h('p', {class : 'co-mod-name'}, h('strong', {text : name}),
                                 str(m.key) ? h('kbd', {text : str(m.key), title : 'In-game key'}) : null),
                               str(m.description) ? h('small', {class : 'muted', text : str(m.description)})
                                                  : null),
                             m.locked ? h('span', {class : 'chip co-core', title : 'Part of Ferrowynd Core'},
                                          icon('check', 'sm'), 'Always on')
                                      : h('label', {class : 'switch'}, h('input', {
                                            type : 'checkbox',
                                            'data-k' : `co-mod-${str(m.id)}`,
                                            checked : !!m.enabled,
                                            'aria-label' : name,
                                            onchange : (e) => toggle(m, e.target.checked)
                                          }),
                                          h('i')));
                       })))));
}

function clientoptsDraw(c) {
  const o = c.ST.clientOptions;
  const mods = c.ST.modules.map(obj).filter((m) => m && str(m.id));
  const known = OPTION_SECTIONS.map((s) => s.key);
  const secs = OPTION_SECTIONS.filter((s) => obj(o[s.key])).map((s) => ({...s, reset : true}));
  // Sections a newer launcher adds still show; the placement is not a section the player edits.
  for (const k of Object.keys(o))
    if (!known.includes(k) && k !== 'minimapPlace' && obj(o[k]))
      secs.push({key : k, title : k, text : '', reset : false});

  if (!secs.length && !mods.length) {
    return [
      head('Client options', 'The same options as the in-game pause menu.'),
      empty(
          'sliders', 'No client options to show yet',
          'The launcher hasn’t shared the in-game options yet. Once it does, the crosshair, minimap and HUD modules can be set here before you play.'),
    ];
  }
  const resettable = secs.filter((s) => s.reset);
  return [
    head(
        'Client options',
        'The same options as the in-game pause menu. Changes save at once; the game reads them when it starts.',
        resettable.length ? h('button', {
          class : 'btn ghost',
          type : 'button',
          'data-k' : 'co-reset-all',
          onclick : () => resetAll(c, resettable)
        },
                              icon('refresh'), 'Reset all')
                          : null),
    secs.length ? h('div', {class : 'co-grid'}, secs.map((s) => optionsCard(c, s, obj(o[s.key])))) : null,
    mods.length ? modulesCard(c, mods) : null,
  ];
}

export const clientoptsView = {
  keys : [ 'clientOptions', 'modules' ],
  draw : clientoptsDraw,
  local : (c) => c.UI.clientoptsRev || 0,
};
