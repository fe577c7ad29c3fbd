// The support panel: Ferro, a help bot that answers common questions from a keyword table, and the hand-off
// to staff that the server's support mode allows.
import {h, icon} from './dom.js';

const TOPICS = [
  {label : 'Game crashes', ask : 'my game crashes'},
  {label : "Can't join the server", ask : "I can't join the server"},
  {label : 'Low FPS', ask : 'low fps lag'},
  {label : 'OptiFine / zoom', ask : 'optifine zoom'},
  {label : 'HUD mods', ask : 'hud mods'},
  {label : 'Talk to staff', ask : 'talk to staff'},
];

// Each entry scores the total length of its keywords found in the message; short keywords count only as
// whole words, so "fps" matches but "ram" does not match "frame".
export const ANSWERS = [
  {
    k : [ 'crash', 'crashes', 'crashed', 'exit code', 'closes', 'stopped working' ],
    a : 'When the game crashes, the launcher keeps the report. On Home, press “Copy report” and share it with staff. Turning off a mod you just added, or giving the game 3–4 GB of memory in Settings → Game, fixes most crashes.'
  },
  {
    k : [ 'join', 'connect', 'timed out', 'cant join', 'server', 'whitelist' ],
    a : 'Check that the server card at the top shows it online. If it does, press Join now — the launcher connects with the right version. A “timed out” usually means your network or a firewall blocks Java.'
  },
  {
    k : [ 'fps', 'lag', 'stutter', 'slow', 'frames' ],
    a : 'For more FPS: keep OptiFine on, try the Vanilla setup, lower render distance in game, and turn on Lite mode in Settings → Appearance. Giving more than 4 GB of memory rarely helps on 1.8.9.'
  },
  {
    k : [ 'optifine', 'zoom', 'shader', 'shaders' ],
    a : 'OptiFine comes with the Ferrowynd setup; hold C in game to zoom. Pick a shader pack in Settings → Client after placing it in the shaderpacks folder.'
  },
  {
    k : [ 'hud', 'keystrokes', 'cps', 'armor', 'mods', 'mod' ],
    a : 'The HUD mods (keystrokes, CPS, armour status and more) are in Client options. Drag them around in game with Right Shift.'
  },
  {
    k : [ 'ram', 'memory', 'gb' ],
    a : 'Change the game’s memory in Settings → Game. 3 GB suits most players; the launcher never offers more than your computer can spare.'
  },
  {
    k : [ 'username', 'name', 'profile', 'skin' ],
    a : 'Your username is a profile: press your name at the top right to add one or switch. 3–16 letters, numbers or underscores.'
  },
  {
    k : [ 'java', 'jre', 'jvm' ],
    a : 'The launcher brings its own Java 8, so you need nothing else. You can point it to another Java in Settings → Game.'
  },
];

export function ferroAnswer(text) {
  // "can't" and "cant" are the same word to a player.
  const msg = ` ${text.toLowerCase().replace(/['’]/g, '').replace(/[^a-z0-9 ]+/g, ' ')} `;
  let best = null;
  let bestScore = 0;
  for (const e of ANSWERS) {
    let score = 0;
    for (const k of e.k) {
      const hit = k.length <= 3 ? msg.includes(` ${k} `) : msg.includes(k);
      if (hit) score += k.length;
    }
    if (score > bestScore) {
      bestScore = score;
      best = e;
    }
  }
  return best?.a ?? null;
}

const wantsStaff = (t) => /\b(staff|human|person|admin|moderator|ticket)\b/i.test(t);

