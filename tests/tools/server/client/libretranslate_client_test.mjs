// nllb-server as a LibreTranslate client package from npm calls it: the
// client reads /languages, then posts to /translate; every translation must
// equal nllb-translate's for the same text and languages. The client has no
// file method, so files go as a program sends them: fetch with FormData, and
// curl -F.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const require = createRequire(import.meta.url);
const { translate } = require('libretranslate');

const { NLLB_SERVER_PROGRAM, NLLB_TRANSLATE_PROGRAM, NLLB_MODEL, NLLB_SPM } = process.env;
let server;
let url;

function nllbTranslate(text, source, target) {
  const output = execFileSync(NLLB_TRANSLATE_PROGRAM,
    ['--model', NLLB_MODEL, '--spm', NLLB_SPM, '--source', source, '--target', target],
    { input: text + '\n', stdio: ['pipe', 'pipe', 'ignore'] });
  return output.toString('utf8').replace(/\n$/, '');
}

before(async () => {
  server = spawn(NLLB_SERVER_PROGRAM, ['--model', NLLB_MODEL, '--spm', NLLB_SPM, '--port', '0'],
    { stdio: ['ignore', 'ignore', 'pipe'] });
  url = await new Promise((resolve, reject) => {
    let seen = '';
    server.stderr.on('data', (chunk) => {
      seen += chunk;
      const match = seen.match(/Listening on (http:\/\/\S+)\n/);  // the whole line: a chunk may end mid-port
      if (match) resolve(match[1]);
    });
    server.on('exit', (code) => reject(new Error(`nllb-server exited with ${code}: ${seen}`)));
  });
});

after(async () => {
  const exited = new Promise((resolve) => server.on('exit', resolve));
  server.kill('SIGTERM');
  assert.equal(await exited, 0);
});

test('translations equal nllb-translate\'s', async () => {
  const cases = [
    ['Hello world! This is a test.', 'en', 'fr'],
    ['I love pizza and music.', 'en', 'zh-Hans'],
    // This client accepts only the codes /languages lists.
    ['The quick brown fox jumps over the lazy dog.', 'en', 'de'],
    ['Das ist ein Test.', 'de', 'uk'],
  ];
  for (const [text, source, target] of cases) {
    const translated = await translate({ query: text, source, target, apiurl: url });
    assert.equal(translated, nllbTranslate(text, source, target), `${source} -> ${target}: ${text}`);
  }
});

test('without a source the client asks for detection', async () => {
  const text = 'The weather is lovely today and we are going for a long walk in the park.';
  const translated = await translate({ query: text, target: 'es', apiurl: url });
  assert.equal(translated, nllbTranslate(text, 'en', 'es'));
});

test('html keeps its markup', async () => {
  const translated = await translate({ query: '<p class="x">Hello world!</p>', source: 'en', target: 'fr', format: 'html', apiurl: url });
  assert.match(translated, /^<p class="x">.*<\/p>$/s);
});

test('a language the server does not list is refused by the server', async () => {
  // What the client would send, sent as it is: the server's own answer.
  const response = await fetch(`${url}/translate`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ q: 'Hello', source: 'en', target: 'xx', format: 'text' }),
  });
  assert.equal(response.status, 400);
  assert.deepEqual(await response.json(), { error: 'xx is not supported' });
  // The client checks /languages first and refuses before sending anything.
  await assert.rejects(translate({ query: 'Hello', source: 'en', target: 'xx', apiurl: url }), TypeError);
});

const subtitles = '1\r\n00:00:01,000 --> 00:00:02,000\r\nThe cat sleeps on the chair.\r\n\r\n' +
  '2\r\n00:00:03,000 --> 00:00:04,500\r\nWe are going for a walk.\r\n';

// The cue texts of SRT bytes, in order.
function cueTexts(srt) {
  return srt.split('\r\n\r\n').map((cue) => cue.split('\r\n').slice(2).join('\n').trim());
}

test('a file goes up with FormData and comes back under its name with the target', async () => {
  const form = new FormData();
  form.append('file', new Blob([subtitles]), 'film.srt');
  form.append('source', 'en');
  form.append('target', 'fr');
  const response = await fetch(`${url}/translate_file`, { method: 'POST', body: form });
  assert.equal(response.status, 200);
  const { translatedFileUrl } = await response.json();
  assert.match(translatedFileUrl, new RegExp(`^${url}/download_file/[0-9a-f]{32}\\.film_fr\\.srt$`));
  const download = await fetch(translatedFileUrl);
  assert.equal(download.status, 200);
  assert.equal(download.headers.get('content-disposition'), 'attachment; filename="film_fr.srt"');
  const srt = await download.text();
  assert.match(srt, /^1\r\n00:00:01,000 --> 00:00:02,000\r\n.+\r\n\r\n2\r\n00:00:03,000 --> 00:00:04,500\r\n.+\r\n$/);
  assert.deepEqual(cueTexts(srt), cueTexts(subtitles).map((text) => nllbTranslate(text, 'en', 'fr')));
  const id = translatedFileUrl.match(/([0-9a-f]{32})/)[1];
  const other = (id[0] === 'a' ? 'b' : 'a') + id.slice(1);
  assert.equal((await fetch(translatedFileUrl.replace(id, other))).status, 404);
});

test('curl -F uploads a file', () => {
  const folder = mkdtempSync(join(tmpdir(), 'nllb-client-'));
  try {
    const page = join(folder, 'page.html');
    writeFileSync(page, '<p>Hello <b>world</b>!</p>');
    const answer = JSON.parse(execFileSync('curl',
      ['-sS', '-F', `file=@${page}`, '-F', 'source=en', '-F', 'target=de', `${url}/translate_file`]).toString('utf8'));
    assert.match(answer.translatedFileUrl, /\/download_file\/[0-9a-f]{32}\.page_de\.html$/);
    const html = execFileSync('curl', ['-sS', '--fail', answer.translatedFileUrl]).toString('utf8');
    assert.match(html, /^<p>.*<\/p>$/s);
    const refused = execFileSync('curl',
      ['-sS', '-w', '%{http_code}', '-o', '/dev/null', '-F', `file=@${page};filename=page.pdf`, '-F', 'source=en',
        '-F', 'target=de', `${url}/translate_file`]).toString('utf8');
    assert.equal(refused, '400');
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
});
