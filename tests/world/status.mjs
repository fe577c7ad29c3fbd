// Game servers for the status ping: real ones (minecraft-protocol's server, the code players' servers run),
// hostile raw peers that break the protocol on purpose, and a DNS server with the _minecraft._tcp records
// the launcher looks up. All on loopback.
//
//   node tests/world/status.mjs     prints one line {"ready":true,"peers":{name:port},"dns":port,"v6":port}
//                                    and serves until SIGTERM
import net from 'node:net';
import zlib from 'node:zlib';
import {createRequire} from 'node:module';

const require = createRequire(import.meta.url);
const mc = require('minecraft-protocol');
const dns2 = require('dns2');

// ---- a PNG made here, so tests can compare the bytes the launcher serves with the ones sent
const CRC_TABLE = Array.from({length : 256}, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const td = Buffer.concat([ Buffer.from(type, 'ascii'), data ]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(td));
  return Buffer.concat([ len, td, crc ]);
}
// An RGBA picture with a pattern that depends on `seed`.
export function makePNG(width, height, seed = 1) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8; // bit depth
  ihdr[9] = 6; // RGBA
  const rows = Buffer.alloc((width * 4 + 1) * height);
  for (let y = 0; y < height; y++) {
    const o = y * (width * 4 + 1);
    for (let x = 0; x < width; x++) {
      const p = o + 1 + x * 4;
      rows[p] = (x * 4 + seed * 40) & 0xff;
      rows[p + 1] = (y * 4) & 0xff;
      rows[p + 2] = ((x ^ y) * seed) & 0xff;
      rows[p + 3] = 255;
    }
  }
  return Buffer.concat([
    Buffer.from([ 0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a ]), chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(rows)), chunk('IEND', Buffer.alloc(0))
  ]);
}
const dataURL = (png) => 'data:image/png;base64,' + png.toString('base64');

// ---- the protocol's framing, for the raw peers
function varint(n) {
  const out = [];
  let v = n >>> 0;
  do {
    let b = v & 0x7f;
    v >>>= 7;
    if (v) b |= 0x80;
    out.push(b);
  } while (v);
  return Buffer.from(out);
}
function packet(id, payload) {
  const body = Buffer.concat([ varint(id), payload ]);
  return Buffer.concat([ varint(body.length), body ]);
}
function statusPacket(obj) {
  const text = Buffer.from(typeof obj === 'string' ? obj : JSON.stringify(obj), 'utf8');
  return packet(0, Buffer.concat([ varint(text.length), text ]));
}
// Waits for the handshake and the status request (one write or several), then calls `reply`.
function rawPeer(reply) {
  const server = net.createServer((socket) => {
    socket.on('error', () => {});
    let got = Buffer.alloc(0), answered = false;
    socket.on('data', (d) => {
      got = Buffer.concat([ got, d ]);
      if (!answered && got.length >= 2 && got.subarray(-2).equals(Buffer.from([ 1, 0 ]))) {
        answered = true;
        reply(socket);
      }
    });
  });
  return server;
}

export const SAMPLE_NAMES = Array.from({length : 25}, (_, i) => (i === 3 ? 'Has Blank' : `Player_${i}`));

function samplePlayers() {
  return SAMPLE_NAMES.map((name, i) => ({name, id : `00000000-0000-0000-0000-${String(i).padStart(12, '0')}`}));
}

