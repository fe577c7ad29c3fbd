// Small DOM helpers. Everything built here sets outside text through textContent and attributes, so a name or
// a message holding markup stays text: there is no path from data to innerHTML.
export function h(tag, props, ...kids) {
  const el = document.createElement(tag);
  // A keyed button that is off stays focusable, so pressing a button that turns itself off (Join, Check now,
  // Update) keeps the keyboard where it was; it is marked off for assistive technology and ignores clicks.
  const softOff = tag === 'button' && props?.disabled && props['data-k'];
  if (softOff) {
    el.setAttribute('aria-disabled', 'true');
    el.addEventListener('click', (e) => {
      e.preventDefault();
      e.stopImmediatePropagation();
    }, true);
  }
  if (props) {
    for (const [k, v] of Object.entries(props)) {
      if (v === undefined || v === null || v === false) continue;
      if (k === 'disabled' && softOff) continue;
      if (k === 'class')
        el.className = v;
      else if (k === 'text')
        el.textContent = String(v);
      else if (k === 'style' && typeof v === 'object')
        Object.assign(el.style, v);
      else if (k.startsWith('on') && typeof v === 'function')
        el.addEventListener(k.slice(2), v);
      else if (k === 'value') {
        // The drawn value is also the field's default, so a redraw can tell what the player typed since.
        if (tag === 'input' || tag === 'textarea') el.defaultValue = v;
        el.value = v;
      }
      else if (k === 'checked')
        el.checked = !!v;
      else if (k === 'data' && typeof v === 'object')
        for (const [dk, dv] of Object.entries(v))
          el.dataset[dk] = dv;
      else
        el.setAttribute(k, v === true ? '' : String(v));
    }
  }
  append(el, kids);
  return el;
}

function append(el, kids) {
  for (const k of kids) {
    if (k === null || k === undefined || k === false) continue;
    if (Array.isArray(k))
      append(el, k);
    else if (k instanceof Node)
      el.append(k);
    else
      el.append(document.createTextNode(String(k)));
  }
}

// Pictures come only from the embedded art or an https address; the launcher checks this too, but the page
// is the last step before the address is fetched, so it does not rely on that.
export function safeImage(src) {
  const s = typeof src === 'string' ? src.trim() : '';
  if (!s) return '';
  if (s.startsWith('assets/art/')) return s.includes('..') ? '' : s;
  try {
    const u = new URL(s);
    return u.protocol === 'https:' && u.hostname ? s : '';
  } catch {
    return '';
  }
}

const SVGNS = 'http://www.w3.org/2000/svg';

// An icon from the sprite in index.html.
export function icon(name, cls = '') {
  const svg = document.createElementNS(SVGNS, 'svg');
  svg.setAttribute('class', `ic ${cls}`.trim());
  svg.setAttribute('aria-hidden', 'true');
  const use = document.createElementNS(SVGNS, 'use');
  use.setAttribute('href', `#i-${name}`);
  svg.append(use);
  return svg;
}

// The title block every view starts with; buttons beside it sit together on the right.
export const viewHead = (title, sub, ...extra) =>
    h('header', {class : 'view-head'},
      h('div', null, h('h1', {text : title}), sub ? h('p', {class : 'muted', text : sub}) : null),
      extra.some(Boolean) ? h('div', {class : 'row'}, ...extra) : null);

// What a view shows when it has nothing yet: an icon (by name, or a drawn one), a title and why.
export const emptyState = (ic, title, text, ...extra) =>
    h('div', {class : 'empty-state'}, h('div', {class : 'empty-art'}, typeof ic === 'string' ? icon(ic) : ic),
      h('h2', {text : title}), h('p', {class : 'muted', text}), ...extra);

// Remembers which control had the focus (by its data-k key) and where the caret was, so a region can be
// rebuilt under the player's hands without them losing their place. A control that gives way to another
// (Play to the busy dock's Cancel, Cancel to the running game's controls) names its heirs in data-heir.
function focusMark(root) {
  const a = document.activeElement;
  if (!a || !root.contains(a)) return null;
  const key = a.dataset?.k;
  if (!key) return null;
  const m = {key, heirs : (a.dataset.heir || '').split(' ').filter(Boolean)};
  if (typeof a.selectionStart === 'number') {
    try {
      m.start = a.selectionStart;
      m.end = a.selectionEnd;
      m.value = a.value;
    } catch { /* some input types have no caret */
    }
  }
  return m;
}

const byKey = (root, key) => root.querySelector(`[data-k="${CSS.escape(key)}"]`);

function focusRestore(root, m) {
  if (!m) return;
  const el = byKey(root, m.key);
  if (!el) {
    for (const heir of m.heirs) {
      const next = byKey(root, heir);
      if (next) return next.focus({preventScroll : true});
    }
    return;
  }
  if (m.value !== undefined && el.value !== m.value) el.value = m.value; // keep what is being typed
  el.focus({preventScroll : true});
  if (m.start !== undefined) {
    try {
      el.setSelectionRange(m.start, m.end);
    } catch { /* no caret on this type */
    }
  }
}

