// nllb-server's translation page in Debian's Chromium, headless, driven by
// playwright-core, against the real program on loopback with the tiny model:
// what a person does on the page (type, pick, swap, copy, go back) and what
// the page must never do (send a request per key, run typed or translated
// markup, reach another origin, log an error). Every translation is compared
// with /translate's own answer for the same text.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { chromium } from 'playwright-core';
import { Validator } from '@seriousme/openapi-schema-validator';

const { NLLB_SERVER_PROGRAM, NLLB_MODEL, NLLB_SPM, SCREENSHOT_DIR } = process.env;
const CHROMIUM = process.env.CHROMIUM ?? '/usr/bin/chromium';
// Longer than the page's typing pause (600 ms), so that whatever the page
// would still send has been sent.
const SETTLE_MS = 900;

class Server {
  static async start(options = [], port = 0) {
    const server = new Server();
    server.process = spawn(NLLB_SERVER_PROGRAM,
      ['--model', NLLB_MODEL, '--spm', NLLB_SPM, '--port', String(port), ...options],
      { stdio: ['ignore', 'ignore', 'pipe'] });
    server.url = await new Promise((resolve, reject) => {
      let seen = '';
      server.process.stderr.on('data', (chunk) => {
        seen += chunk;
        const match = seen.match(/Listening on (http:\/\/\S+)\n/);
        if (match) resolve(match[1]);
      });
      server.process.on('exit', (code) => reject(new Error(`nllb-server exited with ${code}: ${seen}`)));
    });
    server.port = Number(new URL(server.url).port);
    return server;
  }

  async stop() {
    if (this.process.exitCode !== null) return;
    const exited = new Promise((resolve) => this.process.on('exit', resolve));
    this.process.kill('SIGTERM');
    assert.equal(await exited, 0);
  }

  // /translate's answer, as any client gets it.
  async translate(fields) {
    const response = await fetch(`${this.url}/translate`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ format: 'text', ...fields }),
    });
    assert.equal(response.status, 200, await response.clone().text());
    return response.json();
  }
}

let browser;
const servers = {};

before(async () => {
  const keys = mkdtempSync(path.join(tmpdir(), 'nllb-web-page-'));
  writeFileSync(path.join(keys, 'keys.txt'), 'right-key\n');
  [servers.main, servers.charLimited, servers.rateLimited, servers.keyed] = await Promise.all([
    Server.start(),
    Server.start(['--char-limit', '50']),
    Server.start(['--req-limit', '2']),
    Server.start(['--api-keys', path.join(keys, 'keys.txt')]),
  ]);
  browser = await chromium.launch({
    executablePath: CHROMIUM,
    // Chromium's sandbox cannot start as root, which is how CI runs the
    // tests; for anyone else it stays on. The browser loads only this test's
    // own server on loopback.
    chromiumSandbox: process.getuid() !== 0,
  });
});

after(async () => {
  await browser?.close();
  await Promise.all(Object.values(servers).map((server) => server.stop()));
});

// Opens the page in a fresh browser context, runs body with it, then checks
// that no request left for another origin and that nothing was logged as an
// error but what `allowedErrors` names (Chromium logs every failed request).
async function withPage(server, options, body) {
  const context = await browser.newContext({
    viewport: options.viewport ?? { width: 1280, height: 900 },
    colorScheme: options.colorScheme ?? 'light',
    locale: options.locale ?? 'en-US',
    permissions: ['clipboard-read', 'clipboard-write'],
  });
  const page = await context.newPage();
  const requests = [];
  const errors = [];
  page.on('request', (request) => requests.push(request.url()));
  page.on('console', (message) => {
    if (message.type() === 'error' || message.type() === 'warning') errors.push(message.text());
  });
  page.on('pageerror', (error) => errors.push(error.message));
  const opened = {
    page,
    context,
    translations: () => requests.filter((url) => new URL(url).pathname === '/translate').length,
    open: async (address = options.path ?? '/') => {
      await page.goto(server.url + address);
      if (options.ready !== false) await page.locator('main[aria-busy="false"]').waitFor();
    },
  };
  try {
    if (options.beforeOpen) await options.beforeOpen(page);
    await opened.open();
    await body(opened);
    const foreign = requests.filter((url) => new URL(url).origin !== server.url);
    assert.deepEqual(foreign, [], 'requests to another origin');
    const allowed = options.allowedErrors ?? [];
    assert.deepEqual(errors.filter((error) => !allowed.some((pattern) => pattern.test(error))), [],
      'console errors');
  } finally {
    await context.close();
  }
}

// Waits until the field holds `expected`; on time-out, fails showing what it holds.
async function waitForValue(page, selector, expected, timeout = 15000) {
  const end = Date.now() + timeout;
  let value;
  while ((value = await page.inputValue(selector)) !== expected && Date.now() < end) await sleep(20);
  assert.equal(value, expected, `${selector}'s value`);
}

async function waitForText(page, selector, pattern, timeout = 15000) {
  const end = Date.now() + timeout;
  let text;
  while (!pattern.test(text = await page.textContent(selector)) && Date.now() < end) await sleep(20);
  assert.match(text, pattern, `${selector}'s text`);
}

async function until(check, what, timeout = 15000) {
  const end = Date.now() + timeout;
  while (!(await check())) {
    if (Date.now() > end) assert.fail(`timed out waiting for ${what}`);
    await sleep(20);
  }
}

