// The translation page: reads the server's languages and settings, then
// translates through the server's public API (/translate, /translate_file) as
// any client would. The page's state lives in `state` and render() draws the
// page from it; typed and translated text reaches the page only through
// textContent and form fields' value, never as markup.
import { names as interfaceNames, strings } from './strings.js';

// A person who types a word every second or so is still typing.
const TYPING_PAUSE_MS = 600;
// The server's beam of 4 gives at most 3 alternatives.
const ALTERNATIVES = 3;
// Answers kept for texts asked again (the back button, a swap back).
const REMEMBERED_ANSWERS = 32;
// The server answers a request line of up to 8 KB; a longer text stays in
// the history entry but not in the address.
const ADDRESS_TEXT_LIMIT = 6000;
const KEY_STORAGE = 'nllb-server.apiKey';
const THEME_STORAGE = 'nllb-server.theme';
const INTERFACE_STORAGE = 'nllb-server.interfaceLanguage';
const THEMES = ['system', 'light', 'dark'];
const LOAD_RETRY_LIMIT_MS = 10000;

let words = pickStrings();
const byId = (id) => document.getElementById(id);
const page = {
  main: byId('main'),
  tabs: byId('tabs'),
  keySection: byId('key-section'),
  apiKey: byId('api-key'),
  rememberKey: byId('remember-key'),
  sourceLanguage: byId('source-language'),
  targetLanguage: byId('target-language'),
  sourceLanguages: byId('source-languages'),
  targetLanguages: byId('target-languages'),
  swap: byId('swap'),
  languageError: byId('language-error'),
  sourceText: byId('source-text'),
  targetText: byId('target-text'),
  charCount: byId('char-count'),
  clear: byId('clear'),
  htmlFormat: byId('html-format'),
  detected: byId('detected'),
  copy: byId('copy'),
  copyStatus: byId('copy-status'),
  busy: byId('busy'),
  alternativesSection: byId('alternatives-section'),
  alternatives: byId('alternatives'),
  textError: byId('text-error'),
  suggest: byId('suggest'),
  saveSuggestion: byId('save-suggestion'),
  memoryNote: byId('memory-note'),
  suggestionStatus: byId('suggestion-status'),
  dropZone: byId('drop-zone'),
  fileInput: byId('file-input'),
  fileFormats: byId('file-formats'),
  fileTranslate: byId('file-translate'),
  fileCancel: byId('file-cancel'),
  fileProgress: byId('file-progress'),
  fileStatus: byId('file-status'),
  fileDownload: byId('file-download'),
  fileError: byId('file-error'),
  interfaceLanguage: byId('interface-language'),
  theme: byId('theme'),
};
const TABS = ['text', 'files'];

const idleFile = { chosen: null, phase: 'idle', progress: 0, error: '', download: null };
const state = {
  ready: false,
  languages: [],  // {code, name, label, names}, in the order of their labels
  charLimit: -1,  // -1: none
  keyRequired: false,
  filesTranslation: false,
  fileFormats: [],  // such as ".txt"; empty: whatever the server takes
  tab: 'text',
  source: 'auto',
  target: '',
  text: '',
  html: false,
  apiKey: '',
  rememberKey: false,
  theme: 'system',  // or 'light', 'dark': kept in the browser
  translation: '',
  alternatives: [],
  detected: null,  // {code, confidence} of the translation shown, when the source is auto
  busy: false,
  textError: '',
  languageError: '',
  copyStatus: '',
  file: { ...idleFile },
  suggestions: false,  // the server takes /suggest
  fromMemory: null,  // {sentences, of} of the translation shown, when the server has a memory
  editing: false,  // the translation is being corrected, to be suggested
  suggestionStatus: '',
};

// --- Words ---

function stringsOf(language) {
  return { language, table: strings[language] };
}

// The language the page's switch chose, else the first of the browser's
// languages the page speaks ("pt-BR" is "pt"), else English.
function pickStrings() {
  const chosen = stored(INTERFACE_STORAGE);
  if (chosen !== null && Object.hasOwn(strings, chosen)) return stringsOf(chosen);
  for (const language of navigator.languages ?? [navigator.language]) {
    const base = String(language).toLowerCase().split('-')[0];
    if (Object.hasOwn(strings, base)) return stringsOf(base);
  }
  return stringsOf('en');
}

