/*
 * Prepares both texts of an error at construction, so what() only returns stored UTF-8; CreateFmt
 * fills the format first and then uses that constructor.
 */
#include "general_error.h"

#include "text_encoding.h"

#include <utility>

// Converts from the member, since AMessage has already been moved from by then.
TGeneralError::TGeneralError(std::u16string AMessage)
    : FMessage(std::move(AMessage)), FUtf8Message(ToUtf8(FMessage)) {}

TGeneralError TGeneralError::CreateFmt(std::u16string_view AFormat,
                                       const std::vector<std::u16string>& AArgs) {
    return TGeneralError(FormatMessageText(AFormat, AArgs));
}

std::u16string FormatMessageText(std::u16string_view AFormat,
                                 const std::vector<std::u16string>& AArgs) {
    constexpr std::u16string_view Placeholder = u"%s";
    std::u16string result;
    std::size_t next_arg = 0;
    std::size_t from = 0;
    while (true) {
        const std::size_t at = AFormat.find(Placeholder, from);
        if (at == std::u16string_view::npos || next_arg >= AArgs.size()) break;
        result += AFormat.substr(from, at - from);
        result += AArgs[next_arg++];
        // For "Load %s failed!" with "nllb_init", at is 5 and from becomes 7, which leaves "
        // failed!" for the tail.
        from = at + Placeholder.size();
    }
    result += AFormat.substr(from);
    return result;
}
