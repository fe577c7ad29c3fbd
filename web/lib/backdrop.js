// Which backdrop the page shows, and at what quality, from the player's settings.

export const LIVE = [ 'glowwood', 'lantern' ];

// Days since 1970 by the player's own calendar, so "daily" turns over at local midnight.
export function localDay(date) {
  return Math.floor(Date.UTC(date.getFullYear(), date.getMonth(), date.getDate()) / 86400000);
}

// "embers" (the key art with embers), "still" (the same picture standing still) or a live scene's name.
export function pickScene(settings, date = new Date()) {
  const s = settings?.scene || 'auto';
  if (s === 'off') return 'still';
  if (LIVE.includes(s)) return s;
  if (s === 'daily') return LIVE[localDay(date) % 2];
  return 'embers';
}

// The live scene's quality: always low in lite mode; "auto" by how many threads the processor has.
export function pickQuality(settings, threads) {
  if (settings?.lite) return 'low';
  const q = settings?.sceneQuality || 'auto';
  if ([ 'low', 'balanced', 'high', 'ultra' ].includes(q)) return q;
  return (threads || 0) <= 4 ? 'balanced' : 'high';
}

// One fixed world per scene, so the place looks the same every time it comes back.
export const SEEDS = {
  glowwood : 20261,
  lantern : 7321,
};