function chooseInterfaceLanguage(language) {
  if (!Object.hasOwn(strings, language) || language === words.language) return;
  words = stringsOf(language);
  store(INTERFACE_STORAGE, language);
  applyStrings();
  if (state.ready) {
    nameLanguages();
    fillLanguageLists();
  }
  render();
}

function fillInterfaceLanguages() {
  page.interfaceLanguage.replaceChildren(...Object.keys(strings).map((language) => {
    const option = document.createElement('option');
    option.value = language;
    option.lang = language;
    option.textContent = interfaceNames[language] ?? language;
    return option;
  }));
}

// The string of key with its {name}s replaced in one pass, so that a value
// holding braces (a server's message) is never expanded again.
function text(key, values = {}) {
  const template = words.table[key] ?? strings.en[key] ?? key;
  return template.replace(/\{(\w+)\}/g, (whole, name) => (Object.hasOwn(values, name) ? String(values[name]) : whole));
}

function number(value) {
  return new Intl.NumberFormat(words.language).format(value);
}

function applyStrings() {
  document.documentElement.lang = words.language;
  document.title = text('title');
  for (const element of document.querySelectorAll('[data-text]')) element.textContent = text(element.dataset.text);
  for (const element of document.querySelectorAll('[data-label]')) {
    element.setAttribute('aria-label', text(element.dataset.label));
    element.title = text(element.dataset.label);
  }
}

// --- Theme ---

// "system" follows the system's light or dark setting (the stylesheet's
// prefers-color-scheme); the others hold whatever the system says.
function applyTheme() {
  if (state.theme === 'system') delete document.documentElement.dataset.theme;
  else document.documentElement.dataset.theme = state.theme;
}

function chooseTheme(theme) {
  if (!THEMES.includes(theme)) return;
  state.theme = theme;
  if (theme === 'system') forget(THEME_STORAGE);
  else store(THEME_STORAGE, theme);
  applyTheme();
  render();
}

// --- The server's answers ---

class Refusal extends Error {
  constructor(status, reason) {
    super(reason);
    this.status = status;
    this.reason = reason;
  }
}
class UnusableAnswer extends Error {}

function describe(error) {
  if (error instanceof Refusal) {
    const reason = error.reason || text('noReason');
    if (error.status === 429) return text('tooMany', { reason });
    if (error.status === 403 && state.keyRequired) return text('keyRefused', { reason });
    if (error.status === 413) return text('tooLarge', { reason });
    if (error.status >= 400 && error.status < 500) return text('refused', { reason });
    return text('serverFailed', { reason });
  }
  if (error instanceof UnusableAnswer) return text('answerUnusable');
  return text('unreachable');  // fetch's TypeError: no answer at all
}

async function getJson(path) {
  const response = await fetch(path);
  if (!response.ok) {
    const body = await response.json().catch(() => null);
    throw new Refusal(response.status, `${path}: ${typeof body?.error === 'string' ? body.error : response.status}`);
  }
  return response.json();
}

function readLanguages(list) {
  if (!Array.isArray(list)) throw new UnusableAnswer();
  const languages = list
    .filter((entry) => entry && typeof entry.code === 'string' && typeof entry.name === 'string')
    .map((entry) => ({ code: entry.code, name: entry.name }));
  if (languages.length === 0) throw new UnusableAnswer();
  return languages;
}

// A language's name in a language of the browser's own tables (Intl), or
// null where the browser has none. The server's codes are BCP 47 tags
// ("de", "zh-Hans") or FLORES-200 codes ("ace_Arab": language and script).
const displayNames = new Map();
function nameIn(locale, code) {
  try {
    if (!displayNames.has(locale))
      displayNames.set(locale, new Intl.DisplayNames([locale], { type: 'language', fallback: 'none' }));
    return displayNames.get(locale).of(code.replace('_', '-')) ?? null;
  } catch {
    return null;  // not a tag the browser reads
  }
}

// Labels in the page's language (the server's English names on an English
// page), a label two languages share told apart by the code; and every name
// a person may type for a language: the label, the English name, the
// language's own name ("Deutsch") and the code.
function nameLanguages() {
  for (const language of state.languages) {
    const own = nameIn(language.code.replace('_', '-'), language.code);
    language.shown = (words.language === 'en' ? null : nameIn(words.language, language.code)) ?? language.name;
    language.native = own;
  }
  const counts = new Map();
  for (const language of state.languages) counts.set(language.shown, (counts.get(language.shown) ?? 0) + 1);
  for (const language of state.languages) {
    language.label = counts.get(language.shown) > 1 ? `${language.shown} (${language.code})` : language.shown;
    language.names = [language.label, language.shown, language.name, language.native, language.code]
      .filter((name) => typeof name === 'string' && name !== '')
      .map((name) => name.toLocaleLowerCase());
  }
  state.languages.sort((a, b) => a.label.localeCompare(b.label, words.language));
}

