/*
 * Wraps an MSXML 3.0 DOM document behind XmlDocument, so XML can be loaded from text or a file,
 * queried by XPath or by element paths, edited and saved. Every load normalises the text and
 * checks its size and depth against XmlLimits. It then builds a fresh document with external
 * resolution, validation and DTDs off and XPath as the selection language. State owns the COM
 * document, the whitespace mode and the loaded flag. Each method that touches COM opens a ComScope
 * for the call, and Bstr and ComPtr release what COM hands back.
 */
#include "platform/xml_document.h"

#include <windows.h>
// windows.h first: the headers below rely on it.
#include <msxml2.h>
#include <objbase.h>
#include <oleauto.h>

#include <fstream>

#include "platform/win32/wide_text.h"
#include "platform/xml_names.h"

namespace norvane::platform {
namespace {

// MSXML 3.0's document class and its XPath-capable interface, named here as
// the cross toolchain ships no import library for them.
constexpr CLSID kDomDocument30 = {0xf5078f32, 0xc551, 0x11d3, {0x89, 0xb9, 0x00, 0x00, 0xf8, 0x1f, 0xe2, 0x21}};
constexpr IID kXmlDomDocument2 = {0x2933bf95, 0x7b36, 0x11d2, {0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60}};

// An owned BSTR.
class Bstr {
public:
    // When ToWide yields nothing, the BSTR is an allocated empty string rather than null, so null
    // here means the allocation failed.
    explicit Bstr(std::string_view text) {
        const std::wstring wide = ToWide(text);
        value_ = ::SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    }
    explicit Bstr(const wchar_t* text) : value_(::SysAllocString(text)) {}
    Bstr() = default;
    ~Bstr() { ::SysFreeString(value_); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    BSTR get() const { return value_; }
    // Frees any current string first, so passing out() to a COM getter twice never leaks the
    // earlier result.
    BSTR* out() {
        ::SysFreeString(value_);
        value_ = nullptr;
        return &value_;
    }
    std::string Utf8() const { return ToUtf8(value_, ::SysStringLen(value_)); }

private:
    BSTR value_ = nullptr;
};

// A COM interface pointer that releases itself.
template <typename T>
class ComPtr {
public:
    ComPtr() = default;
    ~ComPtr() { Reset(); }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ComPtr(ComPtr&& other) noexcept : value_(other.value_) { other.value_ = nullptr; }
    ComPtr& operator=(ComPtr&& other) noexcept {
        if (this != &other) {
            Reset();
            value_ = other.value_;
            other.value_ = nullptr;
        }
        return *this;
    }
    T* operator->() const { return value_; }
    T* get() const { return value_; }
    explicit operator bool() const { return value_ != nullptr; }
    // Like Bstr::out, this drops the held reference before handing the slot to a COM call that
    // writes a new pointer into it.
    T** out() {
        Reset();
        return &value_;
    }
    void Reset() {
        if (value_ != nullptr) {
            value_->Release();
            value_ = nullptr;
        }
    }

private:
    T* value_ = nullptr;
};

// COM for the calling thread while a call runs: the multithreaded model, or
// whatever model the thread already has.
class ComScope {
public:
    // CoInitializeEx also succeeds when the thread already has the multithreaded model, and each
    // success needs its own CoUninitialize. When the thread is in another model the call fails,
    // nothing is undone and the thread keeps that model.
    ComScope() : initialised_(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {}
    ~ComScope() {
        if (initialised_)
            ::CoUninitialize();
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    bool initialised_;
};

VARIANT MakeBool(bool value) {
    VARIANT variant;
    ::VariantInit(&variant);
    variant.vt = VT_BOOL;
    variant.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return variant;
}

// The BSTR in `text` is owned by the Bstr and freed when this returns, so the VARIANT is never
// cleared with VariantClear.
bool SetStringProperty(IXMLDOMDocument2* document, const wchar_t* name, std::string_view value) {
    Bstr propertyName(name);
    VARIANT variant;
    ::VariantInit(&variant);
    variant.vt = VT_BSTR;
    Bstr text(value);
    variant.bstrVal = text.get();
    return SUCCEEDED(document->setProperty(propertyName.get(), variant));
}

std::string NodeText(IXMLDOMNode* node) {
    Bstr text;
    if (FAILED(node->get_text(text.out())))
        return {};
    return text.Utf8();
}

// The first child element named `name` (qualified name as written).
ComPtr<IXMLDOMNode> ChildElement(IXMLDOMNode* parent, std::string_view name) {
    ComPtr<IXMLDOMNode> child;
    if (FAILED(parent->get_firstChild(child.out())))
        return {};
    // Only element nodes are compared; text, comments and processing instructions are stepped
    // over. The name match is exact, prefix included.
    while (child) {
        DOMNodeType type = NODE_INVALID;
        if (SUCCEEDED(child->get_nodeType(&type)) && type == NODE_ELEMENT) {
            Bstr childName;
            if (SUCCEEDED(child->get_nodeName(childName.out())) && childName.Utf8() == name)
                return child;
        }
        ComPtr<IXMLDOMNode> next;
        // get_nextSibling returns S_FALSE after the last child, which ends the search with no
        // match.
        if (child->get_nextSibling(next.out()) != S_OK)
            return {};
        child = std::move(next);
    }
    return {};
}

}  // namespace

struct XmlDocument::State {
    ComPtr<IXMLDOMDocument2> document;
    Whitespace whitespace = Whitespace::Trim;
    XmlLimits limits;
    // This is true only after a load produced a document with a root element, and the queries
    // check it before using `document`.
    bool loaded = false;

