// Every address is a page: opened directly, each has the site's frame and
// its own head; on a phone the menu opens below the bar and a tap reaches
// its buttons; the address bar follows the content and Back works; the
// menu works from the keyboard alone; a title keeps its line breaks and
// tabs through the editor and on the post page.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, openMenu, publicMenu, seedFile, startSite, watchPage } from './site.mjs';

const POST = {
  title: 'Low tide',
  created: '2024-06-01 09:05:03 +0000 UTC',
  category: 'blog',
  body: 'The sea goes out -- and comes back.\n\n| a | b |\n|---|---|\n| 1 | 2 |\n',
};

describe('pages', () => {
  let site;
  let browser;

  before(async () => {
    site = await startSite({
      menu: publicMenu,
      navbar: [{ file: seedFile('icons', 'mail.png'), link: 'mail.png', redirect: 'mailto:me@example.org' }],
      posts: [
        POST,
        { title: 'Home', created: 'c', category: 'homepage', body: 'Welcome' },
        { title: 'Snippet', created: 'c', category: 'homepage', body: 'Run `make`:\n\n```\nmake test\n```\n' },
      ],
      images: [{ file: seedFile('icons', 'art.png'), title: 'Dusk', description: 'Harbour lights' }],
    });
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await site?.stop();
  });

  it('opens every address directly as a styled full page with its own head', async () => {
    const id = site.posts.get(POST.title);
    const cases = [
      { path: '/blog', title: 'Blog \u00b7 brisel', content: '#main a.stretched-link' },
      { path: `/writing/${id}`, title: `${POST.title} \u00b7 brisel`, content: '#main h1.post-title', type: 'article' },
      { path: '/login', title: 'Login \u00b7 brisel', content: '#main input[name="username"]' },
      { path: '/digital', title: 'Digital art \u00b7 brisel', content: '#main img[alt="Dusk"]' },
    ];
    const page = await browser.newPage();
    const problems = watchPage(page);
    try {
      for (const c of cases) {
        await page.goto(site.baseURL + c.path);
        const seen = await page.evaluate(() => ({
          title: document.title,
          html: document.querySelectorAll('html').length,
          mains: document.querySelectorAll('#main').length,
          bar: !!document.querySelector('.sticky-top a[href="/"]'),
          menu: document.querySelectorAll('#mySidenav button').length,
          buttonColour: getComputedStyle(document.querySelector('#mySidenav .btn-primary')).backgroundColor,
          canonical: document.querySelector('link[rel="canonical"]')?.href,
          ogType: document.querySelector('meta[property="og:type"]')?.content,
          description: document.querySelector('meta[name="description"]')?.content,
        }));
        assert.equal(seen.title, c.title, c.path);
        assert.equal(seen.mains, 1, `${c.path}: one content area`);
        assert.ok(seen.bar, `${c.path}: the navigation bar`);
        assert.equal(seen.menu, 4, `${c.path}: the side menu`);
        assert.equal(seen.buttonColour, 'rgba(38, 41, 50, 0.9)', `${c.path}: styled by custom.css`);
        assert.equal(seen.canonical, site.baseURL + c.path, c.path);
        assert.equal(seen.ogType, c.type ?? 'website', c.path);
        assert.ok(seen.description, `${c.path}: a description`);
        if (c.type === 'article') {
          assert.equal(seen.description, 'The sea goes out -- and comes back. a b 1 2', 'the post excerpt reads as its card');
        }
        assert.equal(await page.locator(c.content).count() > 0, true, `${c.path}: its content`);
      }
      assert.deepEqual(problems, []);
    } finally {
      await page.close();
    }
  });

  it('gets the Bootstrap layout from MDB\'s stylesheet, with code kept left to right', async () => {
    const page = await browser.newPage();
    const problems = watchPage(page);
    try {
      await page.goto(`${site.baseURL}/writing/${site.posts.get('Snippet')}`);
      const seen = await page.evaluate(() => {
        const style = (selector) => getComputedStyle(document.querySelector(selector));
        return {
          bar: style('#siteBar').position,
          row: style('#siteBar > .row').display,
          shadow: style('#siteBar > .row').boxShadow,
          fluid: style('.container-fluid').width === getComputedStyle(document.body).width,
          code: ['pre', 'code'].map((tag) => [style(tag).direction, style(tag).unicodeBidi]),
        };
      });
      assert.equal(seen.bar, 'sticky', 'sticky-top');
      assert.equal(seen.row, 'flex', 'row');
      assert.notEqual(seen.shadow, 'none', 'shadow-lg');
      assert.ok(seen.fluid, 'container-fluid spans the page');
      assert.deepEqual(seen.code, [['ltr', 'bidi-override'], ['ltr', 'bidi-override']]);
      assert.deepEqual(problems, []);
    } finally {
      await page.close();
    }
  });

  it('answers an unknown address with the site frame and 404', async () => {
    const page = await browser.newPage();
    try {
      const res = await page.goto(`${site.baseURL}/no/such/page`);
      assert.equal(res.status(), 404);
      assert.equal(await page.locator('#main h1').textContent(), 'Page not found');
      assert.equal(await page.locator('#mySidenav button').count(), 4);
    } finally {
      await page.close();
    }
  });

  it('lets a phone visitor tap through the menu to a post and back', async () => {
    const context = await browser.newContext({ viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true });
    const page = await context.newPage();
    const problems = watchPage(page);
    try {
      await page.goto(`${site.baseURL}/`);
      await page.locator('#dropdownMenuButton').tap();
      const blog = page.locator('#mySidenav button', { hasText: 'Blog' });
      await page.waitForFunction(() => document.getElementById('mySidenav').getBoundingClientRect().width > 0
        && document.getElementById('mySidenav').getBoundingClientRect().width === document.getElementById('mySidenav').scrollWidth);
      const geometry = await page.evaluate(() => {
        const nav = document.getElementById('mySidenav').getBoundingClientRect();
        const bar = document.getElementById('siteBar').getBoundingClientRect();
        return { navTop: nav.top, navWidth: nav.width, barBottom: bar.bottom, window: window.innerWidth };
      });
      assert.ok(geometry.navWidth <= 0.8 * geometry.window + 1, `menu ${geometry.navWidth}px wide on a ${geometry.window}px screen`);
      assert.ok(geometry.navTop >= geometry.barBottom - 1, 'the menu starts below the navigation bar');

      // A real tap at the button's centre must land on the button itself.
      const box = await blog.boundingBox();
      const x = box.x + box.width / 2;
      const y = box.y + box.height / 2;
      const hit = await page.evaluate(([px, py]) => document.elementFromPoint(px, py)?.textContent, [x, y]);
      assert.equal(hit, 'Blog', 'nothing lies over the menu button');
      assert.ok(box.height >= 24 && box.width >= 24, 'a tap target of at least 24px');
      await page.touchscreen.tap(x, y);

      const card = page.locator('#main a.stretched-link', { hasText: POST.title });
      await card.waitFor();
      await page.waitForURL(`${site.baseURL}/blog`);
      await page.waitForFunction(() => !document.getElementById('mySidenav').classList.contains('open'));
      assert.equal(await page.locator('#dropdownMenuButton').getAttribute('aria-expanded'), 'false', 'the menu closed after the choice');

      await card.tap();
      await page.locator('#main h1.post-title').waitFor();
      const id = site.posts.get(POST.title);
      await page.waitForURL(`${site.baseURL}/writing/${id}`);

      await page.goBack();
      await page.waitForURL(`${site.baseURL}/blog`);
      await page.locator('#main a.stretched-link', { hasText: POST.title }).waitFor();
      assert.equal(await page.locator('#main h1.post-title').count(), 0, 'the listing is back');

      // A reload of a pushed address gets the full page from the server.
      await page.reload();
      await page.locator('#main a.stretched-link', { hasText: POST.title }).waitFor();
      assert.equal(await page.locator('#mySidenav button').count(), 4);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  it('works the menu with the keyboard alone', async () => {
    const page = await browser.newPage();
    try {
      await page.goto(`${site.baseURL}/`);
      const focused = () => page.evaluate(() => document.activeElement?.id || document.activeElement?.textContent?.trim());
      // Closed, the menu's buttons are out of the tab order.
      const stops = [];
      for (let i = 0; i < 6; ++i) {
        await page.keyboard.press('Tab');
        stops.push(await focused());
      }
      assert.ok(stops.includes('dropdownMenuButton'), `the toggle is a tab stop: ${stops}`);
      assert.ok(!stops.includes('Blog'), `closed menu buttons take no focus: ${stops}`);

      await page.focus('#dropdownMenuButton');
      await page.keyboard.press('Enter');
      assert.equal(await page.locator('#dropdownMenuButton').getAttribute('aria-expanded'), 'true');
      await page.waitForFunction(() => document.activeElement?.textContent === 'Blog');
      await page.keyboard.press('Tab');
      assert.equal(await focused(), 'Creative');
      await page.keyboard.press('Escape');
      assert.equal(await page.locator('#dropdownMenuButton').getAttribute('aria-expanded'), 'false');
      assert.equal(await focused(), 'dropdownMenuButton', 'Escape returns to the toggle');

      await page.keyboard.press('Space');
      await page.waitForFunction(() => document.activeElement?.textContent === 'Blog');
      await page.keyboard.press('Enter');
      await page.locator('#main a.stretched-link', { hasText: POST.title }).waitFor();
      await page.waitForURL(`${site.baseURL}/blog`);
      assert.equal(await page.locator('#dropdownMenuButton').getAttribute('aria-expanded'), 'false');
    } finally {
      await page.close();
    }
  });

  it('keeps a line break and a tab in a title through the editor and on the post page', async () => {
    const title = 'First line\n\tindented second';
    await site.postJSON('/admin/posts', { title, created: 'when\tmade', category: 'creative', body: 'text' });
    const ids = [];
    const res = await site.fetch('/creative', { headers: { 'HX-Request': 'true' } });
    for (const m = /hx-get="\/writing\/([^"]+)"/g, html = await res.text(); ;) {
      const hit = m.exec(html);
      if (!hit) break;
      ids.push(hit[1]);
    }
    assert.equal(ids.length, 1);
    const id = ids[0];

    const context = await browser.newContext();
    await context.addCookies([{ name: 'X-Server-Auth', value: site.cookie, domain: 'localhost', path: '/' }]);
    const page = await context.newPage();
    try {
      await page.goto(`${site.baseURL}/admin/posts/${id}`);
      const field = page.locator('textarea[name="title"]');
      assert.equal(await field.inputValue(), title, 'the editor shows the stored title');
      assert.equal(await page.locator('textarea[name="created"]').inputValue(), 'when\tmade');
      await page.locator('button[type="submit"]').click();
      await page.locator('#response', { hasText: 'Update Successful!' }).waitFor();

      await page.goto(`${site.baseURL}/writing/${id}`);
      const shown = await page.locator('#main h1.post-title').evaluate((el) => ({
        text: el.textContent, height: el.getBoundingClientRect().height, line: parseFloat(getComputedStyle(el).lineHeight),
      }));
      assert.equal(shown.text, title, 'the post page keeps the title as stored');
      assert.ok(shown.height >= 1.5 * shown.line, 'the line break shows');
    } finally {
      await context.close();
    }
  });
});
