#pragma once

// The platform's XML document: a DOM tree with XPath 1.0 selection, loading
// from text or file, saving, and building elements along a path.
//
// Every load goes through the size and depth check of xml_limits.h before a
// tree is built. Texts are UTF-8. The layer knows nothing of devices; the
// driver's own readers (the XML parser, the settings document) sit on top.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/xml_limits.h"

namespace norvane::platform {

class XmlDocument {
public:
    enum class Whitespace {
        // Text is returned with leading and trailing white space removed,
        // as the replies of devices are indented freely.
        Trim,
        // Text is returned as stored; white space only text of an element
        // with no other children is kept.
        Preserve,
    };

    explicit XmlDocument(Whitespace whitespace = Whitespace::Trim, XmlLimits limits = {});
    ~XmlDocument();
    XmlDocument(const XmlDocument&) = delete;
    XmlDocument& operator=(const XmlDocument&) = delete;

    // Replace the current tree. False (and an empty document) for empty,
    // oversized, too deeply nested or malformed input.
    bool LoadText(std::string_view text);
    // Reads at most the size limit plus one byte, so an oversized file is
    // refused without reading it whole.
    bool LoadFile(const std::string& path);
    // A new document holding the XML declaration and one empty root element.
    bool CreateNew(const std::string& rootName);
    bool Save(const std::string& path) const;
    bool IsEmpty() const;

    // Namespace declarations in the form "xmlns:p='uri' xmlns:q='uri'".
    // Element names are matched by their qualified names as written in the
    // document, so a declared prefix must be the one the document uses.
    bool SetSelectionNamespaces(std::string_view declarations);

    // XPath selection from the document node. A malformed expression selects
    // nothing. Text of an element is its whole text content; of an attribute,
    // its value.
    bool Exists(const std::string& xpath) const;
    bool SelectText(const std::string& xpath, std::string& text) const;
    std::vector<std::string> SelectTexts(const std::string& xpath) const;

    // Element paths below the root element: "/"-separated plain element
    // names ("/Channel01/Item000/Name"); empty segments are skipped. A
    // segment that is not a plain name makes the operation fail.
    bool FindElementText(std::string_view path, std::string& text) const;
    bool ElementExists(std::string_view path) const;
    bool SetElementText(std::string_view path, std::string_view text);
    bool RemoveElement(std::string_view path);
    std::size_t CountChildElements(std::string_view path) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace norvane::platform
