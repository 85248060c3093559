// Not yet read: a placeholder until the format's reader lands.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "documents/document.h"

namespace nllb::documents {

class EpubDocument : public Document {
public:
    explicit EpubDocument(std::string_view bytes);
    const std::vector<markup::Block>& blocks() const override { return blocks_; }
    std::string render(const std::vector<markup::Projection>& projections) const override;

private:
    std::vector<markup::Block> blocks_;
};

}  // namespace nllb::documents
