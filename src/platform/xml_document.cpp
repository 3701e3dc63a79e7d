/*
 * Holds a pugixml tree behind XmlDocument, with its whitespace mode, limits and a loaded flag kept
 * in a private State. A load first passes the raw text through NormalizeXmlEncoding and
 * CheckXmlShape, lets pugixml parse it, then measures the tree's depth and checks for exactly one
 * root, no text beside it and no repeated attribute; any failure leaves the document empty.
 * Queries use either XPath through pugixml or plain element paths split by SplitElementPath and
 * walked from the root. Every query and edit fails or returns nothing until a load or CreateNew
 * succeeds. Tree walks use loops, so tree depth never becomes stack depth.
 */
#include "platform/xml_document.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>

#include "platform/xml_names.h"

namespace norvane::platform {
namespace {

// The whole text content of a node, gathered without recursion.
std::string TextContent(const pugi::xml_node& node) {
    // A text node passed in directly yields its own value; an element or the document node goes on
    // to the walk below.
    if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
        return node.value();
    }
    std::string text;
    pugi::xml_node current = node.first_child();
    // Pre-order walk that appends every PCDATA and CDATA value in document order, so
    // <a>x<b>y</b>z</a> gives "xyz"; a climb that reaches the starting node ends the loop.
    while (current && current != node) {
        if (current.type() == pugi::node_pcdata || current.type() == pugi::node_cdata) {
            text += current.value();
        }
        if (current.first_child()) {
            current = current.first_child();
            continue;
        }
        while (current != node && !current.next_sibling()) {
            current = current.parent();
        }
        if (current != node) {
            current = current.next_sibling();
        }
    }
    return text;
}

std::string SelectedText(const pugi::xpath_node& selected) {
    // A selection is either an attribute or a node; an attribute has no children, so its value is
    // its whole text.
    if (selected.attribute()) {
        return selected.attribute().value();
    }
    return TextContent(selected.node());
}

// What the DOM library lets through but an XML reader must refuse: more
// than one root element, text beside the root, an attribute given twice.
bool IsWellFormedTree(const pugi::xml_document& document) {
    // Counts the element children of the document node; comments, processing instructions and the
    // declaration may stand beside the root, text may not.
    std::size_t roots = 0;
    for (pugi::xml_node child = document.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_element) {
            ++roots;
        } else if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
            return false;
        }
    }
    if (roots != 1) {
        return false;
    }
    // The views point into the tree's own attribute names. Sorting puts equal names side by side,
    // so adjacent_find detects a repeat.
    std::vector<std::string_view> names;
    const pugi::xml_node root = document.document_element();
    pugi::xml_node current = root;
    while (current) {
        names.clear();
        for (pugi::xml_attribute attribute = current.first_attribute(); attribute;
             attribute = attribute.next_attribute()) {
            names.emplace_back(attribute.name());
        }
        std::sort(names.begin(), names.end());
        if (std::adjacent_find(names.begin(), names.end()) != names.end()) {
            return false;
        }
        if (current.first_child()) {
            current = current.first_child();
            continue;
        }
        // Climbs until a node with a next sibling turns up; reaching the root means its subtree is
        // done, and the null node set below ends the outer loop.
        while (current && current != root && !current.next_sibling()) {
            current = current.parent();
        }
        current = current && current != root ? current.next_sibling() : pugi::xml_node();
    }
    return true;
}

