// What a visitor sees: the home page with its look, the side menu, the blog
// listing, a rendered post and the gallery.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, pressMenuButton, seedFile, startSite, watchPage } from './site.mjs';

const POST = {
  title: 'Notes <on> tides',
  created: '2024-06-01 09:05:03 +0000 UTC',
  category: 'blog',
  body: [
    '## Low water',
    '',
    'The sea goes out -- and comes back. Read [the tables](https://example.org/tides)',
    'or go [home](/).',
    '',
  ].join('\n'),
};

const HOME = {
  title: 'Welcome',
  created: '2024-01-01',
  category: 'homepage',
  body: 'First line <b>not bold</b>\nsecond line',
};

const PICTURE = { file: seedFile('icons', 'art.png'), title: 'Dusk', description: 'Harbour lights at dusk' };

describe('visitor', () => {
  let site;
  let browser;
  let page;
  let problems;

  before(async () => {
    site = await startSite({
      menu: [
        { link: '/blog', text: 'Blog' },
        { link: '/digital', text: 'Digital art' },
      ],
      navbar: [{ file: seedFile('icons', 'mail.png'), link: 'mail.png', redirect: 'mailto:me@example.org' }],
      posts: [HOME, POST],
      images: [PICTURE],
    });
    browser = await launchBrowser();
    page = await browser.newPage();
    page.setDefaultTimeout(10000);
    problems = watchPage(page);
    await page.goto(`${site.baseURL}/`);
  });

  after(async () => {
    await browser?.close();
    await site?.stop();
  });

  it('renders the home page with its stylesheets, navigation bar and content', async () => {
    const styles = await page.evaluate(() => {
      const button = document.querySelector('#mySidenav .btn-primary');
      const nav = document.getElementById('mySidenav');
      return {
        button: button && getComputedStyle(button).backgroundColor,
        body: getComputedStyle(document.body).backgroundColor,
        navPosition: getComputedStyle(nav).position,
        navWidth: getComputedStyle(nav).width,
      };
    });
    assert.equal(styles.button, 'rgba(38, 41, 50, 0.9)', 'custom.css overrides the button colours');
    assert.equal(styles.body, 'rgb(25, 26, 27)');
    assert.equal(styles.navPosition, 'fixed');
    assert.equal(styles.navWidth, '0px', 'the side menu starts closed');

    const bar = page.locator('.sticky-top > .row');
    await bar.waitFor();
    assert.equal(await bar.locator('a[href="/"]').count(), 1, 'the bar links home');
    const icon = bar.locator('img[src="/api/v1/assets/mail.png"]');
    assert.equal(await icon.count(), 1);
    assert.equal(await bar.locator('a[target="_blank"]').first().getAttribute('href'), 'mailto:me@example.org');
    // Icons are delivered from the stored assets.
    await page.waitForFunction(() => [...document.querySelectorAll('.sticky-top img')]
      .every((img) => img.complete && img.naturalWidth > 0));

    const content = await page.locator('#main p').textContent();
    assert.equal(content, HOME.body, 'the home body is plain text, line break kept');
    assert.equal(await page.locator('#main b').count(), 0);
  });

  it('opens and closes the side menu with the menu icon', async () => {
    const icon = page.locator('#dropdownMenuButton > span');
    const state = () => page.evaluate(() => [
      document.getElementById('mySidenav').style.width,
      document.getElementById('main').style.marginLeft,
    ]);
    await icon.click();
    assert.deepEqual(await state(), ['400px', '400px']);
    await page.waitForFunction(() => document.getElementById('mySidenav').getBoundingClientRect().width === 400);
    await icon.click();
    assert.deepEqual(await state(), ['0px', '0px']);
  });

  it('swaps the blog listing into the content area', async () => {
    await pressMenuButton(page, 'Blog');
    const card = page.locator('#main .hover-overlay > .row', { hasText: POST.title });
    await card.waitFor();
    assert.match(await card.textContent(), /The sea goes out -- and comes back\./, 'the card shows the raw sample');
    assert.equal(await page.locator('#mySidenav').count(), 1, 'the page around the content stays');
  });

  it('opens a post from its card, its Markdown rendered', async () => {
    await page.locator('#main .hover-overlay > .row', { hasText: POST.title }).click();
    const heading = page.locator('#main h2');
    await heading.waitFor();
    assert.equal(await heading.textContent(), 'Low water');
    const text = await page.locator('#main').textContent();
    assert.ok(text.includes(POST.title), 'the title shows as literal text');
    assert.equal(await page.locator('#main on').count(), 0, 'markup in a title is not an element');
    assert.ok(text.includes(POST.created));
    assert.ok(text.includes('The sea goes out \u2013 and comes back.'), 'two hyphens become an en dash');
    assert.equal(await page.locator('#main a[href="https://example.org/tides"]').getAttribute('target'), '_blank');
    assert.equal(await page.locator('#main a[href="/"]').getAttribute('target'), null, 'a site path stays in the page');
  });

  it('shows a picture in the gallery with its title on hover', async () => {
    await pressMenuButton(page, 'Digital art');
    const card = page.locator('#main .col-sm.hover-overlay').filter({ hasText: PICTURE.title });
    await card.waitFor();
    const img = card.locator(`img[src="/api/v1/thumbs/${site.images.get(PICTURE.title)}"]`);
    await img.waitFor();
    await page.waitForFunction((el) => el.complete && el.naturalWidth > 0, await img.elementHandle());

    const mask = card.locator('.mask');
    const title = mask.locator('p').first();
    assert.equal(await title.textContent(), `'${PICTURE.title}'`);
    assert.equal(await mask.locator('p').nth(1).textContent(), PICTURE.description);
    // The menu closed after the choice; with the pointer on the navigation
    // bar, off the card, the mask is hidden.
    await page.mouse.move(5, 5);
    await page.waitForFunction((el) => getComputedStyle(el).opacity === '0', await mask.elementHandle());
    await card.hover();
    await page.waitForFunction((el) => getComputedStyle(el).opacity === '1', await mask.elementHandle());
  });

  it('loaded every resource without errors', () => {
    assert.deepEqual(problems, []);
  });
});
