/*
 * Turns the exception in flight into a message and finishes a message's punctuation for display.
 */
#include "error_text.h"

#include "general_error.h"
#include "text_encoding.h"

#include <exception>

std::u16string ErrorBoxText(const std::u16string& AMessage) {
    if (!AMessage.empty() && AMessage.back() > u'.') return AMessage + u'.';
    return AMessage;
}

std::u16string CurrentExceptionMessage() {
    try {
        // Rethrowing lets the handlers below sort the caller's exception by type.
        throw;
    } catch (const TGeneralError& error) {
        return error.Message();
    } catch (const std::exception& error) {
        return FromUtf8(error.what());
    } catch (...) {
        return u"Unknown error";
    }
}
