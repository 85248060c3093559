// libFuzzer entry point: the input is read as a block (an element tree, runs,
// atoms), a translation and an alignment, none of them trusted: indices past
// the elements, pairs out of range, reversed, overlapping or to nothing,
// sentences out of order. A crash, a sanitizer report or a projection that
// breaks a guarantee of markup_projection.h (projection_invariants.h) is a
// finding; the fault is printed before the abort.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "markup/markup_projection.h"
#include "projection_invariants.h"

namespace {

using namespace nllb::markup;

class Bytes {
public:
    Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }
    std::size_t below(std::size_t bound) { return bound == 0 ? 0 : next() % bound; }

    // Mostly within [0, bound], sometimes just past it or far past it.
    std::size_t offset(std::size_t bound) {
        const uint8_t kind = next();
        if (kind < 8) return std::numeric_limits<std::size_t>::max() - kind;
        if (kind < 24) return bound + kind % 4;
        return below(bound + 1);
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// Pieces of text that exercise the word rules: letters, spaces of three
// kinds, punctuation, an ideograph, and a byte that starts no character.
std::string text(Bytes& in, std::size_t max_tokens) {
    static const char* const kTokens[] = {
        "a",        "bc",           " ",  " ",   ".", "(", "\xE4\xB8\xAD", "\xE6\x96\x87",
        "\xC2\xA0", "\xE3\x80\x80", "\n", "\xC3"};
    std::string out;
    const std::size_t tokens = in.below(max_tokens + 1);
    for (std::size_t i = 0; i < tokens; ++i) out += kTokens[in.below(std::size(kTokens))];
    return out;
}

struct Tree {
    std::vector<std::ptrdiff_t> parents;  // an element's parent is an earlier element, or -1

    std::vector<std::size_t> style_of(std::ptrdiff_t node) const {
        std::vector<std::size_t> style;
        for (; node >= 0; node = parents[node]) style.insert(style.begin(), node);
        return style;
    }
};

std::vector<std::size_t> style(Bytes& in, const Tree& tree, bool well_formed) {
    if (well_formed) {
        return tree.style_of(static_cast<std::ptrdiff_t>(in.below(tree.parents.size() + 1)) - 1);
    }
    std::vector<std::size_t> style(in.below(5));
    for (std::size_t& element : style) element = in.below(tree.parents.size() + 3);
    return style;
}

ByteRange range(Bytes& in, std::size_t bound) { return {in.offset(bound), in.offset(bound)}; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Bytes in(data, size);
    const bool well_formed = in.next() % 4 != 0;
    Tree tree;
    tree.parents.resize(in.below(10));
    for (std::size_t n = 0; n < tree.parents.size(); ++n) {
        tree.parents[n] = static_cast<std::ptrdiff_t>(in.below(n + 1)) - 1;
    }
    Block block;
    block.elements.resize(in.below(tree.parents.size() + 1));  // the rest are out of range
    for (Element& element : block.elements) element.whole = in.next() % 2 == 1;
    block.runs.resize(in.below(7));
    std::size_t plain_size = 0;
    for (Run& run : block.runs) {
        run.text = text(in, 5);
        run.style = style(in, tree, well_formed);
        run.verbatim = in.next() % 5 == 0;
        plain_size += run.text.size();
    }
    block.atoms.resize(in.below(4));
    for (Atom& atom : block.atoms) {
        atom.offset = in.offset(plain_size);
        atom.id = in.next();
        atom.style = style(in, tree, well_formed);
    }
    Translation translation;
    translation.text = text(in, 12);
    translation.alignment.resize(in.below(16));
    for (AlignedPiece& piece : translation.alignment) {
        piece.target = range(in, translation.text.size());
        piece.source = range(in, plain_size);
    }
    translation.sentences.resize(in.below(4));
    for (SentencePair& sentence : translation.sentences) {
        sentence.source = range(in, plain_size);
        sentence.target = range(in, translation.text.size());
    }
    const Projection projection = project(block, translation);
    const std::string faults =
        nllb::testing::projection_faults({block, translation, projection, well_formed});
    if (!faults.empty()) {
        std::fprintf(stderr, "%s", faults.c_str());
        std::abort();
    }
    return 0;
}
