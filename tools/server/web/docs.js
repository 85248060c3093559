// Shows the OpenAPI description at `spec` as a page: each path and method with
// its summary, parameters, request fields, examples (with the curl command
// that sends each) and answers, then the schemas. Everything from the
// description reaches the page through textContent, never as markup.
const byId = (id) => document.getElementById(id);

// An element with its text and children.
function element(name, text, ...children) {
  const made = document.createElement(name);
  if (text !== undefined && text !== null) made.textContent = String(text);
  made.append(...children);
  return made;
}

function schemaName(schema) {
  return typeof schema?.$ref === 'string' ? schema.$ref.split('/').pop() : null;
}

// A schema in a few words: "string", "integer ≥ 0", "TranslateRequest",
// "string or array of string", "text | html".
function typeText(schema) {
  if (!schema || typeof schema !== 'object') return '';
  const named = schemaName(schema);
  if (named) return named;
  if (Array.isArray(schema.oneOf)) return schema.oneOf.map(typeText).join(' or ');
  if (Array.isArray(schema.enum)) return schema.enum.map(String).join(' | ');
  if (schema.type === 'array') return `array of ${typeText(schema.items)}`;
  let text = String(schema.type ?? 'any');
  if (schema.minimum !== undefined) text += ` ≥ ${schema.minimum}`;
  if (schema.maximum !== undefined) text += ` ≤ ${schema.maximum}`;
  return text;
}

function fieldsTable(schema, schemas) {
  const resolved = schemaName(schema) ? schemas[schemaName(schema)] : schema;
  const properties = resolved?.properties;
  if (!properties || typeof properties !== 'object') return element('p', typeText(schema));
  const required = new Set(Array.isArray(resolved.required) ? resolved.required : []);
  const head = element('tr', null, element('th', 'Field'), element('th', 'Type'), element('th', 'Description'));
  const rows = Object.entries(properties).map(([name, property]) => {
    const description = [property.description, property.default !== undefined ? `default ${JSON.stringify(property.default)}` : null]
      .filter(Boolean).join('; ');
    return element('tr', null,
      element('td', null, element('code', name), required.has(name) ? ' (required)' : ''),
      element('td', typeText(property)),
      element('td', description));
  });
  return element('table', null, element('thead', null, head), element('tbody', null, ...rows));
}

// The shell command a client's call amounts to, with this server's address.
function curlCommand(method, path, body) {
  const quote = (text) => `'${text.replaceAll("'", "'\\''")}'`;
  const address = new URL(path.replace(/^\//, ''), document.baseURI).href;
  const parts = ['curl', '-s'];
  if (method !== 'get') parts.push('-X', method.toUpperCase());
  parts.push(quote(address));
  if (body !== undefined) parts.push('-H', quote('Content-Type: application/json'), '-d', quote(JSON.stringify(body)));
  return parts.join(' ');
}

function examplesOf(content) {
  const examples = content?.examples && typeof content.examples === 'object' ? Object.values(content.examples) : [];
  if (content && 'example' in content) examples.push({ value: content.example });
  return examples;
}

function requestSection(method, path, body, schemas) {
  const section = element('section', null, element('h4', 'Request'));
  for (const [type, content] of Object.entries(body?.content ?? {})) {
    section.append(element('p', null, 'As ', element('code', type)));
    if (type === 'application/json') {
      section.append(fieldsTable(content.schema, schemas));
      for (const example of examplesOf(content)) {
        section.append(element('p', example.summary ?? 'Example'));
        section.append(element('pre', JSON.stringify(example.value, null, 2)));
        section.append(element('pre', curlCommand(method, path, example.value)));
      }
    }
  }
  return section;
}

function answersSection(responses) {
  const section = element('section', null, element('h4', 'Answers'));
  const rows = Object.entries(responses ?? {}).map(([status, answer]) => {
    const cell = element('td', answer?.description ?? '');
    for (const [type, content] of Object.entries(answer?.content ?? {})) {
      cell.append(element('div', null, element('code', type), content.schema ? ` ${typeText(content.schema)}` : ''));
      for (const example of examplesOf(content)) cell.append(element('pre', JSON.stringify(example.value, null, 2)));
    }
    return element('tr', null, element('td', status), cell);
  });
  const head = element('tr', null, element('th', 'Status'), element('th', 'Meaning'));
  section.append(element('table', null, element('thead', null, head), element('tbody', null, ...rows)));
  return section;
}

function operationSection(path, method, operation, schemas) {
  const id = `${method}-${path}`.replace(/[^A-Za-z0-9_-]/g, '-');
  const heading = element('h2', null, element('span', method.toUpperCase()), ` ${path}`);
  heading.firstChild.className = 'method';
  const section = element('section', null, heading, element('p', operation.summary ?? ''));
  section.id = id;
  section.className = 'operation';
  const parameters = Array.isArray(operation.parameters) ? operation.parameters : [];
  if (parameters.length) {
    section.append(element('h4', 'Parameters'));
    const rows = parameters.map((parameter) => element('tr', null,
      element('td', null, element('code', parameter.name ?? '')),
      element('td', parameter.in ?? ''),
      element('td', parameter.description ?? '')));
    section.append(element('table', null, element('tbody', null, ...rows)));
  }
  if (operation.requestBody) section.append(requestSection(method, path, operation.requestBody, schemas));
  else if (method === 'get' && !path.includes('{')) section.append(element('pre', curlCommand(method, path)));
  section.append(answersSection(operation.responses));
  return section;
}

function show(description) {
  const info = description.info ?? {};
  document.title = `${info.title ?? 'API'} ${info.version ?? ''}`.trim();
  byId('title').textContent = document.title;
  byId('description').textContent = info.description ?? '';
  const schemas = description.components?.schemas ?? {};
  const contents = byId('contents');
  const operations = byId('operations');
  for (const [path, methods] of Object.entries(description.paths ?? {})) {
    for (const [method, operation] of Object.entries(methods ?? {})) {
      const section = operationSection(path, method, operation ?? {}, schemas);
      operations.append(section);
      const link = element('a', `${method.toUpperCase()} ${path}`);
      link.href = `#${section.id}`;
      contents.append(element('li', null, link, ` ${operation?.summary ?? ''}`));
    }
  }
  byId('schemas').replaceChildren(...Object.entries(schemas).map(([name, schema]) => {
    const section = element('section', null, element('h3', name), fieldsTable(schema, schemas));
    section.className = 'schema';
    section.id = `schema-${name}`;
    return section;
  }));
}

async function start() {
  try {
    const response = await fetch('spec');
    if (!response.ok) throw new Error(`spec: ${response.status}`);
    show(await response.json());
  } catch (error) {
    byId('error').textContent = `The API description could not be loaded (${error.message}).`;
  }
  byId('main').setAttribute('aria-busy', 'false');
}

start();