// Depth of the deepest element, measured without recursion.
std::size_t TreeDepth(const pugi::xml_document& document) {
    // Depth counts from the document node: a top-level element is 1, so <r><a/></r> gives 2. The
    // declaration also counts as level 1.
    std::size_t deepest = 0;
    std::size_t depth = 0;
    pugi::xml_node current = document.first_child();
    while (current) {
        if ((current.type() == pugi::node_element || current.type() == pugi::node_declaration) && depth + 1 > deepest) {
            deepest = depth + 1;
        }
        if (current.first_child()) {
            current = current.first_child();
            ++depth;
            continue;
        }
        // Climbing back to the document node means every node was visited; each other step up
        // lowers the depth by one.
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

// Frees a tree leaf by leaf, so the library's recursive release never sees
// more than one level.
void ReleaseWithoutRecursion(pugi::xml_document& document) {
    // Descends to a leaf, removes it, then resumes at its parent, so each remove_child frees a
    // node without children; for <r><a/><b/></r> it removes a, then b, then r.
    pugi::xml_node current = document.first_child();
    while (current) {
        if (current.first_child()) {
            current = current.first_child();
            continue;
        }
        pugi::xml_node parent = current.parent();
        parent.remove_child(current);
        current = parent == document ? document.first_child() : parent;
    }
    document.reset();
}

}  // namespace

// The loaded flag is the switch every query checks; it is set only after a load or CreateNew
// completes.
struct XmlDocument::State {
    pugi::xml_document document;
    Whitespace whitespace;
    XmlLimits limits;
    bool loaded = false;

    // Takes the first child with each segment's name, so "/a/b" looks under the first a only. An
    // empty path gives the root itself, and a missing step gives a null node.
    pugi::xml_node FindElement(std::string_view path) const {
        std::vector<std::string_view> segments;
        if (!loaded || !SplitElementPath(path, segments)) {
            return {};
        }
        pugi::xml_node node = document.document_element();
        for (const std::string_view segment : segments) {
            if (!node) {
                break;
            }
            node = node.child(std::string(segment).c_str());
        }
        return node;
    }

    // Trim removes only leading and trailing space, tab, CR and LF; inner white space is kept.
    std::string Finish(std::string text) const {
        if (whitespace == Whitespace::Trim) {
            TrimWhitespace(text);
        }
        return text;
    }
};

XmlDocument::XmlDocument(Whitespace whitespace, XmlLimits limits) : state_(std::make_unique<State>()) {
    state_->whitespace = whitespace;
    state_->limits = limits;
}

XmlDocument::~XmlDocument() = default;

bool XmlDocument::LoadText(std::string_view text) {
    // The old tree is dropped first, so every early return below leaves an empty document.
    state_->document.reset();
    state_->loaded = false;
    std::string normalized;
    bool converted = false;
    if (!NormalizeXmlEncoding(text, state_->limits.maxBytes, normalized, converted)) {
        return false;
    }
    // Size, depth and stray text are checked on the raw text before any node exists.
    if (CheckXmlShape(normalized, state_->limits) != XmlShape::Acceptable) {
        return false;
    }
    unsigned int options = pugi::parse_default | pugi::parse_declaration;
    if (state_->whitespace == Whitespace::Preserve) {
        // Stored texts come back exactly: a carriage return the document
        // saved raw would otherwise be read back as a line feed.
        options = (options | pugi::parse_ws_pcdata_single) & ~pugi::parse_eol;
    }
    // Converted text is UTF-8 by construction, so it is parsed as such; other text is left to
    // pugixml's automatic detection.
    const pugi::xml_parse_result result = state_->document.load_buffer(
        normalized.data(), normalized.size(), options, converted ? pugi::encoding_utf8 : pugi::encoding_auto);
    // The scan above is meant to count at least as deep as the DOM builds;
    // should some construct still slip past it, the tree (complete, or the
    // part built before a parse error) is taken apart without recursion.
    if (TreeDepth(state_->document) > state_->limits.maxDepth) {
        ReleaseWithoutRecursion(state_->document);
        return false;
    }
    // Runs only after the depth test, since it walks the tree; a failed parse, a second root,
    // stray text or a repeated attribute all leave an empty document.
    if (!result || !IsWellFormedTree(state_->document)) {
        state_->document.reset();
        return false;
    }
    state_->loaded = true;
    return true;
}

bool XmlDocument::LoadFile(const std::string& path) {
    state_->document.reset();
    state_->loaded = false;
    if (path.empty()) {
        return false;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return false;
    }
    // UTF-16 files take two bytes per character of their UTF-8 form.
    const std::size_t readLimit = state_->limits.maxBytes * 2 + 2;
    // The size comes from seeking to the end; with the default 4 MiB limit, files up to 8 MiB plus
    // 2 bytes are read whole, and LoadText applies the exact limit after conversion.
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    if (size < 0 || static_cast<std::uint64_t>(size) > readLimit) {
        return false;
    }
    file.seekg(0, std::ios::beg);
    std::string raw(static_cast<std::size_t>(size), '\0');
    file.read(raw.data(), size);
    // A short read fails the load instead of parsing part of the file.
    if (file.gcount() != size) {
        return false;
    }
    return LoadText(raw);
}

bool XmlDocument::CreateNew(const std::string& rootName) {
    state_->document.reset();
    state_->loaded = false;
    std::vector<std::string_view> segments;
    // The name must split into exactly one segment equal to the whole string, so "Root" passes
    // while "/Root", "a/b" and "1x" fail.
    if (!SplitElementPath(rootName, segments) || segments.size() != 1 || segments[0] != rootName) {
        return false;
    }
    pugi::xml_node declaration = state_->document.append_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    declaration.append_attribute("encoding") = "utf-8";
    state_->document.append_child(rootName.c_str());
    state_->loaded = true;
    return true;
}

bool XmlDocument::Save(const std::string& path) const {
    if (!state_->loaded || path.empty()) {
        return false;
    }
    // Write beside the file and rename, so a crash mid-write leaves the old
    // file rather than half of the new one.
    const std::string temporary = path + ".tmp";
    // Written tab-indented as UTF-8; a failed write removes the temporary file.
    if (!state_->document.save_file(temporary.c_str(), "\t", pugi::format_default, pugi::encoding_utf8)) {
        std::remove(temporary.c_str());
        return false;
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

bool XmlDocument::IsEmpty() const {
    return !state_->loaded;
}

bool XmlDocument::SetSelectionNamespaces(std::string_view declarations) {
    return IsNamespaceDeclarationList(declarations);
}

bool XmlDocument::Exists(const std::string& xpath) const {
    if (!state_->loaded) {
        return false;
    }
    // pugixml reports a malformed expression with an exception derived from std::exception;
    // catching it makes the expression read as no match.
    try {
        return static_cast<bool>(state_->document.select_node(xpath.c_str()));
    } catch (const std::exception&) {
        return false;
    }
}

bool XmlDocument::SelectText(const std::string& xpath, std::string& text) const {
    text.clear();
    if (!state_->loaded) {
        return false;
    }
    try {
        // select_node yields the first match in document order; later matches are ignored.
        const pugi::xpath_node selected = state_->document.select_node(xpath.c_str());
        if (!selected) {
            return false;
        }
        text = state_->Finish(SelectedText(selected));
        return true;
    } catch (const std::exception&) {
        text.clear();
        return false;
    }
}

std::vector<std::string> XmlDocument::SelectTexts(const std::string& xpath) const {
    std::vector<std::string> texts;
    if (!state_->loaded) {
        return texts;
    }
    try {
        // One text per match in document order; an exception at any point empties the whole result
        // rather than returning part of it.
        const pugi::xpath_node_set selected = state_->document.select_nodes(xpath.c_str());
        texts.reserve(selected.size());
        for (const pugi::xpath_node& node : selected) {
            texts.push_back(state_->Finish(SelectedText(node)));
        }
    } catch (const std::exception&) {
        texts.clear();
    }
    return texts;
}

bool XmlDocument::FindElementText(std::string_view path, std::string& text) const {
    text.clear();
    // An unloaded document and a path with a bad segment both give a null node here, so both read
    // as not found.
    const pugi::xml_node node = state_->FindElement(path);
    if (!node) {
        return false;
    }
    text = state_->Finish(TextContent(node));
    return true;
}

bool XmlDocument::ElementExists(std::string_view path) const {
    return static_cast<bool>(state_->FindElement(path));
}

bool XmlDocument::SetElementText(std::string_view path, std::string_view text) {
    std::vector<std::string_view> segments;
    // The root is level 1, so at most maxDepth minus one segments keep the deepest element within
    // maxDepth and the saved file still loads; with 128, that is 127 segments.
    if (!state_->loaded || !SplitElementPath(path, segments) || segments.size() >= state_->limits.maxDepth) {
        return false;
    }
    pugi::xml_node node = state_->document.document_element();
    // Reuses the first existing child of each name and appends only missing ones, so an existing
    // "/a/b" is overwritten, not duplicated.
    for (const std::string_view segment : segments) {
        const std::string name(segment);
        pugi::xml_node child = node.child(name.c_str());
        if (!child) {
            child = node.append_child(name.c_str());
            if (!child) {
                return false;
            }
        }
        node = child;
    }
    // All children of the target go, nested elements included; with empty text the element is left
    // empty.
    while (node.first_child()) {
        node.remove_child(node.first_child());
    }
    if (!text.empty()) {
        return node.append_child(pugi::node_pcdata).set_value(std::string(text).c_str());
    }
    return true;
}

bool XmlDocument::RemoveElement(std::string_view path) {
    const pugi::xml_node node = state_->FindElement(path);
    // The root, which an empty path also resolves to, cannot be removed, so a loaded document
    // always keeps one.
    if (!node || node == state_->document.document_element()) {
        return false;
    }
    return node.parent().remove_child(node);
}

std::size_t XmlDocument::CountChildElements(std::string_view path) const {
    const pugi::xml_node node = state_->FindElement(path);
    std::size_t count = 0;
    // A null node from a failed lookup has no children, so a missing path counts 0, as does an
    // element holding only text.
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_element) {
            ++count;
        }
    }
    return count;
}

}  // namespace norvane::platform