function readSettings(settings) {
  if (!settings || typeof settings !== 'object') throw new UnusableAnswer();
  state.charLimit = Number.isSafeInteger(settings.charLimit) && settings.charLimit >= 0 ? settings.charLimit : -1;
  state.keyRequired = settings.keyRequired === true;
  state.filesTranslation = settings.filesTranslation === true;
  state.suggestions = settings.suggestions === true;
  state.fileFormats = (Array.isArray(settings.supportedFilesFormat) ? settings.supportedFilesFormat : [])
    .filter((format) => typeof format === 'string' && format.length > 0)
    .map((format) => (format.startsWith('.') ? format : `.${format}`).toLowerCase());
  const source = settings.language?.source?.code;
  const target = settings.language?.target?.code;
  state.source = source === 'auto' || isLanguage(source) ? source : 'auto';
  state.target = isLanguage(target) ? target : state.languages[0].code;
}

async function readTranslation(response) {
  let body = null;
  try {
    body = await response.json();
  } catch (error) {
    if (error.name === 'AbortError') throw error;
  }
  if (!response.ok) throw new Refusal(response.status, typeof body?.error === 'string' ? body.error : '');
  if (typeof body?.translatedText !== 'string') throw new UnusableAnswer();
  const alternatives = (Array.isArray(body.alternatives) ? body.alternatives : [])
    .filter((alternative) => typeof alternative === 'string');
  const detected = body.detectedLanguage;
  return {
    translation: body.translatedText,
    alternatives: [...new Set(alternatives)].filter((alternative) => alternative !== body.translatedText),
    detected: detected && typeof detected.language === 'string' && Number.isFinite(detected.confidence)
      ? { code: detected.language, confidence: detected.confidence }
      : null,
    fromMemory: memoryMark(body.fromMemory),
  };
}

// --- Languages ---

function isLanguage(code) {
  return state.languages.some((language) => language.code === code);
}

function languageLabel(code) {
  if (code === 'auto') return text('detectLanguage');
  return state.languages.find((language) => language.code === code)?.label ?? code;
}

// The code of what was typed in a language field: a label, a name (in the
// page's language, in English or the language's own) or a code; a label
// first, so that a name two languages share picks the one it labels.
function findLanguage(value, allowAuto) {
  const wanted = value.trim().toLocaleLowerCase();
  if (allowAuto && (wanted === 'auto' || wanted === text('detectLanguage').toLocaleLowerCase())) return 'auto';
  const found = state.languages.find((language) => language.label.toLocaleLowerCase() === wanted)
    ?? state.languages.find((language) => language.names.includes(wanted));
  return found?.code ?? null;
}

function fillLanguageLists() {
  // The language's own name beside its label, where the two differ.
  const option = (label, native) => {
    const element = document.createElement('option');
    element.value = label;
    if (native && native.toLocaleLowerCase() !== label.toLocaleLowerCase()) element.label = native;
    return element;
  };
  const options = () => state.languages.map((language) => option(language.label, language.native));
  page.sourceLanguages.replaceChildren(option(text('detectLanguage')), ...options());
  page.targetLanguages.replaceChildren(...options());
}

function chooseLanguage(which, code) {
  state.languageError = '';
  if (state[which] !== code) {
    state[which] = code;
    if (which === 'source') state.detected = null;
  }
  render();
  translateNow();
}

function canSwap() {
  if (!state.ready) return false;
  return state.source !== 'auto' || (state.detected !== null && isLanguage(state.detected.code));
}

function swapLanguages() {
  if (!canSwap()) return;
  const from = state.source === 'auto' ? state.detected.code : state.source;
  const translation = state.translation;
  state.source = state.target;
  state.target = from;
  if (translation) state.text = translation;
  showAnswer(null);
  render();
  translateNow();
}

// --- Text translation ---

const answers = new Map();  // request key -> answer, oldest first
let pending = null;  // {key, controller} of the request in flight
let typingTimer = 0;

