// Readers find the feed from the page: the head links it, and the link
// leads to the Atom document with the site's posts.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, startSite } from './site.mjs';

describe('feed discovery', () => {
  let site;
  let browser;
  let page;

  before(async () => {
    site = await startSite({
      posts: [{ title: 'Tides & <times>', created: '2024-06-01 09:05:03 +0000 UTC', category: 'blog', body: '## Low water' }],
    });
    browser = await launchBrowser();
    page = await browser.newPage();
    page.setDefaultTimeout(10000);
  });

  after(async () => {
    await browser?.close();
    await site?.stop();
  });

  for (const path of ['/', '/digital']) {
    it(`links the Atom feed in the head of ${path}`, async () => {
      await page.goto(`${site.baseURL}${path}`);
      const links = await page.evaluate(() =>
        [...document.head.querySelectorAll('link[rel="alternate"][type="application/atom+xml"]')].map((l) => l.href));
      assert.deepEqual(links, [`${site.baseURL}/feed.xml`]);
    });
  }

  it('leads to the feed itself', async () => {
    await page.goto(`${site.baseURL}/`);
    const href = await page.locator('head link[type="application/atom+xml"]').getAttribute('href');
    const answer = await page.request.get(new URL(href, page.url()).href);
    assert.equal(answer.status(), 200);
    assert.equal(answer.headers()['content-type'], 'application/atom+xml; charset=utf-8');
    const text = await answer.text();
    assert.match(text, /<title type="text">Tides &amp; &lt;times&gt;<\/title>/);
  });
});
