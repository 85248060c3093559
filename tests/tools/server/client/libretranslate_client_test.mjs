// nllb-server as a LibreTranslate client package from npm calls it: the
// client reads /languages, then posts to /translate; every translation must
// equal nllb-translate's for the same text and languages.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';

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