    // Opens its own ComScope so the document's Release runs with COM initialised, including when
    // called from the destructor.
    void Clear() {
        ComScope com;
        document.Reset();
        loaded = false;
    }

    // A fresh, empty document with the settings every load uses. The caller
    // holds a ComScope.
    bool CreateDocument() {
        document.Reset();
        ComPtr<IUnknown> unknown;
        if (FAILED(::CoCreateInstance(kDomDocument30, nullptr, CLSCTX_ALL, IID_IUnknown,
                                      reinterpret_cast<void**>(unknown.out()))))
            return false;
        (void)::OleRun(unknown.get());
        // setProperty, needed for the selection settings, is on IXMLDOMDocument2, so the document
        // is held through that interface.
        if (FAILED(unknown->QueryInterface(kXmlDomDocument2, reinterpret_cast<void**>(document.out()))))
            return false;
        // No network or file access on behalf of a document, no DTD processing.
        document->put_async(VARIANT_FALSE);
        document->put_resolveExternals(VARIANT_FALSE);
        document->put_validateOnParse(VARIANT_FALSE);
        document->put_preserveWhiteSpace(whitespace == Whitespace::Preserve ? VARIANT_TRUE : VARIANT_FALSE);
        Bstr prohibit(L"ProhibitDTD");
        (void)document->setProperty(prohibit.get(), MakeBool(true));
        // MSXML 3.0 defaults to its older XSLPattern language, so XPath is set explicitly. Only
        // this property's failure fails creation; the ProhibitDTD result is ignored.
        return SetStringProperty(document.get(), L"SelectionLanguage", "XPath");
    }

    ComPtr<IXMLDOMNode> Root() const {
        ComPtr<IXMLDOMElement> root;
        // get_documentElement gives S_FALSE when there is no root element, which counts as none
        // here.
        if (!loaded || document->get_documentElement(root.out()) != S_OK)
            return {};
        ComPtr<IXMLDOMNode> node;
        if (FAILED(root->QueryInterface(IID_IXMLDOMNode, reinterpret_cast<void**>(node.out()))))
            return {};
        return node;
    }

    ComPtr<IXMLDOMNode> FindElement(std::string_view path) const {
        std::vector<std::string_view> segments;
        // A path that does not split, or an unloaded document, finds nothing. Otherwise each
        // segment steps one level below the root, and a missing level ends the walk with an empty
        // result.
        if (!loaded || !SplitElementPath(path, segments))
            return {};
        ComPtr<IXMLDOMNode> node = Root();
        for (const std::string_view segment : segments) {
            if (!node)
                break;
            node = ChildElement(node.get(), segment);
        }
        return node;
    }

