// The owner's second hour in the browser: the login form on a phone, a
// wrong password put into words, a menu link to the home page, and the
// tab's title following htmx navigation.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, pressMenuButton, publicMenu, seedFile, startSite } from './site.mjs';

const shots = fs.mkdtempSync(path.join(os.tmpdir(), 'brisel-owner-shots-'));

describe('the owner on a phone and a desktop', () => {
  let site;
  let browser;

  before(async () => {
    site = await startSite({
      menu: [{ link: '/', text: 'Home' }, ...publicMenu],
      posts: [{ title: 'Front', created: 'c', body: 'Welcome to the front page.', category: 'homepage' },
        { title: 'Tides', created: 'c', body: 'The sea goes out.', category: 'blog' }],
      images: [{ file: seedFile('icons', 'art.png'), title: 'Dusk', description: 'Harbour lights' }],
    });
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await site?.stop();
  });

  for (const viewport of [{ width: 320, height: 640 }, { width: 390, height: 844 }, { width: 1280, height: 800 }]) {
    it(`shows the login form whole, with visible labels, at ${viewport.width} px`, async () => {
      const page = await browser.newPage({ viewport });
      await page.goto(`${site.baseURL}/login`);
      const form = page.locator('form[hx-post="/login"]');
      await form.waitFor();
      const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
      assert.ok(overflow <= 0, `the page scrolls sideways by ${overflow} px`);
      for (const name of ['username', 'password']) {
        const box = await form.locator(`input[name="${name}"]`).boundingBox();
        assert.ok(box.x >= 0 && box.x + box.width <= viewport.width, `${name} runs off the screen`);
      }
      for (const [label, input] of [['User name', 'username'], ['Password', 'password']]) {
        const shown = page.locator('label', { hasText: label });
        assert.ok(await shown.isVisible(), `no visible label "${label}"`);
        assert.equal(await shown.getAttribute('for'), await form.locator(`input[name="${input}"]`).getAttribute('id'));
      }
      // The placeholders stay as they were.
      assert.equal(await form.locator('input[name="username"]').getAttribute('placeholder'), 'do androids dream');
      await page.screenshot({ path: path.join(shots, `login-${viewport.width}.png`), fullPage: true });
      await page.close();
    });
  }

  it('says "Wrong user name or password" and lets the owner try again', async () => {
    const page = await browser.newPage({ viewport: { width: 390, height: 844 } });
    await page.goto(`${site.baseURL}/`);
    await pressMenuButton(page, 'Login');
    const form = page.locator('#main form[hx-post="/login"]');
    await form.waitFor();
    await form.locator('input[name="username"]').fill('admin');
    await form.locator('input[name="password"]').fill('not the password');
    await form.locator('button[type="submit"]').click();
    const error = page.locator('#loginError');
    await error.waitFor({ state: 'visible' });
    assert.equal(await error.textContent(), 'Wrong user name or password');
    await page.screenshot({ path: path.join(shots, 'login-wrong.png') });

    await form.locator('input[name="password"]').fill(site.password);
    await form.locator('button[type="submit"]').click();
    await page.waitForFunction(() => document.title.startsWith('Admin panel'));
    assert.ok(!(await error.isVisible()));
    await page.close();
  });

  it('follows htmx navigation with the tab title, and a menu link to / shows the home content once', async () => {
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    await page.goto(`${site.baseURL}/`);
    assert.equal(await page.title(), 'brisel');
    await pressMenuButton(page, 'Blog');
    await page.waitForFunction(() => document.title === 'Blog \u00b7 brisel');
    await pressMenuButton(page, 'Home');
    await page.waitForFunction(() => document.title === 'brisel');
    await page.locator('#main', { hasText: 'Welcome to the front page.' }).waitFor();
    assert.equal(await page.locator('#siteBar').count(), 1, 'the page holds a second header bar');
    assert.equal(await page.locator('main#main').count(), 1);
    await page.screenshot({ path: path.join(shots, 'home-via-menu.png') });
    await page.close();
  });

  it('shows gallery captions without hover on a phone, and a tap opens the picture\'s page', async () => {
    const context = await browser.newContext({ viewport: { width: 390, height: 844 }, hasTouch: true, isMobile: true });
    const page = await context.newPage();
    await page.goto(`${site.baseURL}/digital`);
    const caption = page.locator('.gallery figcaption').first();
    await caption.waitFor();
    for (const text of ["'Dusk'", 'Harbour lights']) {
      const shown = caption.locator('p', { hasText: text });
      assert.ok(await shown.isVisible(), `"${text}" is not shown`);
      const opacity = await shown.evaluate((el) => getComputedStyle(el.closest('figcaption')).opacity);
      assert.equal(opacity, '1', `"${text}" is hidden until hovered`);
    }
    await page.screenshot({ path: path.join(shots, 'gallery-phone.png'), fullPage: true });
    await caption.locator('a').tap();
    await page.locator('.picture-page h1', { hasText: 'Dusk' }).waitFor();
    assert.match(page.url(), /\/digital\/[0-9a-f-]{36}$/);
    assert.equal(await page.title(), 'Dusk \u00b7 brisel');
    const picture = page.locator('.picture-page img');
    assert.ok(await picture.isVisible());
    const box = await picture.boundingBox();
    assert.ok(box.width <= 390, `the picture is ${box.width} px wide`);
    assert.match(await page.locator('.picture-page a', { hasText: 'The original file' }).getAttribute('href'),
      /^\/api\/v1\/images\//);
    await page.screenshot({ path: path.join(shots, 'picture-page-phone.png'), fullPage: true });
    await context.close();
  });

  it('clears an earlier Send\'s status once the post is changed again', async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    await context.addCookies([{ name: 'X-Server-Auth', value: site.cookie, domain: 'localhost', path: '/' }]);
    const page = await context.newPage();
    await page.goto(`${site.baseURL}/admin/posts/${site.posts.get('Tides')}`);
    const form = page.locator('form[data-editor]');
    await form.waitFor();
    await form.locator('button[type="submit"]').click();
    const status = page.locator('#response');
    await status.locator('text=Update Successful!').waitFor();
    await form.locator('textarea[name="body"]').type(' More.');
    assert.equal((await status.textContent()).trim(), '');
    await context.close();
  });
});

