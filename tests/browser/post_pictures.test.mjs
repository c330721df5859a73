// A post with three stored pictures, read on a phone: the browser loads
// the thumbnails that fit the screen, never the originals, and the text
// does not move when the pictures arrive.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, startSite, watchPage } from './site.mjs';

// Photos of a phone's size (2400 × 1600 of noise, a few MB each), made by
// Debian's Python with PIL.
function makePhotos(dir) {
  const script = [
    'import sys',
    'from PIL import Image',
    'for i, name in enumerate(sys.argv[1:]):',
    '    Image.effect_noise((2400, 1600), 40 + 10 * i).convert("RGB").save(name, quality=92)',
  ].join('\n');
  const names = ['one', 'two', 'three'].map((n) => path.join(dir, `${n}.jpg`));
  const run = spawnSync('/usr/bin/python3', ['-c', script, ...names], { encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`making photos: ${run.stderr}`);
  return names;
}

describe('pictures in a post on a phone', () => {
  let site;
  let browser;
  let context;
  let page;
  let problems;
  let postId;
  let ids;
  const requested = [];
  let photoDir;

  before(async () => {
    photoDir = fs.mkdtempSync(path.join(os.tmpdir(), 'brisel-photos-'));
    const photos = makePhotos(photoDir);
    site = await startSite({
      menu: [{ link: '/blog', text: 'Blog' }],
      navbar: [],
      posts: [],
      images: photos.map((file, i) => ({ file, title: `Photo ${i}`, description: 'd' })),
    });
    ids = [0, 1, 2].map((i) => site.images.get(`Photo ${i}`));
    const picture = (i) => `![Photo ${i}](/api/v1/images/${ids[i]})`;
    const words = 'The tide went out and the boats lay on their sides in the mud. '.repeat(12);
    await site.postJSON('/admin/posts', {
      title: 'At the harbour',
      created: '2024-06-01',
      category: 'blog',
      body: [words, picture(0), words, picture(1), words, picture(2), words].join('\n\n'),
    });
    await site.refreshPosts();
    postId = site.posts.get('At the harbour');

    browser = await launchBrowser();
    context = await browser.newContext({
      viewport: { width: 390, height: 844 }, deviceScaleFactor: 2, isMobile: true, hasTouch: true,
    });
    page = await context.newPage();
    page.setDefaultTimeout(15000);
    problems = watchPage(page);
    page.on('request', (req) => {
      const url = new URL(req.url());
      if (url.pathname.startsWith('/api/v1/')) requested.push(url.pathname);
    });
    // Every layout shift from the start, as the page's own observer sees it.
    await page.addInitScript(() => {
      window.__shifts = [];
      new PerformanceObserver((list) => {
        for (const entry of list.getEntries()) {
          window.__shifts.push({
            value: entry.value,
            at: entry.startTime,
            moved: entry.sources.map((s) => `${s.node?.nodeName}.${s.node?.className || ''}[${s.node?.getAttribute?.('alt') || ''}]`
              + ` ${JSON.stringify(s.previousRect)}->${JSON.stringify(s.currentRect)}`),
          });
        }
      }).observe({ type: 'layout-shift', buffered: true });
    });
  });

  after(async () => {
    await browser?.close();
    await site?.stop();
    if (photoDir) fs.rmSync(photoDir, { recursive: true, force: true });
  });

  it('loads the thumbnails that fit the screen, not the originals, and nothing moves', async () => {
    // The pictures are held back until the page has its layout, so that
    // only their arrival is measured (the page's own start is not theirs).
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    await context.route(/\/api\/v1\/(images|thumbs|thumbs2x)\//, async (route) => {
      await held;
      await route.continue();
    });
    await page.goto(`${site.baseURL}/writing/${postId}`, { waitUntil: 'domcontentloaded' });
    await page.locator('img[alt="Photo 0"]').waitFor();
    assert.equal(await page.locator('img[srcset]').count(), 3);
    // Settled: the stylesheets applied and no shift for a while.
    await page.waitForFunction(() => getComputedStyle(document.querySelector('img[alt="Photo 0"]')).maxWidth === '100%');
    for (let quiet = 0, seen = -1; quiet < 3;) {
      await page.waitForTimeout(250);
      const now = await page.evaluate(() => window.__shifts.length);
      quiet = now === seen ? quiet + 1 : 0;
      seen = now;
    }
    const before = await page.locator('img[alt="Photo 0"]').boundingBox();
    const since = await page.evaluate(() => performance.now());
    release();
    // Scrolled through, so the lazy ones load too.
    for (let i = 0; i < 3; i++) {
      const img = page.locator(`img[alt="Photo ${i}"]`);
      await img.scrollIntoViewIfNeeded();
      await page.waitForFunction((el) => el.complete && el.naturalWidth > 0, await img.elementHandle());
    }

    const pictures = requested.filter((p) => /^\/api\/v1\/(images|thumbs|thumbs2x)\//.test(p));
    for (const id of ids) {
      assert.ok(pictures.includes(`/api/v1/thumbs2x/${id}`), `the 960-pixel thumbnail of ${id} is loaded`);
      assert.ok(!pictures.includes(`/api/v1/images/${id}`), `the original ${id} is not loaded`);
    }
    const shifts = (await page.evaluate(() => window.__shifts)).filter((shift) => shift.at >= since);
    assert.equal(shifts.reduce((a, shift) => a + shift.value, 0), 0, `layout shifts: ${JSON.stringify(shifts)}`);
    // Each picture is laid out at its own proportion before it arrives, and
    // keeps that box.
    assert.ok(Math.abs(before.width / before.height - 1.5) < 0.02, `laid out at ${before.width} × ${before.height}`);
    const after = await page.locator('img[alt="Photo 0"]').boundingBox();
    assert.deepEqual([after.width, after.height], [before.width, before.height]);
    assert.equal(await page.locator('img[alt="Photo 0"]').getAttribute('loading'), null, 'the first is fetched at once');
    assert.equal(await page.locator('img[alt="Photo 1"]').getAttribute('loading'), 'lazy');
    // For a look: a full-page screenshot lays the page out anew, so it comes last.
    await page.screenshot({ path: path.join(os.tmpdir(), 'brisel-post-pictures-phone.png'), fullPage: true });
  });

  it('loaded every resource without errors', () => {
    // While the pictures were held back, the browser may drop a request for
    // one file of a srcset when it settles on another; that is no error.
    const held = /^request failed: \S+\/api\/v1\/(thumbs|thumbs2x)\/\S+ net::ERR_ABORTED$/;
    assert.deepEqual(problems.filter((p) => !held.test(p)), []);
  });
});
