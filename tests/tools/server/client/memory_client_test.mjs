// nllb-server's translation memory as LibreTranslate's clients use it: a
// sentence suggested through /suggest (the client package has no method for
// it, so it goes as Dialect's edit-and-suggest sends it) comes back through
// the npm client as the translation, in plain text, in HTML and inside a
// .docx (written and read with python3-docx), and the answer marks it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { mkdtempSync, readFileSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const require = createRequire(import.meta.url);
const { translate } = require('libretranslate');

const { NLLB_SERVER_PROGRAM, NLLB_MODEL, NLLB_SPM } = process.env;
const folder = mkdtempSync(join(tmpdir(), 'nllb-memory-client-'));
let server;
let url;

const sentence = 'This is a test.';
const suggestion = 'Ceci est un essai.';

before(async () => {
  server = spawn(NLLB_SERVER_PROGRAM, ['--model', NLLB_MODEL, '--spm', NLLB_SPM, '--port', '0',
    '--memory', join(folder, 'memory.sqlite'), '--suggestions'], { stdio: ['ignore', 'ignore', 'pipe'] });
  url = await new Promise((resolve, reject) => {
    let seen = '';
    server.stderr.on('data', (chunk) => {
      seen += chunk;
      const match = seen.match(/Listening on (http:\/\/\S+)\n/);
      if (match) resolve(match[1]);
    });
    server.on('exit', (code) => reject(new Error(`nllb-server exited with ${code}: ${seen}`)));
  });
  const response = await fetch(`${url}/suggest`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ q: sentence, s: suggestion, source: 'en', target: 'fr' }),
  });
  assert.equal(response.status, 200);
  assert.deepEqual(await response.json(), { success: true });
});

after(async () => {
  const exited = new Promise((resolve) => server.on('exit', resolve));
  server.kill('SIGTERM');
  assert.equal(await exited, 0);
  rmSync(folder, { recursive: true, force: true });
});

test('the settings offer suggestions', async () => {
  assert.equal((await (await fetch(`${url}/frontend/settings`)).json()).suggestions, true);
});

test('plain text and HTML come back with the suggestion, marked', async () => {
  assert.equal(await translate({ query: sentence, source: 'en', target: 'fr', apiurl: url }), suggestion);
  assert.equal(await translate({ query: `<p>${sentence}</p>`, source: 'en', target: 'fr', format: 'html', apiurl: url }),
    `<p>${suggestion}</p>`);
  const answer = await (await fetch(`${url}/translate`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ q: sentence, source: 'en', target: 'fr' }),
  })).json();
  assert.deepEqual(answer, { translatedText: suggestion, fromMemory: { sentences: 1, of: 1 } });
});

test('a .docx comes back with the suggestion in its paragraph', async () => {
  const source = join(folder, 'letter.docx');
  const python = '/usr/bin/python3';
  execFileSync(python, ['-c', 'import docx, sys\nd = docx.Document()\nd.add_paragraph(sys.argv[2])\n' +
    'd.add_paragraph("Hello world!")\nd.save(sys.argv[1])', source, sentence]);
  const form = new FormData();
  form.append('file', new Blob([readFileSync(source)]), 'letter.docx');
  form.append('source', 'en');
  form.append('target', 'fr');
  const response = await fetch(`${url}/translate_file`, { method: 'POST', body: form });
  assert.equal(response.status, 200);
  const download = await fetch((await response.json()).translatedFileUrl);
  assert.equal(download.status, 200);
  const translated = join(folder, 'letter_fr.docx');
  writeFileSync(translated, Buffer.from(await download.arrayBuffer()));
  const paragraphs = execFileSync(python, ['-c',
    'import docx, sys\nprint("\\n".join(p.text for p in docx.Document(sys.argv[1]).paragraphs))', translated])
    .toString('utf8').trimEnd().split('\n');
  assert.equal(paragraphs[0], suggestion);
  assert.equal(paragraphs.length, 2);
});
