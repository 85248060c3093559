// Abbreviations whose final period does not end a sentence, per source language.
#pragma once

#include <span>
#include <string_view>

namespace nllb::text {

// The table of a FLORES-200 language code; languages without a table of their
// own (and the Chinese and Japanese ones, whose texts still quote Latin
// abbreviations) get the English one. Entries keep their usual case and may
// hold spaces ("p. ex."); single letters and dotted letter groups such as
// "U.S." or "z.B." need no entry: the splitter recognises them by their shape.
std::span<const std::string_view> abbreviations(std::string_view language);

}  // namespace nllb::text
