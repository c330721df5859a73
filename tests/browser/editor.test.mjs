// The post editor's states and its copy of unsent text: a closed tab loses
// nothing, a draft stays private, a schedule is picked in local time and
// stored in UTC, and Publish makes the post public again.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, startSite } from './site.mjs';

const POST = { title: 'Lantern notes', created: '2024-02-03 10:00:00 +0000 UTC', category: 'blog', body: 'First light.' };
const SHOTS = process.env.BRISEL_SCREENSHOTS || '';

describe('editor', () => {
  let site;
  let browser;
  let context;

  before(async () => {
    site = await startSite({ posts: [POST] });
    browser = await launchBrowser();
    // Nine hours east of UTC, so that local time and UTC differ.
    context = await browser.newContext({ timezoneId: 'Asia/Tokyo' });
    await context.addCookies([{ name: 'X-Server-Auth', value: site.cookie, domain: 'localhost', path: '/' }]);
  });

  after(async () => {
    await browser?.close();
    await site?.stop();
  });

  async function openEditor(path) {
    const page = await context.newPage();
    page.setDefaultTimeout(10000);
    await page.goto(`${site.baseURL}${path}`);
    await page.locator('#main form[data-editor-ready]').waitFor();
    return page;
  }

  const stored = (page, key) => page.evaluate((k) => window.localStorage.getItem(k), key);
  const isPublic = async (id) => (await fetch(`${site.apiURL}/writing/${id}`)).status === 200;

  async function send(page, label) {
    const form = page.locator('#main form[data-editor]');
    const [request] = await Promise.all([
      page.waitForRequest((r) => r.url().endsWith('/admin/posts') && ['POST', 'PATCH'].includes(r.method())),
      form.locator('button', { hasText: new RegExp(`^${label}$`) }).click(),
    ]);
    await form.locator('#response', { hasText: 'Update Successful!' }).waitFor();
    return JSON.parse(request.postData());
  }

  it('keeps the text of a tab closed mid-sentence and offers to discard it', async () => {
    let page = await openEditor('/admin/posts');
    await page.locator('textarea[name="title"]').fill('Half a thought');
    await page.locator('textarea[name="body"]').click();
    await page.keyboard.type('The tide came in and');
    await page.close();

    page = await openEditor('/admin/posts');
    assert.equal(await page.locator('textarea[name="body"]').inputValue(), 'The tide came in and');
    assert.equal(await page.locator('textarea[name="title"]').inputValue(), 'Half a thought');
    const notice = page.locator('[data-editor-restored]');
    assert.equal(await notice.isVisible(), true, 'the owner is told where the text came from');
    if (SHOTS) await page.screenshot({ path: `${SHOTS}/editor-restored.png`, fullPage: true });

    // Another post's editor does not get it.
    const other = await openEditor(`/admin/posts/${site.posts.get(POST.title)}`);
    assert.equal(await other.locator('textarea[name="body"]').inputValue(), POST.body);
    assert.equal(await other.locator('[data-editor-restored]').isVisible(), false);
    await other.close();

    await notice.locator('button', { hasText: 'Discard it' }).click();
    assert.equal(await page.locator('textarea[name="body"]').inputValue(), '');
    assert.equal(await notice.isVisible(), false);
    assert.equal(await stored(page, 'brisel-editor:new'), null);
    await page.close();
  });

  it('saves a draft that the public never sees and the directory marks', async () => {
    const page = await openEditor('/admin/posts');
    await page.locator('textarea[name="title"]').fill('Quiet draft');
    await page.locator('select[name="category"]').selectOption('blog');
    await page.locator('textarea[name="body"]').fill('Not for readers yet.');
    assert.notEqual(await stored(page, 'brisel-editor:new'), null, 'the copy is kept while unsent');
    const sent = await send(page, 'Save draft');
    assert.equal(sent.state, 'draft');
    assert.equal(await stored(page, 'brisel-editor:new'), null, 'the acknowledged Send removed the copy');
    assert.ok(!(await (await fetch(`${site.apiURL}/blog`)).text()).includes('Quiet draft'));

    await page.goto(`${site.baseURL}/admin/posts/all`);
    const note = page.locator('#main button', { hasText: 'Quiet draft' }).locator('xpath=following-sibling::small');
    assert.match(await note.textContent(), /draft, not public/);
    await page.close();
  });

  it('schedules a post in local time, stores UTC and shows it back in local time', async () => {
    const id = site.posts.get(POST.title);
    assert.equal(await isPublic(id), true);
    let page = await openEditor(`/admin/posts/${id}`);
    await page.locator('[data-publish-local]').fill('2031-03-04T09:30');
    const sent = await send(page, 'Schedule');
    assert.equal(sent.state, 'scheduled');
    assert.equal(sent.publish_at, '2031-03-04T00:30:00Z', '09:30 in Tokyo is 00:30 UTC');
    await page.locator('#response', { hasText: 'public from 2031-03-04T00:30:00Z' }).waitFor();
    assert.equal(await isPublic(id), false, 'not public before its time');
    await page.close();

    page = await openEditor(`/admin/posts/${id}`);
    assert.equal(await page.locator('[data-publish-local]').inputValue(), '2031-03-04T09:30');
    assert.match(await page.locator('.editor-state').textContent(), /scheduled/);
    if (SHOTS) await page.screenshot({ path: `${SHOTS}/editor-scheduled.png`, fullPage: true });

    // Preview works whatever the state.
    await page.locator('button', { hasText: 'Preview' }).click();
    await page.locator('#preview', { hasText: 'First light.' }).waitFor();

    const published = await send(page, 'Publish');
    assert.equal(published.state, 'published');
    assert.equal(await isPublic(id), true, 'Publish makes it public at once');
    await page.goto(`${site.baseURL}/admin/posts/all`);
    if (SHOTS) await page.screenshot({ path: `${SHOTS}/editor-directory.png`, fullPage: true });
    await page.close();
  });

  it('keeps an edit of an existing post until the server took it', async () => {
    const id = site.posts.get(POST.title);
    let page = await openEditor(`/admin/posts/${id}`);
    await page.locator('textarea[name="body"]').fill('First light. Then the fog');
    await page.close();

    page = await openEditor(`/admin/posts/${id}`);
    assert.equal(await page.locator('textarea[name="body"]').inputValue(), 'First light. Then the fog');
    const sent = await send(page, 'Send');
    assert.equal(sent.state, 'published', 'Send keeps the state');
    assert.equal(sent.body, 'First light. Then the fog');
    assert.equal(await stored(page, `brisel-editor:${id}`), null);
    await page.close();

    page = await openEditor(`/admin/posts/${id}`);
    assert.equal(await page.locator('[data-editor-restored]').isVisible(), false, 'nothing left to restore');
    await page.close();
  });
});
