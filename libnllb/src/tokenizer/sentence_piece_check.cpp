#include "tokenizer/sentence_piece_check.h"

#include <cstdint>
#include <string>
#include <vector>

#include "error.h"

namespace nllb {
namespace {

// Field numbers of SentencePiece's model message, of its piece message and of
// its normalizer message, as its .proto file gives them.
constexpr uint64_t pieces_field = 1;
constexpr uint64_t piece_text_field = 1;
constexpr uint64_t normalizer_field = 3;
constexpr uint64_t denormalizer_field = 5;
constexpr uint64_t precompiled_charsmap_field = 2;

// The library keeps the rules that match at one text position in an array of
// this many entries on its stack and reads as many entries as matched.
constexpr int max_matches_per_position = 32;

constexpr uint32_t wire_varint = 0;
constexpr uint32_t wire_fixed64 = 1;
constexpr uint32_t wire_length_delimited = 2;
constexpr uint32_t wire_fixed32 = 5;

struct Field {
    uint64_t number = 0;
    uint32_t wire_type = 0;
    std::string_view payload;  // length-delimited fields only
};

// Walks the fields of one protobuf message. Everything the file claims is
// checked against what is left of it.
class ProtoFields {
public:
    explicit ProtoFields(std::string_view message) : rest_(message) {}

    bool next(Field& field) {
        if (rest_.empty()) return false;
        const uint64_t key = varint();
        field.number = key >> 3;
        field.wire_type = static_cast<uint32_t>(key & 7);
        field.payload = {};
        if (field.number == 0) throw Error("field number 0");
        switch (field.wire_type) {
            case wire_varint: varint(); break;
            case wire_fixed64: skip(8); break;
            case wire_fixed32: skip(4); break;
            case wire_length_delimited: {
                const uint64_t length = varint();
                if (length > rest_.size()) throw Error("a field runs past the end of its message");
                field.payload = rest_.substr(0, static_cast<std::size_t>(length));
                rest_.remove_prefix(static_cast<std::size_t>(length));
                break;
            }
            default: throw Error("unsupported wire type " + std::to_string(field.wire_type));
        }
        return true;
    }

private:
    uint64_t varint() {
        uint64_t value = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (rest_.empty()) throw Error("a number runs past the end of its message");
            const auto byte = static_cast<unsigned char>(rest_.front());
            rest_.remove_prefix(1);
            value |= static_cast<uint64_t>(byte & 0x7F) << shift;
            if ((byte & 0x80) == 0) return value;
        }
        throw Error("a number longer than ten bytes");
    }

    void skip(std::size_t bytes) {
        if (bytes > rest_.size()) throw Error("a field runs past the end of its message");
        rest_.remove_prefix(bytes);
    }

    std::string_view rest_;
};

uint32_t little_endian_32(const char* bytes) {
    const auto byte = [&](int i) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])); };
    return byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
}

// One unit of the table's double-array trie (the layout of darts-clone, which
// SentencePiece uses): a transition's label, the offset from a unit to its
// children, whether a rule ends there, and a rule's value.
struct Unit {
    uint32_t bits;
    uint32_t label() const { return bits & 0x800000FFu; }  // leaf units carry the top bit
    uint32_t offset() const { return (bits >> 10) << ((bits & (1u << 9)) >> 6); }
    bool has_leaf() const { return ((bits >> 8) & 1u) != 0; }
    uint32_t value() const { return bits & 0x7FFFFFFFu; }
};

// A precompiled character map: a 32-bit little-endian trie size, the trie's
// units, then the replacement texts, each ended by a zero byte. The library
// follows the trie from unit 0 one text byte at a time: from a node it reads
// the unit at (its children's base) ^ byte for any byte, so every node's 256
// possible children must lie inside the trie; where a rule ends, the value at
// the base is an offset into the texts, read up to its zero byte.
class CharsmapCheck {
public:
    explicit CharsmapCheck(std::string_view blob) {
        if (blob.size() <= 4) {
            throw Error("normalization table of " + std::to_string(blob.size()) + " bytes holds no trie");
        }
        const uint32_t trie_bytes = little_endian_32(blob.data());
        blob.remove_prefix(4);
        if (trie_bytes > blob.size()) {
            throw Error("normalization table: trie of " + std::to_string(trie_bytes) + " bytes in a table of " +
                        std::to_string(blob.size()) + " bytes after its size field");
        }
        texts_ = blob.substr(trie_bytes);
        units_.resize(trie_bytes / 4);
        for (std::size_t i = 0; i < units_.size(); ++i) units_[i] = little_endian_32(blob.data() + 4 * i);
    }