async function chooseLanguages(page, source, target) {
  await page.fill('#source-language', source);
  await page.fill('#target-language', target);
}

// The alternatives as the page shows them: distinct, none equal to the translation.
function shownAlternatives(answer) {
  return [...new Set(answer.alternatives)].filter((alternative) => alternative !== answer.translatedText);
}

async function alternativesOnPage(page) {
  return page.locator('#alternatives button').allTextContents();
}

test('a typed text is translated as /translate translates it, in a few requests', async (t) => {
  await withPage(servers.main, {}, async ({ page, translations }) => {
    await chooseLanguages(page, 'English', 'French');
    const sentence = 'The weather is lovely today, isn\'t it?!!';
    assert.equal(sentence.length, 40);
    const expected = await servers.main.translate({ q: sentence, source: 'en', target: 'fr', alternatives: 3 });

    await page.click('#source-text');
    await page.keyboard.type(sentence, { delay: 50 });
    await waitForValue(page, '#target-text', expected.translatedText);
    await sleep(SETTLE_MS);
    const sent = translations();
    t.diagnostic(`/translate requests while typing 40 characters 50 ms apart: ${sent}`);
    assert.ok(sent >= 1 && sent <= 3, `${sent} requests`);

    const alternatives = shownAlternatives(expected);
    assert.ok(alternatives.length > 0, 'the tiny model gives alternatives');
    assert.deepEqual(await alternativesOnPage(page), alternatives);
    await page.locator('#alternatives button').first().click();
    await waitForValue(page, '#target-text', alternatives[0]);
    assert.equal((await alternativesOnPage(page))[0], expected.translatedText, 'the translation it replaced is offered back');

    const address = new URL(page.url()).searchParams;
    assert.deepEqual([address.get('source'), address.get('target'), address.get('q')], ['en', 'fr', sentence]);
    assert.equal(translations(), sent, 'choosing an alternative sends nothing');
  });
});

test('a text is sent after a pause of 600 ms in typing, or at once on Ctrl+Enter, and never twice', async () => {
  await withPage(servers.main, { beforeOpen: (page) => page.clock.install() }, async ({ page, translations }) => {
    await chooseLanguages(page, 'English', 'German');
    // From here on the page's time moves only when the test moves it.
    await page.clock.pauseAt(Date.now() + 1000);
    const first = 'Good morning to everyone here.';
    await page.fill('#source-text', first);
    await page.clock.runFor(599);
    await sleep(100);
    assert.equal(translations(), 0, 'nothing before the pause is over');
    await page.clock.runFor(1);
    await waitForValue(page, '#target-text',
      (await servers.main.translate({ q: first, source: 'en', target: 'de' })).translatedText);
    assert.equal(translations(), 1);

    const second = 'The train leaves at nine.';
    await page.fill('#source-text', second);
    await page.keyboard.press('Control+Enter');
    await waitForValue(page, '#target-text',
      (await servers.main.translate({ q: second, source: 'en', target: 'de' })).translatedText);
    assert.equal(translations(), 2, 'Ctrl+Enter sent it without waiting');
    await page.clock.runFor(2000);
    await page.keyboard.press('Control+Enter');
    await sleep(200);
    assert.equal(translations(), 2, 'an unchanged text is not sent again');

    // A newer text aborts the request in flight, held here on its way to
    // the server: only the newer one's answer shows.
    const aborted = [];
    page.on('requestfailed', (request) => aborted.push([request.postDataJSON()?.q, request.failure().errorText]));
    await page.route('**/translate', async (route) => {
      if (route.request().postDataJSON().q === 'One') await sleep(1000);
      await route.continue().catch(() => {});  // the page has aborted it
    });
    await page.fill('#source-text', 'One');
    await page.keyboard.press('Control+Enter');
    await page.fill('#source-text', 'One two three');
    await page.keyboard.press('Control+Enter');
    await waitForValue(page, '#target-text',
      (await servers.main.translate({ q: 'One two three', source: 'en', target: 'de' })).translatedText);
    await until(() => aborted.length > 0, 'the aborted request');
    assert.deepEqual(aborted, [['One', 'net::ERR_ABORTED']]);
    await sleep(1200);
    assert.equal(await page.inputValue('#target-text'),
      (await servers.main.translate({ q: 'One two three', source: 'en', target: 'de' })).translatedText);
  });
});

test('with auto the detected language is shown, and swap turns the translation around', async () => {
  await withPage(servers.main, {}, async ({ page }) => {
    await chooseLanguages(page, 'Detect language', 'French');
    assert.ok(await page.isDisabled('#swap'), 'no language to swap yet');
    const text = 'The weather is lovely today and we are going for a long walk in the park.';
    const expected = await servers.main.translate({ q: text, source: 'auto', target: 'fr' });
    assert.equal(expected.detectedLanguage.language, 'en');

    await page.fill('#source-text', text);
    await page.keyboard.press('Control+Enter');
    await waitForValue(page, '#target-text', expected.translatedText);
    await waitForText(page, '#detected',
      new RegExp(`^Detected: English \\(${Math.round(expected.detectedLanguage.confidence)}% sure\\)$`));
    assert.ok(await page.isEnabled('#swap'));

    await page.click('#swap');
    assert.equal(await page.inputValue('#source-language'), 'French');
    assert.equal(await page.inputValue('#target-language'), 'English');
    assert.equal(await page.inputValue('#source-text'), expected.translatedText);
    const back = await servers.main.translate({ q: expected.translatedText, source: 'fr', target: 'en' });
    await waitForValue(page, '#target-text', back.translatedText);
    assert.equal(await page.textContent('#detected'), '');
  });
});

