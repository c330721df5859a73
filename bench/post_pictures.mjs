// Bytes a phone downloads for the pictures of a post with five photos,
// before and after posts' pictures were sized.
//
//   node bench/post_pictures.mjs       # uses build/brisel, or $BRISEL_BIN
//
// Starts a site of its own on a loopback port (the browser tests'
// fixture) with five 4032 × 3024 JPEGs (a phone camera's size, made with
// Debian's PIL) and two posts that show them: one names them as posts do
// ("/api/v1/images/<id>", sized by the renderer), the other with a query
// the renderer doesn't take as a stored picture's address, so its images
// stay plain <img src> of the originals, as every post's were before. Each
// post is read in a fresh phone-sized chromium, scrolled to its end so
// that the lazy pictures load, and the bytes of every picture answer are
// summed. Prints a Markdown table.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchBrowser, sourceDir, startSite } from '../tests/browser/site.mjs';

process.env.BRISEL_BIN ||= path.join(sourceDir, 'build', 'brisel');
process.env.BRISEL_CTL_BIN ||= path.join(sourceDir, 'build', 'brisel-ctl');
process.env.PICTURE_WORKER ||= path.join(sourceDir, 'build', 'brisel-pictures');

const PHONES = [
  { name: 'phone, 390 × 844 CSS px, 2 device px per px', width: 390, height: 844, scale: 2 },
  { name: 'phone, 390 × 844 CSS px, 3 device px per px', width: 390, height: 844, scale: 3 },
];

function makePhotos(dir) {
  const script = [
    'import sys',
    'from PIL import Image, ImageFilter',
    'for i, name in enumerate(sys.argv[1:]):',
    '    noise = Image.effect_noise((4032, 3024), 30 + 5 * i).filter(ImageFilter.GaussianBlur(1))',
    '    Image.merge("RGB", (noise, noise.rotate(180), noise.transpose(Image.FLIP_LEFT_RIGHT))).save(name, quality=90)',
  ].join('\n');
  const names = [1, 2, 3, 4, 5].map((n) => path.join(dir, `photo${n}.jpg`));
  const run = spawnSync('/usr/bin/python3', ['-c', script, ...names], { encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`making photos: ${run.stderr}`);
  return names;
}

async function pictureBytes(browser, url, phone) {
  const context = await browser.newContext({
    viewport: { width: phone.width, height: phone.height }, deviceScaleFactor: phone.scale, isMobile: true,
  });
  const page = await context.newPage();
  let bytes = 0;
  let count = 0;
  const pending = [];
  page.on('response', (res) => {
    if (!/\/api\/v1\/(images|thumbs|thumbs2x)\//.test(new URL(res.url()).pathname)) return;
    pending.push(res.body().then((body) => { bytes += body.length; count += 1; }, () => {}));
  });
  await page.goto(url);
  const images = page.locator('.post-body img');
  for (let i = 0; i < await images.count(); i++) {
    await images.nth(i).scrollIntoViewIfNeeded();
    await page.waitForFunction((el) => el.complete && el.naturalWidth > 0, await images.nth(i).elementHandle());
  }
  await Promise.all(pending);
  await context.close();
  return { bytes, count };
}

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'brisel-bench-photos-'));
const photos = makePhotos(dir);
const site = await startSite({
  menu: [], navbar: [], posts: [],
  images: photos.map((file, i) => ({ file, title: `Photo ${i}`, description: 'd' })),
});
const ids = photos.map((_, i) => site.images.get(`Photo ${i}`));
const words = 'The tide went out and the boats lay on their sides in the mud. '.repeat(10);
const body = (address) => ids.map((id, i) => `${words}\n\n![Photo ${i}](${address(id)})`).join('\n\n');
await site.postJSON('/admin/posts', { title: 'Sized', created: '2024-06-01', category: 'blog', body: body((id) => `/api/v1/images/${id}`) });
await site.postJSON('/admin/posts', { title: 'Plain', created: '2024-06-01', category: 'blog', body: body((id) => `/api/v1/images/${id}?plain`) });
await site.refreshPosts();
const originals = photos.reduce((sum, file) => sum + fs.statSync(file).size, 0);

const browser = await launchBrowser();
const rows = [];
for (const phone of PHONES) {
  const before = await pictureBytes(browser, `${site.baseURL}/writing/${site.posts.get('Plain')}`, phone);
  const after = await pictureBytes(browser, `${site.baseURL}/writing/${site.posts.get('Sized')}`, phone);
  rows.push(`| ${phone.name} | ${before.count} / ${(before.bytes / 1e6).toFixed(2)} MB | ${after.count} / ${(after.bytes / 1e6).toFixed(2)} MB | **${(before.bytes / after.bytes).toFixed(1)}x** less |`);
}
await browser.close();
await site.stop();
fs.rmSync(dir, { recursive: true, force: true });

console.log(`Five 4032 × 3024 JPEGs, ${(originals / 1e6).toFixed(2)} MB together as uploaded.\n`);
console.log('| Reader | before: pictures / bytes | after: pictures / bytes | after vs before |');
console.log('|---|---:|---:|---:|');
for (const row of rows) console.log(row);