// The server reads UTF-8: a lone surrogate (pasted from a broken source)
// would make the JSON unreadable, so it goes as U+FFFD.
function wellFormed(value) {
  return value.replace(/\p{Cs}/gu, '\uFFFD');
}

// Characters as the server counts them: code points.
function characterCount(value) {
  let count = 0;
  for (const _ of value) ++count;
  return count;
}

// Without the count, so that a screen reader reads the alert once rather
// than at every key (the counter beside it has the count).
function overLimitMessage() {
  if (state.charLimit < 0 || characterCount(state.text) <= state.charLimit) return '';
  return text('overLimit', { limit: number(state.charLimit) });
}

function showAnswer(answer) {
  state.translation = answer?.translation ?? '';
  state.alternatives = [...(answer?.alternatives ?? [])];  // a copy: choosing one reorders it
  state.detected = state.source === 'auto' ? (answer?.detected ?? null) : null;
  state.fromMemory = answer?.fromMemory ?? null;
  state.copyStatus = '';
  state.editing = false;
  state.suggestionStatus = '';
}

function cancelPending() {
  pending?.controller.abort();
  pending = null;
  state.busy = false;
}

function scheduleTranslation() {
  clearTimeout(typingTimer);
  typingTimer = setTimeout(translateNow, TYPING_PAUSE_MS);
}

async function translateNow() {
  clearTimeout(typingTimer);
  if (!state.ready) return;
  const request = {
    q: wellFormed(state.text),
    source: state.source,
    target: state.target,
    format: state.html ? 'html' : 'text',
    alternatives: ALTERNATIVES,
  };
  const keyMissing = state.keyRequired && state.apiKey.trim() === '';
  if (request.q.trim() === '' || overLimitMessage() || keyMissing) {
    cancelPending();
    showAnswer(null);
    state.textError = keyMissing && request.q.trim() !== '' ? text('keyNeeded') : '';
    render();
    return;
  }
  const key = JSON.stringify([request.q, request.source, request.target, request.format]);
  if (pending?.key === key) return;
  cancelPending();
  recordAddress();
  if (answers.has(key)) {
    showAnswer(answers.get(key));
    state.textError = '';
    render();
    return;
  }
  const controller = new AbortController();
  pending = { key, controller };
  state.busy = true;
  render();
  try {
    if (state.keyRequired) request.api_key = state.apiKey.trim();
    const response = await fetch('translate', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(request),
      signal: controller.signal,
    });
    const answer = await readTranslation(response);
    answers.set(key, answer);
    if (answers.size > REMEMBERED_ANSWERS) answers.delete(answers.keys().next().value);
    showAnswer(answer);
    state.textError = '';
  } catch (error) {
    if (controller.signal.aborted) return;
    showAnswer(null);
    state.textError = describe(error);
  } finally {
    if (pending?.controller === controller) {
      pending = null;
      state.busy = false;
      render();
    }
  }
}

function clearText() {
  cancelPending();
  clearTimeout(typingTimer);
  state.text = '';
  state.textError = '';
  showAnswer(null);
  recordAddress();
  render();
  page.sourceText.focus();
}

function chooseAlternative(index) {
  [state.translation, state.alternatives[index]] = [state.alternatives[index], state.translation];
  state.copyStatus = '';
  render();
}

async function copyTranslation() {
  if (!state.translation) return;
  try {
    await navigator.clipboard.writeText(state.translation);
    state.copyStatus = text('copied');
  } catch {
    // No clipboard API outside a secure context (http to another machine).
    page.targetText.select();
    state.copyStatus = document.execCommand('copy') ? text('copied') : text('copyFailed');
  }
  render();
}

// --- The address: ?source=..&target=..&q=.. ---

function entryOfState() {
  return { source: state.source, target: state.target, text: state.text, html: state.html };
}

function addressOf(entry) {
  const params = new URLSearchParams({ source: entry.source, target: entry.target });
  if (entry.text && encodeURIComponent(entry.text).length <= ADDRESS_TEXT_LIMIT) params.set('q', entry.text);
  return `?${params}`;
}

function entryOfAddress() {
  const params = new URLSearchParams(location.search);
  return { source: params.get('source'), target: params.get('target'), text: params.get('q') ?? '', html: false };
}

