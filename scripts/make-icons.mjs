// Renders our own favicon drawing (web/assets/favicon.svg) to the PNG sizes the page and the desktop use,
// with the system's Chromium.
// Usage: node scripts/make-icons.mjs
import {readFileSync} from 'node:fs';
import {fileURLToPath} from 'node:url';
import {chromium} from 'playwright-core';

const assets = fileURLToPath(new URL('../web/assets/', import.meta.url));
const svg = readFileSync(`${assets}favicon.svg`, 'utf8');
const browser = await chromium.launch({
  executablePath : process.env.FY_CHROMIUM || '/usr/bin/chromium',
  args : [ '--no-sandbox', '--disable-gpu' ]
});
try {
  for (const size of [256, 32]) {
    const page = await browser.newPage({viewport : {width : size, height : size}});
    await page.setContent(`<style>html,body{margin:0;background:transparent}svg{width:${size}px;height:${
        size}px;display:block}</style>${svg}`);
    await page.screenshot({path : `${assets}favicon-${size}.png`, omitBackground : true});
    await page.close();
  }
} finally {
  await browser.close();
}
