// The administrator's round in the browser, as one flow: log in through the
// form, browse the post directory, delete one post (after saying yes), edit
// another, upload a picture; and a visitor without a session who is told to
// log in while the page stays as it was.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, pressMenuButton, seedFile, startSite } from './site.mjs';

const KEEP = {
  title: 'Harbour log',
  created: '2023-11-05 18:00:00 +0000 UTC',
  category: 'blog',
  body: 'Tide *high* at 6 & rising\n\n<b>raw</b> text\n  indented line',
};
const DOOMED = {
  title: 'Draft to drop',
  created: '2023-11-06',
  category: 'technical',
  body: 'Nothing to see.',
};
const PICTURE = { file: seedFile('icons', 'home.png'), title: 'Lighthouse', description: 'A beam over the bay' };

const GREEN = 'rgb(0, 128, 0)';

describe('admin', () => {
  let site;
  let browser;
  let context;
  let page;

  before(async () => {
    site = await startSite({
      menu: [
        { link: '/login', text: 'Login' },
        { link: '/admin/posts/all', text: 'Posts' },
        { link: '/admin/upload', text: 'Upload' },
        { link: '/digital', text: 'Digital art' },
      ],
      panel: { posts: [{ display_name: 'All posts', link: '/admin/posts/all' }] },
      posts: [KEEP, DOOMED],
    });
    browser = await launchBrowser();
    context = await browser.newContext();
    page = await context.newPage();
    page.setDefaultTimeout(10000);
    await page.goto(`${site.baseURL}/`);
  });

  after(async () => {
    await browser?.close();
    await site?.stop();
  });

  const loginForm = (p) => p.locator('#main form[hx-post="/login"]');

  async function sendLogin(password) {
    const form = loginForm(page);
    await form.locator('input[name="username"]').fill(site.username);
    await form.locator('input[name="password"]').fill(password);
    const [response] = await Promise.all([
      page.waitForResponse((r) => r.url().endsWith('/login') && r.request().method() === 'POST'),
      form.locator('button[type="submit"]').click(),
    ]);
    return response;
  }

  it('keeps the login form after a wrong password', async () => {
    await pressMenuButton(page, 'Login');
    await loginForm(page).waitFor();
    const response = await sendLogin(`${site.password}x`);
    assert.equal(response.status(), 400);
    assert.equal(response.request().headers()['content-type'], 'application/json');
    assert.deepEqual(JSON.parse(response.request().postData()),
      { username: site.username, password: `${site.password}x` });
    assert.equal(await loginForm(page).count(), 1, 'a refused login leaves the page alone');
    assert.deepEqual(await context.cookies(), []);
  });

  it('logs in through the form and shows the admin panel', async () => {
    const response = await sendLogin(site.password);
    assert.equal(response.status(), 200);
    await page.locator('#main button', { hasText: 'All posts' }).waitFor();
    assert.equal(await loginForm(page).count(), 0, 'the panel replaced the form');
    const cookies = await context.cookies();
    const session = cookies.find((c) => c.name === 'X-Server-Auth');
    assert.ok(session, 'the session cookie is kept');
    assert.match(session.value, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });

  it('lists the posts by category and turns a post button into its options', async () => {
    await page.locator('#main button', { hasText: 'All posts' }).click();
    const doomedButton = page.locator('#main button', { hasText: DOOMED.title });
    await doomedButton.waitFor();
    await page.locator('#main button', { hasText: KEEP.title }).waitFor();
    const headings = await page.locator('#main .h-2').allTextContents();
    assert.deepEqual(headings.map((h) => h.trim()), ['posts', 'technical', 'blog'],
      'the directory replaced the panel\'s button, under its column, its own columns in the editor\'s order of categories');
    assert.equal(await page.locator('#main button', { hasText: 'All posts' }).count(), 0, 'the button is gone');

    await doomedButton.click();
    const id = site.posts.get(DOOMED.title);
    await page.locator(`#main button[hx-delete="/admin/posts/${id}"]`, { hasText: 'Delete' }).waitFor();
    assert.equal(await page.locator(`#main button[hx-get="/admin/posts/${id}"]`, { hasText: 'Modify' }).count(), 1);
    assert.equal(await doomedButton.count(), 0, 'the options replaced the button');
  });

  it('deletes a post only once the administrator says yes, and the row reads deleted', async () => {
    const id = site.posts.get(DOOMED.title);
    const del = page.locator(`#main button[hx-delete="/admin/posts/${id}"]`);
    const questions = [];
    const answer = (accept) => page.once('dialog', async (dialog) => {
      questions.push(dialog.message());
      await (accept ? dialog.accept() : dialog.dismiss());
    });

    const deletes = [];
    const countDeletes = (r) => { if (r.method() === 'DELETE') deletes.push(r.url()); };
    page.on('request', countDeletes);
    answer(false);
    await del.click();  // htmx asks within the click, so a "no" has sent nothing once it returns
    assert.equal(questions.length, 1, 'asked before deleting');
    assert.deepEqual(deletes, [], 'a "no" sends nothing');
    assert.equal((await site.fetch(`/writing/${id}`)).status, 200, 'a "no" keeps the post');
    assert.equal(await del.count(), 1);

    answer(true);
    await del.click();
    const options = page.locator('#main div', { hasText: 'Delete Successful!' }).last();
    await options.waitFor();
    assert.deepEqual(questions, ['Delete this post? This cannot be undone.', 'Delete this post? This cannot be undone.']);
    assert.equal(await page.locator(`#main button[hx-get="/admin/posts/${id}"]`).count(), 0,
      'no Modify button is left for the deleted post');
    assert.equal(await del.count(), 0);
    page.off('request', countDeletes);
    assert.equal(deletes.length, 1);
    const res = await site.fetch(`/writing/${id}`);
    assert.equal(res.status, 500);
    assert.deepEqual(await res.json(), { Error: 'row not exists' });
  });

  it('edits a post in the editor and stores the change', async () => {
    const id = site.posts.get(KEEP.title);
    await page.locator('#main button', { hasText: KEEP.title }).click();
    await page.locator(`#main button[hx-get="/admin/posts/${id}"]`).click();

    const form = page.locator('#main form[hx-patch="/admin/posts"]');
    await form.waitFor();
    assert.equal((await page.locator('#main p', { hasText: 'Editing:' }).textContent()).trim(), `Editing: ${KEEP.title}`);
    assert.equal(await form.locator('textarea[name="title"]').inputValue(), KEEP.title);
    const ident = form.locator('input[name="id"]');
    assert.equal(await ident.inputValue(), id);
    assert.equal(await ident.isEditable(), false, 'the identifier is shown, not editable');
    assert.equal(await form.locator('select[name="category"]').inputValue(), KEEP.category);
    assert.equal(await form.locator('textarea[name="created"]').inputValue(), KEEP.created);
    assert.equal(await form.locator('textarea[name="body"]').inputValue(), KEEP.body,
      'the body shows as raw Markdown, every character kept');

    await form.locator('textarea[name="title"]').fill('Harbour log, revised');
    await form.locator('button[type="submit"]').click();
    const status = form.locator('#response', { hasText: 'Update Successful!' });
    await status.waitFor();
    assert.equal(await status.locator('div', { hasText: 'Update Successful!' }).last()
      .evaluate((el) => getComputedStyle(el).color), GREEN);

    const res = await site.fetch(`/writing/${id}`);
    assert.equal(res.status, 200);
    const html = await res.text();
    assert.ok(html.includes('Harbour log, revised'), 'the new title is stored');
    assert.ok(html.includes('<em>high</em>') && html.includes('<b>raw</b>'), 'the body came back unchanged');
    assert.ok(html.includes(KEEP.created), 'the created text stays');
  });

  it('uploads a picture, the progress bar reaching its maximum', async () => {
    await pressMenuButton(page, 'Upload');
    const form = page.locator('#main form[hx-post="/admin/images/upload"]');
    await form.waitFor();
    await form.locator('input[name="file"]').setInputFiles(PICTURE.file);
    await form.locator('textarea[name="title"]').fill(PICTURE.title);
    await form.locator('textarea[name="description"]').fill(PICTURE.description);
    // The status answer replaces the bar, so read it just before the swap.
    await page.evaluate(() => {
      window.progressAtSwap = 'no swap';
      document.body.addEventListener('htmx:beforeSwap', () => {
        window.progressAtSwap = document.getElementById('progress')?.value ?? 'no bar';
      }, { once: true });
    });
    assert.equal(await form.locator('#progress').evaluate((el) => el.value), 0);
    await form.locator('button[type="submit"]').click();
    const status = form.locator('div', { hasText: 'Update Successful!' }).last();
    await status.waitFor();
    assert.equal(await status.evaluate((el) => getComputedStyle(el).color), GREEN);
    assert.equal(await page.evaluate(() => window.progressAtSwap), 100);
    assert.equal(await form.locator('input[name="file"]').count(), 0, 'the status replaced the form content');
  });

  it('shows the uploaded picture in the gallery', async () => {
    await pressMenuButton(page, 'Digital art');
    const card = page.locator('#main .col-sm.hover-overlay').filter({ hasText: PICTURE.title });
    await card.waitFor();
    assert.equal(await card.locator('.mask p').first().textContent(), `'${PICTURE.title}'`);
    // The gallery shows the thumbnail and links to the picture as sent.
    const src = await card.locator('img').getAttribute('src');
    assert.match(src, /^\/api\/v1\/thumbs\/[0-9a-f-]{36}$/);
    const thumb = await site.fetch(src);
    assert.equal(thumb.status, 200);
    assert.equal(thumb.headers.get('content-type'), 'image/webp');
    const original = await card.locator('a').first().getAttribute('href');
    assert.equal(original, src.replace('/thumbs/', '/images/'));
    const res = await site.fetch(original);
    assert.equal(res.status, 200);
    assert.ok(Buffer.from(await res.arrayBuffer()).equals(fs.readFileSync(PICTURE.file)), 'the bytes are stored as sent');
  });

  it('tells a visitor without a live session to log in, and leaves the page alone', async () => {
    const stranger = await browser.newContext();
    try {
      const visitor = await stranger.newPage();
      visitor.setDefaultTimeout(10000);
      for (const cookies of [[], [{ name: 'X-Server-Auth', value: '00000000-0000-4000-8000-000000000000', url: site.baseURL }]]) {
        await stranger.clearCookies();
        await stranger.addCookies(cookies);
        await visitor.goto(`${site.baseURL}/`);
        const before = await visitor.locator('#main').innerHTML();
        await pressMenuButton(visitor, 'Posts');
        await visitor.locator('.session-ended', { hasText: 'Your session has ended.' }).waitFor();
        assert.equal(await visitor.locator('.session-ended').count(), 1);
        assert.equal(await visitor.locator('#main').innerHTML(), before, 'the content area is as it was');
        assert.equal(await visitor.locator('#main button', { hasText: KEEP.title }).count(), 0);
      }
    } finally {
      await stranger.close();
    }
  });
});