// Takes an entry from the history or a link; a language this server lacks
// is named and left as it was.
function applyEntry(entry) {
  const unknown = [];
  if (entry.source !== null && entry.source !== undefined) {
    if (entry.source === 'auto' || isLanguage(entry.source)) state.source = entry.source;
    else unknown.push(entry.source);
  }
  if (entry.target !== null && entry.target !== undefined) {
    if (isLanguage(entry.target)) state.target = entry.target;
    else unknown.push(entry.target);
  }
  state.text = typeof entry.text === 'string' ? entry.text : '';
  state.html = entry.html === true;
  state.languageError = unknown.length ? text('linkLanguage', { code: unknown[0] }) : '';
  showAnswer(null);
}

// Each text sent gets its own history entry, so that the back button walks
// through the translations.
function recordAddress() {
  const entry = entryOfState();
  const current = history.state;
  if (current && ['source', 'target', 'text', 'html'].every((field) => current[field] === entry[field])) return;
  try {
    history.pushState(entry, '', addressOf(entry));
  } catch {
    // A text too large for the browser's history is translated all the same.
  }
}

// --- Files ---

let upload = null;  // the XMLHttpRequest in flight: it reports upload progress, fetch does not

function fileAccepted(name) {
  if (state.fileFormats.length === 0) return true;
  const lower = name.toLowerCase();
  return state.fileFormats.some((format) => lower.endsWith(format));
}

function chooseFile(file) {
  cancelUpload();
  state.file = { ...idleFile, chosen: file ?? null };
  if (file && !fileAccepted(file.name))
    state.file.error = text('fileFormatRefused', { name: file.name, formats: state.fileFormats.join(', ') });
  render();
}

function cancelUpload() {
  const running = upload;
  upload = null;
  running?.abort();
}

// A download on this server only: the link is the person's next click.
function downloadOf(value) {
  if (typeof value !== 'string') return null;
  let url;
  try {
    url = new URL(value, location.href);
  } catch {
    return null;
  }
  if (url.origin !== location.origin) return null;
  let name = url.pathname.split('/').pop() || 'translation';
  try {
    name = decodeURIComponent(name);
  } catch {
    // kept as it was written
  }
  // The server stores a translation as "<id>.<file name>" (LibreTranslate's
  // shape, the id 32 hexadecimal digits or a UUID): the link is named by the
  // file's name alone.
  name = name.replace(/^[0-9a-f]{8}-?[0-9a-f]{4}-?[0-9a-f]{4}-?[0-9a-f]{4}-?[0-9a-f]{12}\./i, '') || name;
  return { url: url.href, name };
}

function translateFile() {
  const file = state.file.chosen;
  const problem = !file
    ? text('noFile')
    : !fileAccepted(file.name)
      ? text('fileFormatRefused', { name: file.name, formats: state.fileFormats.join(', ') })
      : state.keyRequired && state.apiKey.trim() === '' ? text('keyNeeded') : '';
  if (problem) {
    state.file.error = problem;
    render();
    return;
  }
  cancelUpload();
  const form = new FormData();
  form.append('file', file);
  form.append('source', state.source);
  form.append('target', state.target);
  if (state.keyRequired) form.append('api_key', state.apiKey.trim());
  const request = new XMLHttpRequest();
  upload = request;
  state.file = { ...idleFile, chosen: file, phase: 'uploading' };
  const current = () => upload === request;
  request.upload.addEventListener('progress', (event) => {
    if (!current() || !event.lengthComputable || event.total <= 0) return;
    state.file.progress = event.loaded / event.total;
    render();
  });
  request.upload.addEventListener('load', () => {
    if (!current()) return;
    state.file.phase = 'translating';
    render();
  });
  request.addEventListener('load', () => {
    if (!current()) return;
    upload = null;
    let body = null;
    try {
      body = JSON.parse(request.responseText);
    } catch {
      // described below by the status or as unusable
    }
    state.file.phase = 'idle';
    if (request.status !== 200) {
      state.file.error = describe(new Refusal(request.status, typeof body?.error === 'string' ? body.error : ''));
    } else {
      state.file.download = downloadOf(body?.translatedFileUrl);
      if (state.file.download) state.file.phase = 'done';
      else state.file.error = text('fileAnswerUnusable');
    }
    render();
  });
  request.addEventListener('error', () => {
    if (!current()) return;
    upload = null;
    state.file.phase = 'idle';
    state.file.error = text('unreachable');
    render();
  });
  request.open('POST', 'translate_file');
  request.send(form);
  render();
}

