// Builds the page's files for embedding: scripts bundled with esbuild (npm packages included), everything
// else copied as it is, and the Poppins faces taken from the npm package into assets/fonts.
// Usage: node scripts/bundle-web.mjs <web source folder> <output folder>
import { build } from 'esbuild';
import { cpSync, existsSync, mkdirSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join, relative } from 'node:path';

const [src, out] = process.argv.slice(2);
if (!src || !out) {
  console.error('usage: bundle-web.mjs <web folder> <output folder>');
  process.exit(2);
}
const staging = `${out}.staging`;
rmSync(staging, { recursive: true, force: true });
mkdirSync(staging, { recursive: true });

// Entry scripts are the .js files at the top of the web folder; modules below web/lib are bundled into them.
const entries = readdirSync(src).filter((f) => f.endsWith('.js') && statSync(join(src, f)).isFile());
if (entries.length) {
  await build({
    entryPoints: entries.map((f) => join(src, f)),
    outdir: staging,
    bundle: true,
    format: 'esm',
    target: 'chrome110',
    minify: true,
    legalComments: 'none',
    logLevel: 'warning',
  });
}

// Everything that is not a script or a source module is copied as it is.
function copyRest(dir) {
  for (const name of readdirSync(dir)) {
    const full = join(dir, name);
    const rel = relative(src, full);
    if (name.startsWith('.')) continue;
    if (statSync(full).isDirectory()) {
      if (rel === 'lib') continue;
      copyRest(full);
    } else if (!(dir === src && name.endsWith('.js'))) {
      mkdirSync(dirname(join(staging, rel)), { recursive: true });
      cpSync(full, join(staging, rel));
    }
  }
}
copyRest(src);

const require = createRequire(import.meta.url);
const fonts = join(dirname(require.resolve('@fontsource/poppins/package.json')), 'files');
mkdirSync(join(staging, 'assets', 'fonts'), { recursive: true });
for (const weight of [400, 500, 600, 700]) {
  const file = `poppins-latin-${weight}-normal.woff2`;
  if (existsSync(join(fonts, file))) cpSync(join(fonts, file), join(staging, 'assets', 'fonts', file));
}

rmSync(out, { recursive: true, force: true });
cpSync(staging, out, { recursive: true });
rmSync(staging, { recursive: true, force: true });
writeFileSync(`${out}.stamp`, new Date().toISOString());
