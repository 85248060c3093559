/*
 * Reads a model.bin image front to back through one ByteReader: version and type header, variable
 * records, then aliases, each checked before reading goes on. parse_bytes fills the vectors in
 * file order, and beside them the two hash maps that find uses to look up names. open maps a file
 * and keeps the mapping, while parse borrows the caller's bytes; either way the views hold raw
 * pointers into those bytes and must not outlive them. A fault throws before the ModelFile is
 * returned, so callers get a complete model or none.
 */
#include "format/model_file.h"

#include "error.h"
#include "format/byte_reader.h"

namespace nllb {

namespace {

constexpr std::string_view expected_spec_name = "TransformerSpec";

// Relies on bfloat16 having the highest id: a type added after it is refused until this bound
// moves.
bool known_dtype(uint8_t id) { return id <= static_cast<uint8_t>(DType::bfloat16); }

// product(shape) * item_size, or throws when it does not fit in 64 bits.
uint64_t checked_byte_count(const std::vector<int64_t>& shape, size_t item_size, const std::string& name) {
    // Starting from the item size lets an empty shape, a scalar, come out as one item. Shape {2,
    // 3} with 4-byte items runs 4, 8, 24.
    uint64_t count = item_size;
    for (const int64_t dim : shape) {
        if (__builtin_mul_overflow(count, static_cast<uint64_t>(dim), &count))
            throw Error("variable " + name + ": shape overflows");
    }
    return count;
}

// The order of the reads is the record layout: name, rank, dimensions, dtype, byte count, data. On
// return the reader stands at the next record.
TensorView read_variable(ByteReader& reader) {
    TensorView view;
    view.record_offset = reader.offset();
    view.name = std::string(reader.read_string("variable name"));
    if (view.name.empty()) throw Error("empty variable name at offset " + std::to_string(view.record_offset));
    const uint8_t rank = reader.read_u8("rank of " + view.name);
    // The dims are read one by one, so a huge rank fails on the bytes left.
    if (static_cast<uint64_t>(rank) * 4 > reader.remaining())
        throw Error("model file truncated: shape of " + view.name + " has rank " + std::to_string(rank));
    view.shape.reserve(rank);
    // Dimensions are unsigned 32-bit values widened to int64_t, so they are never negative and the
    // cast in checked_byte_count loses nothing.
    for (unsigned i = 0; i < rank; ++i) view.shape.push_back(reader.read_u32("dimension of " + view.name));
    const uint8_t dtype_id = reader.read_u8("dtype of " + view.name);
    if (!known_dtype(dtype_id))
        throw Error("variable " + view.name + ": unknown dtype id " + std::to_string(dtype_id));
    view.dtype = static_cast<DType>(dtype_id);
    const uint32_t num_bytes = reader.read_u32("byte count of " + view.name);
    // The comparison is made in 64 bits, so a shape needing more than the 32-bit byte count can
    // express is refused instead of matching a truncated value.
    const uint64_t expected = checked_byte_count(view.shape, dtype_size(view.dtype), view.name);
    if (expected != num_bytes) {
        throw Error("variable " + view.name + ": " + std::to_string(num_bytes) + " bytes stored, shape and dtype need " +
                    std::to_string(expected));
    }
    view.data_offset = reader.offset();
    view.data = reader.read_bytes(num_bytes, "data of " + view.name).data();
    view.num_bytes = num_bytes;
    return view;
}

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

int64_t TensorView::num_elements() const {
    int64_t count = 1;
    for (const int64_t dim : shape) count *= dim;  // cannot overflow: checked against num_bytes at parse
    return count;
}

void ModelFile::release(const TensorView& view) const {
    if (mapping_) mapping_->release(view.data, view.num_bytes);
}

ModelFile ModelFile::open(const std::filesystem::path& path) {
    ModelFile file;
    // MappedFile can be neither copied nor moved. Holding it by pointer lets the ModelFile move
    // while the addresses in its views stay the same.
    file.mapping_ = std::make_unique<MappedFile>(path);
    file.parse_bytes(file.mapping_->bytes());
    return file;
}

ModelFile ModelFile::parse(std::span<const uint8_t> bytes) {
    ModelFile file;
    file.parse_bytes(bytes);
    return file;
}

void ModelFile::parse_bytes(std::span<const uint8_t> bytes) {
    ByteReader reader(bytes);
    binary_version_ = reader.read_u32("binary version");
    if (binary_version_ < min_binary_version || binary_version_ > max_binary_version) {
        throw Error("unsupported model.bin binary version " + std::to_string(binary_version_) + " (supported: " +
                    std::to_string(min_binary_version) + " to " + std::to_string(max_binary_version) + ")");
    }
    spec_name_ = std::string(reader.read_string("model type name"));
    if (spec_name_ != expected_spec_name)
        throw Error("unsupported model type \"" + spec_name_ + "\" (expected TransformerSpec)");
    spec_revision_ = reader.read_u32("model type revision");
    if (spec_revision_ < min_spec_revision || spec_revision_ > max_spec_revision)
        throw Error("unsupported TransformerSpec revision " + std::to_string(spec_revision_));

    const uint32_t num_variables = reader.read_u32("variable count");
    // No reserve by num_variables: every record consumes bytes, so the loop is
    // bounded by the file size whatever the count says.
    for (uint32_t i = 0; i < num_variables; ++i) {
        TensorView view = read_variable(reader);
        // The map stores a position, not a pointer, because variables_ may reallocate as it grows.
        // size() before the push_back is the index this view is about to get.
        if (!variable_index_.emplace(view.name, variables_.size()).second)
            throw Error("duplicate variable " + view.name);
        variables_.push_back(std::move(view));
    }

    // Taken before the count is read, so the offset points at the alias count itself.
    aliases_offset_ = reader.offset();
    const uint32_t num_aliases = reader.read_u32("alias count");
    for (uint32_t i = 0; i < num_aliases; ++i) {
        Alias alias;
        alias.name = std::string(reader.read_string("alias name"));
        alias.target = std::string(reader.read_string("alias target"));
        if (alias.name.empty()) throw Error("empty alias name");
        // Checking both maps keeps variable and alias names disjoint, so the order of the lookups
        // in find cannot hide an entry.
        if (variable_index_.count(alias.name) != 0 || alias_targets_.count(alias.name) != 0)
            throw Error("alias " + alias.name + " duplicates another name");
        // Targets are stored variables: chains would need cycle handling and no
        // writer produces them.
        if (variable_index_.count(alias.target) == 0)
            throw Error("alias " + alias.name + " points to missing variable " + alias.target);
        // The map copies both strings first; the next line moves them out of alias.
        alias_targets_.emplace(alias.name, alias.target);
        aliases_.push_back(std::move(alias));
    }
    if (!reader.at_end())
        throw Error("unexpected " + std::to_string(reader.remaining()) + " bytes after the aliases of model.bin");
}

// The pointer refers into variables_, so it lasts only as long as that vector's storage.
const TensorView* ModelFile::find_variable(std::string_view name) const {
    const auto it = variable_index_.find(std::string(name));
    return it == variable_index_.end() ? nullptr : &variables_[it->second];
}

// An exact name wins, first as a variable, then as an alias, whose target parse_bytes has checked
// to exist. Only then is a suffix split off: with alias a for b, "a_scale" is looked up as
// "b_scale".
const TensorView* ModelFile::find(std::string_view name) const {
    if (const TensorView* view = find_variable(name)) return view;
    if (const auto it = alias_targets_.find(std::string(name)); it != alias_targets_.end())
        return find_variable(it->second);
    // An alias never carries its own scale: X_scale is target(X)_scale.
    for (const std::string_view suffix : {std::string_view("_scale"), std::string_view("_zero")}) {
        if (!ends_with(name, suffix)) continue;
        const std::string base(name.substr(0, name.size() - suffix.size()));
        // The result may still be nullptr here, when the target has no stored variable with this
        // suffix.
        if (const auto it = alias_targets_.find(base); it != alias_targets_.end())
            return find_variable(it->second + std::string(suffix));
    }
    return nullptr;
}

}  // namespace nllb