// --- Tabs ---

function selectTab(tab, focus) {
  if (!TABS.includes(tab) || (tab === 'files' && !state.filesTranslation)) return;
  state.tab = tab;
  render();
  if (focus) byId(`tab-${tab}`).focus();
}

// --- The browser's storage ---

// With storage turned off, what is stored lives as long as the page.
function stored(name) {
  try {
    return localStorage.getItem(name);
  } catch {
    return null;
  }
}

function store(name, value) {
  try {
    localStorage.setItem(name, value);
  } catch {
    // storage turned off
  }
}

function forget(name) {
  try {
    localStorage.removeItem(name);
  } catch {
    // storage turned off
  }
}

function storeKey() {
  if (state.rememberKey) store(KEY_STORAGE, state.apiKey);
  else forget(KEY_STORAGE);
}

function restoreKey() {
  const key = stored(KEY_STORAGE);
  if (key !== null) {
    state.apiKey = key;
    state.rememberKey = true;
  }
}

// --- Drawing ---

function setValue(field, value) {
  if (field.value !== value) field.value = value;
}

function renderAlternatives() {
  const shown = [...page.alternatives.children].map((item) => item.firstChild.textContent);
  if (shown.length === state.alternatives.length && shown.every((value, i) => value === state.alternatives[i])) return;
  const focused = [...page.alternatives.querySelectorAll('button')].indexOf(document.activeElement);
  page.alternatives.replaceChildren(...state.alternatives.map((alternative, index) => {
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'alternative';
    button.dir = 'auto';
    button.textContent = alternative;
    button.addEventListener('click', () => chooseAlternative(index));
    const item = document.createElement('li');
    item.append(button);
    return item;
  }));
  if (focused >= 0) page.alternatives.querySelectorAll('button')[focused]?.focus();
  page.alternativesSection.hidden = state.alternatives.length === 0;
}

function renderFile() {
  const file = state.file;
  page.fileFormats.textContent = state.fileFormats.length ? text('fileFormats', { formats: state.fileFormats.join(', ') }) : '';
  page.fileInput.accept = state.fileFormats.join(',');
  const working = file.phase === 'uploading' || file.phase === 'translating';
  page.fileTranslate.disabled = working;
  page.fileCancel.hidden = !working;
  page.fileProgress.hidden = !working;
  if (file.phase === 'uploading') page.fileProgress.value = file.progress;
  else page.fileProgress.removeAttribute('value');  // no value: the browser's working indicator
  const name = file.chosen?.name ?? '';
  page.fileStatus.textContent =
    file.phase === 'uploading' ? text('uploading', { name, percent: Math.round(file.progress * 100) })
      : file.phase === 'translating' ? text('fileTranslating', { name })
        : file.phase === 'done' ? text('fileDone', { name })
          : file.phase === 'cancelled' ? text('fileCancelled') : '';
  page.fileDownload.hidden = !file.download;
  if (file.download) {
    page.fileDownload.href = file.download.url;
    page.fileDownload.download = file.download.name;
    page.fileDownload.textContent = text('download', { name: file.download.name });
  } else {
    page.fileDownload.removeAttribute('href');
  }
  page.fileError.textContent = file.error;
}

function render() {
  page.main.setAttribute('aria-busy', String(!state.ready));
  page.tabs.hidden = !state.filesTranslation;
  for (const tab of TABS) {
    const button = byId(`tab-${tab}`);
    const selected = state.tab === tab;
    button.setAttribute('aria-selected', String(selected));
    button.tabIndex = selected ? 0 : -1;
    byId(`panel-${tab}`).hidden = !selected;
  }

  page.keySection.hidden = !state.keyRequired;
  setValue(page.apiKey, state.apiKey);
  page.rememberKey.checked = state.rememberKey;

  // A field being typed in keeps what is typed until it is left.
  if (document.activeElement !== page.sourceLanguage) setValue(page.sourceLanguage, languageLabel(state.source));
  if (document.activeElement !== page.targetLanguage) setValue(page.targetLanguage, languageLabel(state.target));
  page.swap.disabled = !canSwap();
  page.languageError.textContent = state.languageError;

  setValue(page.sourceText, state.text);
  if (!state.editing) setValue(page.targetText, state.translation);
  page.htmlFormat.checked = state.html;
  const count = number(characterCount(state.text));
  const overLimit = overLimitMessage();
  page.charCount.textContent = state.charLimit >= 0
    ? text('charactersOfLimit', { count, limit: number(state.charLimit) })
    : text('characters', { count });
  page.charCount.classList.toggle('over', overLimit !== '');
  page.clear.disabled = state.text === '' && state.translation === '';
  page.sourceText.setAttribute('aria-invalid', String(overLimit !== ''));
  page.detected.textContent = state.source === 'auto' && state.detected
    ? text('detected', { language: languageLabel(state.detected.code), confidence: Math.round(state.detected.confidence) })
    : '';
  page.busy.hidden = !state.busy;
  page.targetText.setAttribute('aria-busy', String(state.busy));
  page.copy.disabled = state.translation === '';
  page.copyStatus.textContent = state.copyStatus;
  renderAlternatives();
  renderMemory();
  page.textError.textContent = overLimit || state.textError;

  renderFile();
  setValue(page.interfaceLanguage, words.language);
  setValue(page.theme, state.theme);
}

