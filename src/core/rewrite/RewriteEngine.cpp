/*
 * Appends the closing line to the caller's instructions, sends the request through respond, and
 * trims white space from the model's answer.
 */
#include "core/rewrite/RewriteEngine.hpp"

#include "core/text/Unicode.hpp"

namespace duzuruz {

std::string RewriteEngine::rewrite(const std::string& text, std::string_view instructions) const {
    std::string full(instructions);
    full += kClosingLine;
    return text::toUtf8(text::trimWhiteSpace(text::fromUtf8(respond(text, full))));
}

}  // namespace duzuruz