test('over the character limit the counter says so, nothing is cut and nothing is sent', async () => {
  await withPage(servers.charLimited, {}, async ({ page, translations }) => {
    await chooseLanguages(page, 'English', 'Spanish');
    assert.equal(await page.textContent('#char-count'), '0 / 50 characters');
    const cases = [
      ['sixty characters', 'x'.repeat(60), '60 / 50 characters'],
      ['pasted 100,000 characters', 'A long pasted text. '.repeat(5000), '100,000 / 50 characters'],
    ];
    for (const [name, text, count] of cases) {
      await page.fill('#source-text', text);
      assert.equal(await page.textContent('#char-count'), count, name);
      assert.equal(await page.textContent('#text-error'),
        'The text is longer than the 50 characters this server translates at a time: shorten it to translate it.', name);
      assert.equal(await page.getAttribute('#source-text', 'aria-invalid'), 'true', name);
      await page.keyboard.press('Control+Enter');
      await sleep(SETTLE_MS);
      assert.equal(translations(), 0, `${name}: not sent`);
      assert.equal((await page.inputValue('#source-text')).length, text.length, `${name}: not cut`);
    }
    // 50 characters outside the BMP are 100 UTF-16 units but 50 for the
    // server too: at the limit, and translated.
    const emoji = '\u{1F600}'.repeat(50);
    await page.fill('#source-text', emoji);
    assert.equal(await page.textContent('#char-count'), '50 / 50 characters');
    await page.keyboard.press('Control+Enter');
    await waitForValue(page, '#target-text',
      (await servers.charLimited.translate({ q: emoji, source: 'en', target: 'es' })).translatedText);
    assert.equal(await page.textContent('#text-error'), '');
  });
});

test('a 429 is shown in words beside the text and the page stays usable', async () => {
  await withPage(servers.rateLimited, { allowedErrors: [/status of 429/] }, async ({ page, translations }) => {
    await chooseLanguages(page, 'English', 'Italian');
    for (const [index, text] of ['One cat.', 'Two dogs.'].entries()) {
      await page.fill('#source-text', text);
      await page.keyboard.press('Control+Enter');
      await until(async () => translations() === index + 1 && await page.isHidden('#busy'), `${text} translated`);
      assert.notEqual(await page.inputValue('#target-text'), '');
    }
    await page.fill('#source-text', 'Three birds.');
    await page.keyboard.press('Control+Enter');
    await waitForText(page, '#text-error',
      /^The server is receiving too many requests from you \(Slowdown: 2 per 1 minute\)\. Wait a little/);
    assert.equal(await page.inputValue('#target-text'), '');
    assert.equal(translations(), 3);
    // Still a page: the text can be edited and the languages changed.
    await page.fill('#source-text', 'Four fish.');
    await page.fill('#target-language', 'German');
    assert.equal(await page.inputValue('#source-text'), 'Four fish.');
    await waitForText(page, '#text-error', /too many requests/);
  });
});

test('with --api-keys the page asks for a key and keeps it only when told to', async () => {
  const server = servers.keyed;
  await withPage(server, { allowedErrors: [/status of 403/] }, async ({ page, translations, open }) => {
    assert.ok(await page.getByLabel('API key', { exact: true }).isVisible());
    assert.ok(await page.getByRole('checkbox', { name: 'Remember the key in this browser' }).isVisible());
    await chooseLanguages(page, 'English', 'French');
    await page.fill('#source-text', 'Good evening.');
    await page.keyboard.press('Control+Enter');
    await waitForText(page, '#text-error', /^This server needs an API key/);
    assert.equal(translations(), 0);

    await page.fill('#api-key', 'wrong-key');
    await page.keyboard.press('Control+Enter');
    await waitForText(page, '#text-error', /^The server refused the API key: Invalid API key$/);

    await page.fill('#api-key', 'right-key');
    await page.keyboard.press('Control+Enter');
    await waitForValue(page, '#target-text',
      (await server.translate({ q: 'Good evening.', source: 'en', target: 'fr', api_key: 'right-key' })).translatedText);
    assert.equal(await page.textContent('#text-error'), '');

    await open();
    assert.equal(await page.inputValue('#api-key'), '', 'not kept unless asked');
    await page.fill('#api-key', 'right-key');
    await page.check('#remember-key');
    await open();
    assert.equal(await page.inputValue('#api-key'), 'right-key');
    assert.ok(await page.isChecked('#remember-key'));
    await page.uncheck('#remember-key');
    await open();
    assert.equal(await page.inputValue('#api-key'), '');
  });
});

// The server's settings as a server that translates no files says them.
async function withoutFiles(page) {
  await page.route('**/frontend/settings', async (route) => {
    const settings = await (await route.fetch()).json();
    await route.fulfill({ json: { ...settings, filesTranslation: false, supportedFilesFormat: [] } });
  });
}

