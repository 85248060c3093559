// The HTML writer's output against its input in Debian's Chromium, headless,
// driven by playwright-core (installed for the page's test, whose folder
// PLAYWRIGHT_DIR names): each input is written back by html_render_identity
// (every text translated into itself), then input and output are each loaded
// as a page with scripts running. The output must build the same tree as the
// input (elements with their namespaces and attributes, texts, comments) and,
// like the input, fire nothing: markup the parser here reads one way and a
// browser another (noscript, SVG and MathML, nested forms) must not come back
// live.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createRequire } from 'node:module';
import path from 'node:path';

const { HTML_RENDER_IDENTITY, PLAYWRIGHT_DIR } = process.env;
const CHROMIUM = process.env.CHROMIUM ?? '/usr/bin/chromium';
const { chromium } = createRequire(path.join(PLAYWRIGHT_DIR, 'package.json'))('playwright-core');
const PAGE_URL = 'http://page.test/';

// Each is inert in a browser; written back carelessly, each fired. The
// parser files some elements where their tags cannot bring them back: those
// (`unwritable`, by namespace and name) are written as their content alone.
const HTML = 'http://www.w3.org/1999/xhtml';
const cases = {
  'a noscript with an unquoted value that reads as its end tag': {
    input: '<body><noscript><i data-x=&lt;/noscript&gt;&lt;img&#32;src=x&#32;onerror=alert(1)&gt;>',
  },
  'an HTML mglyph the parser put in mtext before a table': {
    input: '<math><mtext><table><mglyph><style><img src=x onerror=alert(1)>',
    unwritable: [`${HTML} mglyph`],
  },
  'an HTML malignmark the parser put in mi before a table': {
    input: '<math><mi><table><malignmark><style><img src=x onerror=alert(1)>',
    unwritable: [`${HTML} malignmark`],
  },
  'a form the parser opened inside a form, around an mglyph': {
    input: '<form><math><mtext></form><form><mglyph><style></math><img src onerror=alert(1)>',
    unwritable: [`${HTML} form`, `${HTML} mglyph`],
  },
  'a noscript the parser opened inside a noscript': {
    input: '<body><noscript><p><noscript>x</p><img src=x onerror=alert(1)>',
    unwritable: [`${HTML} noscript`],
  },
  'a style in a template': {
    input: '<template><style></template><img src=x onerror=alert(1)></style></template><p>after</p>',
  },
  'HTML integration points in SVG and MathML': {
    input:
      '<svg><foreignObject><style>&lt;img src=x onerror=alert(1)&gt;</style><p>x</p></foreignObject>' +
      '<desc><b>d</b></desc></svg><math><annotation-xml encoding="text/html">' +
      '<style><img src=x onerror=alert(1)></style></annotation-xml><mi><mglyph></mglyph></mi></math>',
  },
  'escaped markup in an SVG style and an attribute': {
    input:
      '<svg><style>&lt;/style&gt;&lt;img src=x onerror=alert(1)&gt;</style></svg>' +
      '<p title=&lt;img&#32;src=x&#32;onerror=alert(1)&gt;>t</p>',
  },
};

function render(html) {
  const run = spawnSync(HTML_RENDER_IDENTITY, { input: html, encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  return run.stdout;
}

let browser;
let page;
let served = '';
let fired = false;

before(async () => {
  browser = await chromium.launch({
    executablePath: CHROMIUM,
    // Chromium's sandbox cannot start as root, which is how CI runs the
    // tests; the pages here load nothing from the network.
    chromiumSandbox: process.getuid() !== 0,
  });
  page = await (await browser.newContext()).newPage();
  page.on('dialog', (dialog) => {
    fired = true;
    dialog.dismiss().catch(() => {});
  });
  // The page from here; every other request fails, so that an image's
  // onerror runs at once.
  await page.route('**/*', (route) =>
    route.request().url() === PAGE_URL
      ? route.fulfill({ contentType: 'text/html; charset=utf-8', body: served })
      : route.abort());
});

after(async () => {
  await browser?.close();
});

// The tree Chromium builds from html loaded as a page, one line per node,
// leaving out the tags of the unwritable elements, and whether anything fired
// (a dialog). A noscript's content, which a browser running scripts keeps as
// text, is shown as a browser without scripts reads it.
async function load(html, unwritable = []) {
  served = html;
  fired = false;
  await page.goto(PAGE_URL, { waitUntil: 'load' });
  await page.waitForTimeout(100);
  const tree = await page.evaluate((unwritable) => {
    const lines = [];
    // A form or noscript only inside another of its kind.
    const skipped = (node, within) =>
      unwritable.includes(`${node.namespaceURI} ${node.localName}`) &&
      (!['form', 'noscript'].includes(node.localName) || within.includes(node.localName));
    const walk = (node, depth, within) => {
      const pad = ' '.repeat(depth);
      let children = [...node.childNodes];
      if (node.nodeType === Node.ELEMENT_NODE && !skipped(node, within)) {
        const attributes = [...node.attributes].map((a) => `${a.name}=${JSON.stringify(a.value)}`);
        lines.push(`${pad}<${node.namespaceURI} ${node.localName}> ${attributes.sort().join(' ')}`);
        depth += 1;
        within = [...within, node.localName];
        if (node.localName === 'template') children = [...node.content.childNodes];
        if (node.localName === 'noscript' && children.every((c) => c.nodeType === Node.TEXT_NODE)) {
          const text = children.map((c) => c.data).join('');
          children = [...new DOMParser().parseFromString(text, 'text/html').body.childNodes];
        }
      } else if (node.nodeType === Node.TEXT_NODE) {
        lines.push(`${pad}${JSON.stringify(node.data)}`);
      } else if (node.nodeType === Node.COMMENT_NODE) {
        lines.push(`${pad}<!--${JSON.stringify(node.data)}-->`);
      }
      for (const child of children) walk(child, depth, within);
    };
    walk(document.documentElement, 0, []);
    return lines.join('\n');
  }, unwritable);
  return { tree, fired };
}

for (const [name, { input, unwritable }] of Object.entries(cases)) {
  test(name, async () => {
    const output = render(input);
    const before = await load(input, unwritable);
    const written = await load(output);
    assert.equal(before.fired, false, `the input itself fired: ${input}`);
    assert.equal(written.fired, false, `the output fired: ${output}`);
    assert.equal(written.tree, before.tree, `written as: ${output}`);
  });
}
