#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <vector>

// The one error type of the translator: every failure of the window, the
// translator component and the library loader carries its message in it.
class TGeneralError : public std::exception
{
public:
    explicit TGeneralError(std::u16string AMessage);

    // Builds the message from AFormat, whose "%s" placeholders take AArgs in order.
    static TGeneralError CreateFmt(std::u16string_view AFormat,
                                   const std::vector<std::u16string>& AArgs);

    const std::u16string& Message() const noexcept { return FMessage; }
    // The message in UTF-8.
    const char* what() const noexcept override { return FUtf8Message.c_str(); }

private:
    std::u16string FMessage;
    std::string FUtf8Message;
};

// Replaces each "%s" of AFormat with the next text of AArgs, in one pass, so a
// text that itself contains "%s" is inserted as it is. Placeholders left over
// when AArgs runs out stay in the result unchanged; surplus texts are ignored.
std::u16string FormatMessageText(std::u16string_view AFormat,
                                 const std::vector<std::u16string>& AArgs);
