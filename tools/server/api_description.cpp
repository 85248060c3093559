/*
 * Writes the server's OpenAPI 3.1 description as JSON text. api_description goes through the route
 * table, and for each route operation gives the request, the answers and examples, while path,
 * method and summary come from the table itself. The bodies point by name to the schemas that
 * schemas() builds, so a name used in one place must exist in the other. Small helpers build the
 * shapes that repeat. The JSON type keeps keys in the order they were added, so the order of the
 * statements is the order a reader of the description sees. Nothing is kept between calls.
 */
#include "server/api_description.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <string>
#include <utility>

#include "server/route_table.h"

namespace nllb::server {
namespace {

using json = nlohmann::ordered_json;

// Works on its own copy, so one schema such as text_or_texts can be used twice with different
// descriptions.
json described(json schema, std::string_view description) {
    schema["description"] = std::string(description);
    return schema;
}

// The name must be a key that schemas() sets; nothing here checks it, and a misspelt one gives a
// reference that leads nowhere. The double braces matter: a list of pairs that each start with a
// string becomes an object, while a single pair in single braces would become an array of two
// strings.
json reference(std::string_view component) {
    return {{"$ref", "#/components/schemas/" + std::string(component)}};
}

// Every answer built here promises a body of the Error schema, so use it only for those that send
// one.
json error_answer(std::string_view when) {
    return {{"description", std::string(when)},
            {"content", {{"application/json", {{"schema", reference("Error")}}}}}};
}

// The example stands beside the schema as a bare value, unlike the named examples of a request
// body.
json json_answer(std::string_view description, json schema, json example) {
    return {
        {"description", std::string(description)},
        {"content",
         {{"application/json", {{"schema", std::move(schema)}, {"example", std::move(example)}}}}}};
}

// The refusals every API request may get, besides its own.
json refusals(json answers) {
    // These assignments replace an answer of the same code that the caller passed in, so an
    // operation cannot word its own 400, 403, 429 or 503 through this function. Its other codes
    // stay, and come first: "200", "413", "400", "403" and so on.
    answers["400"] = error_answer("a field is missing or wrong, or a language is not in the model");
    answers["403"] = error_answer("an API key is needed (--api-keys) and none or a wrong one came");
    answers["429"] = error_answer("more requests than --req-limit allows in a minute");
    answers["503"] = error_answer(
        "the model is still loading, the server is draining, or the queue is full (Retry-After "
        "says when to ask again)");
    return answers;
}

// A body sent as JSON, as a URL-encoded form or as a multipart form, as
// LibreTranslate's clients do; examples are the JSON ones.
json request_body(std::string_view schema, json examples) {
    // All three encodings share one schema, so a field added to it is described for each of them.
    return {
        {"required", true},
        {"content",
         {{"application/json", {{"schema", reference(schema)}, {"examples", std::move(examples)}}},
          {"application/x-www-form-urlencoded", {{"schema", reference(schema)}}},
          {"multipart/form-data", {{"schema", reference(schema)}}}}}};
}

// One entry of an OpenAPI examples map, which the caller puts under a name of its choice.
json example(std::string_view summary, json value) {
    return {{"summary", std::string(summary)}, {"value", std::move(value)}};
}

// Returns a whole parameters array with one element. OpenAPI demands required: true for a path
// parameter, and a name equal to the one in braces in the route's path.
json path_parameter(std::string_view name, std::string_view description) {
    return json::array({{{"name", std::string(name)},
                         {"in", "path"},
                         {"required", true},
                         {"description", std::string(description)},
                         {"schema", {{"type", "string"}}}}});
}

// The keys set here are the names reference() is called with. Nothing in this code ties the fields
// to the handlers, so a field that changes there has to be changed here by hand.
json schemas() {
    // json::array says outright that a list is meant, since the library otherwise guesses between
    // object and array from the shape of the braces.
    const json text_or_texts = {
        {"oneOf", json::array({{{"type", "string"}},
                               {{"type", "array"}, {"items", {{"type", "string"}}}}})}};
    // Copied into each request schema that takes a key. It is in none of their required lists,
    // because a server without --api-keys needs none.
    const json api_key = {{"type", "string"},
                          {"description", "the client's key, when the server has --api-keys"}};
    json s;
    s["Error"] = {
        {"type", "object"},
        {"required", json::array({"error"})},
        {"properties", {{"error", {{"type", "string"}, {"description", "what was wrong"}}}}}};
    // Only q, source and target are required; format and alternatives state the defaults that
    // apply when they are left out.
    s["TranslateRequest"] = {
        {"type", "object"},
        {"required", json::array({"q", "source", "target"})},
        {"properties",
         {{"q", described(text_or_texts, "a text or an array of texts")},
          {"source",
           {{"type", "string"},
            {"description",
             "the texts' language: a code of /languages (\"en\"), a FLORES-200 code "
             "(\"eng_Latn\"), or "
             "\"auto\" to detect it"}}},
          {"target", {{"type", "string"}, {"description", "the language to translate into"}}},
          {"format",
           {{"type", "string"},
            {"enum", json::array({"text", "html"})},
            {"default", "text"},
            {"description", "html: translate the text of an HTML fragment and keep its markup"}}},
          {"alternatives",
           {{"type", "integer"},
            {"minimum", 0},
            {"default", 0},
            {"description", "how many other translations to give besides the best"}}},
          {"api_key", api_key}}}};
    // Copied into both TranslateAnswer and DetectedLanguages, so a change here shows in both. The
    // confidence is a percentage, not a fraction of 1.
    const json detected = {
        {"type", "object"},
        {"properties",
         {{"language", {{"type", "string"}}},
          {"confidence", {{"type", "number"}, {"minimum", 0}, {"maximum", 100}}}}}};
    // A text of five sentences with two found in the memory is {"sentences": 2, "of": 5}.
    const json memory_mark = {
        {"type", "object"},
        {"description",
         "with --memory: how many of the text's sentences came from the translation memory"},
        {"properties", {{"sentences", {{"type", "integer"}}}, {"of", {{"type", "integer"}}}}}};
    // Only translatedText is required; the other fields depend on options of the request or the
    // server. Each field allows two shapes because the answer follows q: a single text gives
    // single values, an array of texts gives arrays.
    s["TranslateAnswer"] = {
        {"type", "object"},
        {"required", json::array({"translatedText"})},
        {"properties",
         {{"translatedText", described(text_or_texts, "one per text of q")},
          {"alternatives",
           {{"type", "array"},
            {"items",
             {{"oneOf", json::array({{{"type", "string"}},
                                     {{"type", "array"}, {"items", {{"type", "string"}}}}})}}},
            {"description", "with alternatives > 0: the other translations, best first"}}},
          {"detectedLanguage",
           {{"oneOf", json::array({detected, {{"type", "array"}, {"items", detected}}})},
            {"description", "with source auto: the language found"}}},
          {"fromMemory",
           {{"oneOf", json::array({memory_mark, {{"type", "array"}, {"items", memory_mark}}})}}}}}};
    // Here q is a single string, not the string or array that TranslateRequest takes.
    s["DetectRequest"] = {{"type", "object"},
                          {"required", json::array({"q"})},
                          {"properties", {{"q", {{"type", "string"}}}, {"api_key", api_key}}}};
    // Already the whole array, so the detect operation refers to it directly, whereas languages
    // wraps Language in an array of its own.
    s["DetectedLanguages"] = {{"type", "array"}, {"items", detected}};
    s["Language"] = {{"type", "object"},
                     {"required", json::array({"code", "name", "targets"})},
                     {"properties",
                      {{"code", {{"type", "string"}}},
                       {"name", {{"type", "string"}, {"description", "English name"}}},
                       {"targets", {{"type", "array"}, {"items", {{"type", "string"}}}}}}}};
    // A language without its targets, used for both the source and the target default below.
    const json named_language = {
        {"type", "object"},
        {"properties", {{"code", {{"type", "string"}}}, {"name", {{"type", "string"}}}}}};
    // Has no required list, so the shorter example given with the operation still fits the schema.
    s["FrontendSettings"] = {
        {"type", "object"},
        {"properties",
         {{"charLimit", {{"type", "integer"}, {"description", "-1: no limit"}}},
          {"frontendTimeout", {{"type", "integer"}}},
          {"apiKeys", {{"type", "boolean"}}},
          {"keyRequired", {{"type", "boolean"}}},
          {"suggestions", {{"type", "boolean"}}},
          {"filesTranslation", {{"type", "boolean"}}},
          {"supportedFilesFormat", {{"type", "array"}, {"items", {{"type", "string"}}}}},
          {"language",
           {{"type", "object"},
            {"properties", {{"source", named_language}, {"target", named_language}}}}}}}};
    // contentMediaType is how OpenAPI 3.1 marks binary content, in place of the format: binary of
    // 3.0.
    s["FileRequest"] = {
        {"type", "object"},
        {"required", json::array({"file", "source", "target"})},
        {"properties",
         {{"file", {{"type", "string"}, {"contentMediaType", "application/octet-stream"}}},
          {"source", {{"type", "string"}}},
          {"target", {{"type", "string"}}},
          {"api_key", api_key}}}};
    s["FileAnswer"] = {
        {"type", "object"},
        {"required", json::array({"translatedFileUrl"})},
        {"properties", {{"translatedFileUrl", {{"type", "string"}, {"format", "uri"}}}}}};
    s["SuggestRequest"] = {{"type", "object"},
                           {"required", json::array({"q", "s", "source", "target"})},
                           {"properties",
                            {{"q", {{"type", "string"}, {"description", "the original text"}}},
                             {"s", {{"type", "string"}, {"description", "its better translation"}}},
                             {"source", {{"type", "string"}}},
                             {"target", {{"type", "string"}}},
                             {"api_key", api_key}}}};
    // Serves both answers of the health route, 200 and 503; the status field tells loading from
    // draining.
    s["Health"] = {
        {"type", "object"},
        {"properties",
         {{"status", {{"type", "string"}, {"enum", json::array({"ok", "loading", "draining"})}}}}}};
    return s;
}

// What a route takes and answers, beyond what the route table says.
json operation(const Route& route) {
    // The switch has no default, so a compiler that warns about unhandled enumerators can point
    // out a new RouteId. Without a case of its own a route would be described by its summary
    // alone.
    json op;
    switch (route.id) {
        case RouteId::translate:
            op["operationId"] = "translate";
            // Each inner pair is a name and its example, so the list becomes an object with the
            // keys text, auto, texts and html. The samples should stay valid against
            // TranslateRequest, since tools offer them as ready requests.
            op["requestBody"] = request_body(
                "TranslateRequest",
                {{"text", example("a text, as every LibreTranslate client sends it",
                                  {{"q", "Hello world!"}, {"source", "en"}, {"target", "fr"}})},
                 {"auto", example("the language detected, with two alternatives",
                                  {{"q", "Wie spät ist es?"},
                                   {"source", "auto"},
                                   {"target", "en"},
                                   {"alternatives", 2}})},
                 {"texts", example("several texts at once",
                                   {{"q", json::array({"Good morning.", "Good night."})},
                                    {"source", "en"},
                                    {"target", "es"}})},
                 {"html", example("HTML, its markup kept",
                                  {{"q", "<p>Click <a href=\"/next\">here</a> to go on.</p>"},
                                   {"source", "en"},
                                   {"target", "de"},
                                   {"format", "html"}})}});
            // Only 200 and 413 are given here; refusals adds the four common codes.
            op["responses"] = refusals(
                {{"200", json_answer("the translations", reference("TranslateAnswer"),
                                     {{"translatedText", "Bonjour le monde !"}})},
                 {"413",
                  error_answer("the texts are longer than --char-limit or the body too large")}});
            break;
        case RouteId::detect:
            op["operationId"] = "detect";
            // A single pair in double braces is still an object, {"text": ...}; one pair of braces
            // fewer would make it an array.
            op["requestBody"] = request_body(
                "DetectRequest", {{"text", example("a text", {{"q", "Bonjour tout le monde"}})}});
            op["responses"] = refusals(
                {{"200",
                  json_answer("the likeliest languages, best first", reference("DetectedLanguages"),
                              json::array({{{"confidence", 96.0}, {"language", "fr"}}}))}});
            break;
        case RouteId::languages:
            op["operationId"] = "languages";
            // Assigned without refusals, so 200 is the only answer described for this route.
            op["responses"] = {
                {"200", json_answer("every language of the model",
                                    {{"type", "array"}, {"items", reference("Language")}},
                                    json::array({{{"code", "en"},
                                                  {"name", "English"},
                                                  {"targets", json::array({"en", "fr"})}}}))}};
            break;
        case RouteId::frontend_settings:
            op["operationId"] = "frontendSettings";
            op["responses"] = {
                {"200", json_answer("the server's limits and a client's defaults",
                                    reference("FrontendSettings"),
                                    {{"charLimit", -1},
                                     {"keyRequired", false},
                                     {"language",
                                      {{"source", {{"code", "auto"}, {"name", "Auto Detect"}}},
                                       {"target", {{"code", "es"}, {"name", "Spanish"}}}}}})}};
            break;
        case RouteId::translate_file:
            op["operationId"] = "translateFile";
            // Built by hand because a file is described as a multipart upload only; request_body
            // would also offer JSON and the URL-encoded form.
            op["requestBody"] = {
                {"required", true},
                {"content", {{"multipart/form-data", {{"schema", reference("FileRequest")}}}}}};
            // The last part of the example address is the name that /download_file takes as its
            // path parameter.
            op["responses"] = refusals(
                {{"200",
                  json_answer("where to download the translated file", reference("FileAnswer"),
                              {{"translatedFileUrl",
                                "http://127.0.0.1:5000/download_file/"
                                "0123456789abcdef0123456789abcdef.report_de.docx"}})},
                 {"413", error_answer("the file is larger than --file-limit")}});
            break;
        case RouteId::download_file:
            op["operationId"] = "downloadFile";
            op["parameters"] = path_parameter("name", "the name /translate_file answered");
            // The type given is the general one for bytes, since the files can be of several
            // formats.
            op["responses"] = {
                {"200",
                 {{"description", "the translated file, named by Content-Disposition"},
                  {"content", {{"application/octet-stream", {{"schema", {{"type", "string"}}}}}}}}},
                {"404", error_answer("no such file, or it has been deleted")}};
            break;
        case RouteId::suggest:
            op["operationId"] = "suggest";
            op["requestBody"] =
                request_body("SuggestRequest", {{"pair", example("a better translation of a text",
                                                                 {{"q", "Hello world!"},
                                                                  {"s", "Bonjour tout le monde !"},
                                                                  {"source", "en"},
                                                                  {"target", "fr"}})}});
            // The answer's schema is a plain object written in place, as no other operation shares
            // it.
            op["responses"] = refusals(
                {{"200", json_answer("stored", {{"type", "object"}}, {{"success", true}})}});
            break;
        case RouteId::health:
            op["operationId"] = "health";
            // The 503 here carries the Health body, not an Error. Passing these answers through
            // refusals would replace it with the general 503.
            op["responses"] = {
                {"200", json_answer("the model is ready", reference("Health"), {{"status", "ok"}})},
                {"503",
                 json_answer("loading or draining", reference("Health"), {{"status", "loading"}})}};
            break;
        case RouteId::metrics:
            op["operationId"] = "metrics";
            // A missing metrics token is described as 401, apart from the 403 the API routes give
            // for a key.
            op["responses"] = {
                {"200",
                 {{"description", "Prometheus's text format"},
                  {"content", {{"text/plain", {{"schema", {{"type", "string"}}}}}}}}},
                {"401", error_answer("a bearer token is needed (--metrics-token-file)")}};
            break;
        case RouteId::page:
        case RouteId::api_docs:
            // The two pages share everything but the id, which OpenAPI wants to be unique among
            // all operations.
            op["operationId"] = route.id == RouteId::page ? "page" : "apiDocs";
            op["responses"] = {
                {"200",
                 {{"description", "an HTML page"},
                  {"content", {{"text/html", {{"schema", {{"type", "string"}}}}}}}}}};
            break;
        case RouteId::page_file:
            op["operationId"] = "pageFile";
            op["parameters"] = path_parameter("file", "the file's name, such as page.js");
            // This 404 has no content entry, so no Error body is promised, unlike the one of
            // download_file.
            op["responses"] = {{"200", {{"description", "the file"}}},
                               {"404", {{"description", "no such file"}}}};
            break;
        case RouteId::api_description:
            op["operationId"] = "apiDescription";
            op["responses"] = {
                {"200",
                 {{"description", "this description"},
                  {"content", {{"application/json", {{"schema", {{"type", "object"}}}}}}}}}};
            break;
    }
    // Set after the switch so that each route gets it, and the text stays in the route table
    // alone.
    op["summary"] = std::string(route.description);
    return op;
}

}  // namespace

std::string api_description(const DescribedServer& server) {
    // Starts as an empty object, because a default json value is null and would be written as null
    // if no route were added.
    json paths = json::object();
    for (const Route& route : routes()) {
        // The metrics route is left out when the server does not offer it; the other routes are
        // always described.
        if (route.id == RouteId::metrics && !server.metrics) continue;
        std::string method(route.method);
        // OpenAPI's keys for methods are lower case, so "GET" becomes "get".
        for (char& c : method) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Routes with the same path and different methods share one path entry; the same path and
        // method twice would keep only the later one.
        paths[std::string(route.path)][method] = operation(route);
    }
    // The server address "/" is relative to where the description was fetched, so it holds for
    // whatever host and port the server has.
    const json description = {{"openapi", "3.1.0"},
                              {"info",
                               {{"title", "nllb-server"},
                                {"version", std::string(server.version)},
                                {"description",
                                 "An offline translation server that speaks LibreTranslate's API, "
                                 "so that LibreTranslate's "
                                 "clients translate with a local NLLB-200 model. Every POST takes "
                                 "its fields as JSON, as a "
                                 "URL-encoded form or as a multipart form."}}},
                              {"servers", json::array({{{"url", "/"}}})},
                              {"paths", std::move(paths)},
                              {"components", {{"schemas", schemas()}}}};
    // Indents by two spaces. dump throws on a string that is not valid UTF-8, so the route table's
    // texts, the version and the literals above, such as the one with "spät", all have to be
    // UTF-8.
    return description.dump(2);
}

}  // namespace nllb::server
