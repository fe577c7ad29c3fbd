// The Popular tab of the Servers view: public servers that take the 1.8 client, ranked by what the player
// likes and what they can join, with categories, sorts and a joinable filter. The ranking is pure and tested
// on its own (tests/web/servers-view.test.mjs).
import {emptyState as empty, h, icon} from './dom.js';

export const POP_SORTS = [
  [ 'recommended', 'Recommended' ], [ 'players', 'Most players' ], [ 'az', 'Name A–Z' ], [ 'za', 'Name Z–A' ]
];

// Liked categories first, then what any account can join, then busy servers; a server that did not answer
// sinks, and so does one that needs a newer client.
export function recommendedScore(row, interests, browserLang) {
  const liked = new Set(interests);
  let score = 1000 * row.categories.filter((c) => liked.has(c)).length;
  score += row.access === 'cracked' ? 400 : row.access === 'premium' ? 0 : 120;
  if (row.status.online)
    score += 120 * Math.log10(Math.max(0, row.status.players) + 1);
  else if (row.checked)
    score -= 2500;
  if (row.old) score -= 300;
  const lang = String(browserLang || '').slice(0, 2).toLowerCase();
  if (lang && row.lang === lang) score += 150;
  return score;
}

const byName = (a, b) => a.name.localeCompare(b.name, undefined, {sensitivity : 'accent'}) ||
                         a.name.toLowerCase().localeCompare(b.name.toLowerCase());

export function sortPopular(rows, sort, interests, browserLang) {
  const list = [...rows ];
  if (sort === 'az') return list.sort(byName);
  if (sort === 'za') return list.sort((a, b) => byName(b, a));
  if (sort === 'players') {
    const n = (r) => (r.status.online ? r.status.players : -1);
    return list.sort((a, b) => n(b) - n(a) || byName(a, b));
  }
  const score = new Map(list.map((r) => [r.id, recommendedScore(r, interests, browserLang)]));
  return list.sort((a, b) => score.get(b.id) - score.get(a.id) || byName(a, b));
}

// cat: '' for all, 'foryou' for the liked categories, or one category.
export function filterPopular(rows, {cat = '', joinable = false, interests = []} = {}) {
  const liked = new Set(interests);
  return rows.filter((r) => (!joinable || r.access === 'cracked') &&
                            (cat === '' || (cat === 'foryou' ? r.categories.some((c) => liked.has(c))
                                                             : r.categories.includes(cat))));
}

let refreshTimer = null;
// The list is pinged when shown and every 90 seconds while it stays on screen (the launcher answers at most
// one round a minute).
function keepFresh(c) {
  const due = () => c.UI.view === 'servers' && c.UI.srvTab === 'popular' && document.visibilityState === 'visible';
  if (!refreshTimer) refreshTimer = setInterval(() => due() && c.actQuiet('popular.refresh', {}), 90000);
  // Drawn again after a minute or more (coming back to the tab, a new round's results): ask again.
  if (due() && Date.now() - (c.UI.popAskedAt || 0) > 60000) {
    c.UI.popAskedAt = Date.now();
    c.actQuiet('popular.refresh', {});
  }
}

function statusPill(r, checking) {
  if (!r.checked) return h('span', {class : 'pill', text : checking ? 'Checking…' : 'Not checked'});
  if (!r.status.online) return h('span', {class : 'pill off', text : 'Offline'});
  return h('span', {class : 'pill on', text : `${r.status.players}/${r.status.max} · ${r.status.ping} ms`});
}

function interestsCard(c, P) {
  const liked = new Set(P.interests);
  const toggle = (cat) => {
    const next = liked.has(cat) ? P.interests.filter((x) => x !== cat) : [...P.interests, cat ];
    c.store.set('popAsked', true);
    c.act('popular.interests', {ids : next});
  };
  return h('section', {class : 'card pop-interests'},
           h('h2', {text : c.store.get('popAsked', false) ? 'Your interests' : 'What do you like to play?'}),
           h('p', {class : 'muted', text : 'Servers with these come first in Recommended and For you.'}),
           h('div', {class : 'row wrap'},
             P.categories.map((cat) => h('button', {
                                class : `chip-btn${liked.has(cat) ? ' on' : ''}`,
                                type : 'button',
                                'data-k' : `pop-like-${cat}`,
                                'aria-pressed' : String(liked.has(cat)),
                                text : cat,
                                onclick : () => toggle(cat)
                              }))));
}

