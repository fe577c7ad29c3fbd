// A plain view of the launcher's state: it reads the snapshot once and follows the event stream. Every text
// from outside is set as text, never as markup.
const $ = (id) => document.getElementById(id);

function render(s) {
  document.title = `${s.app.name} Launcher`;
  $('name').textContent = s.app.name;
  $('tagline').textContent = s.app.tagline;
  $('status').textContent = s.status.text;
  $('status').dataset.kind = s.status.kind;
  const list = $('servers');
  list.replaceChildren(...s.servers.map((row) => {
    const li = document.createElement('li');
    li.textContent = `${row.name} — ${row.address}${row.status.online ? ` · ${row.status.players}/${row.status.max}` : ''}`;
    return li;
  }));
  $('account').textContent = s.account.active ? `Playing as ${s.account.active}` : 'No player name chosen yet';
  $('memory').textContent = `${s.settings.ramMB} MiB of at most ${s.settings.ramMaxMB} MiB`;
}

function toast(t) {
  const li = document.createElement('li');
  li.textContent = t.text;
  li.dataset.kind = t.kind;
  const box = $('toasts');
  box.append(li);
  while (box.children.length > 4) box.firstElementChild.remove();
  setTimeout(() => li.remove(), 6000);
}

async function start() {
  const res = await fetch('/api/state');
  if (res.status === 401 || res.status === 403) {
    $('status').textContent = 'This launcher window has expired — close it and start the launcher again.';
    $('status').dataset.kind = 'err';
    return;
  }
  render(await res.json());
  const events = new EventSource('/api/events');
  events.addEventListener('state', (e) => render(JSON.parse(e.data)));
  events.addEventListener('toast', (e) => toast(JSON.parse(e.data)));
}

start().catch((err) => {
  $('status').textContent = `The launcher did not answer: ${err.message}`;
  $('status').dataset.kind = 'err';
});