// options: { host = '127.0.0.1' }
export async function startStatusPeers(options = {}) {
  const host = options.host ?? '127.0.0.1';
  const icon = makePNG(64, 64, 3);
  const closers = [];
  const peers = {};
  let playersOnline = 12;

  const sockets = new Set(); // a server closes only once its connections have, and the silent peer's never do
  const track = (server) => server.on('connection', (s) => {
    sockets.add(s);
    s.on('close', () => sockets.delete(s));
  });
  async function listen(name, server, h = host) {
    track(server);
    await new Promise((resolve, reject) => {
      server.once('error', reject);
      server.listen(0, h, () => resolve());
    });
    peers[name] = server.address().port;
    closers.push(() => new Promise((r) => server.close(() => r())));
  }
  async function real(name, opts, h = host) {
    const server = mc.createServer({
      'online-mode' : false,
      host : h,
      port : 0,
      version : '1.8.9',
      hideErrors : true,
      keepAlive : false,
      ...opts,
    });
    await new Promise((resolve, reject) => {
      server.once('listening', resolve);
      server.once('error', reject);
    });
    track(server.socketServer);
    peers[name] = server.socketServer.address().port;
    closers.push(() => new Promise((r) => {
      server.socketServer.close(() => r());
      for (const c of Object.values(server.clients)) c.end('closing');
    }));
  }

  // The community's own server: a formatted description with `extra` parts, 25 sample names, an icon.
  await real('featured', {
    motd : 'unused',
    maxPlayers : 100,
    favicon : dataURL(icon),
    beforePing : (response) => {
      response.description = {text : '§aFerrowynd  ', extra : [ {text : '§lWorld\n', bold : true}, '  of\tblocks!' ]};
      response.players.online = playersOnline;
      response.players.sample = samplePlayers();
      return response;
    },
  });
  // A server for newer clients only.
  await real('modern', {
    motd : 'A newer server',
    maxPlayers : 50,
    beforePing : (response) => {
      response.version = {name : '1.12.2', protocol : 340};
      return response;
    },
  });
  await real('bigicon', {motd : 'Big icon', favicon : dataURL(makePNG(512, 512, 5))});
  await real('v6', {motd : 'Over IPv6', favicon : dataURL(icon)}, '::1');

  // The hostile ones.
  await listen('varint6', rawPeer((s) => s.end(Buffer.from([ 0xff, 0xff, 0xff, 0xff, 0xff, 0xff ]))));
  await listen('negative', rawPeer((s) => s.end(Buffer.from([ 0xff, 0xff, 0xff, 0xff, 0x0f ]))));
  await listen('wrongid', rawPeer((s) => s.end(packet(5, Buffer.from([ 2, 0x7b, 0x7d ])))));
  await listen('nopong', rawPeer((s) => s.end(statusPacket({
    version : {name : '1.8.9', protocol : 47},
    players : {online : 3, max : 10},
    description : 'No pong here'
  }))));
  await listen('trickle', rawPeer((s) => {
    const reply = statusPacket({version : {name : '1.8.9', protocol : 47}, players : {online : 1, max : 2},
                                description : 'One byte at a time'});
    let i = 0;
    const next = () => {
      if (s.destroyed) return;
      if (i < reply.length) {
        s.write(reply.subarray(i, i + 1));
        i++;
        setTimeout(next, 2);
      }
    };
    s.on('data', (d) => {
      // The ping: answer with the same 8 bytes.
      if (d.length >= 10 && d[1] === 1) s.end(packet(1, d.subarray(2, 10)));
    });
    next();
  }));
  // Slow to answer, and says in its description how many connections it has seen at once at most.
  let active = 0, peak = 0;
  await listen('slow', rawPeer((s) => {
    active++;
    peak = Math.max(peak, active);
    s.once('close', () => active--);
    setTimeout(() => s.end(statusPacket({version : {name : '1.8.9', protocol : 47}, players : {online : 0, max : 1},
                                         description : `peak ${peak}`})),
               300);
  }));
  await listen('silent', net.createServer((s) => s.on('error', () => {})));
  await listen('deep', rawPeer((s) => {
    const depth = 170000; // just under the 2 MiB a packet may hold
    const text = '{"description":' + '{"extra":['.repeat(depth) + '"x"' + ']}'.repeat(depth) +
                 ',"players":{"online":1,"max":1},"version":{"name":"1.8.9","protocol":47}}';
    s.end(statusPacket(text));
  }));
  await listen('numbers', rawPeer((s) => s.end(statusPacket(
                              '{"description":"Odd numbers","version":{"name":"1.8.9","protocol":"47"},' +
                              '"players":{"online":1e30,"max":-5,"sample":"none"}}'))));

  // The name server: SRV records in a shuffled priority order, and addresses for the names they point to.
  const records = {
    '_minecraft._tcp.play.example' : [
      {priority : 20, weight : 1, port : 1, target : 'unused.example'},
      {priority : 10, weight : 5, port : peers.featured, target : 'mc.example.'},
    ],
    '_minecraft._tcp.bad.example' : [ {priority : 1, weight : 1, port : peers.featured, target : 'bad_name!.'} ],
    '_minecraft._tcp.zero.example' : [ {priority : 1, weight : 1, port : 0, target : 'mc.example.'} ],
  };
  const addresses = {'mc.example' : '127.0.0.1', 'play.example' : '127.0.0.1', 'bad.example' : '127.0.0.1',
                     'zero.example' : '127.0.0.1'};
  const {Packet} = dns2;
  const dns = dns2.createServer({
    udp : true,
    handle : (request, send) => {
      const response = Packet.createResponseFromRequest(request);
      const [q] = request.questions;
      const name = q.name.toLowerCase();
      if (q.type === Packet.TYPE.SRV && records[name]) {
        for (const r of records[name])
          response.answers.push({name : q.name, type : Packet.TYPE.SRV, class : Packet.CLASS.IN, ttl : 60, ...r});
      } else if (q.type === Packet.TYPE.A && addresses[name]) {
        response.answers.push(
            {name : q.name, type : Packet.TYPE.A, class : Packet.CLASS.IN, ttl : 60, address : addresses[name]});
      } else if (!records[name] && !addresses[name]) {
        response.header.rcode = 3; // no such name
      }
      send(response);
    },
  });
  const dnsAddr = await dns.listen({udp : {port : 0, address : '127.0.0.1'}});
  closers.push(() => dns.close());

  return {
    peers,
    dns : dnsAddr.udp.port,
    icon,
    setPlayers(n) { playersOnline = n; },
    async close() {
      for (const s of sockets) s.destroy();
      for (const c of closers) await c().catch(() => {});
    },
  };
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const s = await startStatusPeers();
  process.stdout.write(JSON.stringify({ready : true, peers : s.peers, dns : s.dns,
                                       icon : s.icon.toString('base64')}) + '\n');
  const stop = () => process.exit(0);
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}