export function popularPanel(c) {
  const {ST, UI} = c;
  const P = ST.popular;
  keepFresh(c);
  const sort = c.store.get('popSort', 'recommended');
  const cat = c.store.get('popCat', '');
  const joinable = c.store.get('popJoinable', true);
  const pick = (key, v) => (c.store.set(key, v), c.render());
  const lang = navigator.language;
  const rows = sortPopular(filterPopular(P.servers, {cat, joinable, interests : P.interests}), sort, P.interests, lang);
  const catChip = (k, t) => h('button', {
    class : `chip-btn${cat === k ? ' on' : ''}`,
    type : 'button',
    'data-k' : `pop-cat-${k || 'all'}`,
    'aria-pressed' : String(cat === k),
    text : t,
    onclick : () => pick('popCat', k)
  });
  const row = (r) => h(
      'li', {class : 'srv-row pop-row', 'data-id' : r.id},
      r.icon ? h('img', {class : 'srv-icon', alt : '', src : `/api/server-icon/${encodeURIComponent(r.id)}.png`})
             : h('span', {class : 'srv-icon blank'}, icon('server')),
      h('div', {class : 'srv-main'}, h('strong', {class : 'srv-title', text : r.name}),
        h('small', {class : 'muted', text : [ r.address, r.lang ].filter(Boolean).join(' · ')}),
        r.description ? h('p', {class : 'motd', text : r.description}) : null,
        h('div', {class : 'row wrap pop-tags'}, r.categories.map((k) => h('span', {class : 'tag', text : k})),
          r.access === 'cracked' ? h('span', {class : 'tag on-tag', text : 'Any account'}) : null,
          r.access === 'premium' ? h('span', {class : 'tag', text : 'Bought account'}) : null,
          r.old ? h('span', {class : 'tag warn-tag', text : 'Needs a newer client'}) : null)),
      statusPill(r, P.checking),
      h('button', {
        class : 'btn ghost sm',
        type : 'button',
        'data-k' : `pop-add-${r.id}`,
        'aria-label' : `Add ${r.name} to my servers`,
        disabled : r.saved,
        text : r.saved ? 'In your list' : 'Add',
        onclick : () => c.act('popular.add', {id : r.id})
      }),
      h('button', {
        class : 'btn primary sm',
        type : 'button',
        text : 'Join',
        'data-k' : `pop-join-${r.id}`,
        'aria-label' : `Join ${r.name}`,
        disabled : ST.game.busy || ST.game.running,
        onclick : () => c.launch(r.address)
      }));
  return [
    interestsCard(c, P),
    h('div', {class : 'row wrap pop-tools'},
      h('div', {class : 'row wrap', role : 'group', 'aria-label' : 'Categories'}, catChip('', 'All'),
        P.interests.length ? catChip('foryou', 'For you') : null, P.categories.map((k) => catChip(k, k))),
      h('label', {class : 'field'}, h('span', {text : 'Sort'}),
        h('select', {'data-k' : 'pop-sort', 'aria-label' : 'Sort', onchange : (e) => pick('popSort', e.target.value)},
          POP_SORTS.map(([ v, t ]) => h('option', {value : v, selected : v === sort ? 'selected' : null, text : t})))),
      h('label', {class : 'set-check'},
        h('input', {type : 'checkbox', 'data-k' : 'pop-joinable', checked : joinable,
                    onchange : (e) => pick('popJoinable', e.target.checked)}),
        h('span', {text : 'Only servers any account can join'})),
      h('button', {
        class : 'btn ghost',
        type : 'button',
        'data-k' : 'pop-refresh',
        disabled : P.checking,
        onclick : () => c.act('popular.refresh', {which : 'force'})
      },
        icon('refresh'), P.checking ? 'Checking…' : 'Refresh')),
    rows.length ? h('ul', {class : 'srv-list pop-list'}, rows.map(row))
                : empty('server', 'No servers match', 'Try another category, or show servers that need a bought account.'),
  ];
}
