// The page's only ways to the launcher: the snapshot, actions, uploads and the event stream. In preview mode
// every call goes to the sample backend instead.
export const EVENTS =
    [ 'state', 'progress', 'toast', 'link', 'log', 'chat', 'staff', 'relay', 'outbox', 'global' ];

export class HttpError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

async function reply(res) {
  let body = null;
  try {
    body = await res.json();
  } catch { /* not JSON: fall back to the status line */
  }
  if (!res.ok) throw new HttpError(res.status, body?.error || `${res.status} ${res.statusText}`.trim());
  return body;
}

export const expired = (err) => err instanceof HttpError && (err.status === 401 || err.status === 403);

// Not served by a launcher at all (opened from files, or a plain file server): preview mode is fine then.
export const unreachable = (err) => !(err instanceof HttpError) || err.status === 404;

export function makeAPI(demo) {
  if (demo) {
    return {
      demo : true,
      state : () => demo.state(),
      act : async (type, payload) => {
        try {
          return await demo.act(type, payload);
        } catch (e) {
          return {ok : false, error : e.message};
        }
      },
      listen(handlers) {
        demo.on((name, data) => handlers.event(name, data));
        handlers.online();
      },
      upload : (f) => demo.upload(f),
      uploadSkin : (f, w, l) => demo.uploadSkin(f, w, l),
    };
  }
  const api = {
    demo : false,
    async state() {
      return reply(await fetch('/api/state', {credentials : 'same-origin', cache : 'no-store'}));
    },
    async act(type, payload = {}) {
      try {
        const res = await fetch('/api/action', {
          method : 'POST',
          credentials : 'same-origin',
          headers : {'Content-Type' : 'application/json'},
          body : JSON.stringify({...payload, type}),
        });
        const body = await reply(res);
        return body && typeof body === 'object' ? body : {ok : true};
      } catch (e) {
        return {ok : false, error : e.message, status : e.status};
      }
    },
    // Follows the stream. When it breaks, the page first asks for the state: an expired window stops here
    // instead of retrying forever, and a launcher that is back brings the page up to date at once.
    listen(handlers) {
      let delay = 600;
      let src = null;
      let timer = 0;
      const open = () => {
        src = new EventSource('/api/events');
        src.onopen = () => {
          delay = 600;
          handlers.online();
        };
        src.onerror = () => {
          src.close();
          handlers.offline();
          retry();
        };
        for (const name of EVENTS) {
          src.addEventListener(name, (e) => {
            let data = null;
            try {
              data = JSON.parse(e.data);
            } catch {
              return;
            }
            handlers.event(name, data);
          });
        }
      };
      const retry = () => {
        clearTimeout(timer);
        const wait = delay;
        delay = Math.min(delay * 2, 8000);
        timer = setTimeout(async () => {
          try {
            const st = await api.state();
            handlers.event('state', st);
            open();
          } catch (e) {
            if (expired(e)) return handlers.expired(e);
            retry();
          }
        }, wait);
      };
      open();
    },
    async upload(file) {
      return uploadTo(`/api/mods/upload?name=${encodeURIComponent(file.name)}`, file,
                      'application/octet-stream');
    },
    async uploadSkin(file, wear, label) {
      return uploadTo(
          `/api/wardrobe/upload?wear=${encodeURIComponent(wear)}&label=${encodeURIComponent(label)}`, file,
          'image/png');
    },
  };
  return api;
}

// An upload's failure reads as the launcher's own reason, or "Upload failed" — never a bare status line.
async function uploadTo(url, file, type) {
  let res;
  try {
    res = await fetch(url, {method : 'POST', credentials : 'same-origin', headers : {'Content-Type' : type}, body : file});
  } catch {
    throw new Error('Upload failed');
  }
  let body = null;
  try {
    body = await res.json();
  } catch { /* no reason given */
  }
  if (!res.ok || !body || body.ok === false) {
    const err = new HttpError(res.status, (typeof body?.error === 'string' && body.error) || 'Upload failed');
    throw err;
  }
  return body;
}
