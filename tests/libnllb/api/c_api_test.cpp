// The public C functions: defaults, the output buffer contract, the error
// table, hostile input and independent handles.
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "c_api_test_support.h"

namespace nllb_test {
namespace {

using CApi = LoadedInt8Model;

TEST_F(CApi, DefaultOptionsAreTheDocumentedOnes) {
    nllb_options options;
    // Fills the struct with a pattern that matches none of the defaults, so a field the function
    // leaves out would be noticed.
    std::memset(&options, 0x7F, sizeof options);
    nllb_options_defaults(&options, sizeof options);
    // A successful call also leaves the error message empty.
    EXPECT_STREQ(nllb_last_error(), "");
    EXPECT_EQ(options.size, static_cast<int32_t>(sizeof(nllb_options)));
    EXPECT_EQ(options.beam_size, 4);
    EXPECT_EQ(options.max_decoding_length, 256);
    EXPECT_EQ(options.length_penalty, 1.0f);
    EXPECT_EQ(options.threads, 0);
    EXPECT_EQ(options.split_sentences, 1);
    EXPECT_EQ(options.repetition_penalty, 1.0f);
    EXPECT_EQ(options.no_repeat_ngram_size, 0);
    EXPECT_EQ(options.disable_unk, 0);
    EXPECT_EQ(options.replace_unknowns, 0);
    EXPECT_EQ(options.num_hypotheses, 1);
}

// Programs built against the first header pass a 24-byte struct: the old
// function must write nothing past it, and the new one what the size says.
TEST_F(CApi, DefaultsWriteOnlyTheCallersBytes) {
    // The 24 bytes still include split_sentences, which is why that field is checked below and
    // num_hypotheses is not.
    constexpr int first_size = 24;
    // The 16 spare bytes serve two purposes: 8 act as the extra fields of a larger struct, and the
    // last 8 stay behind as a guard area.
    unsigned char memory[sizeof(nllb_options) + 16];
    std::memset(memory, 0xAB, sizeof memory);
    auto* options = reinterpret_cast<nllb_options*>(memory);
    nllb_default_options(options);
    EXPECT_EQ(options->size, first_size);
    EXPECT_EQ(options->beam_size, 4);
    EXPECT_EQ(options->split_sentences, 1);
    // The bytes from 24 on must keep the 0xAB pattern. In an old program they would belong to
    // whatever lies behind its smaller struct.
    for (std::size_t i = first_size; i < sizeof memory; ++i) ASSERT_EQ(memory[i], 0xAB) << "byte " << i;

    // A struct of a newer header: the known fields, then zeros up to its size.
    std::memset(memory, 0xAB, sizeof memory);
    nllb_options_defaults(options, sizeof(nllb_options) + 8);
    EXPECT_EQ(options->size, static_cast<int32_t>(sizeof(nllb_options) + 8));
    EXPECT_EQ(options->num_hypotheses, 1);
    for (std::size_t i = sizeof(nllb_options); i < sizeof(nllb_options) + 8; ++i) EXPECT_EQ(memory[i], 0) << i;
    for (std::size_t i = sizeof(nllb_options) + 8; i < sizeof memory; ++i) EXPECT_EQ(memory[i], 0xAB) << i;
    // ... which a translation accepts while those bytes stay zero.
    options->split_sentences = 0;
    EXPECT_GE(translate(handle, "Hello world!", "eng_Latn", "fra_Latn", options).status, 0);
    // Sets one byte inside the 8 that this library does not know. A non-zero value there may be a
    // request it cannot honour, so the call is refused instead of the byte being ignored.
    memory[sizeof(nllb_options) + 3] = 1;
    EXPECT_LT(translate(handle, "Hello world!", "eng_Latn", "fra_Latn", options).status, 0);
    EXPECT_NE(std::string(nllb_last_error()).find("is not zero"), std::string::npos) << nllb_last_error();

    // Any size the reading functions take, down to a struct that ends after
    // beam_size; one smaller than the size field writes nothing.
    std::memset(memory, 0xAB, sizeof memory);
    // 8 bytes are two int32_t fields, size and beam_size.
    nllb_options_defaults(options, 8);
    EXPECT_STREQ(nllb_last_error(), "");
    EXPECT_EQ(options->size, 8);
    EXPECT_EQ(options->beam_size, 4);
    for (std::size_t i = 8; i < sizeof memory; ++i) ASSERT_EQ(memory[i], 0xAB) << "byte " << i;
    EXPECT_GE(translate(handle, "Hello world!", "eng_Latn", "fra_Latn", options).status, 0);
    std::memset(memory, 0xAB, sizeof memory);
    // 3 bytes cannot even hold the 4-byte size field, so the call must report the size and leave
    // the memory as it was.
    nllb_options_defaults(options, 3);
    EXPECT_NE(std::string(nllb_last_error()).find("size 3"), std::string::npos)
        << nllb_last_error();
    EXPECT_EQ(memory[0], 0xAB);
    // 1 << 20 is 1048576 bytes. Filling that many with zeros would run far beyond the array, so
    // the size has to be refused before the first byte is written.
    nllb_options_defaults(options, 1 << 20);
    EXPECT_STRNE(nllb_last_error(), "");
    EXPECT_EQ(memory[0], 0xAB);

    nllb_default_options(nullptr);  // ignored, no crash
    EXPECT_STREQ(nllb_last_error(), "options is NULL");
    nllb_options_defaults(nullptr, sizeof(nllb_options));
    EXPECT_STREQ(nllb_last_error(), "options is NULL");
}

TEST_F(CApi, TranslateUsesTheDefaults) {
    const char* text = "Hello world!";
    char output[1024];
    // With the buffer full of 'x', the string built from it below ends in the right place only if
    // the library wrote the zero byte itself.
    std::memset(output, 'x', sizeof output);
    nllb_translate(handle, text, "eng_Latn", "fra_Latn", output, sizeof output);

    nllb_options defaults;
    nllb_default_options(&defaults);
    const CallResult with_defaults = translate(handle, text, "eng_Latn", "fra_Latn", &defaults);
    const CallResult with_null = translate(handle, text, "eng_Latn", "fra_Latn", nullptr);
    // The status is the length of the translation in bytes. Asking for more than 0 keeps the
    // comparisons below from passing on empty strings.
    ASSERT_GT(with_defaults.status, 0);
    EXPECT_EQ(std::string(output), with_defaults.text);
    EXPECT_EQ(with_null.text, with_defaults.text);
    EXPECT_EQ(with_null.status, with_defaults.status);
}

TEST_F(CApi, CutsATooLongTranslationAtACharacterBoundary) {
    // Golden c06 with the int8 model and greedy search gives "ño", which starts
    // with a two-byte character.
    const nllb_options greedy = options_for(1, 32);
    const CallResult whole = translate(handle, "This is a test.", "eng_Latn", "eng_Latn", &greedy);
    ASSERT_EQ(whole.text, "\xC3\xB1o");  // "ño": 2 + 1 bytes
    ASSERT_EQ(whole.status, 3);

    // output_size counts the zero byte, so the text itself gets one byte less.
    struct Case {
        int32_t output_size;
        std::string expected;
    };
    const Case cases[] = {
        {4, "\xC3\xB1o"},  // exact fit
        {3, "\xC3\xB1"},   // cut after a whole character
        {2, ""},           // the cut would split "ñ": nothing of it is written
        {1, ""},           // room for the zero byte only
    };
    // With size 3 there are 2 bytes for text, just enough for the two-byte "ñ". With size 2 only 1
    // is left, and the character is dropped whole. The status stays 3 in both cases, so a caller
    // sees the cut from status >= output_size and knows the buffer it needs: status + 1.
    for (const auto& c : cases) {
        const CallResult cut =
            translate(handle, "This is a test.", "eng_Latn", "eng_Latn", &greedy, c.output_size);
        EXPECT_EQ(cut.text, c.expected) << c.output_size;
        EXPECT_EQ(cut.status, 3) << "the full length is reported, size " << c.output_size;
    }
}

TEST_F(CApi, ErrorsReturnNegativeLeaveAnEmptyStringAndSayWhy) {
    // Starts from valid options and changes only what the case is about, so that an error can be
    // put down to that change.
    const auto with = [](auto change) {
        nllb_options options = options_for(4, 32);
        change(options);
        return options;
    };
    const nllb_options bad_beam = with([](nllb_options& o) { o.beam_size = 0; });
    const nllb_options bad_length = with([](nllb_options& o) { o.max_decoding_length = 0; });
    const nllb_options absurd_length = with([](nllb_options& o) { o.max_decoding_length = 1 << 30; });
    const nllb_options bad_size = with([](nllb_options& o) { o.size = 0; });
    const nllb_options huge_size = with([](nllb_options& o) { o.size = 1 << 20; });
    const nllb_options no_penalty = with([](nllb_options& o) { o.repetition_penalty = 0.0f; });
    // Comparisons with NaN are false, so a test such as "value <= 0" would let it through. It
    // needs a case of its own.
    const nllb_options nan_penalty = with([](nllb_options& o) { o.repetition_penalty = std::nanf(""); });
    const nllb_options negative_ngram = with([](nllb_options& o) { o.no_repeat_ngram_size = -2; });
    // Two hypotheses are fine with beam 4, so the beam has to be lowered to 1 as well to reach
    // this error.
    const nllb_options greedy_alternatives = with([](nllb_options& o) {
        o.beam_size = 1;
        o.num_hypotheses = 2;
    });
    // One more than the beam size of 4 set by options_for, the smallest count that breaks the
    // limit.
    const nllb_options too_many = with([](nllb_options& o) { o.num_hypotheses = 5; });
    const nllb_options no_alternative = with([](nllb_options& o) { o.num_hypotheses = 0; });
    // Its address is a valid pointer that nllb_init never returned. The library has to recognise
    // that without treating the memory behind it as a translator.
    int not_a_handle = 0;

    struct Case {
        const char* name;
        void* handle;
        const char* text;
        const char* source;
        const char* target;
        const nllb_options* options;
        const char* message;  // what nllb_last_error must say
    };
    // Each message is searched for as a part of the full text, so only the telling words are
    // listed. The case with an empty text shows that the languages are checked even when there is
    // nothing to translate.
    const Case cases[] = {
        {"null handle", nullptr, "Hello", "eng_Latn", "fra_Latn", nullptr, "translator is NULL"},
        {"made-up handle", &not_a_handle, "Hello", "eng_Latn", "fra_Latn", nullptr, "not a live handle"},
        {"null text", handle, nullptr, "eng_Latn", "fra_Latn", nullptr, "text is NULL"},
        {"null source", handle, "Hello", nullptr, "fra_Latn", nullptr, "source_lang is NULL"},
        {"null target", handle, "Hello", "eng_Latn", nullptr, nullptr, "target_lang is NULL"},
        {"unknown source", handle, "Hello", "xyz_Latn", "fra_Latn", nullptr,
         "unknown source language \"xyz_Latn\""},
        {"unknown target", handle, "Hello", "eng_Latn", "xx_Latn", nullptr, "unknown target language \"xx_Latn\""},
        {"piece as language", handle, "Hello", "eng_Latn", "\xE2\x96\x81The", nullptr,
         "unknown target language \"\xE2\x96\x81The\""},
        {"unknown language, empty text", handle, "", "eng_Latn", "xyz_Latn", nullptr, "unknown target language"},
        {"beam 0", handle, "Hello", "eng_Latn", "fra_Latn", &bad_beam, "beam_size must be between 1 and 64, not 0"},
        {"max length 0", handle, "Hello", "eng_Latn", "fra_Latn", &bad_length, "max_decoding_length must be"},
        {"absurd max length", handle, "Hello", "eng_Latn", "fra_Latn", &absurd_length, "max_decoding_length must be"},
        {"options size 0", handle, "Hello", "eng_Latn", "fra_Latn", &bad_size, "nllb_options.size 0"},
        {"options size huge", handle, "Hello", "eng_Latn", "fra_Latn", &huge_size, "larger than 4096"},
        {"repetition penalty 0", handle, "Hello", "eng_Latn", "fra_Latn", &no_penalty, "repetition_penalty must be"},
        {"repetition penalty NaN", handle, "Hello", "eng_Latn", "fra_Latn", &nan_penalty, "repetition_penalty must be"},
        {"negative n-gram", handle, "Hello", "eng_Latn", "fra_Latn", &negative_ngram,
         "no_repeat_ngram_size must not be negative, not -2"},
        {"greedy alternatives", handle, "Hello", "eng_Latn", "fra_Latn", &greedy_alternatives,
         "num_hypotheses must be 1 with greedy search"},
        {"more alternatives than beams", handle, "Hello", "eng_Latn", "fra_Latn", &too_many,
         "num_hypotheses must be between 1 and beam_size 4, not 5"},
        {"no alternative", handle, "Hello", "eng_Latn", "fra_Latn", &no_alternative, "num_hypotheses must be"},
    };
    // Each failure must show in three ways: a negative status, an empty output string and a
    // message that names the cause.
    for (const auto& c : cases) {
        const CallResult result = translate(c.handle, c.text, c.source, c.target, c.options);
        EXPECT_LT(result.status, 0) << c.name;
        EXPECT_EQ(result.text, "") << c.name;
        EXPECT_NE(std::string(nllb_last_error()).find(c.message), std::string::npos)
            << c.name << ": " << nllb_last_error();
    }
    // A success clears the message.
    EXPECT_GE(translate(handle, "Hello", "eng_Latn", "fra_Latn", nullptr).status, 0);
    EXPECT_STREQ(nllb_last_error(), "");
    // A huge language code is not copied whole into the message.
    const std::string long_code(100000, 'x');
    EXPECT_LT(translate(handle, "Hello", long_code.c_str(), "fra_Latn", nullptr).status, 0);
    // The code alone has 100000 characters, so a message below 200 shows that it was shortened.
    EXPECT_LT(std::strlen(nllb_last_error()), 200u);

    // No buffer to write to: negative, nothing touched.
    char untouched[4] = {'a', 'b', 'c', '\0'};
    // The output arguments are checked too: a null buffer and a size of 0 or less are errors,
    // because not even the zero byte could be stored.
    EXPECT_LT(nllb_translate_with_options(handle, "Hello", "eng_Latn", "fra_Latn", nullptr, nullptr, 16), 0);
    EXPECT_STREQ(nllb_last_error(), "output is NULL");
    EXPECT_LT(nllb_translate_with_options(handle, "Hello", "eng_Latn", "fra_Latn", nullptr, untouched, 0), 0);
    EXPECT_STREQ(nllb_last_error(), "output_size must be positive, not 0");
    EXPECT_LT(nllb_translate_with_options(handle, "Hello", "eng_Latn", "fra_Latn", nullptr, untouched, -4), 0);
    EXPECT_STREQ(untouched, "abc");
    // nllb_translate returns no status, so the unchanged buffer is what can be checked here. A
    // size of 0 forbids writing even the empty string that other failures leave.
    nllb_translate(nullptr, "Hello", "eng_Latn", "fra_Latn", untouched, 0);
    // With everything else null the call must simply return.
    nllb_translate(handle, nullptr, nullptr, nullptr, nullptr, 0);
    EXPECT_STREQ(untouched, "abc");
}

TEST_F(CApi, ASmallerOptionsStructUsesDefaultsForTheRest) {
    // The caller's struct ends after beam_size; the bytes after it are garbage
    // that would be invalid if read.
    nllb_options options = options_for(1, 0);
    // 8 bytes: the size field and beam_size. The length limit of 0 passed to options_for lies
    // beyond them as well, and it would be refused if it were read.
    options.size = sizeof(int32_t) * 2;
    options.length_penalty = -1e30f;
    options.threads = -3;
    const CallResult result = translate(handle, "Hello world!", "eng_Latn", "fra_Latn", &options);
    EXPECT_GE(result.status, 0);

    // The same call with explicit defaults for the later fields agrees.
    nllb_options explicit_defaults = options_for(1, 256);
    explicit_defaults.split_sentences = 1;
    EXPECT_EQ(translate(handle, "Hello world!", "eng_Latn", "fra_Latn", &explicit_defaults).text,
              result.text);
}

TEST_F(CApi, ALengthLimitBeyondThePositionTableIsLoweredToIt) {
    // The fixture's position tables have 256 rows: any longer limit must act
    // like 256 instead of reading past the table.
    const nllb_options table_size = options_for(1, 256);
    // 4096 is within the range the options check accepts, so the lowering has to happen later,
    // against the size of the loaded model.
    const nllb_options longest = options_for(1, 4096);
    const char* text = "The quick brown fox jumps over the lazy dog.";
    const CallResult expected = translate(handle, text, "eng_Latn", "deu_Latn", &table_size);
    const CallResult lowered = translate(handle, text, "eng_Latn", "deu_Latn", &longest);
    // Rules out that both calls failed and the two texts are equal only because both are empty.
    ASSERT_GE(expected.status, 0);
    EXPECT_EQ(lowered.text, expected.text);
}

TEST_F(CApi, BlankTextGivesAnEmptyTranslation) {
    for (const char* blank : {"", " ", "  \t \n "}) {
        // Status 0 means success with a length of zero. It must not be confused with an error,
        // which is negative.
        const CallResult result = translate(handle, blank, "eng_Latn", "fra_Latn", nullptr);
        EXPECT_EQ(result.status, 0) << '"' << blank << '"';
        EXPECT_EQ(result.text, "");
    }
}

TEST_F(CApi, InvalidUtf8IsReadAsReplacementCharacters) {
    const nllb_options greedy = options_for(1, 32);
    // Three different defects: \xFF never occurs in UTF-8, \xC3 announces a second byte but is
    // followed by a space, and \x80 is a continuation byte with nothing before it. Each becomes
    // one U+FFFD, the bytes EF BF BD in the text compared with.
    const CallResult broken = translate(handle, "Hello\xFF\xC3 world\x80", "eng_Latn", "fra_Latn", &greedy);
    const CallResult replaced = translate(
        handle, "Hello\xEF\xBF\xBD\xEF\xBF\xBD world\xEF\xBF\xBD", "eng_Latn", "fra_Latn", &greedy);
    EXPECT_GE(broken.status, 0);
    EXPECT_EQ(broken.text, replaced.text);
}

TEST_F(CApi, AnEnormousTextIsTranslatedWithoutCrashing) {
    std::string enormous;
    while (enormous.size() < 1'000'000) enormous += "The quick brown fox jumps over the lazy dog. ";
    // The sentence with its space has 45 bytes, so the loop stops after 22223 copies at 1000035
    // bytes. Greedy search and a limit of 8 keep the run time bearable.
    const nllb_options greedy = options_for(1, 8);
    const CallResult result = translate(handle, enormous.c_str(), "eng_Latn", "fra_Latn", &greedy);
    EXPECT_GE(result.status, 0);
}

TEST_F(CApi, AStaleHandleIsRefused) {
    void* other = nllb_init(model_dir("model-f32").c_str(), spm_file().c_str());
    ASSERT_NE(other, nullptr);
    nllb_uninit(other);
    // After the release the pointer serves only as a value to look up. The library must refuse it
    // without reading the memory it used to point to.
    EXPECT_LT(translate(other, "Hello", "eng_Latn", "fra_Latn", nullptr).status, 0);
    nllb_uninit(other);  // a second release is ignored
    // Releasing a null handle is allowed and does nothing.
    nllb_uninit(nullptr);
    // The handle of this fixture is unaffected.
    EXPECT_GE(translate(handle, "Hello", "eng_Latn", "fra_Latn", nullptr).status, 0);
}

TEST(CApiInit, RefusesWhatCannotBeLoaded) {
    const std::string model = model_dir("model-int8");
    const std::string spm = spm_file();
    const std::string missing = (fixture_root / "no-such-thing").string();
    // A file that exists and can be read but is no SentencePiece model, so the refusal has to come
    // from its content and not from a missing path.
    const std::string not_spm = (fixture_root / "golden.json").string();
    EXPECT_EQ(nllb_init(nullptr, spm.c_str()), nullptr);
    EXPECT_STREQ(nllb_last_error(), "model_dir is NULL");
    EXPECT_EQ(nllb_init(model.c_str(), nullptr), nullptr);
    EXPECT_STREQ(nllb_last_error(), "spm_model_path is NULL");
    EXPECT_EQ(nllb_init(missing.c_str(), spm.c_str()), nullptr);
    // The message must contain the path, so that the caller can see which of the two arguments was
    // at fault.
    EXPECT_NE(std::string(nllb_last_error()).find("cannot load model " + missing), std::string::npos)
        << nllb_last_error();
    EXPECT_EQ(nllb_init(model.c_str(), missing.c_str()), nullptr);
    EXPECT_NE(std::string(nllb_last_error()).find(missing), std::string::npos) << nllb_last_error();
    // A message longer than the library keeps is cut, still valid UTF-8.
    std::string long_path = missing + "/";
    while (long_path.size() < 5000) long_path += "\xC3\xA9";
    // The path has at least 5000 bytes and is repeated in the message, which forces the cut.
    EXPECT_EQ(nllb_init(long_path.c_str(), spm.c_str()), nullptr);
    const std::string cut = nllb_last_error();
    // The bounds leave the exact limit open: more than 1000 bytes must survive, and the message
    // must stay below 2048.
    EXPECT_GT(cut.size(), 1000u);
    EXPECT_LT(cut.size(), 2048u);
    // The path ends in "é" characters, each the byte pair C3 A9. A last byte of C3 would mean that
    // the cut fell between the two.
    EXPECT_NE(static_cast<unsigned char>(cut.back()), 0xC3) << "cut inside a character";
    EXPECT_EQ(nllb_init(model.c_str(), not_spm.c_str()), nullptr);
    EXPECT_EQ(nllb_init(spm.c_str(), spm.c_str()), nullptr);  // a file, not a model directory
    EXPECT_EQ(nllb_init("", ""), nullptr);
    // A normalization table that would send SentencePiece outside the file.
    const std::string hostile_spm =
        (fixture_root / ".." / "sentence-piece" / "charsmap-out-of-bounds.model").string();
    EXPECT_EQ(nllb_init(model.c_str(), hostile_spm.c_str()), nullptr);
    // Loading with good paths after so many refusals shows that they left nothing behind, and the
    // success clears the message.
    void* loaded = nllb_init(model.c_str(), spm.c_str());
    EXPECT_NE(loaded, nullptr);
    EXPECT_STREQ(nllb_last_error(), "");
    nllb_uninit(loaded);
    // The second release is harmless, but it is reported through nllb_last_error.
    nllb_uninit(loaded);  // no longer live
    EXPECT_STRNE(nllb_last_error(), "");
}

// Two handles on different models, each used by its own thread at the same
// time, give each model's golden results.
TEST(CApiHandles, TwoHandlesAreIndependentAcrossThreads) {
    void* float_model = nllb_init(model_dir("model-f32").c_str(), spm_file().c_str());
    void* int8_model = nllb_init(model_dir("model-int8").c_str(), spm_file().c_str());
    ASSERT_NE(float_model, nullptr);
    ASSERT_NE(int8_model, nullptr);
    ASSERT_NE(float_model, int8_model);

    // Runs the golden cases on one handle and collects the ids that differ. The threads only
    // record, and the checks are made after both have finished.
    const auto translate_all = [](void* handle, const std::string& results, std::vector<std::string>* mismatches) {
        const nllb_options beam2 = options_for(2, 32);
        // Beam 2 matches the "beam2" results that are read from the golden file below.
        for (int round = 0; round < 3; ++round) {
            // The whole list is run three times, so that the two threads overlap for longer and
            // shared state has more chances to show.
            for (const auto& c : golden()["cases"]) {
                const auto text = c["text"].get<std::string>();
                if (text.empty()) continue;
                char output[4096];
                nllb_translate_with_options(handle, text.c_str(), c["src_lang"].get<std::string>().c_str(),
                                            c["tgt_lang"].get<std::string>().c_str(), &beam2, output,
                                            sizeof output);
                if (output != c["results"][results]["beam2"]["text_skip_special"].get<std::string>()) {
                    mismatches->push_back(c["id"].get<std::string>());
                }
            }
        }
    };
    std::vector<std::string> float_mismatches;
    std::vector<std::string> int8_mismatches;
    // Each thread gets its own handle and its own vector, so the lists need no lock. The vectors
    // must stay in place until the joins below.
    std::thread float_thread(translate_all, float_model, "model-f32", &float_mismatches);
    std::thread int8_thread(translate_all, int8_model, "model-int8", &int8_mismatches);
    // Both threads must have ended before the lists are read and before a handle is released.
    float_thread.join();
    int8_thread.join();
    EXPECT_TRUE(float_mismatches.empty()) << ::testing::PrintToString(float_mismatches);
    EXPECT_TRUE(int8_mismatches.empty()) << ::testing::PrintToString(int8_mismatches);

    // Releasing one leaves the other working.
    nllb_uninit(float_model);
    EXPECT_GE(translate(int8_model, "Hello", "eng_Latn", "fra_Latn", nullptr).status, 0);
    // The released handle is refused even though another one is still live, so handles are tracked
    // one by one.
    EXPECT_LT(translate(float_model, "Hello", "eng_Latn", "fra_Latn", nullptr).status, 0);
    nllb_uninit(int8_model);
}

}  // namespace
}  // namespace nllb_test
