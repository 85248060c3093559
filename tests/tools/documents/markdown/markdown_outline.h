// The block structure of a Markdown text as md4c reads it (block types,
// their nesting, heading levels, list tightness, table sizes), without its
// text: what a translation must leave unchanged. A byte order mark is read
// as the programs people use read it: not as text.
#pragma once

#include <md4c.h>

#include <string>
#include <string_view>

namespace nllb::testing {

inline std::string markdown_outline(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // a byte order mark is not text
    struct Outline {
        std::string out;
        static int enter(MD_BLOCKTYPE type, void* detail, void* data) {
            std::string& out = static_cast<Outline*>(data)->out;
            out += "(" + std::to_string(type);
            if (type == MD_BLOCK_H) out += "h" + std::to_string(static_cast<MD_BLOCK_H_DETAIL*>(detail)->level);
            if (type == MD_BLOCK_UL) out += static_cast<MD_BLOCK_UL_DETAIL*>(detail)->is_tight ? "t" : "l";
            if (type == MD_BLOCK_OL) out += static_cast<MD_BLOCK_OL_DETAIL*>(detail)->is_tight ? "t" : "l";
            if (type == MD_BLOCK_TABLE)
                out += "c" + std::to_string(static_cast<MD_BLOCK_TABLE_DETAIL*>(detail)->col_count) + "r" +
                       std::to_string(static_cast<MD_BLOCK_TABLE_DETAIL*>(detail)->body_row_count);
            return 0;
        }
        static int leave(MD_BLOCKTYPE, void*, void* data) {
            static_cast<Outline*>(data)->out += ")";
            return 0;
        }
        static int span(MD_SPANTYPE, void*, void*) { return 0; }
        static int text(MD_TEXTTYPE, const MD_CHAR*, MD_SIZE, void*) { return 0; }
    } outline;
    MD_PARSER parser{};
    parser.flags = MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH | MD_FLAG_TASKLISTS;
    parser.enter_block = &Outline::enter;
    parser.leave_block = &Outline::leave;
    parser.enter_span = &Outline::span;
    parser.leave_span = &Outline::span;
    parser.text = &Outline::text;
    md_parse(text.data(), static_cast<MD_SIZE>(text.size()), &parser, &outline);
    return outline.out;
}

}  // namespace nllb::testing