test('the Files tab is hidden while the server translates no files', async () => {
  await withPage(servers.main, { beforeOpen: withoutFiles }, async ({ page }) => {
    assert.ok(await page.isHidden('#tabs'));
    assert.ok(await page.isHidden('#panel-files'));
    assert.ok(await page.isVisible('#panel-text'));
  });
});

// The page's side of /translate_file: its settings and answers come from the
// test (a refusal, a slow answer, bad URLs), everything else from the server.
test('with files turned on, a file goes to /translate_file with progress, and its download is offered', async () => {
  const server = servers.main;
  const sent = [];
  let answer;
  let release;  // while set, /translate_file's answer waits for it
  const beforeOpen = async (page) => {
    await page.route('**/frontend/settings', async (route) => {
      const settings = await (await route.fetch()).json();
      await route.fulfill({ json: { ...settings, filesTranslation: true, supportedFilesFormat: ['.txt', '.html'] } });
    });
    await page.route('**/translate_file', async (route) => {
      sent.push(route.request().postDataBuffer().toString('latin1'));
      if (release) {
        await release.promise;
        await route.abort().catch(() => {});  // the page cancelled it before
      } else if (answer) {
        await sleep(300);  // the server's work, for the page to show it
        await route.fulfill(answer);
      } else {
        await route.fulfill({ status: 404, json: { error: 'Not found' } });
      }
    });
  };
  await withPage(server, { beforeOpen, allowedErrors: [/status of 404/, /status of 500/] }, async ({ page }) => {
    assert.ok(await page.isVisible('#tabs'));
    await page.focus('#tab-text');
    await page.keyboard.press('ArrowRight');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'tab-files');
    assert.ok(await page.isVisible('#panel-files'));
    assert.ok(await page.isHidden('#panel-text'));
    await chooseLanguages(page, 'English', 'German');

    await page.setInputFiles('#file-input', { name: 'report.pdf', mimeType: 'application/pdf', buffer: Buffer.from('%PDF') });
    await waitForText(page, '#file-error', /^report\.pdf is not of a format this server translates \(\.txt, \.html\)\.$/);
    await page.click('#file-translate');
    assert.equal(sent.length, 0, 'refused before sending');

    const content = 'Hello world.\n'.repeat(20000);
    await page.setInputFiles('#file-input', { name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from(content) });
    assert.equal(await page.textContent('#file-error'), '');
    await page.click('#file-translate');
    await waitForText(page, '#file-error', /^The server refused it: Not found$/);
    assert.match(sent[0], /name="file"; filename="notes.txt"/);
    assert.match(sent[0], /name="source"\r\n\r\nen\r\n/);
    assert.match(sent[0], /name="target"\r\n\r\nde\r\n/);

    // While the answer waits, the page shows how far the upload is and can cancel it.
    release = {};
    release.promise = new Promise((resolve) => { release.resolve = resolve; });
    await page.click('#file-translate');
    await waitForText(page, '#file-status', /^Sending notes\.txt: \d+%$/);
    assert.ok(await page.isVisible('#file-progress'));
    assert.ok(await page.isDisabled('#file-translate'));
    await page.click('#file-cancel');
    await waitForText(page, '#file-status', /^Cancelled\.$/);
    assert.ok(await page.isHidden('#file-progress'));
    assert.equal(await page.textContent('#file-error'), '');
    release.resolve();
    release = null;

    answer = { json: { translatedFileUrl: `${server.url}/files/notes-de.txt` } };
    await page.click('#file-translate');
    await waitForText(page, '#file-status', /^notes\.txt is translated\.$/);
    assert.equal(await page.getAttribute('#file-download', 'href'), `${server.url}/files/notes-de.txt`);
    assert.equal(await page.textContent('#file-download'), 'Download notes-de.txt');

    // The server's own answer names the stored file "<id>.<name>": the link
    // shows and saves the name alone.
    const stored = '/download_file/fd5b7c4b0a1e4c2d9b8f7a6e5d4c3b2a.pandoc-made_en.docx';
    answer = { json: { translatedFileUrl: `${server.url}${stored}` } };
    await page.click('#file-translate');
    await waitForText(page, '#file-download', /^Download pandoc-made_en\.docx$/);
    assert.equal(await page.getAttribute('#file-download', 'href'), `${server.url}${stored}`);
    assert.equal(await page.getAttribute('#file-download', 'download'), 'pandoc-made_en.docx');

    const cases = [
      ['another origin', { json: { translatedFileUrl: 'https://elsewhere.example/notes.txt' } }, /names no download on this server/],
      ['a script URL', { json: { translatedFileUrl: 'javascript:alert(1)' } }, /names no download on this server/],
      ['no JSON', { status: 500, body: '<html>oops' }, /^The server could not translate it: no reason given$/],
    ];
    for (const [name, reply, message] of cases) {
      answer = reply;
      await page.click('#file-translate');
      await waitForText(page, '#file-error', message);
      assert.ok(await page.isHidden('#file-download'), name);
    }
  });
});