export class Support {
  constructor({act, getST, rerender, toast}) {
    Object.assign(this, {act, getST, rerender, toast});
    this.msgs = [ {
      from : 'bot',
      text :
          'Hi, I’m Ferro! Ask me about crashes, joining, FPS, OptiFine or HUD mods — or pick a topic below.'
    } ];
    this.typing = false;
    this.ticket = 0;
    this.unread = 0;
    this.version = 0;
  }
  changed() {
    this.version++;
    this.rerender();
  }
  say(from, text) {
    this.msgs.push({from, text});
    // The chat itself is redrawn on every message, which screen readers do not announce reliably: replies
    // go to one lasting live region as well.
    if (from !== 'me') {
      let live = document.getElementById('sup-announce');
      if (!live) {
        live = h('div', {id : 'sup-announce', class : 'sr-only', 'aria-live' : 'polite'});
        document.body.append(live);
      }
      live.textContent = `${from === 'staff' ? 'Staff' : 'Ferro'}: ${text}`;
    }
    this.changed();
  }
  send(text) {
    text = text.trim();
    if (!text) return;
    this.say('me', text);
    if (this.ticket || wantsStaff(text)) return this.toStaff(text);
    const answer = ferroAnswer(text);
    this.botSay(
        answer ??
        'I’m not sure about that one. Want me to pass your question to staff? Just say “talk to staff”.');
  }
  botSay(text) {
    this.typing = true;
    this.changed();
    setTimeout(() => {
      this.typing = false;
      this.say('bot', text);
    }, 650 + Math.min(1400, 18 * text.length));
  }
  async toStaff(text) {
    const ST = this.getST();
    const mode = ST.support.mode;
    if (mode === 'hub' || mode === 'webhook') {
      if (this.ticket && mode === 'hub') {
        await this.act('support.reply', {id : this.ticket, text});
        return;
      }
      const last = this.msgs.filter((m) => m.from === 'me').slice(-4).map((m) => m.text).join('\n');
      const r = await this.act('support.ticket', {text : last, priority : 'medium'});
      if (!r.ok) return;
      if (mode === 'hub') {
        this.ticket = r.ticket || 0;
        this.botSay(
            `I opened ticket #${this.ticket} for you. Staff reply right here — keep writing to add to it.`);
      } else
        this.botSay('I passed your question on. Staff will answer on Discord or in game.');
      return;
    }
    const invite = typeof ST.discord.invite === 'string' ? ST.discord.invite : '';
    this.botSay(invite
                    ? 'Staff answer on our Discord — press “Open Discord” below and ask in the help channel.'
                    : 'Staff can’t be reached from the launcher on this server. Ask them in game.');
  }
  // A ticket's messages come back to the launcher whoever wrote them; only staff's count as a reply. The
  // player's own are already in this chat, as they typed them.
  ticketMessage(ticket, message, open) {
    if (message?.staff !== true) return;
    this.say('staff', typeof message.text === 'string' ? message.text : '');
    if (!open) {
      this.unread++;
      this.toast({kind : 'info', text : `Staff replied to ticket #${ticket}`});
    }
  }
  draw(close) {
    const ST = this.getST();
    const invite = typeof ST.discord.invite === 'string' ? ST.discord.invite : '';
    const input = h('input', {
      type : 'text',
      'data-k' : 'support-input',
      placeholder : 'Ask Ferro…',
      'aria-label' : 'Message to Ferro',
      maxlength : '500'
    });
    const send = () => {
      const v = input.value;
      input.value = '';
      this.send(v);
    };
    requestAnimationFrame(() => {
      const log = document.querySelector('.sup-log');
      if (log) log.scrollTop = log.scrollHeight;
    });
    return h(
        'div',
        {class : 'sup-inner', role : 'dialog', 'aria-label' : 'Support'},
        h('header', null, h('span', {class : 'ferro'}, icon('flame')),
          h('div', null, h('strong', {text : 'Ferro'}),
            h('small', {class : 'muted', text : 'Help bot · staff on request'})),
          h('span', {class : 'spacer'}),
          h('button',
            {class : 'icon-btn sm', type : 'button', 'data-k' : 'sup-close', 'aria-label' : 'Close support', onclick : close},
            icon('x'))),
        h('div', {class : 'sup-log'},
          this.msgs.map((m) => h('p', {class : `bubble ${m.from}`, text : m.text})),
          this.typing ? h('p', {class : 'bubble bot typing', 'aria-label' : 'Ferro is typing'}, h('i'),
                          h('i'), h('i'))
                      : null),
        h('div', {class : 'sup-topics'},
          TOPICS.map(
              (t) =>
                  h('button',
                    {class : 'chip-btn', type : 'button', 'data-k' : `sup-topic-${t.label}`, text : t.label, onclick : () => this.send(t.ask)})),
          invite && ST.support.mode === 'none' ? h('button', {
            class : 'chip-btn',
            type : 'button',
            'data-k' : 'sup-discord',
            text : 'Open Discord',
            onclick : () => this.act('open', {url : invite})
          })
                                               : null),
        h('form', {class : 'sup-form', onsubmit : (e) => (e.preventDefault(), send())}, input,
          h('button', {class : 'btn primary sm', type : 'submit', 'data-k' : 'sup-send', 'aria-label' : 'Send'}, icon('send'))),
    );
  }
}