    void run() {
        index_children();
        // A search starts at unit 0; its children are where every text starts.
        std::vector<uint8_t> state(units_.size(), state_unseen);
        std::vector<uint8_t> most_matches(units_.size(), 0);  // on any path below a node
        std::vector<Frame> stack;
        const uint32_t root_base = children_base(0);
        stack.push_back({0, root_base, first_child_[root_base]});
        state[0] = state_open;
        while (!stack.empty()) {
            Frame& frame = stack.back();
            if (frame.next == first_child_[frame.base + 1]) {
                most_matches[frame.node] = frame.most;
                state[frame.node] = state_done;
                stack.pop_back();
                continue;
            }
            const uint32_t child = children_[frame.next];
            const Unit unit = at(child);
            if (state[child] == state_open) throw Error("normalization table: its trie loops");
            if (state[child] == state_unseen) {
                const uint32_t base = children_base(child);
                if (unit.has_leaf()) check_text(at(base).value());
                state[child] = state_open;
                stack.push_back({child, base, first_child_[base]});  // frame is stale from here
                continue;
            }
            const int matches = most_matches[child] + (unit.has_leaf() ? 1 : 0);
            if (matches > max_matches_per_position) {
                throw Error("normalization table: more than " + std::to_string(max_matches_per_position) +
                            " rules match at one position");
            }
            if (matches > frame.most) frame.most = static_cast<uint8_t>(matches);
            ++frame.next;
        }
    }

private:
    static constexpr uint8_t state_unseen = 0;
    static constexpr uint8_t state_open = 1;  // on the current path
    static constexpr uint8_t state_done = 2;

    struct Frame {
        uint32_t node;
        uint32_t base;
        uint32_t next;  // into children_
        uint8_t most = 0;
    };

    // The unit at i is reached from the node whose children start at
    // i ^ label(i), when its label is a byte (leaf units' labels are not):
    // lists every node's children in one pass instead of 256 probes a node.
    // A base past the trie (the trie may end inside a block) has no node.
    void index_children() {
        const auto base_of = [&](uint32_t i) -> std::size_t {
            const uint32_t label = at(i).label();
            return label <= 0xFF ? i ^ label : units_.size();
        };
        first_child_.assign(units_.size() + 1, 0);
        for (uint32_t i = 0; i < units_.size(); ++i) {
            if (const std::size_t base = base_of(i); base < units_.size()) ++first_child_[base + 1];
        }
        for (std::size_t b = 1; b < first_child_.size(); ++b) first_child_[b] += first_child_[b - 1];
        children_.resize(first_child_.back());
        std::vector<uint32_t> filled(first_child_.begin(), first_child_.end() - 1);
        for (uint32_t i = 0; i < units_.size(); ++i) {
            if (const std::size_t base = base_of(i); base < units_.size()) children_[filled[base]++] = i;
        }
    }

    Unit at(uint32_t index) const { return {units_[index]}; }

    // Where node's children start; every one of them must be inside the trie.
    uint32_t children_base(uint32_t node) const {
        if (node >= units_.size()) throw Error("normalization table: a node outside its trie");
        const uint32_t base = node ^ at(node).offset();
        if ((std::size_t{base} | 0xFF) >= units_.size()) {
            throw Error("normalization table: a node's children lie outside its trie of " +
                        std::to_string(units_.size()) + " units");
        }
        return base;
    }

    void check_text(uint32_t offset) const {
        if (offset >= texts_.size() || texts_.find('\0', offset) == std::string_view::npos) {
            throw Error("normalization table: a replacement at byte " + std::to_string(offset) +
                        " is not a zero-ended text inside its " + std::to_string(texts_.size()) + " bytes");
        }
    }

    std::vector<uint32_t> units_;
    std::string_view texts_;
    std::vector<uint32_t> first_child_;  // by base: where its children start in children_
    std::vector<uint32_t> children_;
};

void check_normalizer(std::string_view message) {
    ProtoFields fields(message);
    for (Field field; fields.next(field);) {
        // A field of another wire type is kept by the library as unknown.
        // An empty table is no table: the library then normalizes nothing.
        if (field.number == precompiled_charsmap_field && field.wire_type == wire_length_delimited &&
            !field.payload.empty()) {
            CharsmapCheck(field.payload).run();
        }
    }
}

// The library builds its tries of pieces from zero-ended strings: a zero byte
// would cut a piece short, and at the start leaves an empty key its trie
// builder throws on.
void check_piece(std::string_view message, std::size_t index) {
    ProtoFields fields(message);
    for (Field field; fields.next(field);) {
        if (field.number == piece_text_field && field.wire_type == wire_length_delimited &&
            field.payload.find('\0') != std::string_view::npos) {
            throw Error("piece " + std::to_string(index) + " holds a zero byte");
        }
    }
}

}  // namespace

void check_sentence_piece_model(std::string_view model_bytes) {
    // Every occurrence is checked: the library merges repeated messages and
    // keeps the last table it sees.
    ProtoFields fields(model_bytes);
    std::size_t pieces = 0;
    for (Field field; fields.next(field);) {
        if (field.number == pieces_field && field.wire_type == wire_length_delimited) {
            check_piece(field.payload, pieces++);
        }
        if ((field.number == normalizer_field || field.number == denormalizer_field) &&
            field.wire_type == wire_length_delimited) {
            check_normalizer(field.payload);
        }
    }
}

}  // namespace nllb