test('a link holds the languages and the text, and the back button walks through them', async () => {
  const server = servers.main;
  const first = 'Hello world';
  const second = 'Hello world, again';
  const firstAnswer = await server.translate({ q: first, source: 'en', target: 'de' });
  const secondAnswer = await server.translate({ q: second, source: 'en', target: 'de', alternatives: 3 });
  await withPage(server, { path: `/?source=en&target=de&q=${encodeURIComponent(first)}` }, async ({ page, translations, open }) => {
    assert.equal(await page.inputValue('#source-language'), 'English');
    assert.equal(await page.inputValue('#target-language'), 'German');
    assert.equal(await page.inputValue('#source-text'), first);
    await waitForValue(page, '#target-text', firstAnswer.translatedText);

    await page.fill('#source-text', second);
    await page.keyboard.press('Control+Enter');
    await waitForValue(page, '#target-text', secondAnswer.translatedText);
    assert.equal(new URL(page.url()).searchParams.get('q'), second);
    assert.equal(translations(), 2);

    await page.locator('#alternatives button').first().click();

    await page.goBack();
    await waitForValue(page, '#source-text', first);
    await waitForValue(page, '#target-text', firstAnswer.translatedText);
    await page.goForward();
    await waitForValue(page, '#source-text', second);
    await waitForValue(page, '#target-text', secondAnswer.translatedText);
    assert.deepEqual(await alternativesOnPage(page), shownAlternatives(secondAnswer), 'as the server gave them');
    assert.equal(translations(), 2, 'texts already translated are not sent again');

    await open('/?source=en&target=xx&q=Hi');
    await waitForText(page, '#language-error', /^The link names “xx”, which is not a language of this server\.$/);
    assert.equal(await page.inputValue('#source-text'), 'Hi');
  });
});

test('the page is used with the keyboard alone, in reading order, with visible focus', async () => {
  const server = servers.main;
  const text = 'Good morning';
  const expected = await server.translate({ q: text, source: 'en', target: 'de', alternatives: 3 });
  // The text panel's order, without the tabs a server that translates files adds.
  await withPage(server, { beforeOpen: withoutFiles }, async ({ page }) => {
    // Every control has a name a screen reader reads.
    const tree = await page.locator('body').ariaSnapshot();
    for (const control of ['combobox "Translate from"', 'button "Swap languages"', 'combobox "Translate into"',
      'textbox "Text"', 'button "Clear the text"', 'checkbox "The text is HTML"', 'textbox "Translation"',
      'button "Copy"', 'combobox "Page language"', 'combobox "Theme"'])
      assert.ok(tree.includes(`- ${control}`), `${control} in\n${tree}`);
    assert.doesNotMatch(tree, /- (button|textbox|combobox|checkbox|tab)(:|$| \[)/m, 'a control without a name');

    const focused = [];
    const tab = async (key = 'Tab') => {
      await page.keyboard.press(key);
      const focus = await page.evaluate(() => {
        const element = document.activeElement;
        const style = getComputedStyle(element);
        return { id: element.id || element.className, outline: style.outlineStyle, width: parseFloat(style.outlineWidth) };
      });
      assert.ok(focus.outline !== 'none' && focus.width >= 2, `${focus.id} shows its focus`);
      focused.push(focus.id);
    };
    await tab();
    await page.keyboard.type('English');
    await tab();
    await tab();
    await page.keyboard.type('german');  // a name as typed, taken when the field is left
    await tab();
    assert.equal(await page.inputValue('#target-language'), 'German');
    await page.keyboard.type(text);
    await page.keyboard.press('Control+Enter');
    await waitForValue(page, '#target-text', expected.translatedText);
    await tab();
    await tab();
    await tab();
    await tab();
    await page.keyboard.press('Enter');
    await waitForText(page, '#copy-status', /^Copied$/);
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), expected.translatedText);
    await tab();
    await page.keyboard.press('Enter');
    await waitForValue(page, '#target-text', shownAlternatives(expected)[0]);
    assert.deepEqual(focused, ['source-language', 'swap', 'target-language', 'source-text', 'clear', 'html-format',
      'target-text', 'copy', 'alternative']);
  });
});

test('typed and translated markup is shown as text and never run', async () => {
  const server = servers.main;
  const markup = '<p>Hello</p><script>window.ran = "script"</script><img src="/x.png" onerror="window.ran = \'img\'">';
  const expected = await server.translate({ q: markup, source: 'en', target: 'fr', format: 'html', alternatives: 3 });
  assert.match(expected.translatedText, /<script>window\.ran = "script"<\/script>/, 'the translation holds the script');
  assert.match(expected.translatedText, /onerror=/);
  await withPage(server, {}, async ({ page }) => {
    const elements = () => page.evaluate(() => document.querySelectorAll('img, script:not([src])').length);
    await chooseLanguages(page, 'English', 'French');
    await page.check('#html-format');
    await page.fill('#source-text', markup);
    await page.keyboard.press('Control+Enter');
    await waitForValue(page, '#target-text', expected.translatedText);
    assert.deepEqual(await alternativesOnPage(page), shownAlternatives(expected));

    // The same markup as a language's name and in a link's text.
    await page.fill('#target-language', markup);
    await page.press('#target-language', 'Enter');
    await waitForText(page, '#language-error', /^“<p>Hello<\/p><script>/);
    await page.goto(`${server.url}/?source=en&target=fr&q=${encodeURIComponent(markup)}`);
    await waitForValue(page, '#source-text', markup);
    await sleep(SETTLE_MS);
    assert.equal(await page.evaluate(() => window.ran), undefined);
    assert.equal(await elements(), 0);

    // Right-to-left text with a lone surrogate goes as U+FFFD.
    const mixed = 'שלום עולם \uD800 مرحبا بالعالم';
    await page.uncheck('#html-format');
    await page.fill('#source-text', mixed);
    await page.keyboard.press('Control+Enter');
    await waitForValue(page, '#target-text',
      (await server.translate({ q: mixed.replace('\uD800', '\uFFFD'), source: 'en', target: 'fr' })).translatedText);
    assert.equal(await page.textContent('#text-error'), '');
  });
});

