// Search as a reader uses it: live results under the bar's box as one
// types, a result that opens its post, and the same box as a plain form
// in a browser without JavaScript.
import assert from 'node:assert/strict';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, publicMenu, startSite, watchPage } from './site.mjs';

const POSTS = [
  { title: 'Lantern festival', created: '2024-02-01 18:00:00 +0000 UTC', category: 'blog',
    body: 'Paper **lanterns** over the river, and a crème brûlée afterwards.' },
  { title: 'A <i>hostile</i> title', created: '2024-02-02 09:00:00 +0000 UTC', category: 'creative',
    body: 'A lantern &lt;script&gt;window.__hostile = 3&lt;/script&gt; <script>window.__hostile = 1</script> '
      + '<img src=x onerror="window.__hostile = 2">' },
  { title: 'Home', created: '2024-01-01', category: 'homepage', body: 'lantern on the home page' },
];

const shots = process.env.BRISEL_SCREENSHOTS || os.tmpdir();

describe('search', () => {
  let site;
  let browser;

  before(async () => {
    site = await startSite({ menu: publicMenu, posts: POSTS });
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await site?.stop();
  });

  it('shows results live while typing, and pushes their address', async () => {
    const page = await browser.newPage();
    page.setDefaultTimeout(10000);
    const problems = watchPage(page);
    const dialogs = [];
    page.on('dialog', (d) => { dialogs.push(d.message()); d.dismiss(); });
    await page.goto(`${site.baseURL}/`);
    await page.locator('header input[name="q"]').pressSequentially('lante', { delay: 40 });
    await page.locator('#main .search-hit').first().waitFor();
    assert.equal(await page.locator('#main .search-hit').count(), 2);
    assert.match(new URL(page.url()).search, /^\?q=lante$/);
    // Marks are the only markup that the results carry.
    const titles = await page.locator('#main .search-hit h2').allInnerTexts();
    assert.ok(titles.includes('A <i>hostile</i> title'), titles.join(' | '));
    assert.ok(await page.locator('#main .search-hit mark').count() >= 2);
    assert.equal(await page.evaluate(() => window.__hostile), undefined);
    assert.equal(await page.locator('#main .search-hit i, #main .search-hit script').count(), 0);
    const snippets = await page.locator('#main .search-hit p:not(.text-muted)').allInnerTexts();
    assert.ok(snippets.some((t) => t.includes('<script>window.__hostile = 3</script>')), snippets.join(' | '));
    await page.screenshot({ path: path.join(shots, 'brisel-search-live.png'), fullPage: true });

    // Accents aside: "creme brulee" finds "crème brûlée".
    await page.locator('header input[name="q"]').fill('creme brulee');
    await page.locator('#main .search-hit mark', { hasText: 'brûlée' }).waitFor();
    assert.equal(await page.locator('#main .search-hit').count(), 1);

    await page.locator('#main .search-hit h2 a').first().click();
    await page.locator('#main', { hasText: 'Paper' }).waitFor();
    assert.match(page.url(), /\/writing\/[0-9a-f-]{36}$/);
    assert.deepEqual(dialogs, []);
    assert.deepEqual(problems, []);
    await page.close();
  });

  it('works as a plain form without JavaScript', async () => {
    const context = await browser.newContext({ javaScriptEnabled: false });
    const page = await context.newPage();
    page.setDefaultTimeout(10000);
    await page.goto(`${site.baseURL}/`);
    await page.locator('header input[name="q"]').fill('lantern');
    await Promise.all([page.waitForURL(/\/search\?q=lantern$/), page.locator('header input[name="q"]').press('Enter')]);
    assert.equal(await page.locator('#main .search-hit').count(), 2);
    assert.equal(await page.locator('header input[name="q"]').inputValue(), 'lantern');
    await page.screenshot({ path: path.join(shots, 'brisel-search-nojs.png'), fullPage: true });

    await page.locator('header input[name="q"]').fill('nothingmatchesthis');
    await Promise.all([page.waitForURL(/q=nothingmatchesthis/), page.locator('header form[role="search"] button').click()]);
    assert.match(await page.locator('#main').innerText(), /No results\./);
    await context.close();
  });
});