// What the player typed into other fields and has not sent yet, kept while the data behind each field stays
// the same: a field whose saved value changed meanwhile shows the new value instead.
const TYPED = 'input[data-k]:not([type=checkbox]):not([type=radio]):not([type=file]), textarea[data-k]';
function draftsOf(root) {
  return [...root.querySelectorAll(TYPED)]
      .filter((el) => el !== document.activeElement && el.value !== el.defaultValue)
      .map((el) => ({key : el.dataset.k, value : el.value, base : el.defaultValue}));
}
function draftsRestore(root, drafts) {
  for (const d of drafts) {
    const el = byKey(root, d.key);
    if (el && el.defaultValue === d.base) el.value = d.value;
  }
}

// Scrolled boxes that ask for it (data-scroll, a key) keep their place across a redraw.
function scrollsOf(root) {
  return [...root.querySelectorAll('[data-scroll]')].map((el) => [el.dataset.scroll, el.scrollLeft, el.scrollTop]);
}
function scrollsRestore(root, scrolls) {
  for (const [key, left, top] of scrolls) {
    const el = root.querySelector(`[data-scroll="${CSS.escape(key)}"]`);
    if (el) Object.assign(el, {scrollLeft : left, scrollTop : top});
  }
}

// The control that has the focus now, to be given it back later even when a redraw replaced it meanwhile.
// Returns a function that does so, and says whether it could.
export function focusReturn() {
  const el = document.activeElement;
  const key = el?.dataset?.k;
  return () => {
    const back = el?.isConnected && el !== document.body ? el : key && byKey(document, key);
    back?.focus({preventScroll : true});
    return !!back;
  };
}

// A region of the page redrawn only when the serialised inputs differ from its last draw.
export class Region {
  constructor(el, inputs, draw) {
    this.el = el;
    this.inputs = inputs;
    this.draw = draw;
    this.last = null;
  }
  update(force = false) {
    const now = JSON.stringify(this.inputs());
    if (!force && now === this.last) return false;
    this.last = now;
    const mark = focusMark(this.el);
    const drafts = draftsOf(this.el);
    const scrolls = scrollsOf(this.el);
    const out = this.draw();
    this.el.replaceChildren(...(Array.isArray(out) ? out : [ out ]).filter(Boolean));
    draftsRestore(this.el, drafts);
    scrollsRestore(this.el, scrolls);
    focusRestore(this.el, mark);
    return true;
  }
}

// A row of tabs the way screen readers and keyboards expect: one tab stop, the arrow keys, Home and End move
// between tabs and choose them, and each tab names the panel it controls (tabPanel with the same id).
export function tabList({id, label, tabs, selected, choose}) {
  const keys = tabs.map(([ k ]) => k);
  const onkeydown = (e) => {
    // From the tab that has the focus: keys pressed faster than the redraw still move on one at a time.
    const i = keys.indexOf(e.target.dataset?.tab ?? selected);
    const to = {ArrowRight : i + 1, ArrowLeft : i - 1, Home : 0, End : keys.length - 1}[e.key];
    if (to === undefined) return;
    e.preventDefault();
    const next = keys[(to + keys.length) % keys.length];
    // The focus moves at once; the redraw that follows keeps it on the chosen tab by its key.
    e.currentTarget.querySelector(`[data-k="${CSS.escape(`${id}-tab-${next}`)}"]`)?.focus();
    choose(next);
  };
  return h('div', {class : 'tabs', role : 'tablist', 'aria-label' : label, onkeydown},
           tabs.map(([ k, t ]) => h('button', {
                      class : `tab${selected === k ? ' on' : ''}`,
                      type : 'button',
                      role : 'tab',
                      id : `${id}-tab-${k}`,
                      'data-k' : `${id}-tab-${k}`,
                      'data-tab' : k,
                      'aria-selected' : String(selected === k),
                      'aria-controls' : `${id}-panel`,
                      tabindex : selected === k ? '0' : '-1',
                      text : t,
                      onclick : () => choose(k),
                    })));
}
export const tabPanel = (id, selected, props, ...kids) =>
    h(props?.tag || 'div',
      {...props, tag : null, id : `${id}-panel`, role : 'tabpanel', 'aria-labelledby' : `${id}-tab-${selected}`}, ...kids);

export function fmtBytes(n) {
  if (!n) return '0 B';
  const u = [ 'B', 'KB', 'MB', 'GB' ];
  let i = 0;
  while (n >= 1024 && i < u.length - 1) {
    n /= 1024;
    i++;
  }
  return `${n.toFixed(i ? 1 : 0)} ${u[i]}`;
}

export function fmtTime(s) {
  const d = new Date(s);
  if (Number.isNaN(d.getTime())) return '';
  return d.toLocaleString([], {dateStyle : 'medium', timeStyle : 'short'});
}

// Local storage: "fy." keys holding JSON, failing soft to the default.
export const store = {
  get(name, def) {
    try {
      const v = localStorage.getItem(`fy.${name}`);
      return v === null ? def : JSON.parse(v);
    } catch {
      return def;
    }
  },
  set(name, v) {
    try {
      localStorage.setItem(`fy.${name}`, JSON.stringify(v));
    } catch { /* private mode or full: view choices are not worth failing over */
    }
  },
};