test('the page keeps working while the server is stopped and started again', async () => {
  let server = await Server.start();
  servers.restarted = server;
  const connectionErrors = [/ERR_CONNECTION_REFUSED/, /ERR_CONNECTION_RESET/, /ERR_EMPTY_RESPONSE/];
  // The first time the page asks for its languages, the server is not there.
  let refused = 0;
  const beforeOpen = (page) => page.route('**/languages', (route) => (refused++ ? route.continue() : route.abort('connectionrefused')));
  await withPage(server, { allowedErrors: connectionErrors, beforeOpen, ready: false }, async ({ page }) => {
    await waitForText(page, '#text-error', /^The server's languages could not be loaded \(no answer\); the page asks again/);
    await page.locator('main[aria-busy="false"]').waitFor();
    assert.equal(await page.textContent('#text-error'), '');
    await chooseLanguages(page, 'English', 'Polish');
    await page.fill('#source-text', 'First text.');
    await page.keyboard.press('Control+Enter');
    await waitForValue(page, '#target-text',
      (await server.translate({ q: 'First text.', source: 'en', target: 'pl' })).translatedText);

    await server.stop();
    await page.fill('#source-text', 'Second text.');
    await page.keyboard.press('Control+Enter');
    await waitForText(page, '#text-error', /^The server cannot be reached\./);

    server = servers.restarted = await Server.start([], server.port);
    await page.keyboard.press('Control+Enter');
    await waitForValue(page, '#target-text',
      (await server.translate({ q: 'Second text.', source: 'en', target: 'pl' })).translatedText);
    assert.equal(await page.textContent('#text-error'), '');
  });
});

// WCAG 2's contrast ratio of two computed colours (rgb() or rgba()).
function contrast(foreground, background) {
  const luminance = (color) => {
    const [r, g, b] = color.match(/[\d.]+/g).slice(0, 3).map((value) => {
      const channel = Number(value) / 255;
      return channel <= 0.03928 ? channel / 12.92 : ((channel + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const [light, dark] = [luminance(foreground), luminance(background)].sort((a, b) => b - a);
  return (light + 0.05) / (dark + 0.05);
}

test('at 360 and 1280 pixels, light and dark, the page fits and its text has enough contrast', async () => {
  const server = servers.main;
  const text = 'The weather is lovely today and we are going for a long walk in the park.';
  const expected = await server.translate({ q: text, source: 'auto', target: 'fr', alternatives: 3 });
  mkdirSync(SCREENSHOT_DIR, { recursive: true });
  for (const width of [360, 1280]) {
    for (const colorScheme of ['light', 'dark']) {
      const name = `page-${width}-${colorScheme}`;
      const options = { viewport: { width, height: 800 }, colorScheme, path: `/?source=auto&target=fr&q=${encodeURIComponent(text)}` };
      await withPage(server, options, async ({ page }) => {
        await waitForValue(page, '#target-text', expected.translatedText);
        await waitForText(page, '#detected', /^Detected: English/);
        assert.ok(await page.evaluate(() => document.documentElement.scrollWidth) <= width, `${name}: no sideways scrolling`);
        const colours = await page.evaluate(() => {
          const background = (element) => {
            for (let at = element; at; at = at.parentElement) {
              const color = getComputedStyle(at).backgroundColor;
              if (!/rgba\(.*, 0\)$/.test(color) && color !== 'transparent') return color;
            }
            return getComputedStyle(document.documentElement).backgroundColor;
          };
          return ['h1', 'label', '#char-count', '#detected', '#hint', '#copy', '#target-text', '#source-text', '.alternative',
            '#swap', '#clear', '#text-error', '#language-error', '#theme', '.setting label']
            .map((selector) => {
              const element = document.querySelector(selector);
              return { selector, color: getComputedStyle(element).color, background: background(element) };
            });
        });
        for (const { selector, color, background } of colours)
          assert.ok(contrast(color, background) >= 4.5, `${name}: ${selector} ${color} on ${background}`);
        await page.screenshot({ path: path.join(SCREENSHOT_DIR, `${name}.png`), fullPage: true });
      });
    }
  }
});

test('a corrected translation is suggested, and the text then comes from the memory, marked', async () => {
  const folder = mkdtempSync(path.join(tmpdir(), 'nllb-web-memory-'));
  const server = await Server.start(['--memory', path.join(folder, 'memory.sqlite'), '--suggestions']);
  try {
    await withPage(server, {}, async ({ page }) => {
      await chooseLanguages(page, 'English', 'French');
      const sentence = 'This is a test.';
      const model = (await server.translate({ q: sentence, source: 'en', target: 'fr' })).translatedText;
      await page.fill('#source-text', sentence);
      await waitForValue(page, '#target-text', model);
      assert.equal(await page.textContent('#memory-note'), '');
      assert.equal(await page.getAttribute('#target-text', 'readonly'), '');

      await page.click('#suggest');
      await page.fill('#target-text', 'Ceci est un essai.');
      await page.click('#save-suggestion');
      await waitForText(page, '#suggestion-status', /^Saved in your memory/);
      assert.equal(await page.inputValue('#target-text'), 'Ceci est un essai.');
      assert.equal(await page.textContent('#memory-note'), 'From your memory');

      // Any client now gets it, and a new page shows where it came from.
      assert.deepEqual(await server.translate({ q: sentence, source: 'en', target: 'fr' }),
        { translatedText: 'Ceci est un essai.', fromMemory: { sentences: 1, of: 1 } });
      await page.fill('#source-text', `Hello world! ${sentence}`);
      await waitForText(page, '#memory-note', /^1 of 2 sentences from your memory$/);
      mkdirSync(SCREENSHOT_DIR, { recursive: true });
      await page.screenshot({ path: path.join(SCREENSHOT_DIR, 'memory.png') });
    });
  } finally {
    await server.stop();
  }
});

test('the page starts on Detect; a language field selects its text on focus and takes native names; Clear empties it', async () => {
  const server = servers.main;
  await withPage(server, {}, async ({ page, translations }) => {
    assert.equal(await page.inputValue('#source-language'), 'Detect language');
    assert.equal(await page.inputValue('#target-language'), 'Spanish');

    // A click into the field and typing replace the name instead of adding to it.
    await page.click('#target-language');
    assert.equal(await page.evaluate(() => {
      const field = document.activeElement;
      return field.value.slice(field.selectionStart, field.selectionEnd);
    }), 'Spanish');
    await page.keyboard.type('Italian');
    await page.keyboard.press('Enter');
    assert.equal(await page.inputValue('#target-language'), 'Italian');

    const cases = [
      ['a native name', 'Deutsch', 'German'],
      ['a native name in other letters', 'français', 'French'],
      ['a native name in another script', 'русский', 'Russian'],
      ['an English name in capitals', 'POLISH', 'Polish'],
      ['a code', 'nl', 'Dutch'],
    ];
    for (const [name, typed, label] of cases) {
      await page.click('h1');  // out of the field, to click into it again
      await page.click('#target-language');
      await page.keyboard.type(typed);
      await page.keyboard.press('Enter');
      assert.equal(await page.inputValue('#target-language'), label, name);
      assert.equal(await page.textContent('#language-error'), '', name);
    }

    const text = 'The weather is lovely today and we are going for a long walk in the park.';
    await page.fill('#source-text', text);
    await page.keyboard.press('Control+Enter');
    await waitForValue(page, '#target-text', (await server.translate({ q: text, source: 'auto', target: 'nl' })).translatedText);
    const sent = translations();
    await page.click('#clear');
    assert.equal(await page.inputValue('#source-text'), '');
    assert.equal(await page.inputValue('#target-text'), '');
    assert.equal(await page.textContent('#detected'), '');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'source-text');
    assert.ok(await page.isDisabled('#clear'));
    assert.equal(new URL(page.url()).searchParams.get('q'), null, 'the address holds no text');
    await sleep(SETTLE_MS);
    assert.equal(translations(), sent, 'clearing sends nothing');
  });
});

test('the theme switch overrides the system\'s light or dark and is kept in the browser', async () => {
  const background = (page) => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  await withPage(servers.main, { colorScheme: 'light' }, async ({ page, open }) => {
    assert.equal(await page.inputValue('#theme'), 'system');
    const light = await background(page);
    await page.selectOption('#theme', 'dark');
    const dark = await background(page);
    assert.notEqual(dark, light);
    await open();
    assert.equal(await page.inputValue('#theme'), 'dark');
    assert.equal(await background(page), dark, 'kept after a reload');

    await page.emulateMedia({ colorScheme: 'dark' });
    await page.selectOption('#theme', 'light');
    assert.equal(await background(page), light, 'light on a dark system');
    await page.selectOption('#theme', 'system');
    assert.equal(await background(page), dark, 'the system\'s again');
    assert.equal(await page.evaluate(() => localStorage.getItem('nllb-server.theme')), null);
  });
});

// The page's string tables as the server serves them.
async function stringTables(server) {
  const source = await (await fetch(`${server.url}/static/strings.js`)).text();
  return import(`data:text/javascript,${encodeURIComponent(source)}`);
}

test('the interface speaks the window\'s eight languages, picked from the browser and switchable', async () => {
  const server = servers.main;
  const { names, strings } = await stringTables(server);
  assert.deepEqual(Object.keys(strings), ['en', 'es', 'fr', 'de', 'ru', 'zh', 'ja', 'pt']);
  for (const [language, table] of Object.entries(strings)) {
    assert.deepEqual(Object.keys(table).sort(), Object.keys(strings.en).sort(), `${language} has every string`);
    assert.ok(names[language], `${language} has its own name`);
    if (language !== 'en') assert.notEqual(table.translateFile, strings.en.translateFile, `${language} is translated`);
  }

  const text = 'The weather is lovely today and we are going for a long walk in the park.';
  const expected = await server.translate({ q: text, source: 'auto', target: 'fr' });
  const address = `/?source=auto&target=fr&q=${encodeURIComponent(text)}`;
  const cases = [
    ['de-DE', 'de', 'Übersetzen', 'Sprache erkennen', 'Französisch', /^Erkannt: Englisch/],
    ['ja-JP', 'ja', '翻訳', '言語を検出', 'フランス語', /^検出: 英語/],
    ['pt-BR', 'pt', 'Traduzir', 'Detectar idioma', 'francês', /^Detectado: inglês/],
    ['it-IT', 'en', 'Translate', 'Detect language', 'French', /^Detected: English/],
  ];
  mkdirSync(SCREENSHOT_DIR, { recursive: true });
  for (const [locale, language, heading, detect, french, detected] of cases) {
    await withPage(server, { locale, path: address }, async ({ page }) => {
      assert.equal(await page.getAttribute('html', 'lang'), language, locale);
      assert.equal(await page.textContent('h1'), heading, locale);
      assert.equal(await page.inputValue('#interface-language'), language, locale);
      assert.equal(await page.inputValue('#source-language'), detect, locale);
      assert.equal(await page.inputValue('#target-language'), french, locale);
      await waitForValue(page, '#target-text', expected.translatedText);
      await waitForText(page, '#detected', detected);
      if (language === 'de')
        await page.screenshot({ path: path.join(SCREENSHOT_DIR, `page-interface-${language}.png`), fullPage: true });
    });
  }

  // Switched on the page and kept: the words change at once, the text stays.
  await withPage(server, { path: address }, async ({ page, open }) => {
    await waitForValue(page, '#target-text', expected.translatedText);
    await page.selectOption('#interface-language', 'ru');
    assert.equal(await page.textContent('h1'), 'Перевод');
    assert.equal(await page.inputValue('#source-language'), 'Определить язык');
    assert.equal(await page.getByRole('button', { name: 'Копировать' }).count(), 1);
    assert.equal(await page.inputValue('#source-text'), text);
    await waitForText(page, '#detected', /^Определён: английский/);
    await page.screenshot({ path: path.join(SCREENSHOT_DIR, 'page-interface-ru.png'), fullPage: true });
    // A name in the page's language is taken too.
    await page.fill('#target-language', 'немецкий');
    await page.keyboard.press('Enter');
    assert.equal(await page.inputValue('#target-language'), 'немецкий');
    await open('/');
    assert.equal(await page.textContent('h1'), 'Перевод', 'kept after a reload');
    assert.equal(await page.inputValue('#interface-language'), 'ru');
  });
});

test('/spec is a valid OpenAPI 3.1 description whose examples the server answers, and /docs shows it', async () => {
  const server = servers.main;
  const description = await (await fetch(`${server.url}/spec`)).json();
  const validator = new Validator();
  const result = await validator.validate(description);
  assert.deepEqual(result.errors ?? [], []);
  assert.ok(result.valid);
  assert.equal(validator.version, '3.1');

  // The calls LibreTranslate's clients make, each with its examples.
  for (const [path, method] of [['/translate', 'post'], ['/detect', 'post'], ['/languages', 'get'],
    ['/frontend/settings', 'get'], ['/translate_file', 'post'], ['/download_file/{name}', 'get'], ['/suggest', 'post']])
    assert.ok(description.paths[path]?.[method]?.summary, `${method} ${path}`);
  const examples = description.paths['/translate'].post.requestBody.content['application/json'].examples;
  assert.ok(Object.keys(examples).length >= 3);
  for (const [name, example] of Object.entries(examples)) {
    const response = await fetch(`${server.url}/translate`, {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(example.value),
    });
    assert.equal(response.status, 200, `the ${name} example: ${await response.text()}`);
  }

  await withPage(server, { path: '/docs' }, async ({ page }) => {
    const expected = Object.entries(description.paths)
      .flatMap(([path, methods]) => Object.keys(methods).map((method) => `${method.toUpperCase()} ${path}`));
    assert.deepEqual(await page.locator('.operation h2').allTextContents(), expected);
    assert.equal(await page.locator('#contents a').count(), expected.length);
    const translate = await page.locator('#post--translate pre').allTextContents();
    assert.ok(translate.includes(JSON.stringify(examples.text.value, null, 2)), 'the example');
    assert.ok(translate.includes(`curl -s -X POST '${server.url}/translate' -H 'Content-Type: application/json' -d '${JSON.stringify(examples.text.value)}'`),
      `the curl command among\n${translate.join('\n')}`);
    assert.ok(await page.locator('#schema-TranslateRequest td code', { hasText: /^q$/ }).count() === 1);
    assert.equal(await page.textContent('#error'), '');
  });

  // What the description says is shown as text, never run as markup.
  const hostile = '<img src="x" onerror="window.ran = true">';
  const beforeOpen = (page) => page.route('**/spec', (route) => route.fulfill({
    json: { openapi: '3.1.0', info: { title: hostile, version: '1' }, paths: { '/x': { get: { summary: hostile, responses: {} } } } },
  }));
  await withPage(server, { path: '/docs', beforeOpen }, async ({ page }) => {
    assert.equal(await page.textContent('.operation p'), hostile);
    assert.equal(await page.locator('img').count(), 0);
    assert.equal(await page.evaluate(() => window.ran), undefined);
  });
});