// --- The translation memory: what came from it, and corrections for it ---

// The answer's fromMemory ({sentences, of}), or null when the server has no memory.
function memoryMark(mark) {
  return mark && Number.isSafeInteger(mark.sentences) && Number.isSafeInteger(mark.of) && mark.of > 0
    ? { sentences: mark.sentences, of: mark.of }
    : null;
}

function renderMemory() {
  const mark = state.fromMemory;
  page.memoryNote.textContent = !mark || mark.sentences === 0 || state.editing ? ''
    : mark.sentences >= mark.of ? text('fromMemory') : text('partlyFromMemory', { sentences: number(mark.sentences), of: number(mark.of) });
  page.suggest.hidden = !state.suggestions || state.editing || state.translation === '' || state.busy;
  page.saveSuggestion.hidden = !state.editing;
  page.targetText.readOnly = !state.editing;
  page.suggestionStatus.textContent = state.suggestionStatus;
}

// The translation field becomes editable; what is typed there is the suggestion.
function startSuggestion() {
  state.editing = true;
  state.suggestionStatus = '';
  render();
  page.targetText.focus();
}

// Sends the corrected translation to /suggest, as LibreTranslate's clients
// do, and shows it from now on as the memory will give it.
async function saveSuggestion() {
  const suggestion = page.targetText.value;
  const source = state.source === 'auto' ? state.detected?.code : state.source;
  const request = { q: wellFormed(state.text), s: wellFormed(suggestion), source, target: state.target };
  if (state.keyRequired) request.api_key = state.apiKey.trim();
  try {
    const response = await fetch('suggest', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(request),
    });
    if (!response.ok) {
      let reason = '';
      try {
        reason = (await response.json())?.error ?? '';
      } catch {
        // no JSON: the status alone
      }
      throw new Refusal(response.status, typeof reason === 'string' ? reason : '');
    }
    const sentences = state.fromMemory?.of ?? 1;
    const answer = { translation: suggestion, alternatives: [], detected: state.detected,
      fromMemory: { sentences, of: sentences } };
    answers.set(JSON.stringify([request.q, state.source, state.target, state.html ? 'html' : 'text']), answer);
    showAnswer(answer);
    state.suggestionStatus = text('suggestionSaved');
  } catch (error) {
    state.suggestionStatus = text('suggestionFailed', { reason: error instanceof Refusal ? (error.reason || text('noReason')) : text('noAnswer') });
  }
  render();
}

// --- Wiring ---

function wireLanguageField(field, which) {
  const allowAuto = which === 'source';
  // A label picked from the list is taken at once; anything else typed is
  // read when the field is left (or Enter is pressed).
  field.addEventListener('input', () => {
    const code = findLanguage(field.value, allowAuto);
    if (code && field.value === languageLabel(code)) chooseLanguage(which, code);
  });
  field.addEventListener('change', () => {
    const code = findLanguage(field.value, allowAuto);
    if (code) {
      chooseLanguage(which, code);
      setValue(field, languageLabel(code));
      return;
    }
    state.languageError = text('unknownLanguage', { name: field.value, kept: languageLabel(state[which]) });
    field.value = languageLabel(state[which]);
    render();
  });
  // Clicking into the field selects its text, so that what is typed
  // replaces the language instead of being added to its name: the click's
  // own mouseup would otherwise put the caret where it landed.
  let selectedOnFocus = false;
  field.addEventListener('focus', () => {
    field.select();
    selectedOnFocus = true;
  });
  field.addEventListener('mouseup', (event) => {
    if (!selectedOnFocus) return;
    selectedOnFocus = false;
    event.preventDefault();
    field.select();
  });
  field.addEventListener('blur', () => {
    selectedOnFocus = false;
    render();
  });
}

