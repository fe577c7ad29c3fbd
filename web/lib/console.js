// The game's output as the console shows it. New lines are appended to the one element that holds them, so
// a player reading further up keeps their place while the game writes on, and one at the bottom stays there.
import {h} from './dom.js';

export const LOG_MAX = 600;
const EMPTY = 'No game output yet. Start Minecraft and its log appears here.';

const lineOf = (l) =>
    h('div', {class : /ERROR|Exception|FATAL/.test(l) ? 'ln err' : /WARN/.test(l) ? 'ln warn' : 'ln', text : l});

export class GameLog {
  constructor() {
    this.lines = [];
    this.epoch = 0; // a new start: the shown lines are thrown away
    this.total = 0; // lines added since that start, including those no longer kept
  }
  replace(lines) {
    this.lines = lines.slice(-LOG_MAX);
    this.epoch++;
    this.total = this.lines.length;
  }
  add(lines) {
    this.lines = this.lines.concat(lines).slice(-LOG_MAX);
    this.total += lines.length;
  }
  // Brings the element up to date: only what is new is drawn.
  sync(pre) {
    const was = pre.fyDrawn;
    const atBottom = !was || pre.scrollHeight - pre.scrollTop - pre.clientHeight < 24;
    const added = was ? this.total - was.total : 0;
    if (!was || was.epoch !== this.epoch || added > this.lines.length) {
      pre.replaceChildren(...(this.lines.length ? this.lines.map(lineOf) : [ h('div', {class : 'ln empty', text : EMPTY}) ]));
    } else if (added > 0) {
      pre.querySelector('.ln.empty')?.remove();
      pre.append(...this.lines.slice(-added).map(lineOf));
      // Lines leaving at the top would pull the text away from a reader further up.
      let cut = 0;
      while (pre.childElementCount > LOG_MAX) {
        cut += pre.firstElementChild.offsetHeight;
        pre.firstElementChild.remove();
      }
      if (!atBottom) pre.scrollTop -= cut;
    }
    pre.fyDrawn = {epoch : this.epoch, total : this.total};
    if (atBottom) pre.scrollTop = pre.scrollHeight;
  }
}
