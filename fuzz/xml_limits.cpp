// The depth scan must never under-count: whatever it accepts, the DOM
// library may build (even partly, for input it then rejects) no deeper than
// the limit. Checked against the library itself with a small limit so the
// fuzzer reaches it easily.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <pugixml.hpp>

#include "platform/xml_limits.h"

namespace {

std::size_t TreeDepth(const pugi::xml_document& document) {
    std::size_t deepest = 0;
    std::size_t depth = 0;
    pugi::xml_node current = document.first_child();
    while (current) {
        // Elements, and a declaration left open by malformed input, hold
        // children; text, comments and the like are leaves.
        if (current.type() == pugi::node_element || current.type() == pugi::node_declaration) {
            deepest = depth + 1 > deepest ? depth + 1 : deepest;
        }
        if (current.first_child()) {
            current = current.first_child();
            ++depth;
            continue;
        }
        while (current && !current.next_sibling()) {
            current = current.parent();
            if (current == document) {
                return deepest;
            }
            --depth;
        }
        if (current) {
            current = current.next_sibling();
        }
    }
    return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    norvane::platform::XmlLimits limits;
    limits.maxBytes = 64 * 1024;
    limits.maxDepth = 6;
    std::string text;
    bool converted = false;
    if (!norvane::platform::NormalizeXmlEncoding(std::string_view(reinterpret_cast<const char*>(data), size),
                                                 limits.maxBytes, text, converted)) {
        return 0;
    }
    if (norvane::platform::CheckXmlShape(text, limits) != norvane::platform::XmlShape::Acceptable) {
        return 0;
    }
    pugi::xml_document document;
    document.load_buffer(text.data(), text.size(),
                         pugi::parse_default | pugi::parse_declaration | pugi::parse_ws_pcdata_single,
                         converted ? pugi::encoding_utf8 : pugi::encoding_auto);
    if (TreeDepth(document) > limits.maxDepth) {
        std::abort();
    }
    return 0;
}