function wire() {
  for (const tab of TABS) byId(`tab-${tab}`).addEventListener('click', () => selectTab(tab, false));
  page.tabs.addEventListener('keydown', (event) => {
    const visible = TABS.filter((tab) => tab === 'text' || state.filesTranslation);
    const at = visible.indexOf(state.tab);
    const next = { ArrowRight: at + 1, ArrowLeft: at - 1, Home: 0, End: visible.length - 1 }[event.key];
    if (next === undefined) return;
    event.preventDefault();
    selectTab(visible[(next + visible.length) % visible.length], true);
  });

  page.apiKey.addEventListener('input', () => {
    state.apiKey = page.apiKey.value;
    storeKey();
  });
  page.apiKey.addEventListener('change', () => translateNow());
  page.rememberKey.addEventListener('change', () => {
    state.rememberKey = page.rememberKey.checked;
    storeKey();
  });

  wireLanguageField(page.sourceLanguage, 'source');
  wireLanguageField(page.targetLanguage, 'target');
  page.swap.addEventListener('click', swapLanguages);

  page.sourceText.addEventListener('input', () => {
    state.text = page.sourceText.value;
    render();
    scheduleTranslation();
  });
  page.htmlFormat.addEventListener('change', () => {
    state.html = page.htmlFormat.checked;
    translateNow();
  });
  document.addEventListener('keydown', (event) => {
    if (event.key !== 'Enter' || !(event.ctrlKey || event.metaKey) || state.tab !== 'text') return;
    event.preventDefault();
    translateNow();
  });
  page.copy.addEventListener('click', copyTranslation);
  page.suggest.addEventListener('click', startSuggestion);
  page.saveSuggestion.addEventListener('click', saveSuggestion);
  page.clear.addEventListener('click', clearText);
  page.interfaceLanguage.addEventListener('change', () => chooseInterfaceLanguage(page.interfaceLanguage.value));
  page.theme.addEventListener('change', () => chooseTheme(page.theme.value));

  page.fileInput.addEventListener('change', () => chooseFile(page.fileInput.files[0]));
  page.dropZone.addEventListener('dragover', (event) => {
    event.preventDefault();
    page.dropZone.classList.add('dragging');
  });
  page.dropZone.addEventListener('dragleave', () => page.dropZone.classList.remove('dragging'));
  page.dropZone.addEventListener('drop', (event) => {
    event.preventDefault();
    page.dropZone.classList.remove('dragging');
    chooseFile(event.dataTransfer.files[0]);
  });
  page.fileTranslate.addEventListener('click', translateFile);
  page.fileCancel.addEventListener('click', () => {
    cancelUpload();
    state.file = { ...state.file, phase: 'cancelled', progress: 0 };
    render();
  });

  window.addEventListener('popstate', (event) => {
    if (!state.ready) return;
    applyEntry(event.state ?? entryOfAddress());
    if (!event.state) history.replaceState(entryOfState(), '');
    render();
    translateNow();
  });
}

async function start() {
  const theme = stored(THEME_STORAGE);
  if (THEMES.includes(theme)) state.theme = theme;
  applyTheme();
  fillInterfaceLanguages();
  applyStrings();
  wire();
  render();
  // A server that is starting (503 while its model loads) or restarting is
  // asked again, less and less often.
  for (let wait = 1000; ; wait = Math.min(wait * 2, LOAD_RETRY_LIMIT_MS)) {
    try {
      const [languages, settings] = await Promise.all([getJson('languages'), getJson('frontend/settings')]);
      state.languages = readLanguages(languages);
      nameLanguages();
      readSettings(settings);
      break;
    } catch (error) {
      state.textError = text('loadFailed', { reason: error instanceof Refusal ? error.reason : text('noAnswer') });
      render();
      await new Promise((resolve) => setTimeout(resolve, wait));
    }
  }
  state.textError = '';
  fillLanguageLists();
  restoreKey();
  applyEntry(entryOfAddress());
  history.replaceState(entryOfState(), '');
  state.ready = true;
  render();
  translateNow();
}

start();