    std::string Finish(std::string text) const {
        if (whitespace == Whitespace::Trim)
            TrimWhitespace(text);
        return text;
    }
};

XmlDocument::XmlDocument(Whitespace whitespace, XmlLimits limits) : state_(std::make_unique<State>()) {
    state_->whitespace = whitespace;
    state_->limits = limits;
}

XmlDocument::~XmlDocument() {
    state_->Clear();
}

bool XmlDocument::LoadText(std::string_view text) {
    // The state is cleared first, so any failed load leaves the object empty, with IsEmpty true,
    // rather than holding the previous document.
    state_->Clear();
    std::string normalized;
    bool converted = false;
    if (!NormalizeXmlEncoding(text, state_->limits.maxBytes, normalized, converted))
        return false;
    // The same size and depth check as everywhere, before a tree is built.
    if (CheckXmlShape(normalized, state_->limits) != XmlShape::Acceptable)
        return false;
    // COM is entered only after the text checks, so text that is too large or too deep never
    // reaches MSXML.
    ComScope com;
    if (!state_->CreateDocument())
        return false;
    // The text goes in as UTF-16, so an encoding named in its declaration has
    // nothing left to say.
    Bstr source(normalized);
    VARIANT_BOOL ok = VARIANT_FALSE;
    // loadXML reports a parse error through `ok`, not its HRESULT, so both are checked. A null
    // source means the BSTR could not be allocated.
    if (source.get() == nullptr || FAILED(state_->document->loadXML(source.get(), &ok)) || ok != VARIANT_TRUE) {
        state_->document.Reset();
        return false;
    }
    // This is set before Root() is asked, since Root() returns nothing while loaded is false. A
    // document with no root element is then undone.
    state_->loaded = true;
    if (!state_->Root()) {
        state_->document.Reset();
        state_->loaded = false;
        return false;
    }
    return true;
}

bool XmlDocument::LoadFile(const std::string& path) {
    state_->Clear();
    if (path.empty())
        return false;
    std::ifstream file(ToWide(path).c_str(), std::ios::binary);
    if (!file)
        return false;
    // UTF-16 files take two bytes per character of their UTF-8 form.
    const std::size_t readLimit = state_->limits.maxBytes * 2 + 2;
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    if (size < 0 || static_cast<std::uint64_t>(size) > readLimit)
        return false;
    file.seekg(0, std::ios::beg);
    std::string raw(static_cast<std::size_t>(size), '\0');
    file.read(raw.data(), size);
    // A short read fails the load rather than parsing partial text.
    if (file.gcount() != size)
        return false;
    return LoadText(raw);
}

bool XmlDocument::CreateNew(const std::string& rootName) {
    std::vector<std::string_view> segments;
    // The name must split into exactly one segment equal to the whole string. A path, or a name
    // that splitting would change, is refused and the object is left empty.
    if (!SplitElementPath(rootName, segments) || segments.size() != 1 || segments[0] != rootName) {
        state_->Clear();
        return false;
    }
    // This goes through LoadText, so the new document gets the same checks and settings as a
    // loaded one: "config" becomes <?xml version="1.0" encoding="utf-8"?><config/>.
    return LoadText("<?xml version=\"1.0\" encoding=\"utf-8\"?><" + rootName + "/>");
}

bool XmlDocument::Save(const std::string& path) const {
    if (!state_->loaded || path.empty())
        return false;
    ComScope com;
    // Written beside the file and moved into place, so a crash mid-write
    // leaves the old file rather than half of the new one.
    const std::wstring target = ToWide(path);
    // For "settings.xml" the document is first written to "settings.xml.tmp" in the same
    // directory.
    const std::wstring temporary = target + L".tmp";
    VARIANT destination;
    ::VariantInit(&destination);
    destination.vt = VT_BSTR;
    Bstr temporaryName(temporary.c_str());
    destination.bstrVal = temporaryName.get();
    if (FAILED(state_->document->save(destination))) {
        ::DeleteFileW(temporary.c_str());
        return false;
    }
    // MOVEFILE_WRITE_THROUGH makes the call return only after the move is flushed to disk. On
    // failure the temporary file is removed and the old file stays.
    if (!::MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        ::DeleteFileW(temporary.c_str());
        return false;
    }
    return true;
}

bool XmlDocument::IsEmpty() const {
    return !state_->loaded;
}

bool XmlDocument::SetSelectionNamespaces(std::string_view declarations) {
    if (!IsNamespaceDeclarationList(declarations))
        return false;
    // With nothing loaded there is no document to hold the property, so a valid list returns true
    // without being applied.
    if (!state_->loaded)
        return true;
    ComScope com;
    return SetStringProperty(state_->document.get(), L"SelectionNamespaces", declarations);
}

bool XmlDocument::Exists(const std::string& xpath) const {
    if (!state_->loaded)
        return false;
    ComScope com;
    Bstr expression(xpath);
    ComPtr<IXMLDOMNode> node;
    // selectSingleNode gives S_FALSE when nothing matches, so only S_OK with a node counts as
    // found.
    return state_->document->selectSingleNode(expression.get(), node.out()) == S_OK && node;
}

bool XmlDocument::SelectText(const std::string& xpath, std::string& text) const {
    text.clear();
    if (!state_->loaded)
        return false;
    ComScope com;
    Bstr expression(xpath);
    ComPtr<IXMLDOMNode> node;
    if (state_->document->selectSingleNode(expression.get(), node.out()) != S_OK || !node)
        return false;
    text = state_->Finish(NodeText(node.get()));
    return true;
}

std::vector<std::string> XmlDocument::SelectTexts(const std::string& xpath) const {
    std::vector<std::string> texts;
    if (!state_->loaded)
        return texts;
    ComScope com;
    Bstr expression(xpath);
    ComPtr<IXMLDOMNodeList> nodes;
    if (state_->document->selectNodes(expression.get(), nodes.out()) != S_OK || !nodes)
        return texts;
    long count = 0;
    if (FAILED(nodes->get_length(&count)))
        return texts;
    texts.reserve(static_cast<std::size_t>(count));
    for (long i = 0; i < count; ++i) {
        ComPtr<IXMLDOMNode> node;
        // Items that cannot be fetched are skipped, so the result may hold fewer strings than the
        // list's length.
        if (nodes->get_item(i, node.out()) == S_OK && node)
            texts.push_back(state_->Finish(NodeText(node.get())));
    }
    return texts;
}

bool XmlDocument::FindElementText(std::string_view path, std::string& text) const {
    text.clear();
    ComScope com;
    const ComPtr<IXMLDOMNode> node = state_->FindElement(path);
    if (!node)
        return false;
    text = state_->Finish(NodeText(node.get()));
    return true;
}

bool XmlDocument::ElementExists(std::string_view path) const {
    ComScope com;
    return static_cast<bool>(state_->FindElement(path));
}

bool XmlDocument::SetElementText(std::string_view path, std::string_view text) {
    std::vector<std::string_view> segments;
    // The root plus the segments may reach maxDepth levels but not exceed it, so with a maxDepth
    // of 4, three segments are accepted and four are refused.
    if (!state_->loaded || !SplitElementPath(path, segments) || segments.size() >= state_->limits.maxDepth)
        return false;
    ComScope com;
    ComPtr<IXMLDOMNode> node = state_->Root();
    if (!node)
        return false;
    for (const std::string_view segment : segments) {
        ComPtr<IXMLDOMNode> child = ChildElement(node.get(), segment);
        // A missing level is created as an empty element appended after its parent's existing
        // children, and the walk goes on inside it.
        if (!child) {
            Bstr name(segment);
            ComPtr<IXMLDOMElement> created;
            if (FAILED(state_->document->createElement(name.get(), created.out())) || !created)
                return false;
            if (FAILED(node->appendChild(created.get(), child.out())) || !child)
                return false;
        }
        node = std::move(child);
    }
    // Setting the text replaces every child of the element.
    Bstr value(text);
    return SUCCEEDED(node->put_text(value.get()));
}

bool XmlDocument::RemoveElement(std::string_view path) {
    ComScope com;
    const ComPtr<IXMLDOMNode> node = state_->FindElement(path);
    if (!node)
        return false;
    ComPtr<IXMLDOMNode> parent;
    if (node->get_parentNode(parent.out()) != S_OK || !parent)
        return false;
    DOMNodeType parentType = NODE_INVALID;
    // The root element's parent is the document node, which is how a path leading to the root is
    // told apart here.
    if (FAILED(parent->get_nodeType(&parentType)) || parentType == NODE_DOCUMENT)
        return false;  // the root element stays
    ComPtr<IXMLDOMNode> removed;
    return SUCCEEDED(parent->removeChild(node.get(), removed.out()));
}

std::size_t XmlDocument::CountChildElements(std::string_view path) const {
    ComScope com;
    const ComPtr<IXMLDOMNode> node = state_->FindElement(path);
    if (!node)
        return 0;
    std::size_t count = 0;
    ComPtr<IXMLDOMNode> child;
    if (FAILED(node->get_firstChild(child.out())))
        return 0;
    while (child) {
        DOMNodeType type = NODE_INVALID;
        // Only element children count; text, comments and other node types are skipped, and a path
        // that finds nothing gives 0.
        if (SUCCEEDED(child->get_nodeType(&type)) && type == NODE_ELEMENT)
            ++count;
        ComPtr<IXMLDOMNode> next;
        if (child->get_nextSibling(next.out()) != S_OK)
            break;
        child = std::move(next);
    }
    return count;
}

}  // namespace norvane::platform
